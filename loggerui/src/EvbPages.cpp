/*
 * Holds the EVB board settings and carries them out on the bus for two board kinds. EvbBoardPage
 * keeps an EvbSettings and an EvbVolumeView under its own mutex, and every Change reports through
 * a notifier called after that mutex is released. The connection hooks and the user actions take
 * the bus's logger lock around board writes, while questions and notes wait for the user without
 * it. The status timer only ever tries that lock and is re-armed through a timer request that the
 * dialog collects.
 */
#include "loggerui/EvbPages.h"

#include "busaccess/busgate/BusGate.h"
#include "busaccess/busgate/EvalBoard.h"

#include <cstdio>

namespace loggerui {

namespace {

using busgate::BusGate;
using busgate::LoggerLockGuard;

// Board pins as the board functions number them (port in the high nibble).
constexpr uint8_t kPinAnalogA = 0x0D;  // port 0 bit 13
constexpr uint8_t kPinAnalogB = 0x0E;  // port 0 bit 14
constexpr uint8_t kPinUsbAudio = 0x23; // port 2 bit 3
// Bus addresses written with WriteMemMasked; in this code only bit 3 of kPort2Function and bits 13
// and 14 of kPort0Output are changed.
constexpr uint32_t kPort0Output = 0x50004008;
constexpr uint32_t kPort2Function = 0x50000038;
// Amplifier register written by ApplyVolume and read back for the label.
constexpr uint8_t kMasterVolume = 0x07;
// Positions above this mute the amplifier; 248 itself reads 24 - 0.5 * 248 = -100.0 dBFS.
constexpr int kMutePosition = 248;

// Status refresh periods per board; kSoonMs is the short delay used after a change and when the
// lock is busy.
constexpr int kQX410xStatusMs = 3000;
constexpr int kQZ625xStatusMs = 1000;
constexpr int kSoonMs = 100;

// The question and the two notes SpdifClicked shows, each with its caption; one table per board.
struct SpdifTexts {
    const char* question;
    const char* questionCaption;
    const char* enabled;
    const char* enabledCaption;
    const char* disabled;
    const char* disabledCaption;
};

constexpr SpdifTexts kQX410xTexts{
    " QX410x should be reset in order to implement these settings. \n Do you want to reset the "
    "device?  \n\n",
    "S/PDIF Enable/Disable",
    " Before pressing the 'DSP CONNECT' button, do the following:  \n\n 1. Open jumper JP3 on "
    "the EVB to select DCLK as the PLL reference clock.\n\n 2. Press the 'SYSTEM CONFIG' button "
    "and set to:  \n     - Slave mode with DCLK as the input reference clock.\n     - I2S mode "
    "with 24bit word size.\n\n 3. Select the S/PDIF source from 'SDI0 Source Selection'.\n\n 4. "
    "Open the Mixer window and configure input and output 'DIGITAL 0' channels.\n\n",
    "S/PDIF Enable - Set S/PDIF RX as I2S Master; set QX410x as I2S Slave",
    " Before pressing the 'DSP CONNECT' button, do the following:  \n\n 1. Close jumper JP3 on "
    "the EVB to select the crystal as the PLL reference clock.\n\n 2. Press the 'SYSTEM CONFIG' "
    "button and set to: \n     Master mode with Crystal as the input clock.\n\n",
    "S/PDIF Disable - Set QX410x as I2S Master",
};

constexpr SpdifTexts kQZ625xTexts{
    " QZ625x should be reset in order to implement these settings. \n Do you want to reset the "
    "device?  \n\n",
    "S/PDIF and ADC Enable / Disable",
    " Before pressing the 'DSP CONNECT' button, do the following:  \n\n 1. Open jumper JP2 on "
    "the EVB to select DCLK as the PLL reference clock.\n\n 2. Press the 'SYSTEM CONFIG' button "
    "and set to: \n     - Slave mode with DCLK as the input reference clock.\n     - I2S mode "
    "with 24-bit word size.\n\n 3. If necessary, open the Mixer window and configure the input "
    "channels as follows:\n    - Input 'DIGITAL0' for USB Audio (48KHz sample rate).\n    - "
    "Input 'DIGITAL1' for S/PDIF RX. \n    - Input 'DIGITAL3'/'ANALOG1' for ADC. \n\n",
    "S/PDIF and ADC Enable",
    " Before pressing the 'DSP CONNECT' button, do the following:  \n\n 1. Close jumper JP2 on "
    "the EVB to select the crystal as the PLL reference clock.\n\n 2. Press the 'SYSTEM CONFIG' "
    "button and set to \n     Master mode with Crystal as input clock.\n\n",
    "S/PDIF and ADC Disable",
};

bool BusOpen(BusGate& bus) {
    // Only open == 1 counts as open; any other value is treated as closed.
    return bus.State().open == 1;
}

bool RxReady(BusGate& bus) {
    return bus.Evb().rxConfigured;
}

bool AmpConfigured(BusGate& bus) {
    return bus.Evb().ampInitialised;
}

// One decimal place: 0.0 gives "0.0 dBFS", -999.0 gives "-999.0 dBFS"; 64 bytes hold every value
// the page passes.
std::string DbfsText(double level) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f dBFS", level);
    return text;
}

// The straps, the S/PDIF devices and the reset as both pages run them on
// connect; spdifInput is the receiver setting the board's page passes.
void ResetAndStraps(BusGate& bus, const EvbSettings& s, uint32_t spdifInput,
                    const std::function<void()>& whileReset) {
    // Without reset only S/PDIF is configured or powered down; the straps and the reset callback
    // are not touched.
    if (!s.reset) {
        if (s.spdif)
            busgate::EvbConfigureSpdif(bus, spdifInput);
        else
            busgate::EvbPowerDownSpdif(bus);
        return;
    }
    // The chip is held in reset while the callback and the straps run, so they are in place when
    // it is released.
    busgate::EvbSetChipReset(bus, 1);
    if (whileReset)
        whileReset();
    if (s.spdif) {
        // With S/PDIF the ref strap is forced to 1 and without it to 0; I2CMS is forced to 1
        // either way, and both only when the straps setting is on.
        if (s.straps) {
            busgate::EvbForceRefStrap(bus, 1, 1);
            busgate::EvbForceI2CMSStrap(bus, 1, 1);
        }
        busgate::EvbConfigureSpdif(bus, spdifInput);
    } else {
        if (s.straps) {
            busgate::EvbForceRefStrap(bus, 1, 0);
            busgate::EvbForceI2CMSStrap(bus, 1, 1);
        }
        busgate::EvbPowerDownSpdif(bus);
    }
    busgate::EvbSetChipReset(bus, 0);
    // Both strap pins get EvbSetGpio with 0 only after the reset is released.
    busgate::EvbSetGpio(bus, 0, busgate::pin::kI2cmsStrap);
    busgate::EvbSetGpio(bus, 0, busgate::pin::kRefStrap);
}

} // namespace

// Label used while the bus is closed: 48 gives "0.0 dBFS", 248 gives "-100.0 dBFS", 249 and above
// give " Mute ".
std::string VolumeLabelClosed(int position) {
    if (position > kMutePosition)
        return " Mute ";
    return DbfsText(24.0 - 0.5 * position);
}

EvbBoardPage::EvbBoardPage(BusGate& bus, int boardType) : bus_(bus), boardType_(boardType) {
    ResetToDefaults();
}

void EvbBoardPage::SetNotifier(std::function<void()> notify) {
    // Notify copies the callback under the mutex before calling it, so it can be replaced even
    // while a call is running.
    std::lock_guard hold(mutex_);
    notify_ = std::move(notify);
}

void EvbBoardPage::ResetToDefaults() {
    std::lock_guard hold(mutex_);
    settings_ = EvbSettings{};
    volume_ = EvbVolumeView{};
}

EvbSettings EvbBoardPage::Settings() const {
    std::lock_guard hold(mutex_);
    return settings_;
}

EvbVolumeView EvbBoardPage::Volume() const {
    std::lock_guard hold(mutex_);
    return volume_;
}

// change runs with the mutex held, so it must not call page methods that lock it; Notify runs
// after release so the notifier can read Settings().
void EvbBoardPage::Change(const std::function<void(EvbSettings&)>& change) {
    {
        std::lock_guard hold(mutex_);
        change(settings_);
    }
    Notify();
}

void EvbBoardPage::Notify() {
    std::function<void()> notify;
    {
        std::lock_guard hold(mutex_);
        notify = notify_;
    }
    if (notify)
        notify();
}

// Stored atomically for TakeTimerRequest; the notification prompts the dialog to collect it.
void EvbBoardPage::ArmTimer(int milliseconds) {
    timerRequest_.store(milliseconds);
    Notify();
}

// ---- hooks

void EvbBoardPage::BoardIdentified() {
    // The whole connect sequence runs under the bus lock; strap states go to -1 so RefreshStatus
    // prints no strap lines until they are known again.
    LoggerLockGuard hold(bus_.Lock());
    busgate::EvbState& evb = bus_.Evb();
    evb.refStrap = evb.i2cmsStrap = -1;
    // A snapshot: Change calls made during the connect do not alter s.
    const EvbSettings s = Settings();
    if (IsQX410x())
        ConnectQX410x(s);
    else
        ConnectQZ625x(s);
}

void EvbBoardPage::ConnectQX410x(const EvbSettings& s) {
    ResetAndStraps(bus_, s, busgate::kSpdifNoInput, nullptr);
    int source = s.sdi0;
    // A receiver source without a configured receiver falls back to External, and that choice is
    // stored so the radios show it; stored Optical with the receiver not ready applies External.
    if (!RxReady(bus_) && (source == kSdiOptical || source == kSdiRca)) {
        source = kSdiExternal;
        Change([](EvbSettings& m) { m.sdi0 = kSdiExternal; });
    }
    RunAmplifier(s.amplifier);
    ApplySource(source);
    AnalogAmplifiers(true);
    // First status refresh 3000 ms after connecting.
    ArmTimer(kQX410xStatusMs);
}

void EvbBoardPage::ConnectQZ625x(const EvbSettings& s) {
    // The high-power supply is switched only inside the reset.
    ResetAndStraps(bus_, s, 0, [&] { busgate::EvbSetHighPowerVoltage(bus_, s.highPower ? 1 : 0); });
    // The same port-2 write that ApplySource makes for the USB source.
    bus_.Bridge().WriteMemMasked(kPort2Function, 0x8, 0x8);
    ArmTimer(kQZ625xStatusMs);
}

void EvbBoardPage::BeforeReset() {
    // The QZ625x only re-arms its status timer; the QX410x mutes the analog amplifiers before a
    // reset only when muteAtPreset is set.
    if (!IsQX410x()) {
        ArmTimer(kQZ625xStatusMs);
        return;
    }
    if (!Settings().muteAtPreset)
        return;
    LoggerLockGuard hold(bus_.Lock());
    bus_.Log().SetTrafficColor(busgate::kColourBlack);
    bus_.Log().Printf("[EVB] --> Mute analog amplifiers (2W and Headphone). \n ");
    AnalogAmplifiers(false);
}

void EvbBoardPage::AfterSetup() {
    // Mirrors BeforeReset: the QX410x unmutes after a bridge delay of 50, and the QZ625x asks for
    // a refresh soon.
    if (!IsQX410x()) {
        ArmTimer(kSoonMs);
        return;
    }
    if (!Settings().muteAtPreset)
        return;
    LoggerLockGuard hold(bus_.Lock());
    bus_.Bridge().Delay(50);
    bus_.Log().SetTrafficColor(busgate::kColourBlack);
    bus_.Log().Printf("[EVB] --> UnMute analog amplifiers (2W and Headphone). \n ");
    AnalogAmplifiers(true);
}

void EvbBoardPage::AnalogAmplifiers(bool unmuted) {
    // Muted: line A low, line B high; unmuted the other way round.
    busgate::EvbSetGpio(bus_, 1, kPinAnalogA);
    bus_.Bridge().WriteMemMasked(kPort0Output, 0x2000, unmuted ? 0x2000 : 0);
    busgate::EvbSetGpio(bus_, 1, kPinAnalogB);
    bus_.Bridge().WriteMemMasked(kPort0Output, 0x4000, unmuted ? 0 : 0x4000);
}

// ---- SDI0 source

void EvbBoardPage::ApplySource(int source) {
    // External and USB first set the receiver to no input when it is configured; receiver sources
    // write nothing unless the receiver is configured.
    switch (source) {
    case kSdiExternal:
        if (RxReady(bus_))
            busgate::EvbSpdifWriteRegisters(bus_, busgate::kSpdifNoInput);
        busgate::EvbSetGpio(bus_, 0, kPinUsbAudio);
        break;
    case kSdiUsb:
        if (RxReady(bus_))
            busgate::EvbSpdifWriteRegisters(bus_, busgate::kSpdifNoInput);
        bus_.Bridge().WriteMemMasked(kPort2Function, 0x8, 0x8);
        break;
    case kSdiOptical:
    case kSdiRca:
        if (RxReady(bus_)) {
            busgate::EvbSetGpio(bus_, 0, kPinUsbAudio);
            if (RxReady(bus_))
                busgate::EvbSpdifWriteRegisters(bus_, source == kSdiOptical
                                                          ? busgate::kSpdifInputOptical
                                                          : busgate::kSpdifInputRca);
        }
        break;
    default:
        break;
    }
}

void EvbBoardPage::SelectSource(int source) {
    // Out-of-range sources are dropped without storing or notifying.
    if (source < kSdiExternal || source > kSdiRca)
        return;
    // External and USB are written and stored whether or not the bus is open.
    if (source == kSdiExternal || source == kSdiUsb) {
        {
            LoggerLockGuard hold(bus_.Lock());
            ApplySource(source);
        }
        Change([source](EvbSettings& m) { m.sdi0 = source; });
        ArmTimer(kSoonMs);
        return;
    }
    // A receiver choice never re-enters while an earlier one still talks
    // to the board.
    if (!selecting_.exchange(true)) {
        bool refused = false;
        // With the bus closed the choice is only stored; ConnectQX410x applies it at the next
        // connect.
        if (!BusOpen(bus_)) {
            Change([source](EvbSettings& m) { m.sdi0 = source; });
        } else {
            {
                LoggerLockGuard hold(bus_.Lock());
                if (RxReady(bus_))
                    ApplySource(source);
                else
                    refused = true;
            }
            if (!refused)
                Change([source](EvbSettings& m) { m.sdi0 = source; });
            else
                Notify(); // the radios go back to the stored choice
        }
        // The flag and the bus lock are both released before the error box waits for the user.
        selecting_.store(false);
        if (refused)
            bus_.Messages().showError("S/PDIF is disabled or S/PDIF RX device does not exist.",
                                      "SDI0 Source Selection");
    }
    ArmTimer(kSoonMs);
}

// ---- boxes

void EvbBoardPage::SpdifClicked(bool checked,
                                const std::function<void(std::function<void()>)>& underLock) {
    const SpdifTexts& texts = IsQX410x() ? kQX410xTexts : kQZ625xTexts;
    // The question waits for the user: the bus's traffic is not held up
    // meanwhile.
    if (bus_.State().ready == 1 &&
        !bus_.Messages().askYesNo(texts.question, texts.questionCaption)) {
        Notify(); // the box shows the stored state again
        return;
    }
    Change([checked](EvbSettings& m) { m.spdif = checked; });
    // The next connection opens the bridge again and applies the setting
    // with a reset.
    auto close = [this] {
        LoggerLockGuard hold(bus_.Lock());
        bus_.Bridge().Close();
    };
    // Without underLock the close runs directly on this thread.
    if (underLock)
        underLock(close);
    else
        close();
    // The note shown follows the new value.
    if (checked)
        bus_.Messages().showInformation(texts.enabled, texts.enabledCaption);
    else
        bus_.Messages().showInformation(texts.disabled, texts.disabledCaption);
}

void EvbBoardPage::MuteAtPresetClicked(bool checked) {
    Change([checked](EvbSettings& m) { m.muteAtPreset = checked; });
}

void EvbBoardPage::AmplifierClicked(bool checked) {
    // Stored first so the notifier sees the new choice, then the amplifier is started or stopped
    // under the bus lock.
    Change([checked](EvbSettings& m) { m.amplifier = checked; });
    LoggerLockGuard hold(bus_.Lock());
    RunAmplifier(checked);
}

void EvbBoardPage::RunAmplifier(bool checked) {
    // On success the slider and label are enabled and the stored volume applied, which notifies; a
    // failed configuration or a cleared box disables both, and a cleared box also resets the
    // amplifier flags.
    if (checked) {
        busgate::Tas5713Configure(bus_);
        if (AmpConfigured(bus_)) {
            {
                std::lock_guard hold(mutex_);
                volume_.labelShown = volume_.sliderEnabled = true;
            }
            // Settings() takes the mutex itself, so it is called only after the inner lock is
            // released.
            ApplyVolume(Settings().volume);
            return;
        }
    } else {
        busgate::EvbState& evb = bus_.Evb();
        evb.ampEnabled = evb.ampIdentified = evb.ampInitialised = false;
    }
    {
        std::lock_guard hold(mutex_);
        volume_.labelShown = volume_.sliderEnabled = false;
    }
    Notify();
}

void EvbBoardPage::VolumeChanged(int position) {
    // Clamped to 0..255: 300 becomes 255, which then mutes.
    if (position < 0)
        position = 0;
    if (position > 255)
        position = 255;
    Change([position](EvbSettings& m) { m.volume = position; });
    LoggerLockGuard hold(bus_.Lock());
    ApplyVolume(position);
}

void EvbBoardPage::ApplyVolume(int position) {
    std::string label;
    // The label comes from the bus state: closed uses the position, open and configured reads the
    // register back, and otherwise -999.0 dBFS; a read-back of 100 gives "-26.0 dBFS".
    if (position > kMutePosition) {
        if (AmpConfigured(bus_))
            busgate::Tas5713WriteRegister(bus_, kMasterVolume, 0xFF);
        label = " Mute ";
    } else {
        if (AmpConfigured(bus_))
            busgate::Tas5713WriteRegister(bus_, kMasterVolume, static_cast<uint8_t>(position));
        if (!BusOpen(bus_)) {
            label = VolumeLabelClosed(position);
        } else if (AmpConfigured(bus_)) {
            // What the amplifier holds, not what was asked for.
            const std::optional<uint8_t> value = busgate::Tas5713ReadRegister(bus_, kMasterVolume);
            // A failed read also gives "-999.0 dBFS".
            label = value ? DbfsText(24.0 - 0.5 * *value) : DbfsText(-999.0);
        } else {
            label = DbfsText(-999.0);
        }
    }
    {
        std::lock_guard hold(mutex_);
        volume_.label = label;
    }
    Notify();
}

void EvbBoardPage::ResetOrStrapsClicked(bool reset, bool straps) {
    Change([&](EvbSettings& m) {
        m.reset = reset;
        // Straps are kept only with reset because ResetAndStraps forces them only inside the
        // reset.
        m.straps = reset && straps;
    });
}

void EvbBoardPage::HighPowerClicked(bool checked) {
    Change([checked](EvbSettings& m) { m.highPower = checked; });
    // With the bus closed the choice waits for ConnectQZ625x, which switches the supply inside the
    // reset.
    if (BusOpen(bus_))
        busgate::EvbSetHighPowerVoltage(bus_, checked ? 1 : 0);
}

void EvbBoardPage::SetStatusAutoUpdate(bool on) {
    // No notify: the flag only gates StatusTimer, which reads it there.
    std::lock_guard hold(mutex_);
    settings_.statusAutoUpdate = on;
}

// ---- status

int EvbBoardPage::StatusTimer(bool visible) {
    // Returns the next delay: 100 when the lock cannot be taken, 0 when the bus is closed (after a
    // red log line), otherwise the board's period.
    busgate::LoggerLock& lock = bus_.Lock();
    // Never waits for the lock, nor runs inside a section this thread
    // holds further up its stack.
    if (lock.HeldByThisThread() || !lock.TryLock())
        return kSoonMs;
    int next = 0;
    if (!BusOpen(bus_)) {
        bus_.Log().SetEvbColor(busgate::kColourRed);
        bus_.Log().PrintfEvb("I2C connection is close. \n ");
    } else if (IsQX410x()) {
        next = kQX410xStatusMs;
        if (Settings().statusAutoUpdate && visible)
            RefreshStatus();
    } else {
        next = kQZ625xStatusMs;
        RefreshStatus();
    }
    // Reached on every path once TryLock has succeeded.
    lock.Unlock();
    return next;
}

void EvbBoardPage::RefreshStatus() {
    busgate::LogQueue& log = bus_.Log();
    // Runs with the lock held by StatusTimer; the EVB pane is cleared first so each refresh
    // replaces the previous one.
    bus_.Ui().QueueClear(busgate::Pane::Evb);
    log.SetEvbColor(busgate::kColourBlack);
    const busgate::EvbState& evb = bus_.Evb();
    // Values other than 0 and 1, such as -1 after BoardIdentified, print no line.
    if (evb.refStrap == 1)
        log.PrintfEvb(" STRAP REF: DCLK as reference clock. \n ");
    else if (evb.refStrap == 0)
        log.PrintfEvb(" STRAP REF: Crystal as reference clock. \n ");
    if (evb.i2cmsStrap == 1)
        log.PrintfEvb(" STRAP I2CMS: I2C Slave (use MCU). \n ");
    else if (evb.i2cmsStrap == 0)
        log.PrintfEvb(" STRAP I2CMS: I2C Master (use EEPROM). \n ");
    log.PrintfEvb(" \n ");
    busgate::EvbReportSpdifStatus(bus_);
    log.PrintfEvb(" \n ");
    // Amplifier status is reported only on the QX410x.
    if (IsQX410x()) {
        busgate::Tas5713ReportStatus(bus_);
        log.PrintfEvb(" \n ");
    }
}

} // namespace loggerui
