/*
 * Turns the DSP parameters' values into display text, and converts some parameters between a state
 * of 0 to 1000 and a real-world value; Attachments tells which parameter index ranges use which of
 * these. Each display function ignores its state argument and works from the value alone. The
 * converters come in pairs that are near inverses of each other, several of them through a 7-bit
 * code of the state, so a round trip can land a state or two away.
 */
#include "plugin/DisplayFunctions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace dulm {
namespace {

// Truncates toward zero: -1.7 gives -1, not -2.
int Int(double v) {
    return static_cast<int>(std::trunc(v));
}

// Two fixed decimals with no locale: -3.456 gives "-3.46".
std::string Fixed2(double value) {
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, r.ptr);
}

std::string Format(const char* format, int value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// floor(state / 1000 x 127 + 0.5): the 7-bit code of a continuous state.
double Code127(double state) {
    // Example: state 500 gives 63.5 + 0.5, so code 64; state 1000 gives code 127.
    return std::floor(state / 1000.0 * 127.0 + 0.5);
}

} // namespace

void DisplayInOut(double, double value, std::string& text) {
    text = value == 1 ? "In" : "Out";
}

void DisplayBandType(double, double value, std::string& text) {
    static const char* const names[] = {"Bell", "Low Shelf", "High Shelf", "Shape 4", "Shape 5"};
    const int t = Int(value);
    // Any type outside 0 to 4 is shown as Bell.
    text = t >= 0 && t < 5 ? names[t] : "Bell";
}

void DisplayAnalogInputs(double, double value, std::string& text) {
    // Inputs are counted from one: value 0 shows "1".
    text = Format("%d", Int(value) + 1);
}

void DisplaySpeakerType(double, double value, std::string& text) {
    const int m = Int(value) % 3;
    if (m == 0)
        text = "2.0";
    else if (m == 1)
        text = "2.1";
}

void DisplaySampleRate(double, double value, std::string& text) {
    // Even values show 48 kHz and odd ones 44.1 kHz.
    text = Int(value) % 2 == 0 ? "48 kHz" : "44.1 kHz";
}

void DisplayStereoSpan(double, double value, std::string& text) {
    const int v = Int(value);
    // Any value other than 10 or 15, 5 included, shows Narrow.
    text = v == 10 ? "Normal" : v == 15 ? "Wide" : "Narrow";
}

// The setting's number: the chip's choice of the lowest frequency widened
// (a step of a table, not a level).
void DisplayLowFreq(double, double value, std::string& text) {
    text = Format("%d dB", Int(value));
}

void DisplayMixerInputValue(double, double value, std::string& text) {
    // -80 and below shows "-Inf"; -3 shows "-3.00".
    text = value <= -80.0 ? "-Inf" : Fixed2(value);
}

void DisplayMixerOutputValue(double state, double value, std::string& text) {
    DisplayMixerInputValue(state, value, text);
}

void DisplayDigitalIO(double, double value, std::string& text) {
    // Six lowercase hexadecimal digits, padded with zeros: 255 shows "0000ff".
    text = Format("%06x", Int(value));
}

int BalanceSteps(double value) {
    // The integer division truncates: 200 gives 30, 0 gives -45, and 250 gives 48, which is
    // clamped to 45.
    return std::clamp((Int(value) - 120) * 3 / 8, -45, 45);
}

void DisplayBalance(double, double value, std::string& text) {
    text = Format("%d", BalanceSteps(value));
}

void DisplayBoardType(double, double value, std::string& text) {
    const int v = Int(value);
    if (v == 0)
        text = "FreeScale";
    else if (v == 1)
        text = "VU6000";
}

void DisplayThreeState(double, double value, std::string& text) {
    const int v = Int(value);
    text = v == 1 ? "1" : v == 2 ? "2" : "0";
}

void DisplayTapeOutNumber(double, double value, std::string& text) {
    const int v = Int(value);
    if (v == 1)
        text = "TO1";
    else if (v == 2)
        text = "TO2";
}

void DisplayBellShelfType(double, double value, std::string& text) {
    const int v = Int(value);
    text = v == 1 ? "Low Shelf" : v == 2 ? "High Shelf" : "Bell";
}

double StereoSpanToRealWorld(double state, const sSCALE_INFO*) {
    const int m = Int(state) % 3;
    // States 0, 1 and 2 give 5, 10 and 15; state 3 wraps back to 5.
    return m == 1 ? 10.0 : m == 2 ? 15.0 : 5.0;
}

double StereoSpanToState(double value, const sSCALE_INFO*) {
    // Any value other than 10 or 15 gives state 0.
    return value == 10 ? 1.0 : value == 15 ? 2.0 : 0.0;
}

double LowFreqToRealWorld(double state, const sSCALE_INFO*) {
    // Wraps modulo 11: state 12 gives 1.
    return Int(state) % 11;
}

double LowFreqToState(double value, const sSCALE_INFO*) {
    return value;
}

double FreqToRealWorld(double state, const sSCALE_INFO*) {
    const double code = Code127(state);
    // Example: state 0 gives code 0 and 2^4 = 16; state 500 gives code 64 and 2^9.333, rounded to
    // 645. Higher codes are capped at kFreqScaleTop.
    return std::min(std::floor(std::pow(2.0, code / 12.0 + 4.0) + 0.5), kFreqScaleTop);
}

double FreqToState(double value, const sSCALE_INFO*) {
    // Zero, negative values and NaN give state 0. Example: 645 gives log2 9.333, then 5.333 x 12 /
    // 127 x 1000 = 503.9, so state 504, not the 500 it came from.
    if (!(value > 0))
        return 0.0;
    return std::floor((std::log2(value) - 4.0) * 12.0 / 127.0 * 1000.0 + 0.5);
}

double VolumeToRealWorld(double state, const sSCALE_INFO*) {
    // The state becomes 0.2 dB steps from -80: state 0 gives -80, 400 gives -40 and 1000 gives 20.
    return std::floor(state / 1000.0 * 500.0 + 0.5) * 0.2 - 80.0;
}

double VolumeToState(double value, const sSCALE_INFO*) {
    return std::floor((value + 80.0) / 0.2 / 500.0 * 1000.0 + 0.5);
}

double ZeroSnapToRealWorld(double state, const sSCALE_INFO* s) {
    // s must not be null. A value in the last step below zero snaps to 0: with a range of -10 to
    // 10 the step is 0.02, and state 499.5 gives -0.01, which becomes 0.
    const double step = (s->maximum - s->minimum) / 1000.0;
    const double v = s->minimum + step * state;
    return v < 0 && v + step > 0 ? 0.0 : v;
}

double ZeroSnapToState(double value, const sSCALE_INFO* s) {
    const double span = s->maximum - s->minimum;
    // A zero span gives state 0. The floor truncates rather than rounds.
    return span != 0 ? std::floor((value - s->minimum) * 1000.0 / span) : 0.0;
}

double GainCodeToRealWorld(double state, const sSCALE_INFO*) {
    // A code c gives c x 9/32 - 18 dB: code 0 gives -18, 64 gives 0 and 127 gives 17.72.
    return Code127(state) * 9.0 * 0.03125 - 18.0;
}

double GainCodeToState(double value, const sSCALE_INFO*) {
    return std::floor((value + 18.0) * 32.0 / 9.0 / 127.0 * 1000.0 + 0.5);
}

double QCodeToRealWorld(double state, const sSCALE_INFO*) {
    // Code 0 gives 0.4 and code 127 gives 3.972.
    return Code127(state) * 3.572 / 127.0 + 0.4;
}

double QCodeToState(double value, const sSCALE_INFO*) {
    // The two factors of 127 cancel, leaving (value - 0.4) / 3.572 x 1000: 3.972 gives 1000.
    return std::floor((value - 0.4) * 127.0 / 3.572 / 127.0 * 1000.0 + 0.5);
}

const std::vector<SAttachment>& Attachments() {
    // Each entry holds the first index, the last index, the step, a display function and a pair of
    // converters. InitDataSelf applies an entry to indices first, first + step and so on up to
    // last. Only an entry's non-null members are set, so a later entry can add converters without
    // removing a display.
    static const std::vector<SAttachment> table = {
        {0, 45, 5, DisplayInOut, nullptr, nullptr},
        {50, 70, 5, DisplayInOut, nullptr, nullptr},
        {89, 90, 1, DisplayInOut, nullptr, nullptr},
        {120, 121, 1, DisplayInOut, nullptr, nullptr},
        {123, 129, 1, DisplayInOut, nullptr, nullptr},
        {131, 131, 1, DisplayInOut, nullptr, nullptr},
        {139, 143, 1, DisplayInOut, nullptr, nullptr},
        {145, 148, 1, DisplayInOut, nullptr, nullptr},
        {154, 154, 1, DisplayInOut, nullptr, nullptr},
        {177, 177, 1, DisplayInOut, nullptr, nullptr},
        {1, 46, 5, DisplayBandType, nullptr, nullptr},
        {51, 71, 5, DisplayBandType, nullptr, nullptr},
        // The sub-woofer bands' types (their resource names no function the
        // library knows): shown like the other bands' types.
        {185, 190, 5, DisplayBandType, nullptr, nullptr},
        {86, 86, 1, DisplayAnalogInputs, nullptr, nullptr},
        {165, 165, 1, DisplayAnalogInputs, nullptr, nullptr},
        {87, 87, 1, DisplaySpeakerType, nullptr, nullptr},
        {88, 88, 1, DisplaySampleRate, nullptr, nullptr},
        {91, 91, 1, DisplayStereoSpan, StereoSpanToRealWorld, StereoSpanToState},
        {92, 92, 1, DisplayLowFreq, LowFreqToRealWorld, LowFreqToState},
        {93, 100, 1, DisplayMixerInputValue, ZeroSnapToRealWorld, ZeroSnapToState},
        {101, 107, 1, DisplayMixerOutputValue, nullptr, nullptr},
        {149, 150, 1, DisplayMixerOutputValue, nullptr, nullptr},
        {114, 115, 1, DisplayDigitalIO, nullptr, nullptr},
        {122, 122, 1, DisplayBalance, nullptr, nullptr},
        {164, 164, 1, DisplayBoardType, nullptr, nullptr},
        {3, 48, 5, nullptr, FreqToRealWorld, FreqToState},
        {53, 73, 5, nullptr, FreqToRealWorld, FreqToState},
        {81, 82, 1, nullptr, FreqToRealWorld, FreqToState},
        {144, 144, 1, nullptr, FreqToRealWorld, FreqToState},
        {187, 192, 5, nullptr, FreqToRealWorld, FreqToState},
        {116, 116, 1, nullptr, VolumeToRealWorld, VolumeToState},
    };
    return table;
}

} // namespace dulm
