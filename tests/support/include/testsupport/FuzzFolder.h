// A scratch folder of a fuzz target's process: made at its first use (under
// /tmp, named after the target) and removed when the process exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

inline const std::string& FuzzFolder(const char* target) {
    // Never freed: the folder is removed at exit, after static objects go.
    static const std::string& folder = *new std::string([target] {
        std::string pattern = std::string("/tmp/") + target + "_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(FuzzFolder(""), ignored);
        });
        return pattern;
    }());
    return folder;
}
