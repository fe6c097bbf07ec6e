// The process's one ending state, through the shipped objects loaded as the
// host loads them: the host's handler removes what the plug-in module was
// writing when the ending signal came.
#include "foundation/KUEndingSignals.h"
#include "hosting/PluginInterface.h"
#include "registry/KVRegistry.h"
#include "sim/SimDaemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The writers' temporary files in `folder` and below (their names start
// with ".kw").
std::vector<fs::path> TemporaryFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind(".kw", 0) == 0)
            found.push_back(it->path());
    return found;
}

// A host's process: the handler installed by the host's own code, the
// plug-in module loaded with dlopen, and instances made and deleted over and
// over; each deletion writes the module's settings hive.
[[noreturn]] void RunPluginInstances() {
    kvEnding::InstallEndingSignalHandler();
    void* module = ::dlopen(DULM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        ::_exit(2);
    SPluginEntryPoints kp;
    void** slots = reinterpret_cast<void**>(&kp);
    for (size_t i = 0; i < kPluginEntryPointCount; ++i)
        if (!(slots[i] = ::dlsym(module, kPluginEntryPointNames[i])))
            ::_exit(3);
    for (;;) {
        PluginInstance instance;
        instance.module = static_cast<KTNativeContainerType*>(module);
        if (kp.KP_CreateInstance(&instance) != 0 || kp.KP_DeleteInstance(&instance) != 0)
            ::_exit(4);
    }
}

} // namespace

// SIGTERM while the plug-in module holds a temporary file of its settings
// hive (made, not yet renamed over the hive) leaves nothing behind: the
// host's handler is the process's one handler, and the module's writer is
// registered with it.
TEST(ProcessState, AnEndingSignalRemovesTheFileThePluginModuleWasWriting) {
    ::unsetenv("DISPLAY");
    ::unsetenv("TEROVAN_U2C_SOCKET");
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvprocessXXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const fs::path registry = base;
    ::setenv("QUORL_REGISTRY_DIR", registry.c_str(), 1);
    {
        // What else the hive holds is written back with each change: most
        // of a megabyte makes each write last long enough to be stopped in.
        KVHKEY key = nullptr;
        ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "Software/Kept", &key), KV_REG_SUCCESS);
        const long set = KVRegSetString(key, "Kept", std::string(400 << 10, 'k'));
        KVRegCloseKey(key);
        ASSERT_EQ(set, KV_REG_SUCCESS);
    }
    bool stoppedInAWrite = false;
    int status = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int attempt = 0; !stoppedInAWrite && std::chrono::steady_clock::now() < until; ++attempt) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(120);
            RunPluginInstances();
        }
        // Stopped now and then until it is stopped with a temporary file
        // there.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int stop = 0; stop < 200 && !stoppedInAWrite; ++stop) {
            ::kill(child, SIGSTOP);
            ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
            if (!WIFSTOPPED(status))
                break; // it ended: the failure is said below
            stoppedInAWrite = !TemporaryFiles(registry).empty();
            if (stoppedInAWrite)
                ::kill(child, SIGTERM);
            ::kill(child, SIGCONT);
            if (!stoppedInAWrite)
                std::this_thread::sleep_for(std::chrono::milliseconds(1 + (stop * 7) % 13));
        }
        if (!stoppedInAWrite) {
            ::kill(child, SIGKILL);
        }
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!stoppedInAWrite) {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the host's process ended by itself: " << status;
            for (const fs::path& left : TemporaryFiles(registry))
                fs::remove(left); // a killed run's
        }
    }
    ASSERT_TRUE(stoppedInAWrite) << "never stopped while the hive was written";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    const std::vector<fs::path> left = TemporaryFiles(registry);
    EXPECT_TRUE(left.empty()) << left.front();
    ::unsetenv("QUORL_REGISTRY_DIR");
    fs::remove_all(registry);
}

// u2c-sim's socket folder is made where every program's temporary files
// are: $TMPDIR naming another user's folder that everyone may write in is
// refused by that one rule.
TEST(ProcessState, TheSimulatorsSocketIsNotInAnotherUsersTemporaryFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can give a file to another user here";
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvsimtmpXXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    ::chmod(base.c_str(), 0755);
    const std::string theirs = base + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 01777), 0);
    const std::string before = tmp ? tmp : "";
    ::setenv("TMPDIR", theirs.c_str(), 1);
    {
        u2csim::SimDaemon daemon(U2C_SIM_PATH, {});
        EXPECT_TRUE(daemon.ready());
        EXPECT_NE(daemon.socketPath().rfind(theirs, 0), 0u) << daemon.socketPath();
    }
    if (tmp)
        ::setenv("TMPDIR", before.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(theirs));
    fs::remove_all(base);
}
