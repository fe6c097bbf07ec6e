/*
 * Turns dB levels into the raw values each volume encoding sends, and back into the level that raw
 * value actually gives. It also parses a text volume curve into checked levels. ParseCurve pulls
 * numbers with NextNumber and refuses any level out of range or against the curve's direction,
 * reporting each outcome as a message. DefaultCurve gives the curve used before any file is
 * loaded.
 */
#include "loggerui/VolumeCurve.h"

#include "busaccess/busgate/FilterLog.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace loggerui {

namespace {

constexpr double kFullScale = 8388607.0;
constexpr double kFloor = -80.0;
constexpr double kCeiling = 20.0;
// Below kFloor, so a token that is not a number is always refused as out of range by ParseCurve.
constexpr double kNotANumber = -100.0;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next number as "%lf" reads it (in the "C" locale); -100 for a token
// that is no number, after which the text is not read further.
bool NextNumber(const std::string& text, std::size_t& at, double& value) {
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    if (at >= text.size())
        return false;
    const char* begin = text.data() + at;
    const char* end = text.data() + text.size();
    // from_chars rejects a leading plus sign, so one such sign is skipped here.
    if (*begin == '+')
        ++begin;
    value = kNotANumber;
    const auto [next, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || next == begin) {
        value = kNotANumber;
        // Jumping to the end makes the next call return false, ending the parse after this value.
        at = text.size();
        return true;
    }
    at = static_cast<std::size_t>(next - text.data());
    return true;
}

double LevelOf(double raw, double offset) {
    // A raw value of zero maps to minus infinity. Otherwise the result is the level relative to
    // full scale plus offset, so full scale with offset 18 gives 18 dB.
    return raw == 0 ? -std::numeric_limits<double>::infinity()
                    : 20 * std::log10(raw / kFullScale) + offset;
}

} // namespace

VolumeEncoding EncodingOf(int target) {
    if (target == 0)
        return VolumeEncoding::GainIndex;
    // Targets 1 to 8 use the input-mixer encoding, 0 uses gain index, and any other value,
    // negatives included, uses linear.
    return target >= 1 && target <= 8 ? VolumeEncoding::InputMixer : VolumeEncoding::Linear;
}

EncodedLevel EncodeLevel(VolumeEncoding encoding, double v) {
    switch (encoding) {
    case VolumeEncoding::GainIndex: {
        // Rounds to 0.2 dB steps from -80. For example, -10 dB gives trunc(350.5) = 350, shown
        // back as -10. Levels of 20 dB and above cap at 499, which shows as 19.8.
        const int32_t raw = v < kFloor ? 0
                            : v >= kCeiling
                                ? 499
                                : static_cast<int32_t>(std::trunc((v + 80) / 0.2 + 0.5));
        return {raw, raw * 0.2 - 80};
    }
    case VolumeEncoding::InputMixer: {
        // Full scale stands for 18 dB. For example, -2 dB gives trunc(838860.7 - 0.5) = 838860,
        // whose actual level comes from LevelOf with offset 18.
        const int32_t raw = v < kFloor ? 0
                            : v >= 18  ? 0x7FFFFF
                                       : static_cast<int32_t>(std::trunc(
                                             std::pow(10.0, (v - 18) / 20) * kFullScale - 0.5));
        return {raw, LevelOf(raw, 18)};
    }
    case VolumeEncoding::Linear:
    default: {
        // Same as the mixer encoding, but full scale is 0 dB, so any level at or above 0 is
        // capped.
        const int32_t raw =
            v < kFloor ? 0
            : v >= 0   ? 0x7FFFFF
                     : static_cast<int32_t>(std::trunc(std::pow(10.0, v / 20) * kFullScale - 0.5));
        return {raw, LevelOf(raw, 0)};
    }
    }
}

std::vector<double> DefaultCurve() {
    // 100 steps from 0 dB down by 0.8 dB each, ending at -79.2.
    std::vector<double> levels(100);
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = -0.8 * static_cast<double>(i);
    return levels;
}

CurveLoad ParseCurve(const std::string& text) {
    CurveLoad load;
    auto refuse = [&](const char* format, std::size_t step, double value) {
        load.messages.push_back(
            {busgate::FormatC(256, format, static_cast<unsigned>(step), value), true});
        load.levels.clear();
        return load;
    };
    // Steps one and two set the direction: rising only if the second is strictly higher, so an
    // equal second step makes the curve falling. Equal neighbours pass either check.
    bool rising = false;
    std::size_t at = 0;
    double value = kNotANumber;
    while (NextNumber(text, at, value)) {
        const std::size_t i = load.levels.size();
        // Accepts -80 to 20 inclusive. NaN fails both comparisons, hence the separate check.
        if (value < kFloor || value > kCeiling || std::isnan(value))
            return refuse("Volume is out of range. Step %u, found %f dB.", i + 1, value);
        if (i == 1)
            rising = value > load.levels[0];
        if (i >= 2 && rising && value < load.levels.back())
            return refuse("Volume is not monotonic up. Step %u, found %f dB.", i + 1, value);
        if (i >= 2 && !rising && value > load.levels.back())
            return refuse("Volume is not monotonic down. Step %u, found %f dB.", i + 1, value);
        load.levels.push_back(value);
        // Reaching the cap stops reading and adds an error-flagged message, yet the curve is still
        // accepted.
        if (load.levels.size() == kMaxCurveSteps) {
            load.messages.push_back({busgate::FormatC(64, "Curve reached max limit steps %u",
                                                      static_cast<unsigned>(kMaxCurveSteps)),
                                     true});
            break;
        }
    }
    // A curve needs a step: a file without any level is refused, and says so.
    if (load.levels.empty()) {
        // Returns without setting accepted.
        load.messages.push_back({kEmptyCurve, true});
        return load;
    }
    load.messages.push_back(
        {busgate::FormatC(64, "Found %u steps", static_cast<unsigned>(load.levels.size())), false});
    load.accepted = true;
    return load;
}

} // namespace loggerui
