// What the main window's buttons start: the EEPROM and bridge-flash
// commands with their locks and questions, and the two exports the window
// does itself (the raw capture and the log text).
#pragma once

#include "foundation/kvFMDialogs.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace busgate {
class BusGate;
struct CaptureBuffer;
} // namespace busgate

namespace loggerui {

inline constexpr const char* kFlashCaption = "Export preset to MK340";

using kvFM::AskFilePath;
using kvFM::FileDialogOptions;

// The saved log: header, info pane, two line breaks, log pane.
std::string LogFileText(std::string_view info, std::string_view log);
// The capture's bytes, copied (under the library's lock: the bus's
// transfers fill it).
std::string CaptureBytes(const busgate::CaptureBuffer& capture);
// "BIN...": asks for the file and writes the capture's `bytes`; false when
// nothing was written (cancelled or failed, the failure reported).
bool ExportCaptureBin(busgate::BusGate& bus, std::string_view bytes);
// "Save to File...": asks for the file and writes both panes.
bool SaveLogToFile(busgate::BusGate& bus, std::string_view info, std::string_view log);

// EEPROM: program (only with the bus open; enable switches the button off
// and on around it), dump and erase (opening the bridge for the command
// when the bus is closed); each under the logger lock.
void ProgramEeprom(busgate::BusGate& bus, const std::function<void(bool)>& enable);
void DumpEeprom(busgate::BusGate& bus);
void EraseEeprom(busgate::BusGate& bus);

// Bridge flash, for the preset 0 ("Boot") to 3.
void EraseFlashPreset(busgate::BusGate& bus, uint32_t preset);
// The write, once the user said yes, goes through `locked` (the logger's
// windows run it under the library's lock, at once or once it is free);
// the question waits for the user without the lock.
using LockedRun = std::function<void(std::function<void()>)>;
void ProgramAllPreset(busgate::BusGate& bus, uint32_t preset, const LockedRun& locked = {});
void ProgramTuningPreset(busgate::BusGate& bus, uint32_t preset, const LockedRun& locked = {});

} // namespace loggerui
