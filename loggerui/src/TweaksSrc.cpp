/*
 * Reconfigures the chip's clocking for a sample-rate ratio and switches linear volume on or off,
 * working on the bus through raw register and Y-memory reads and writes. ConfigureSrcSequence maps
 * a ratio to a PLL value. It and ResetSrcSequence each hand a Clock description to RunSequence.
 * Under the logger lock, RunSequence pauses the audio PWM and the DSP, reprograms clock control
 * and the PLL, writes the ratio word and then restores what it paused. The linear-volume switches
 * write gain words and flip one bit of the tweaks control word.
 */
#include "loggerui/TweaksSrc.h"

#include "busaccess/busgate/LoggerLock.h"

namespace loggerui {
namespace {

using busgate::BusGate;

constexpr uint16_t kPwmPowerControl = 0xFFA7; // Y
constexpr uint16_t kPwmControl = 0xFFA0;      // Y
constexpr uint16_t kDspControl = 0xFFFF;      // X
constexpr uint16_t kClockControl = 0xFFFB;    // X
constexpr uint16_t kPll = 0xFFFA;             // X
constexpr uint16_t kSrcRatioWord = 0x414;     // Y memory
// Only firmware reporting exactly this version gets the PWM pause and restore in RunSequence.
constexpr uint32_t kFirmwareWithPwm = 0x0704;
// Mask of clock-control bits kept as read; the Clock's reference or running bits are ORed into the
// rest.
constexpr uint32_t kClockKeep = 0xFFC7DF;
// ORed into the PLL value for one write, before the plain value is written.
constexpr uint32_t kPllLoad = 0x80000;

enum : uint8_t {
    kWriteX = 0xAB,
    kWriteY = 0xAD,
    kWriteMemY = 0xA8,
    kReadX = 0xB5,
    kReadY = 0xB6,
    kReadMemY = 0xB2,
};

constexpr uint16_t kTweaksControl = 0x400; // Y memory
constexpr uint16_t kMainGain = 0x40E;      // Y memory
constexpr uint16_t kSubGain = 0x411;       // Y memory
constexpr uint32_t kUnityGain = 0x7FFFFF;
// Used as a mask, so it is the bit with value 4 in the tweaks control word, not bit 4.
constexpr uint32_t kLinearVolumeBit = 4;

// The page's chip traffic goes unlogged: it is neither decoded nor captured,
// so it never ends up in an exported setup.
std::optional<uint32_t> Read(BusGate& bus, uint8_t command, uint16_t reg) {
    // Resets the transfer to raw mode before each access. The result is empty when either the
    // command or the reply fails, so a caller never acts on a zero it did not read.
    bus.FdkInit(BusGate::Transfer::Raw);
    uint32_t value = 0;
    if (bus.SendCommand(reg, command) != 0 || bus.ReceiveData(value) != 0)
        return std::nullopt;
    return value;
}

// The data goes out only if the command was accepted, and a failure is not reported.
void Write(BusGate& bus, uint8_t command, uint16_t reg, uint32_t value) {
    bus.FdkInit(BusGate::Transfer::Raw);
    if (bus.SendCommand(reg, command) == 0)
        bus.SendData(value);
}

// One clock change. reference is ORed into clock control while the PLL is reloaded, and running
// once it is. The SRC word receives ratio minus one.
struct Clock {
    uint32_t reference;     // during the change
    uint32_t running;       // afterwards
    uint32_t pll;           // PLL value
    uint32_t ratio;         // the code's ratio
    const char* configured; // log line of the PLL step
};

// PWM and DSP are paused before the clock and PLL change and resumed only after the ratio word is
// written. A saved value is written back only if its read succeeded. The DSP is neither paused nor
// resumed while captureActive is set.
void RunSequence(BusGate& bus, const Clock& clock, bool captureActive) {
    busgate::LoggerLockGuard hold(bus.Lock());
    auto log = [&](const char* text) {
        bus.Log().SetTrafficColor(1);
        bus.Log().Printf("%s", text);
    };
    const bool pwm = static_cast<uint32_t>(bus.State().chipFirmwareVersion) == kFirmwareWithPwm;
    std::optional<uint32_t> pwmPower, pwmControl, dsp;
    if (pwm) {
        log("[TWEAKS.SRC] --> Reset Audio-PWM. \n ");
        pwmPower = Read(bus, kReadY, kPwmPowerControl);
        pwmControl = Read(bus, kReadY, kPwmControl);
        // Clears bit 0 of PWM control; the power word is only read here and written back unchanged
        // later.
        if (pwmControl)
            Write(bus, kWriteY, kPwmControl, *pwmControl & ~1u);
    }
    if (!captureActive) {
        log("[TWEAKS.SRC] --> Pause DSP processing. \n ");
        dsp = Read(bus, kReadX, kDspControl);
        if (dsp)
            Write(bus, kWriteX, kDspControl, *dsp & ~3u);
    }
    log(clock.configured);
    // If clock control cannot be read, the clock and PLL writes are skipped, but the ratio word
    // and the restores still go out.
    if (const auto d = Read(bus, kReadX, kClockControl)) {
        Write(bus, kWriteX, kClockControl, (*d & kClockKeep) | clock.reference);
        // The PLL is written first with the load bit and then without it, between the reference
        // and running clock-control writes.
        Write(bus, kWriteX, kPll, clock.pll | kPllLoad);
        Write(bus, kWriteX, kPll, clock.pll);
        Write(bus, kWriteX, kClockControl, (*d & kClockKeep) | clock.running);
    }
    bus.Log().SetTrafficColor(1);
    bus.Log().Printf("[TWEAKS.SRC] --> Set Tweaks to x%u sample ratio. \n ", clock.ratio);
    // Ratio 4 writes 3; ratio 1 writes 0.
    Write(bus, kWriteMemY, kSrcRatioWord, clock.ratio - 1);
    if (pwm) {
        if (pwmControl)
            Write(bus, kWriteY, kPwmControl, *pwmControl);
        if (pwmPower)
            Write(bus, kWriteY, kPwmPowerControl, *pwmPower);
        log("[TWEAKS.SRC] --> Enabled Audio-PWM. \n ");
    }
    if (!captureActive && dsp) {
        Write(bus, kWriteX, kDspControl, *dsp);
        log("[TWEAKS.SRC] --> Resumed DSP processing. \n ");
    }
    bus.FdkInit(BusGate::Transfer::Raw);
}

} // namespace

// Only ratios 1, 2 and 4 have a PLL value; any other ratio, 0 included, gives none.
std::optional<uint32_t> SrcPllValue(uint32_t ratio) {
    switch (ratio) {
    case 1:
        return 39;
    case 2:
        return 19;
    case 4:
        return 9;
    default:
        return std::nullopt;
    }
}

SrcResult ConfigureSrcSequence(BusGate& bus, uint32_t ratio, bool captureActive) {
    const auto pll = SrcPllValue(ratio);
    // An unsupported ratio returns before any locking or bus traffic.
    if (!pll)
        return SrcResult::InvalidRatio;
    RunSequence(bus,
                {0x2000, 0x2820, *pll, ratio,
                 "[TWEAKS.SRC] --> Configure PLL according to SRC ratio and set DCLK as reference "
                 "clock. \n "},
                captureActive);
    return SrcResult::Done;
}

void ResetSrcSequence(BusGate& bus, bool captureActive) {
    RunSequence(bus,
                {0x1000, 0x1820, 9, 1,
                 "[TWEAKS.SRC] --> Configure PLL to x10 and set Crystal as reference clock. \n "},
                captureActive);
}

bool SwitchLinearVolumeOn(BusGate& bus, uint32_t signature) {
    // Six consecutive Y words from the main gain address: unity gain and two more words for main,
    // then the same three for sub, which starts three words later at kSubGain.
    const uint32_t block[] = {kUnityGain, 511, 0xFFFC00, kUnityGain, 511, 0xFFFC00};
    bus.FdkInit(BusGate::Transfer::Raw);
    bus.WriteMemBufferL(block, kMainGain, kWriteMemY, 6);
    const auto control = Read(bus, kReadMemY, kTweaksControl);
    if (control)
        Write(bus, kWriteMemY, kTweaksControl, *control | kLinearVolumeBit);
    bus.FdkInit(BusGate::Transfer::Raw);
    // True only when the control word was read and its bits above the low byte equal signature.
    // The value tested is the one read before the bit was set.
    return control && (*control & 0xFFFF00u) == signature;
}

void SwitchLinearVolumeOff(BusGate& bus) {
    // Both gains go back to unity. The words after each gain, written by SwitchLinearVolumeOn, are
    // left as they are.
    Write(bus, kWriteMemY, kMainGain, kUnityGain);
    Write(bus, kWriteMemY, kSubGain, kUnityGain);
    if (const auto control = Read(bus, kReadMemY, kTweaksControl))
        Write(bus, kWriteMemY, kTweaksControl, *control & ~kLinearVolumeBit);
    bus.FdkInit(BusGate::Transfer::Raw);
}

} // namespace loggerui
