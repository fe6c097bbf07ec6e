// Takes one batch file's bytes apart the way a batch run does: the text up
// to its first NUL, its lines, each line's arguments parsed into the
// option record (no test is run), so that a sanitizer sees every bad
// access.
#pragma once

#include "host/BatchFile.h"
#include "host/CmdLineOptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The number of lines that parsed.
inline int ExerciseBatchText(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    int parsed = 0;
    RunBatchLines(text, eNoErr, [&](KTErr parseStatus) {
        const KCCmdLineOptions& options = GetCmdLineOptions();
        volatile size_t touched = options.testIndex.size() + options.pluginFolder.IsValid() +
                                  options.inputFile.IsValid() + options.presetFile.IsValid();
        (void)touched;
        parsed += parseStatus == eNoErr;
        return parseStatus;
    });
    return parsed;
}
