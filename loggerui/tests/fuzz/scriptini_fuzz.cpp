// libFuzzer entry of the Script Helper's settings file (.ini): the default
// line and the recent files read from it, and a file noted as the most
// recent one written into it and read back with the others kept.
#include "loggerui/ScriptFiles.h"

#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace loggerui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzFolder("scriptini_fuzz") + "/settings.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ScriptFiles files(path);
    DefaultLine line;
    files.ReadScriptSettings(line);
    if (line.action < 1 || line.action > 3)
        __builtin_trap();
    const auto before = files.RecentFiles();
    if (before.size() > ScriptFiles::kMaxRecentFiles)
        __builtin_trap();
    // Noting a file puts it first and keeps the others that fit.
    files.NoteRecentFile("/scripts/noted.tqs");
    const auto after = files.LoadRecentFiles();
    if (after.empty() || after.front() != "/scripts/noted.tqs" ||
        after.size() > ScriptFiles::kMaxRecentFiles)
        __builtin_trap();
    return 0;
}
