/*
 * Runs the main window's file and device commands: saving the log or captured bytes to a file, and
 * programming, dumping or erasing the EEPROM and bridge flash presets through a BusGate. The
 * EEPROM commands hold the bus lock for their whole run. Dump and erase also use BridgeForCommand,
 * which opens the bridge only while the bus is closed. Preset writes need an open bus and a yes to
 * a question from PresetQuestion, and then go through an optional LockedRun or run at once.
 * Results and errors are reported through bus.Messages().
 */
#include "loggerui/MainCommands.h"

#include "busaccess/busgate/BridgePresets.h"
#include "busaccess/busgate/BusGate.h"
#include "busaccess/busgate/EepromExport.h"
#include "foundation/kvFMDialogs.h"
#include "loggerui/AeqFilters.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace loggerui {

namespace {

// Written at the head of every saved log by LogFileText.
constexpr const char* kVersion = "3.5.0.7";

bool BusOpen(busgate::BusGate& bus) {
    return bus.State().open == 1;
}

// The bridge opened for one command while the bus is closed.
class BridgeForCommand {
public:
    // The object owns the bridge only when the bus is closed; Open succeeds when it returns 1.
    explicit BridgeForCommand(busgate::BusGate& bus) : bus_(bus), own_(!BusOpen(bus)) {
        if (own_)
            opened_ = bus_.Bridge().Open() == 1;
    }
    // Closes only a bridge this object opened itself.
    ~BridgeForCommand() {
        if (own_)
            bus_.Bridge().Close();
    }
    BridgeForCommand(const BridgeForCommand&) = delete;
    BridgeForCommand& operator=(const BridgeForCommand&) = delete;
    // True when the bus was already open or this object's own Open succeeded.
    bool Opened() const { return !own_ || opened_; }

private:
    busgate::BusGate& bus_;
    bool own_;
    bool opened_ = false;
};

// Preset 0 is the boot preset and has its own fixed text. Other presets get their number filled
// in, with a note that depends on tuningOnly.
std::string PresetQuestion(uint32_t preset, bool tuningOnly) {
    if (preset == 0)
        return "Boot preset will be erase and reprogram with the new preset.\n\nNOTE: \nBoot "
               "preset runs only once after power-up and include EVB, reset, \nsystem and audio "
               "configuration commands.\n\n\nDo you want to continue ?";
    const char* format =
        tuningOnly
            ? "Preset numer %u will be erase and reprogram with the new preset.\n\nNOTE: \n* The "
              "new preset include only autio tuning commands.\n* Press MODE or PWR button to "
              "toggle between presets. \n\n\nDo you want to continue ?"
            : "Preset numer %u will be erase and reprogram with the new preset.\n\nNOTE: \n* The "
              "new preset include EVB, reset, system and audio\n  configuration commands.\n* "
              "Press MODE or PWR button to toggle between presets. \n\n\nDo you want to "
              "continue ?";
    char text[512];
    // snprintf cuts any output longer than the buffer instead of overrunning it.
    std::snprintf(text, sizeof text, format, preset);
    return text;
}

} // namespace

// Example: info "I" and log "L" give " DulmLogger " plus kVersion, then " \n\nI\n\nL".
std::string LogFileText(std::string_view info, std::string_view log) {
    std::string text = std::string(" DulmLogger ") + kVersion + " \n\n";
    text += info;
    text += "\n\n";
    text += log;
    return text;
}

std::string CaptureBytes(const busgate::CaptureBuffer& capture) {
    // An invalid or overflowed length never reads past the buffer.
    const uint32_t length = std::min<uint32_t>(capture.total, busgate::CaptureBuffer::kSize);
    return std::string(reinterpret_cast<const char*>(capture.bytes.data()), length);
}

bool ExportCaptureBin(busgate::BusGate& bus, std::string_view bytes) {
    const std::optional<std::string> path =
        AskFilePath(true, FileDialogOptions("Export to file", "DulmDSP.bin", ".bin",
                                            "Enter BIN File Name (*.bin)|*.bin||"));
    // A cancelled dialog returns false without any message.
    if (!path)
        return false;
    if (!WriteFileReplacing(*path, bytes)) {
        bus.Messages().showError("Fail to open file for write.", "Export to file");
        return false;
    }
    bus.Messages().showInformation("Export completed successfully.", "Export to file");
    return true;
}

bool SaveLogToFile(busgate::BusGate& bus, std::string_view info, std::string_view log) {
    const std::optional<std::string> path =
        AskFilePath(true, FileDialogOptions("Save to File", "DulmLogger.txt", ".txt",
                                            "Log Files (*.txt)|*.txt|All Files (*.*)|*.*||"));
    if (!path)
        return false;
    if (!WriteFileReplacing(*path, LogFileText(info, log))) {
        bus.Messages().showError("Fail to open file for write.", "Save to File");
        return false;
    }
    bus.Messages().showInformation("Log was saved to file.", "Save to file");
    return true;
}

// The lock is held for the whole export. A closed bus returns before the callback is called;
// otherwise enable gets false before the export and true after it.
void ProgramEeprom(busgate::BusGate& bus, const std::function<void(bool)>& enable) {
    busgate::LoggerLockGuard hold(bus.Lock());
    if (!BusOpen(bus))
        return;
    if (enable)
        enable(false);
    busgate::ExportToEepromDevice(bus);
    if (enable)
        enable(true);
}

void DumpEeprom(busgate::BusGate& bus) {
    busgate::LoggerLockGuard hold(bus.Lock());
    // Declared after the lock guard, so the bridge closes before the lock is released.
    BridgeForCommand bridge(bus);
    busgate::DumpEepromToFile(bus);
}

void EraseEeprom(busgate::BusGate& bus) {
    busgate::LoggerLockGuard hold(bus.Lock());
    BridgeForCommand bridge(bus);
    busgate::EraseEepromDevice(bus);
}

void EraseFlashPreset(busgate::BusGate& bus, uint32_t preset) {
    // Takes no bus lock and skips the erase when the bridge could not be opened.
    BridgeForCommand bridge(bus);
    if (bridge.Opened())
        busgate::EraseBridgePreset(bus, preset);
}

namespace {

// Hands write to locked when it is set, otherwise runs it now.
void RunLocked(const LockedRun& locked, std::function<void()> write) {
    if (locked)
        locked(std::move(write));
    else
        write();
}

} // namespace

void ProgramAllPreset(busgate::BusGate& bus, uint32_t preset, const LockedRun& locked) {
    if (!BusOpen(bus))
        return;
    if (bus.Messages().askYesNo(PresetQuestion(preset, false), kFlashCaption))
        RunLocked(locked, [&bus, preset] { busgate::ExportPresetToBridge(bus, preset); });
}

void ProgramTuningPreset(busgate::BusGate& bus, uint32_t preset, const LockedRun& locked) {
    if (!BusOpen(bus))
        return;
    // Tuning-only data is refused for the boot preset with an error, before any question is asked.
    if (preset == 0) {
        bus.Messages().showError("Boot preset runs only once after power-up thus must include "
                                 "EVB, reset, system and audio configuration commands.",
                                 kFlashCaption);
        return;
    }
    if (bus.Messages().askYesNo(PresetQuestion(preset, true), kFlashCaption))
        RunLocked(locked, [&bus, preset] { busgate::ProgramBridgePreset(bus, preset); });
}

} // namespace loggerui
