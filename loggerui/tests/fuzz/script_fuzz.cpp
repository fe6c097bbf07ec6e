// libFuzzer entry of the Script Helper's readers: command scripts (.tqs)
// and command tables of C source (.c), read as files within their bounds,
// and the script text written from what was read.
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
    const std::string text(reinterpret_cast<const char*>(data), size);
    ScriptFiles files(FuzzFolder("script_fuzz") + "/settings.ini");
    for (const char* name : {"/fuzzed.tqs", "/fuzzed.c"}) {
        const std::string path = FuzzFolder("script_fuzz") + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ScriptTable rows;
        if (!files.LoadByExtension(rows, path)) {
            if (files.FailureReason().empty())
                __builtin_trap(); // a refusal always says why
            continue;
        }
        // What was read is written as a script that reads back to as many rows.
        const std::string written = ScriptText(rows);
        if (ParseScriptText(written).size() != rows.size())
            __builtin_trap();
    }
    return 0;
}
