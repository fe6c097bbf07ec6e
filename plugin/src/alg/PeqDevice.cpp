// The road from a changed parameter to the chip: the update hook and the
// command and data frames of every parameter.
#include "plugin/PeqAlg.h"

#include <algorithm>
#include <cmath>

using namespace dulm;

namespace {

// Settling pauses, used only after a speaker, master-bypass or mute write that a chip answered and
// only while Quiet() holds; volume-slider writes of zero reuse the shorter one.
constexpr uint32_t kSpeakerPauseMs = 347;
constexpr uint32_t kMutePauseMs = 117;
// 2^23 - 1, the largest positive 24-bit two's-complement word: MixerValue scales a linear gain of
// 1.0 to 0x7FFFFF with it.
constexpr double kMixerFull = 8388607.0;

uint8_t Byte(double v) {
    return static_cast<uint8_t>(static_cast<int32_t>(std::trunc(v)));
}

// Writes the low three bytes of v, least significant first, and drops the top byte: 0x123456 goes
// out as 56 34 12.
void Append24(std::vector<uint8_t>& bytes, uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v >> 16));
}

// The parameters that only set a command byte from their value.
enum class Rule { Trunc, AbsMinus1204, Abs };
// The chip condition under which a table entry may be written; WriteParamToDevice checks it before
// converting the value.
enum class When { Always, Chip5010Plus, TenBand, Chip5010Version };
// One table entry: the parameter, the command byte and third byte handed to SendCommandBytes, how
// the value becomes the first byte, when the write is allowed, and whether a status read follows.
struct SSimpleCommand {
    int index;
    uint8_t command;
    uint8_t third;
    Rule rule;
    When when;
    bool statusRead;
};
// Scanned in order by WriteParamToDevice, and the first matching entry ends the call whether or
// not its chip condition holds, so a listed parameter never reaches the switch there. Both
// channel-inverse entries share command 0xF7 and differ only in the third byte.
constexpr SSimpleCommand kSimpleCommands[] = {
    {PARAM_DELAY, 0xCC, 0x00, Rule::Trunc, When::Chip5010Version, false},
    {PARAM_DULM_BASS_NG_THRESHOLD, 0xE1, 0x00, Rule::AbsMinus1204, When::Chip5010Plus, false},
    {PARAM_DULM_BASS_NG_GAP, 0xE2, 0x00, Rule::Abs, When::Chip5010Plus, false},
    {PARAM_DULM_TREBLE_NG_THRESHOLD, 0xE4, 0x00, Rule::AbsMinus1204, When::Chip5010Plus, false},
    {PARAM_DULM_TREBLE_NG_GAP, 0xE5, 0x00, Rule::Abs, When::Chip5010Plus, false},
    {PARAM_MUTE_TIME, 0xE0, 0x00, Rule::Abs, When::Chip5010Plus, false},
    {PARAM_DULM_BASS_ORIGINAL_BASS, 0xCB, 0x00, Rule::Abs, When::TenBand, false},
    {PARAM_MV_MB_CORRELATION_ACTIVE, 0xF0, 0x00, Rule::Trunc, When::Always, true},
    {PARAM_MV_MB_CORRELATION_RATIO, 0xF2, 0x00, Rule::Trunc, When::Always, true},
    {PARAM_MIDNIGHT_MODE, 0xF3, 0x00, Rule::Trunc, When::Always, false},
    {PARAM_CHANNEL_INVERSE_LEFT, 0xF7, 0x00, Rule::Trunc, When::Always, false},
    {PARAM_CHANNEL_INVERSE_RIGHT, 0xF7, 0x01, Rule::Trunc, When::Always, false},
    {PARAM_CHANNEL_SUM, 0xF8, 0x01, Rule::Trunc, When::Always, false},
    {PARAM_SWAP_CHANNELS, 0xF5, 0x00, Rule::Trunc, When::Always, false},
};

// Parameters whose change ends without a device write.
bool SkipsDeviceWrite(unsigned long i) {
    // UpdateParamStateSelf consults this only for indices that no earlier branch of its if chain
    // matched, so a listed index with its own branch there still gets written.
    static const int list[] = {78, 81, 82, 83, 85, 86, 88, 114, 115, 123, 144, 178, 182, 194, 198};
    // The inclusive range 165-176 is skipped as well as the listed indices.
    return (i >= 165 && i <= 176) ||
           std::find(std::begin(list), std::end(list), i) != std::end(list);
}

// The bass ramps: eleven 3-byte frames.
constexpr uint8_t kBassRampOn[][3] = {{0x01, 0xCF, 0x00}, {0x00, 0xD1, 0x00}, {0x09, 0xD1, 0x00},
                                      {0x12, 0xD1, 0x00}, {0x1B, 0xD1, 0x00}, {0x24, 0xD1, 0x00},
                                      {0x2D, 0xD1, 0x00}, {0x36, 0xD1, 0x00}, {0x3F, 0xD1, 0x00},
                                      {0x48, 0xD1, 0x00}, {0x4C, 0xD1, 0x00}};
// WriteBassRamp sends all eleven frames of the chosen ramp in table order, picking this one when
// the bass bypass value is zero.
constexpr uint8_t kBassRampOff[][3] = {{0x4C, 0xD1, 0x00}, {0x3F, 0xD1, 0x00}, {0x4C, 0xD1, 0x00},
                                       {0x36, 0xD1, 0x00}, {0x2D, 0xD1, 0x00}, {0x24, 0xD1, 0x00},
                                       {0x1B, 0xD1, 0x00}, {0x12, 0xD1, 0x00}, {0x09, 0xD1, 0x00},
                                       {0x00, 0xD1, 0x00}, {0x11, 0xCF, 0x00}};

} // namespace

// Blocks the calling thread through the instance's clock for the given milliseconds.
void cPEQ_ALG::Pause(uint32_t ms) {
    Clock().Sleep(ms);
}

// Handles one parameter change: marks it, brings a chip back if frames were lost, runs the
// parameter's own branch, and, unless a branch returned early, writes it to the device. The result
// chains any buffers that DesignBand or DesignOutputStage produced on the way.
BUFFER_HEADER* cPEQ_ALG::UpdateParamStateSelf(unsigned long index) {
    sCONTROL_PARAM* param = ParamAt(index);
    if (!param)
        return nullptr;
    // Set before any branch, so the early returns below still leave the parameter marked.
    param->updateFlag = 3;
    // Frames lost while the link was down: the chip gets everything the
    // editor shows (this change included) before the change goes on. The
    // connection's own switches bring the chip up themselves.
    if (index != PARAM_CONNECTIVITY_ON_OFF && index != PARAM_BOARD_TYPE)
        BringChipBackIfFramesLost();
    // Read only after BringChipBackIfFramesLost, which runs before any branch.
    const double v = Value(index);
    BUFFER_HEADER* buffer = nullptr;
    // Indices 0-49 are the band fields, kBandFields to a band, and the band is the index divided
    // by kBandFields.
    if (index <= 49) {
        const int32_t band = static_cast<int32_t>(index / kBandFields);
        // Bands 8-10 are left alone only on a chip known to lack them: before
        // a chip is known they work as any band, and the first full run
        // takes them to a chip that has them.
        if (band >= 7 && IsValidChipVersion() && !IsTenBandChip())
            return nullptr;
        buffer = DesignBand(band, true);
        RefreshParam(PARAM_GRAPH_PEQ);
        UpdateControlAvailability();
    } else if (index == PARAM_OUT_GAIN_L) {
        buffer = DesignOutputStage(0, true);
    } else if (index == PARAM_OUT_GAIN_R) {
        // A right output stage exists only when at least two outputs do.
        if (outputCount_ >= 2)
            buffer = DesignOutputStage(1, true);
    } else if (index == PARAM_CLIP_LIGHT || index == PARAM_OUT_VU_L || index == PARAM_OUT_VU_R) {
        // Only the meters are reset; the change still reaches the device write at the end.
        ResetMeters();
    } else if (index == PARAM_AUTO_TRIM) {
        // Acts only when the switch is on: each output gain is raised by autoTrim_, capped at 12,
        // and turned into a state. The state is lowered by one, truncated, taken modulo 1001 and
        // clamped to 0-1000; a state of 500.7 becomes 499, and any state below 1 becomes 0.
        if (param->state[activeSetup_] != 0) {
            for (unsigned long gain : {PARAM_OUT_GAIN_L, PARAM_OUT_GAIN_R}) {
                sCONTROL_PARAM& g = *ParamAt(gain);
                const double value = std::min(Value(gain) + autoTrim_, 12.0);
                double state = g.RealWorldToState(value);
                state = std::clamp(std::fmod(std::trunc(state - 1), 1001.0), 0.0, 1000.0);
                g.state[activeSetup_] = state;
                g.realWorld[activeSetup_] = g.StateToRealWorld(state);
                g.updateFlag = 3;
            }
            // Every output stage is redesigned with the new gains, and the buffers are chained
            // into the result.
            for (int32_t o = 0; o < outputCount_; ++o)
                buffer = ChainBufs(buffer, DesignOutputStage(o, true));
            // Both the pending trim and the switch go back to zero, so each press applies the trim
            // once.
            autoTrim_ = 0.0;
            SetStateAndFlag(PARAM_AUTO_TRIM, 0.0);
        }
        ResetMeters();
    } else if (index == PARAM_MUTE) {
        WriteParamToDevice(PARAM_MUTE);
    } else if (index == PARAM_COLLAPSE) {
        // The editor is expanded exactly when the collapse value is zero.
        expanded_ = v == 0;
        ResizeEditorFrame();
    } else if (index == PARAM_PEQ_BYPASS) {
        SendAeqCoefs();
        for (int32_t b = 0; b < std::min(bandLimit_, bandCount_); ++b)
            DisposeBufs(DesignBand(b, false));
        RefreshParam(PARAM_GRAPH_PEQ);
    } else if (index == PARAM_DIGITAL_IO_EDIT) {
        // A push button: pressing it (not a session's or a preset's value)
        // opens the dialog, which leaves the button up again whatever the
        // dialog ended with, so that nothing stays lit.
        if (v != 0 && !IsApplyingPreset())
            SystemConfigurationRoundTrip();
        if (v != 0)
            SetValueAndFlag(PARAM_DIGITAL_IO_EDIT, 0);
    } else if (index == PARAM_AEQ_ACTIVE) {
        SendAeqCoefs();
        WriteParamToDevice(PARAM_PEQ_BYPASS);
    } else if (index >= PARAM_SHOW_GRAPH_PEQ && index <= PARAM_SHOW_GRAPH_TOTAL) {
        // The graph number is the offset from PARAM_SHOW_GRAPH_PEQ.
        UpdateResponseGraph(static_cast<int32_t>(index - PARAM_SHOW_GRAPH_PEQ));
        param->updateFlag = 3;
    } else if (index == PARAM_BOARD_TYPE) {
        // Any nonzero value selects board type 1.
        SetBoardType(v != 0 ? 1 : 0);
        // A preset or a session only names the board: the chip is brought
        // up by the reset hooks and the idle check, at the host's rate.
        if (!IsApplyingPreset())
            ResetAndRunPop(true);
    } else if (index == PARAM_CONNECTIVITY_ON_OFF) {
        // The connection is the instance's, not a setup's: a setup made
        // active again, a reset or an undo step leaves it as it is.
        if (keepConnectionSwitch_ || IsReapplyingValues()) {
            // The switch shows the instance's current connection state again, and no device write
            // follows.
            SetValueAndFlag(index, hardwareEnabled_ ? 1.0 : 0.0);
            return nullptr;
        }
        hardwareEnabled_ = v != 0;
        // Switching on lets the next full run select the GPIO again.
        if (hardwareEnabled_)
            connectivityChanged_ = true;
        // The user's own switch-on hears why it failed.
        reportFailedDetection_ = hardwareEnabled_ && !IsApplyingPreset();
        // A lost link turned the switch off with the lamp and kept the
        // connection to bring the chip back: switched on again, it is started
        // afresh, as a chosen connection is.
        if (reportFailedDetection_ && linkLost_)
            SelectConnectionAfresh(rememberedConnectionType_);
        else
            SelectConnection(hardwareEnabled_ ? rememberedConnectionType_ : kConnectionNone);
        // The lamp follows the switch as it was just set.
        connectionLamp_ = hardwareEnabled_;
    } else if ((index >= PARAM_SUBEQ_BAND1_STATE && index <= PARAM_SUBEQ_BAND2_Q) ||
               (index >= static_cast<unsigned long>(kRightBandsFirst) &&
                index <= static_cast<unsigned long>(kRightBandsLast))) {
        // Availability is updated first, and the change then goes on to the device write.
        UpdateControlAvailability();
    } else if (SkipsDeviceWrite(index)) {
        return nullptr;
    }
    if (index <= 49)
        WriteBand(static_cast<int32_t>(index / kBandFields), true);
    else
        WriteParamToDevice(index);
    return ChainBufs(buffer, nullptr);
}

// Sends one parameter to the chip. Routes are tried in order: the command table, the band fields,
// the mixer words, the subwoofer sections, the enhancer bits, and then the switch. Several cases
// call back into this method for related parameters. Indices at or beyond kNumParams, or without a
// parameter, are ignored.
void cPEQ_ALG::WriteParamToDevice(unsigned long index) {
    if (index >= static_cast<unsigned long>(kNumParams) || !ParamAt(index))
        return;
    const double v = Value(index);
    for (const SSimpleCommand& c : kSimpleCommands) {
        if (c.index != static_cast<int>(index))
            continue;
        // A matched entry whose chip condition fails ends the call, so no later route is tried for
        // it.
        const bool allowed = c.when == When::Always ||
                             (c.when == When::Chip5010Plus && IsChip5010Plus()) ||
                             (c.when == When::TenBand && IsTenBandChip()) ||
                             (c.when == When::Chip5010Version && ChipVersion() == 0x5010);
        if (!allowed)
            return;
        // Trunc sends the value as it is (-1 becomes 0xFF). Abs sends its magnitude, so -7.5
        // becomes 7. AbsMinus1204 sends the distance from 12.04, so -20 becomes 32.
        const double x = c.rule == Rule::Trunc          ? v
                         : c.rule == Rule::AbsMinus1204 ? std::fabs(v - 12.04)
                                                        : std::fabs(v);
        SendCommandBytes(Byte(x), c.command, c.third);
        if (c.statusRead)
            ReadDeviceStatus();
        return;
    }
    // A band field rewrites the whole band that owns it.
    if (index <= 49) {
        WriteBand(static_cast<int32_t>(index / kBandFields));
        return;
    }
    // Mixer words are indices 93-107, together with 149 and 150.
    if ((index >= 93 && index <= 107) || index == 149 || index == 150) {
        WriteMixer(index);
        return;
    }
    if (index >= PARAM_SUBEQ_BAND1_STATE && index <= PARAM_SUBEQ_BAND2_Q) {
        // The subwoofer section is the field's offset from PARAM_SUBEQ_BAND1_STATE divided by
        // kBandFields.
        WriteSubwoofer(static_cast<int32_t>((index - PARAM_SUBEQ_BAND1_STATE) / kBandFields));
        return;
    }
    if (index >= PARAM_HP_ON_OFF && index <= PARAM_MV_ON_OFF) {
        // Any switch in this range rewrites the whole enhancer byte that WriteEnhancerBits builds.
        WriteEnhancerBits();
        return;
    }
    // When the volume section is disabled, its cases below send fixed bytes instead of the
    // parameters' values.
    const bool volumeIn = Enabled(PARAM_DULM_VOLUME_BYPASS);
    switch (index) {
    case PARAM_SPEAKER: {
        // Nothing is sent while master bypass is on; turning master bypass off rewrites the
        // speaker.
        if (Value(PARAM_MASTERBP) != 0)
            return;
        // An unchanged speaker byte is skipped, except while reinitialising_.
        if (!reinitialising_ && Byte(v) == lastSpeaker_)
            return;
        // The pauses let the chip settle: none when no chip got the frame.
        const bool answered = SendCommandAnswered(Byte(v), 0xC2, 0x00);
        // Recorded even when no chip answered.
        lastSpeaker_ = Byte(v);
        if (answered && Quiet())
            Pause(kSpeakerPauseMs);
        return;
    }
    case PARAM_MUTE:
        // While Quiet() holds, a value equal to the remembered mute value is not sent again; the
        // value is remembered after every send.
        if (Quiet() && v == rememberedValues_[2])
            return;
        if (SendCommandAnswered(Byte(v), 0xC7, 0x00) && Quiet())
            Pause(kMutePauseMs);
        rememberedValues_[2] = v;
        return;
    case PARAM_MASTERBP:
        if (v != 0) {
            const bool answered = SendCommandAnswered(0x00, 0xC0, 0x00);
            // 0xFF forces the next speaker write through the unchanged check, for any speaker byte
            // other than 0xFF.
            lastSpeaker_ = 0xFF;
            if (answered && Quiet())
                Pause(kSpeakerPauseMs);
        } else {
            WriteParamToDevice(PARAM_SPEAKER);
        }
        return;
    case PARAM_STEREO_SPAN:
    case PARAM_STEREO_LOW_FREQ:
        WriteStereo();
        return;
    case PARAM_VOLUME_DYN_RANGE:
        // For example, -40 becomes 40 / 0.46875 = 85.33, sent as 85.
        SendCommandBytes(volumeIn ? Byte((v + 80) / 0.46875) : 0, 0xD4, 0x00);
        return;
    case PARAM_VOLUME_LOW_GAIN:
        // A gain of 6.5 is sent as 13.
        SendCommandBytes(volumeIn ? Byte(v * 2) : 0, 0xDA, 0x00);
        return;
    case PARAM_VOLUME_GATE:
        // A gate of -60 is sent as 36.
        SendCommandBytes(volumeIn ? Byte(v + 96) : 0, 0xDC, 0x00);
        return;
    case PARAM_DULM_TREBLE_FREQUENCY:
        // Twenty-four steps per octave above 507.97, rounded by adding 0.499 and truncating, and
        // held to 0-128: 1015.94 gives 24.499, sent as 24.
        SendCommandBytes(Byte(std::min(std::max(24 * std::log2(v / 507.97) + 0.499, 0.0), 128.0)),
                         0xD9, 0x00);
        return;
    case PARAM_DULM_BASS_FREQUENCY:
        // Twenty-four steps per octave above 5: 80 gives 96.499, sent as 96. Unlike the treble
        // code, this one is not clamped.
        SendCommandBytes(Byte(24 * std::log2(v / 5) + 0.499), 0xD5, 0x00);
        return;
    case PARAM_SUB_FREQ:
        SendCommandBytes(Byte(24 * std::log2(v / 5) + 0.499), 0xD7, 0x00);
        return;
    case PARAM_DULM_VOLUME_SLIDER:
        // When the volume section is disabled, the slider is written as zero.
        WriteNormalised(0xD0, volumeIn ? v : 0.0, index);
        return;
    case PARAM_DULM_STEREO_INTENSITY:
        // Written only when the stereo section is enabled; the span is then rewritten through
        // WriteStereo too.
        if (Enabled(PARAM_DULM_STEREO_BYPASS)) {
            WriteNormalised(0xD3, v, index);
            WriteParamToDevice(PARAM_STEREO_SPAN);
        }
        return;
    case PARAM_DULM_TREBLE_INTENSITY:
        if (Enabled(PARAM_DULM_TREBLE_BYPASS))
            SendCommandBytes(Byte(std::min(std::max(v * 127 / 100, 0.0), 127.0)), 0xD2, 0x00);
        return;
    case PARAM_DULM_BASS_INTENSITY:
        if (Enabled(PARAM_DULM_BASS_BYPASS))
            WriteNormalised(0xD1, v, index);
        return;
    case PARAM_LEVELER_ON_OFF:
        // Volume section disabled: sends 0x01. Ten-band chip: sends the value. Other chips: sends
        // the value inverted, so 0 goes out as 1 and anything else as 0.
        if (!volumeIn)
            SendCommandBytes(0x01, 0xC6, 0x00);
        else if (IsTenBandChip())
            SendCommandBytes(Byte(v), 0xC6, 0x00);
        else
            SendCommandBytes(v == 0 ? 1 : 0, 0xC6, 0x00);
        UpdateControlAvailability();
        return;
    case PARAM_HARD_KNEE:
        SendCommandBytes(volumeIn ? Byte(v) : 0x01, 0xDD, 0x00);
        return;
    case PARAM_BALANCE:
        // Sent reversed within 0-240, so 60 goes out as 180.
        SendCommandBytes(Byte(240 - std::min(std::max(v, 0.0), 240.0)), 0xC9, 0x00);
        return;
    case PARAM_PEQ_BYPASS:
        // Visits each band's first field index below 50, so every band is rewritten through the
        // band route.
        for (unsigned long b = 0; b < 50; b += kBandFields)
            WriteParamToDevice(b);
        return;
    case PARAM_DULM_BASS_BYPASS:
        // The ramp is sent first, then a command word chosen by chip with data 0 when bypass is on
        // and 1 when it is off, but only on chips below 6000 and only if the command was not
        // Dropped().
        WriteBassRamp(v != 0);
        if (!IsChip6000Plus()) {
            SendCommand(IsChip5010Exactly() ? 0x02E7 : 0x01CA, 0xA7);
            if (!Dropped())
                SendData(v != 0 ? 0 : 1, 0, 0);
        }
        // The intensity picks up the new bypass, and the on/off parameter becomes its complement.
        WriteParamToDevice(PARAM_DULM_BASS_INTENSITY);
        WriteLowerOnOff(index, PARAM_MB_ON_OFF);
        return;
    case PARAM_DULM_TREBLE_BYPASS:
        WriteParamToDevice(PARAM_DULM_TREBLE_INTENSITY);
        WriteLowerOnOff(index, PARAM_MT_ON_OFF);
        return;
    case PARAM_DULM_STEREO_BYPASS:
        WriteParamToDevice(PARAM_DULM_STEREO_INTENSITY);
        WriteLowerOnOff(index, PARAM_MS_ON_OFF);
        return;
    case PARAM_DULM_VOLUME_BYPASS:
        // Rewrites these parameters in this order, so each picks up the new volume-section state.
        for (unsigned long i : {116, 120, 121, 108, 109, 110})
            WriteParamToDevice(i);
        return;
    case PARAM_LEVELER_THRESHOLD:
        // Only on chips from 5000 on that lack ten bands: a threshold of -10 is sent as 50. The
        // leveler's 0x01 is then sent again if the leveler is on and mute is off.
        if (IsChip5000Plus() && !IsTenBandChip()) {
            SendCommandBytes(Byte(v * -5), 0xDB, 0x00);
            if (Value(PARAM_LEVELER_ON_OFF) != 0 && Value(PARAM_MUTE) == 0)
                SendCommandBytes(0x01, 0xC6, 0x00);
        }
        return;
    case PARAM_DULM_BASS_HP_FREQ:
    case PARAM_ENABLE_BASS_HP_FREQ:
        // Both parameters share this path. The frequency code goes out only while the high-pass is
        // enabled, but the on/off parameter is updated either way.
        if (!IsChip5010Plus())
            return;
        if (Value(PARAM_ENABLE_BASS_HP_FREQ) != 0)
            SendCommandBytes(Byte(24 * std::log2(Value(PARAM_DULM_BASS_HP_FREQ) / 5) + 0.499), 0xE3,
                             0x00);
        WriteLowerOnOff(PARAM_ENABLE_BASS_HP_FREQ, PARAM_HP_ON_OFF);
        return;
    case PARAM_OUTPUT_ANALOG_PHASE:
    case PARAM_OUTPUT_DIGITAL1_PHASE:
    case PARAM_OUTPUT_DIGITAL2_PHASE: {
        // 145 -> 103 (106), 146 -> 101 (104), 147 -> 102 (105).
        static const unsigned long outputs[][2] = {{103, 106}, {101, 104}, {102, 105}};
        const auto& o = outputs[index - PARAM_OUTPUT_ANALOG_PHASE];
        WriteParamToDevice(o[0]);
        if (IsChip5010Exactly())
            WriteParamToDevice(o[1]);
        return;
    }
    case PARAM_OUTPUT_SUB_PHASE:
        // The sub output's own write picks up the phase.
        WriteParamToDevice(PARAM_OUTPUT_SUB);
        return;
    case PARAM_LEVELER_TARGET:
        if (IsTenBandChip()) {
            // The target is sent with the range, so the range is sent again under 0xDB.
            SendCommandBytes(Byte(v * -5), 0xDF, 0x00);
            SendCommandBytes(Byte(Value(PARAM_LEVELER_RANGE) * -5), 0xDB, 0x00);
        }
        return;
    case PARAM_LEVELER_RANGE:
        if (IsTenBandChip())
            SendCommandBytes(Byte(v * -5), 0xDB, 0x00);
        return;
    case PARAM_DULM_DIALOG_BYPASS:
        WriteParamToDevice(PARAM_DULM_DIALOG_LEVEL);
        WriteParamToDevice(PARAM_DULM_DIALOG_SIDE_LEVEL);
        WriteLowerOnOff(index, PARAM_MD_ON_OFF);
        return;
    case PARAM_DULM_DIALOG_LEVEL:
    case PARAM_DULM_DIALOG_SIDE_LEVEL:
        // Written only on a ten-band chip with the dialog section enabled.
        if (IsTenBandChip() && Enabled(PARAM_DULM_DIALOG_BYPASS))
            WriteNormalised(index == PARAM_DULM_DIALOG_LEVEL ? 0xE8 : 0xE9, v, index);
        return;
    case PARAM_MV_MB_CORRELATION_THRESHOLD: {
        const int32_t t = static_cast<int32_t>(std::trunc(v));
        // Thresholds outside 0-20 send nothing; 20 gives 244, the largest byte used.
        if (t >= 0 && t <= 20) {
            SendCommandBytes(static_cast<uint8_t>(144 + 5 * t), 0xF1, 0x01);
            ReadDeviceStatus();
        }
        return;
    }
    default:
        return;
    }
}

// Parameter `onOff` := 1 - trunc(value of `bypass`), then its write.
void cPEQ_ALG::WriteLowerOnOff(unsigned long bypass, unsigned long onOff) {
    SetValueAndFlag(onOff, 1 - std::trunc(Value(bypass)));
    WriteParamToDevice(onOff);
}

// Bit i holds the truncated value of PARAM_HP_ON_OFF + i for seven switches: values 1,0,1,0,0,0,1
// give 0x45. Nothing is sent on chips without ten bands.
void cPEQ_ALG::WriteEnhancerBits() {
    if (!IsTenBandChip())
        return;
    uint32_t bits = 0;
    for (unsigned long i = 0; i < 7; ++i)
        bits |= static_cast<uint32_t>(static_cast<int32_t>(std::trunc(Value(PARAM_HP_ON_OFF + i))))
                << i;
    SendCommandBytes(static_cast<uint8_t>(bits), 0xCF, 0x00);
}

void cPEQ_ALG::WriteStereo() {
    const bool in = Enabled(PARAM_DULM_STEREO_BYPASS);
    // With the stereo section disabled, a span of 10 and a low frequency of 0 are used, giving (2
    // - 1) * 11 = 11 when no offset applies.
    const double span = in ? Value(PARAM_STEREO_SPAN) : 10.0;
    const double low = in ? Value(PARAM_STEREO_LOW_FREQ) : 0.0;
    const double offset = Value(PARAM_SAMPLE) == 2 ? 33.0 : 0.0;
    // A span of 25 and a low of 3 give (5 - 1) * 11 + 3 = 47, plus 33 when the sample setting is
    // 2.
    SendCommandBytes(Byte((span / 5 - 1) * 11 + low + offset), 0xD6, 0x00);
}

// Builds a five-word frame for band b and sends it between a 0xA1 command and a 0xD8 command. With
// onlyIfChanged, a frame equal to the last one confirmed is not sent. Bands at or beyond
// activeBandCount_, and bands from 7 up on chips without ten bands, are ignored.
void cPEQ_ALG::WriteBand(int32_t b, bool onlyIfChanged) {
    if (b >= activeBandCount_ || (b >= 7 && !IsTenBandChip()))
        return;
    const unsigned long f = static_cast<unsigned long>(b * kBandFields);
    const bool on = std::trunc(Value(f + kBandState)) != 0;
    const bool peq = Enabled(PARAM_PEQ_BYPASS);
    int32_t type = static_cast<int32_t>(std::trunc(Value(f + kBandType)));
    // Types 3 and 4 fall back to 0 while the band is off or the PEQ section is disabled.
    if ((type == 3 || type == 4) && (!on || !peq))
        type = 0;
    const double freq = Value(f + kBandFreq);
    // Twelve steps per octave above 16, held to 0-127: a frequency of 1000 gives 72.09, floored to
    // 72. A frequency of 0 or less gives 0.
    const double freqCode =
        freq > 0 ? std::clamp(std::floor(12 * (std::log2(freq) - 4) + 0.5), 0.0, 127.0) : 0.0;
    // Places a value within the range between the values at states 0 and 1000, clamped to 0-1; a
    // range with equal ends gives 0.
    auto fraction = [&](unsigned long i, double value) {
        const double lo = ValueAtState(i, 0), hi = ValueAtState(i, 1000);
        return hi != lo ? std::clamp((value - lo) / (hi - lo), 0.0, 1.0) : 0.0;
    };
    const double q = fraction(f + kBandQ, Value(f + kBandQ));
    // A band that is off, or a disabled PEQ section, sends the code for 0 dB rather than code 0:
    // with a range of -12 to 12 that is trunc(0.5 * 127.49999) = 63.
    const double gain = fraction(f + kBandGain, on && peq ? Value(f + kBandGain) : 0.0);
    std::vector<uint8_t> frame;
    frame.reserve(5 * 3); // five 24-bit words, made at every band change
    Append24(frame, static_cast<uint32_t>(b));
    Append24(frame, static_cast<uint32_t>(type));
    Append24(frame, static_cast<uint32_t>(freqCode));
    Append24(frame, static_cast<uint32_t>(std::trunc(q * 127)));
    Append24(frame, static_cast<uint32_t>(std::trunc(gain * 127.49999)));
    // One cached frame per band, emptied before sending, so a failed send makes the next
    // onlyIfChanged call send again.
    std::vector<uint8_t>& sent = sentBand_[static_cast<size_t>(b)];
    if (onlyIfChanged && frame == sent)
        return;
    sent.clear();
    SendCommandBytes(0x05, 0xA1, 0x00);
    // The cache keeps the bytes as they were built, whatever SendFrame does with the buffer it is
    // given.
    const std::vector<uint8_t> whole = frame;
    const bool framed =
        SendFrame(frame.data(), static_cast<uint32_t>(frame.size()), kFrameData, false);
    const bool committed = SendCommandBytes(0x00, 0xD8, 0x00);
    if (framed && committed)
        sent = whole;
}

// Turns a mixer parameter in dB into a 24-bit word. Levels of -80 and below give 0. Indices up to
// 100 are lowered by 18, or by 18.2 for indices up to 95 in a whole-mixer frame. For example, 18
// dB at index 98 becomes 0 dB, linear 1.0, which is 0x7FFFFF.
int32_t cPEQ_ALG::MixerValue(unsigned long p, bool wholeMixer) {
    double g = Value(p);
    double linear = 0.0;
    if (g > -80) {
        if (p <= 100)
            g -= wholeMixer && p <= 95 ? 18.2 : 18.0;
        linear = std::pow(10.0, g / 20);
    }
    int32_t value = static_cast<int32_t>(std::trunc(linear * kMixerFull));
    // Phase is folded into the word only below chip 6000. Digital outputs invert when their phase
    // value is nonzero; the analog and sub outputs invert when it is zero.
    if (!IsChip6000Plus()) {
        bool inverted = false;
        if (p == 101 || p == 104)
            inverted = Value(PARAM_OUTPUT_DIGITAL1_PHASE) != 0;
        else if (p == 102 || p == 105)
            inverted = Value(PARAM_OUTPUT_DIGITAL2_PHASE) != 0;
        else if (p == 103 || p == 106)
            inverted = Value(PARAM_OUTPUT_ANALOG_PHASE) == 0;
        else if (p == 107)
            inverted = Value(PARAM_OUTPUT_SUB_PHASE) == 0;
        if (inverted)
            value = -value;
    }
    // Keeps 24-bit two's complement, so -8388607 becomes 0x800001.
    return value & 0xFFFFFF;
}

void cPEQ_ALG::WriteMixer(unsigned long index) {
    std::vector<uint8_t> frame;
    frame.reserve(17 * 3); // the most words a mixer frame takes
    // On the 5010 exactly, one word is sent per index, under a command word of 0x07DC plus the
    // offset from 93. Indices above 107 send nothing, and the closing 0xCA is skipped while
    // reinitialising_.
    if (IsChip5010Exactly()) {
        if (index > 107)
            return;
        SendCommand(static_cast<uint16_t>(0x07DC + (index - 93)), 0xA8);
        Append24(frame, static_cast<uint32_t>(MixerValue(index, false)));
        SendFrame(frame.data(), static_cast<uint32_t>(frame.size()), kFrameData, false);
        if (!reinitialising_)
            SendCommandBytes(0x00, 0xCA, 0x00);
        return;
    }
    // Other chips get every word at once: 93-107 gives fifteen words, and 149 and 150 are added on
    // chips from 6000 on. The word count is sent first, then the frame, then 0xC8.
    const bool seventeen = IsChip6000Plus();
    for (unsigned long p = 93; p <= 107; ++p)
        Append24(frame, static_cast<uint32_t>(MixerValue(p, true)));
    if (seventeen)
        for (unsigned long p : {149, 150})
            Append24(frame, static_cast<uint32_t>(MixerValue(p, true)));
    SendCommandBytes(seventeen ? 17 : 15, 0xA4, 0x00);
    SendFrame(frame.data(), static_cast<uint32_t>(frame.size()), kFrameData, false);
    SendCommandBytes(0x00, 0xC8, 0x00);
}

// Scales w into 0-1 across the parameter's state range and sends it under command. A status read
// follows every call.
void cPEQ_ALG::WriteNormalised(uint8_t command, double w, unsigned long p) {
    const double lo = ValueAtState(p, 0), hi = ValueAtState(p, 1000);
    double x = hi != lo ? (w - lo) / (hi - lo) : 0.0;
    x = x <= 0 ? 0.0 : x >= 1 ? 1.0 : x;
    uint8_t first = 0, third = 0;
    if (p == PARAM_DULM_VOLUME_SLIDER && volumeFormat_ == 2) {
        // With volume format 2, the slider is sent as 0-500 split over two bytes: full scale is
        // 500 = 0x01F4, so the first byte is 0xF4 and the third 0x01.
        const int32_t n = static_cast<int32_t>(std::trunc(x * 500));
        first = static_cast<uint8_t>(n & 0xFF);
        third = static_cast<uint8_t>(n >> 8);
    } else {
        const double scale =
            p == PARAM_DULM_STEREO_INTENSITY || p == PARAM_DULM_BASS_INTENSITY ? 127 * 0.6 : 127.0;
        first = Byte(x * scale);
    }
    // The pause follows only a zero volume-slider write that a chip answered while Quiet() holds.
    if (SendCommandAnswered(first, command, third) && Quiet() && first == 0 && command == 0xD0)
        Pause(kMutePauseMs);
    ReadDeviceStatus();
}

// Designs one subwoofer section and sends it as pairs of words, a key word followed by its value,
// between a 0xF4 command with 0x00 and one with 0x01. The coefficient keys start at 0x03A8E2 + 5 *
// band, so band 1 uses 0x03A8E7-0x03A8EB, in the order b2, b0, b1, a2, a1.
void cPEQ_ALG::WriteSubwoofer(int32_t band) {
    BIQUAD s;
    DesignSubwooferSection(band, s);
    std::vector<uint8_t> frame;
    Append24(frame, 0x03A8E0);
    Append24(frame, static_cast<uint32_t>(subShift_[0] + subShift_[1] + 1));
    Append24(frame, 0x03A8E1);
    Append24(frame, 1);
    const uint32_t a = 0x03A8E2 + 5 * static_cast<uint32_t>(band);
    const double coefs[] = {s.b2, s.b0, s.b1, s.a2, s.a1};
    for (uint32_t i = 0; i < 5; ++i) {
        Append24(frame, a + i);
        AppendQ23(frame, coefs[i]);
    }
    SendCommandBytes(0x00, 0xF4, 0x00);
    SendFrame(frame.data(), static_cast<uint32_t>(frame.size()), kFrameData, false);
    SendCommandBytes(0x01, 0xF4, 0x01);
}

void cPEQ_ALG::WriteBassRamp(bool on) {
    for (const auto& f : on ? kBassRampOn : kBassRampOff) {
        // Copied into a mutable array because SendFrame takes a non-const pointer. Unlike the
        // other frames in this file, these are sent with the last argument true.
        uint8_t frame[3] = {f[0], f[1], f[2]};
        SendFrame(frame, 3, kFrameData, true);
    }
}

// Reads three bytes, most significant first, and scales the word by 100/76 in integer arithmetic,
// so 38 gives 50. Results above 100 are not stored. A failed read returns false and changes
// nothing.
bool cPEQ_ALG::ReadDeviceStatus() {
    uint8_t reply[3] = {};
    if (!ReadTransaction(0xFA, 0xB1, 0x03, reply))
        return false;
    const uint32_t v = static_cast<uint32_t>(reply[0]) << 16 | reply[1] << 8 | reply[2];
    const uint32_t x = v * 100 / 76;
    if (x <= 100)
        SetValueAndFlag(PARAM_MV_MB_CORRELATION_INTENSITY, x);
    return true;
}

// Collects the codec settings for the system configuration dialog. Parameter 114 fills the low
// byte of the digital I/O word and 115 the high byte. A level becomes a position counted down from
// steps: the top of its range, span - offset, gives 0, and -offset gives steps.
SSystemConfigValues cPEQ_ALG::CurrentSystemConfig() {
    auto i = [&](unsigned long p) { return static_cast<int32_t>(std::trunc(Value(p))); };
    auto b = [&](unsigned long p) { return static_cast<uint8_t>(i(p)); };
    SSystemConfigValues c;
    c.digitalIOWord = static_cast<uint16_t>(i(114) | i(115) << 8);
    c.sampleRate = i(PARAM_SAMPLE);
    c.analogInput = i(PARAM_ANALOG);
    c.inputClock = i(PARAM_INPUT_CLOCK);
    c.adcEnabled = b(PARAM_ADC_ENABLE);
    c.dacEnabled = b(PARAM_DAC_ENABLE);
    c.adcInput = i(PARAM_ADC_INPUT);
    c.preAmpMute = b(PARAM_ADC_PRE_AMP_MUTE);
    c.adcVolumeMute = b(PARAM_ADC_VOL_MUTE);
    c.dac1Mute = b(PARAM_DAC1_VOL_MUTE);
    c.dac2Mute = b(PARAM_DAC2_VOL_MUTE);
    auto position = [](double v, double offset, double span, int32_t steps) {
        return steps - static_cast<int32_t>(std::trunc((v + offset) / span * steps));
    };
    c.preAmpPosition = position(Value(PARAM_ADC_PRE_AMP), 18, 52, kPreAmpSteps);
    c.adcVolumePosition = position(Value(PARAM_ADC_VOL), 96, 126, kVolumeSteps);
    c.dac1Position = position(Value(PARAM_DAC1_VOL), 126, 126, kVolumeSteps);
    c.dac2Position = position(Value(PARAM_DAC2_VOL), 126, 126, kVolumeSteps);
    return c;
}

// Caches the current settings and runs the dialog; if there is no service, or the dialog returns
// false, nothing else changes. Otherwise the chosen values go back into the parameters and the
// cache. A change to the digital I/O word, the input clock or the sample rate resets the chip; any
// other change writes only the codec differences between before and after.
void cPEQ_ALG::SystemConfigurationRoundTrip() {
    SSystemConfigValues values = CurrentSystemConfig();
    codecCache_ = values;
    if (!services_ || !services_->RunSystemConfiguration(values))
        return;
    const SSystemConfigValues before = codecCache_;
    SetValueAndFlag(PARAM_DIG_IO_CONFIG_HB, values.digitalIOWord >> 8);
    SetValueAndFlag(PARAM_DIG_IO_CONFIG_LB, values.digitalIOWord & 0xFF);
    SetValueAndFlag(PARAM_INPUT_CLOCK, values.inputClock);
    SetValueAndFlag(PARAM_SAMPLE, values.sampleRate);
    SetValueAndFlag(PARAM_ADC_ENABLE, values.adcEnabled);
    SetValueAndFlag(PARAM_DAC_ENABLE, values.dacEnabled);
    SetValueAndFlag(PARAM_ADC_PRE_AMP_MUTE, values.preAmpMute);
    SetValueAndFlag(PARAM_ADC_VOL_MUTE, values.adcVolumeMute);
    SetValueAndFlag(PARAM_DAC1_VOL_MUTE, values.dac1Mute);
    SetValueAndFlag(PARAM_DAC2_VOL_MUTE, values.dac2Mute);
    SetValueAndFlag(PARAM_ADC_INPUT, values.adcInput);
    SetValueAndFlag(PARAM_ANALOG, values.analogInput);
    auto level = [](int32_t position, int32_t steps, double span, double offset) {
        // The inverse of the position formula in CurrentSystemConfig: position 0 gives span -
        // offset, and position steps gives -offset. Truncation there can move a level by up to one
        // step on the way back.
        return static_cast<double>(steps - position) / steps * span - offset;
    };
    SetValueAndFlag(PARAM_ADC_PRE_AMP, level(values.preAmpPosition, kPreAmpSteps, 52, 18));
    SetValueAndFlag(PARAM_ADC_VOL, level(values.adcVolumePosition, kVolumeSteps, 126, 96));
    SetValueAndFlag(PARAM_DAC1_VOL, level(values.dac1Position, kVolumeSteps, 126, 126));
    SetValueAndFlag(PARAM_DAC2_VOL, level(values.dac2Position, kVolumeSteps, 126, 126));
    codecCache_ = values;
    if (values.digitalIOWord != before.digitalIOWord || values.inputClock != before.inputClock ||
        values.sampleRate != before.sampleRate) {
        ResetAndRunPop(true);
        return;
    }
    auto inputs = [&](const SSystemConfigValues& c) {
        SCodecInputs in;
        in.adcEnabled = c.adcEnabled != 0;
        in.dacEnabled = c.dacEnabled != 0;
        in.preAmpMute = c.preAmpMute != 0;
        in.adcVolumeMute = c.adcVolumeMute != 0;
        in.dac1Mute = c.dac1Mute != 0;
        in.dac2Mute = c.dac2Mute != 0;
        in.inputType = InputTypeOfAnalogInput(c.analogInput);
        in.adcInputFlag = AdcInputFlagOf(c.adcInput);
        // Gains in hundredths of a dB from the positions.
        in.preAmp = static_cast<int32_t>(level(c.preAmpPosition, kPreAmpSteps, 52, 18) * 100);
        in.adcVolume =
            static_cast<int32_t>(level(c.adcVolumePosition, kVolumeSteps, 126, 96) * 100);
        in.dac1 = static_cast<int32_t>(level(c.dac1Position, kVolumeSteps, 126, 126) * 100);
        in.dac2 = static_cast<int32_t>(level(c.dac2Position, kVolumeSteps, 126, 126) * 100);
        return in;
    };
    WriteCodecChanges(inputs(before), inputs(values));
}
