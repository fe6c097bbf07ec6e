/*
 * Holds a volume curve, its encoding for the selected target, and the start, end and current step
 * and the interval. It sends steps to the chip over the bus or, for the linear targets, through
 * the tweaks service. A changed curve or target always goes through RecomputeCurve, which
 * re-encodes every level and applies the current step; SelectTarget first restores the old
 * target's volume. ApplyStep is the only caller of SendVolume: it holds the logger lock and saves
 * the bus's volume state around the send. RunSweep walks current from start to end, and calling it
 * again while it runs ends the sweep.
 */
#include "loggerui/VolumeService.h"

#include "busaccess/busgate/FilterLog.h"
#include "busaccess/busgate/LoggerLock.h"
#include "foundation/KCStFile.h"
#include "foundation/KUUtils.h"

#include <chrono>

namespace loggerui {

namespace {

using busgate::BusGate;
using busgate::LoggerLockGuard;

// Target numbers of the two linear targets, matching the last two entries of kVolumeTargets.
constexpr int kLinearMain = 20, kLinearSub = 21;

} // namespace

// The number is the target id. Per EncodingOf, 0 uses gain index, 1 to 8 the input mixer, and
// every other listed id the linear encoding.
const VolumeTarget kVolumeTargets[12] = {
    {"DulmVolume", 0},
    {"Input Mixer SDI0 (M1)", 1},
    {"Input Mixer SDI1 (M2)", 2},
    {"Input Mixer SDI2 (M3)", 3},
    {"Input Mixer SDI3 (M4)", 4},
    {"Output Mixer SDO0 (M9)", 9},
    {"Output Mixer SDO1 (M10)", 10},
    {"Output Mixer SDO2 (M17)(Main)", 17},
    {"Output Mixer SDO2 (M15)(Sub)", 15},
    {"Output Mixer SDO3 (M11)", 11},
    {"Linear Volume (Main)", 20},
    {"Linear Volume (Sub)", 21},
};

VolumeService::VolumeService(BusGate& bus, TweaksService& tweaks)
    : bus_(bus), tweaks_(tweaks), levels_(DefaultCurve()) {
    // Encodes with the initial target so encoded_ matches levels_ from the start.
    encoded_.resize(levels_.size());
    const VolumeEncoding encoding = EncodingOf(target_);
    for (std::size_t i = 0; i < levels_.size(); ++i)
        encoded_[i] = EncodeLevel(encoding, levels_[i]);
}

void VolumeService::Changed() {
    if (changed_)
        changed_();
}

uint16_t VolumeService::Clamp(uint16_t step) const {
    // A step of 150 on a 100-step curve gives 99; an empty curve always gives 0.
    return levels_.empty() ? 0
                           : static_cast<uint16_t>(std::min<std::size_t>(step, levels_.size() - 1));
}

std::string VolumeService::StepText(std::size_t step) const {
    if (step >= encoded_.size())
        return "";
    return busgate::FormatC(64, "%.2f dB", encoded_[step].actual);
}

std::string VolumeService::CurrentText() const {
    if (current_ >= encoded_.size())
        return "";
    return busgate::FormatC(64, "%.2f dB (%u)", encoded_[current_].actual,
                            static_cast<unsigned>(current_));
}

void VolumeService::SendVolume(int32_t raw) {
    if (!Ready())
        return;
    const auto r = static_cast<uint32_t>(raw);
    if (target_ == 0) {
        // The raw value goes out as the command's register argument, so only its low 16 bits are
        // sent.
        bus_.SendCommand(static_cast<uint16_t>(r), 0xD0);
    } else if (target_ >= 1 && target_ <= 17) {
        // Firmware 0x0704 or later takes a single-target frame: a command byte, the target number
        // (0, with a different command byte, for target 15) and the raw value in three bytes, high
        // byte first.
        if (bus_.State().chipFirmwareVersion >= 0x0704) {
            const uint8_t frame[6] = {0x00,
                                      static_cast<uint8_t>(target_ == 15 ? 0xEB : 0xEA),
                                      static_cast<uint8_t>(target_ == 15 ? 0 : target_),
                                      static_cast<uint8_t>(r >> 16),
                                      static_cast<uint8_t>(r >> 8),
                                      static_cast<uint8_t>(r)};
            // The counts 2 and 19 equal the frame lengths divided by three.
            bus_.SendBuffer(2, frame);
        } else {
            uint8_t frame[57] = {0x00, 0xA4, 0x11};
            const auto& gains = bus_.MixerGains();
            for (int m = 1; m <= busgate::kMixerGains; ++m) {
                // Older firmware gets every mixer gain. Slot m, bytes 3m to 3m+2, carries the new
                // raw value for the target and the bus's stored gain for every other slot; three
                // fixed bytes follow.
                const uint32_t g = m == target_ ? r : gains[static_cast<std::size_t>(m - 1)];
                uint8_t* out = frame + 3 * m;
                out[0] = static_cast<uint8_t>(g >> 16);
                out[1] = static_cast<uint8_t>(g >> 8);
                out[2] = static_cast<uint8_t>(g);
            }
            frame[54] = 0x00;
            frame[55] = 0xC8;
            frame[56] = 0x00;
            bus_.SendBuffer(19, frame);
        }
    } else if (target_ == kLinearMain) {
        tweaks_.SetLinearGain(Channel::Left, r);
    } else if (target_ == kLinearSub) {
        tweaks_.SetLinearGain(Channel::Right, r);
    }
}

void VolumeService::ApplyStep(uint16_t step, bool logged) {
    // A step past the curve is ignored, and no change is notified.
    if (step >= encoded_.size())
        return;
    {
        LoggerLockGuard hold(bus_.Lock());
        bus_.FdkInit(logged ? BusGate::Transfer::Logger : BusGate::Transfer::Raw);
        // Whatever the bus records as its volume state is the same after the step as before it.
        const BusGate::VolumeState saved = bus_.SaveVolumeState();
        SendVolume(encoded_[step].raw);
        bus_.RestoreVolumeState(saved);
        // Leaves the bus in raw mode whether or not the step was logged.
        bus_.FdkInit(BusGate::Transfer::Raw);
    }
    // Listeners are notified after the lock is released.
    Changed();
}

void VolumeService::RecomputeCurve() {
    const VolumeEncoding encoding = EncodingOf(target_);
    encoded_.resize(levels_.size());
    for (std::size_t i = 0; i < levels_.size(); ++i)
        encoded_[i] = EncodeLevel(encoding, levels_[i]);
    // The sweep range resets to the whole curve, and current is kept only as far as it still fits:
    // current 80 on a new 50-step curve becomes 49.
    start_ = 0;
    end_ = static_cast<uint16_t>(levels_.empty() ? 0 : levels_.size() - 1);
    current_ = Clamp(current_);
    // Unlogged, unlike a step through StepTo.
    ApplyStep(current_, false);
    Changed();
}

void VolumeService::RestoreTarget() {
    if (!Ready())
        return;
    LoggerLockGuard hold(bus_.Lock());
    bus_.FdkInit(BusGate::Transfer::Raw);
    if (target_ == 0) {
        // Target 0 gets the bus's last gain back, linear targets get the tweaks snapshot's volume,
        // and every other target gets all stored mixer gains.
        bus_.SendCommand(static_cast<uint16_t>(bus_.LastVolumeGain()), 0xD0);
    } else if (target_ == kLinearMain) {
        tweaks_.SetLinearVolume(Channel::Left, tweaks_.Snapshot().mainVolume);
    } else if (target_ == kLinearSub) {
        tweaks_.SetLinearVolume(Channel::Right, tweaks_.Snapshot().subVolume);
    } else {
        // The stored gains go out one word each between the opening and closing commands; nothing
        // follows if the opening command fails.
        if (bus_.SendCommand(0x11, 0xA4) == 0) {
            for (uint32_t gain : bus_.MixerGains())
                bus_.SendData(gain);
            bus_.SendCommand(0, 0xC8);
        }
    }
}

void VolumeService::SelectTarget(int data) {
    // The old target is put back before the new one receives the current step.
    RestoreTarget();
    target_ = data;
    RecomputeCurve();
}

void VolumeService::SetInterval(uint16_t interval) {
    // 1 becomes 3, 50 becomes 20.
    interval_ = std::clamp<uint16_t>(interval, 3, 20);
}

void VolumeService::StepTo(uint16_t step) {
    current_ = Clamp(step);
    // Logged, unlike the steps of a recompute or a sweep.
    ApplyStep(current_, true);
}

bool VolumeService::LoadCurveText(const std::string& text) {
    const CurveLoad load = ParseCurve(text);
    // Every message is shown, so a rejected file shows why and an accepted one shows its step
    // count.
    for (const CurveMessage& message : load.messages) {
        if (message.error)
            bus_.Messages().showError(message.text, kCurveCaption);
        else
            bus_.Messages().showInformation(message.text, kCurveCaption);
    }
    // A rejected curve leaves the old curve and steps untouched.
    if (!load.accepted)
        return false;
    levels_ = load.levels;
    // Reset before RecomputeCurve so that step 0, not a clamped old step, is applied.
    current_ = 0;
    RecomputeCurve();
    return true;
}

bool VolumeService::LoadCurveFile(const std::string& path) {
    std::string text;
    const KTErr status = kvFM::ReadRegularFile(path, text, kMaxCurveFileBytes);
    if (status == eFMFileSizeTooBig) {
        bus_.Messages().showError(
            "Fail to open curve file <" + KUShownName(path) + ">: it is larger than " +
                std::to_string(kMaxCurveFileBytes >> 20) + " MB, more than a volume curve holds.",
            "Load curve from file");
        return false;
    }
    if (status != eNoErr) {
        bus_.Messages().showError("Fail to open curve file.", "Load curve from file");
        return false;
    }
    return LoadCurveText(text);
}

double VolumeService::RunSweep(const std::function<void()>& pump) {
    if (!Ready() || levels_.empty())
        return -1.0;
    // A call while sweeping comes from the UI pump inside the loop below. It moves current to end,
    // so the loop's next check ends the sweep.
    if (sweeping_) {
        // Ends the running sweep at its next check.
        current_ = end_;
        ApplyStep(end_, false);
        return -1.0;
    }
    using Ms = std::chrono::milliseconds;
    busgate::Clock& clock = bus_.Time();
    // Waits ms while calling pump about every millisecond, so the UI stays live through every
    // wait.
    auto pumpFor = [&](Ms ms) {
        const auto until = clock.Now() + ms;
        while (clock.Now() < until) {
            if (pump)
                pump();
            clock.SleepFor(Ms(1));
        }
    };
    sweeping_ = true;
    Changed();
    pumpFor(Ms(100));
    // When start equals end the loop never runs, whichever direction is picked.
    const int direction = start_ < end_ ? 1 : -1;
    busgate::Clock::TimePoint began, ended;
    {
        // The lock is held from the mute through the last step, pumps included; ApplyStep takes it
        // again inside.
        LoggerLockGuard hold(bus_.Lock());
        bus_.FdkInit(BusGate::Transfer::Raw);
        bus_.SendCommand(1, 0xC7); // soft mute on
        clock.SleepFor(Ms(200));
        current_ = start_;
        ApplyStep(start_, false);
        bus_.FdkInit(BusGate::Transfer::Raw);
        bus_.SendCommand(0, 0xC7); // soft mute off
        clock.SleepFor(Ms(1000));
        // Timing starts after the settle wait, so it covers only the stepping: start 0, end 99 and
        // interval 10 take about 99 × 100 ms, some 9.9 s.
        began = clock.Now();
        while (current_ != end_) {
            current_ = static_cast<uint16_t>(current_ + direction);
            ApplyStep(current_, false);
            pumpFor(Ms(interval_ * 10));
        }
        ended = clock.Now();
    }
    sweeping_ = false;
    Changed();
    // Seconds from the first to the last step, returned even when a stop ended the sweep early.
    return std::chrono::duration<double>(ended - began).count();
}

} // namespace loggerui
