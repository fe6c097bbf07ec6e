// A module found in its place that lacks its entry is said once on the trace
// (which module, which symbol), not taken silently as "no editor" or "no
// logger windows": the plug-in's editor module, loaded by the plug-in module
// at its first editor, and the bus library's logger module, loaded by the
// bus library at its first open when the toolkit is loaded.
#include "busaccess/busgate/busgate_api.h"
#include "hosting/PluginInterface.h"
#include "sim/SimDaemon.h"

#include <gtest/gtest.h>
#include <wx/utils.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A copy of the plug-in's folder in which `replaced` is the module without
// entries and `copied` a copy of its own (a module that looks for another
// beside itself finds the one here); every other library is the build's.
class FolderWithoutEntry {
public:
    FolderWithoutEntry(const std::string& replaced, const std::string& copied) {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kventryXXXXXX";
        if (::mkdtemp(base.data()) == nullptr)
            return;
        folder = base;
        const fs::path modules = fs::path(DULM_MODULE_PATH).parent_path();
        for (const fs::directory_entry& entry : fs::directory_iterator(modules)) {
            const std::string name = entry.path().filename().string();
            if (name == replaced)
                fs::copy_file(NO_ENTRY_MODULE_PATH, folder / name);
            else if (name == copied)
                fs::copy_file(entry.path(), folder / name);
            else
                fs::create_symlink(entry.path(), folder / name);
        }
        trace = folder / "trace.txt";
        ::setenv("QUORL_TRACE", trace.c_str(), 1);
    }
    ~FolderWithoutEntry() {
        ::unsetenv("QUORL_TRACE");
        if (!folder.empty())
            fs::remove_all(folder);
    }

    fs::path folder;
    fs::path trace;
};

} // namespace

TEST(ModuleEntry, AnEditorModuleWithoutItsEntryIsSaidOnce) {
    FolderWithoutEntry place("libDulmAudioDSPEditor.so", "DulmAudioDSP.so");
    ASSERT_FALSE(place.folder.empty());
    void* module = ::dlopen((place.folder / "DulmAudioDSP.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    SPluginEntryPoints kp;
    void** slots = reinterpret_cast<void**>(&kp);
    for (size_t i = 0; i < kPluginEntryPointCount; ++i)
        ASSERT_NE(slots[i] = ::dlsym(module, kPluginEntryPointNames[i]), nullptr)
            << kPluginEntryPointNames[i];
    // Two instances, each with an editor asked for: the module is looked
    // for once.
    for (int round = 0; round < 2; ++round) {
        PluginInstance instance;
        instance.module = static_cast<KTNativeContainerType*>(module);
        ASSERT_EQ(kp.KP_CreateInstance(&instance), 0);
        EXPECT_EQ(kp.KP_CreateGUI(&instance), 0);
        EXPECT_EQ(kp.KP_InitGUI(&instance), 0);
        EXPECT_EQ(kp.KP_ActivateWindow(&instance), 0); // the editor is made here
        EXPECT_EQ(instance.gui, nullptr);
        EXPECT_EQ(kp.KP_DeleteInstance(&instance), 0);
    }
    const std::string trace = ReadFile(place.trace);
    const std::string said = "DulmAudioDSP: no editor: the module \"" +
                             (place.folder / "libDulmAudioDSPEditor.so").string() +
                             "\" has no entry \"DulmEditorEntries\"\n";
    EXPECT_EQ(Count(trace, said), 1u) << trace;
    EXPECT_EQ(Count(trace, "no editor"), 1u) << trace;
}

TEST(ModuleEntry, ALoggerModuleWithoutItsEntryIsSaidOnce) {
    // The toolkit is loaded in this process (the bus library looks for its
    // logger module only then).
    ASSERT_FALSE(wxGetOsDescription().empty());
    u2csim::SimDaemon daemon(U2C_SIM_PATH, {});
    ASSERT_TRUE(daemon.ready());
    ::setenv("TEROVAN_U2C_SOCKET", daemon.socketPath().c_str(), 1);
    FolderWithoutEntry place("libbusgate_logger.so", "libbusgate_c.so");
    ASSERT_FALSE(place.folder.empty());
    void* library = ::dlopen((place.folder / "libbusgate_c.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto open = reinterpret_cast<decltype(busgate_open)*>(::dlsym(library, "busgate_open"));
    const auto close =
        reinterpret_cast<decltype(busgate_close)*>(::dlsym(library, "busgate_close"));
    ASSERT_TRUE(open && close);
    for (int round = 0; round < 2; ++round) {
        busgate_board board{};
        busgate_status status{};
        const busgate_handle handle = open(&board, &status);
        EXPECT_NE(handle, 0u) << status.text;
        close(handle, &status);
    }
    ::dlclose(library);
    ::unsetenv("TEROVAN_U2C_SOCKET");
    const std::string trace = ReadFile(place.trace);
    const std::string said = "busgate_c: no logger windows: the module \"" +
                             (place.folder / "libbusgate_logger.so").string() +
                             "\" has no entry \"BusgateLoggerCreate\"\n";
    EXPECT_EQ(Count(trace, said), 1u) << trace;
    EXPECT_EQ(Count(trace, "no logger windows"), 1u) << trace;
}
