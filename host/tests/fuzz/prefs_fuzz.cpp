// libFuzzer entry of the session preferences and the plug-in folder's
// preferences: whatever a file holds, what is read can be written, and
// what is written reads back the same. (A file's first reading may
// normalise what it holds: a code of fewer than four characters, text
// that is not base64; what the program writes is the normal form.)
#include "host/SessionPrefs.h"
#include "hosting/ShellPreferences.h"

#include "foundation/KCStPath.h"

#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A preferences folder of this process's own, made once.
const std::string& Folder() {
    static const bool ready = [] {
        const std::string& folder = FuzzFolder("prefs_fuzz");
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        std::filesystem::create_directories(folder + "/Quorl Audio/Preferences");
        return true;
    }();
    (void)ready;
    return FuzzFolder("prefs_fuzz");
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void Session(const uint8_t* data, size_t size) {
    const std::string path = Folder() + "/session.xml";
    WriteFile(path, data, size);
    KCPluginRunnerPrefFile file;
    file.SetPath(kvFM::KCStPath(path));
    KCSessionInfo first;
    if (file.LoadPrefInfo(first) != eNoErr)
        return;
    if (file.SavePrefInfo(first) != eNoErr)
        __builtin_trap(); // a session that was read can be written
    KCSessionInfo written;
    if (file.LoadPrefInfo(written) != eNoErr || file.SavePrefInfo(written) != eNoErr)
        __builtin_trap();
    KCSessionInfo again;
    if (file.LoadPrefInfo(again) != eNoErr || !(again == written))
        __builtin_trap();
}

void Shell(const uint8_t* data, size_t size) {
    const std::string name = "ShellFuzz";
    const std::string path = Folder() + "/Quorl Audio/Preferences/" + name;
    WriteFile(path, data, size);
    KCShellPreferences first(name);
    if (first.Read() != eNoErr)
        return;
    std::string location, ip;
    uint16_t port = 0;
    const bool hasLocation = first.GetPluginFolderLocation(location);
    const bool hasAddress = first.GetPluginManagerAddress(ip, port);
    if (first.Write() != eNoErr)
        __builtin_trap();
    KCShellPreferences again(name);
    if (again.Read() != eNoErr)
        __builtin_trap();
    std::string location2, ip2;
    uint16_t port2 = 0;
    if (again.GetPluginFolderLocation(location2) != hasLocation || location2 != location ||
        again.GetPluginManagerAddress(ip2, port2) != hasAddress || ip2 != ip || port2 != port)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Session(data, size);
    Shell(data, size);
    return 0;
}
