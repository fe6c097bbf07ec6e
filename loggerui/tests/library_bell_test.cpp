// The bell of a process that loaded libbusgate_c.so: the library's own
// beeps (its open's) ring the sound that its logger module,
// libbusgate_logger.so, installed when the host's windows ran; both reach
// the process's one bell.
#include "LoadedBusgate.h"
#include "WxTestApp.h"
#include "sim/SimDaemon.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::atomic<int> gRung{0};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// The display's bell as the toolkit rings it: counted here, then rung.
extern "C" __attribute__((visibility("default"))) void gdk_beep() {
    ++gRung;
    using Beep = void (*)();
    if (auto real = reinterpret_cast<Beep>(dlsym(RTLD_NEXT, "gdk_beep")))
        real();
}

TEST(BusgateLibraryBell, TheLibrarysBeepsRingTheBellItsLoggerInstalled) {
    REQUIRE_DISPLAY();
    const fs::path dir = fs::temp_directory_path() / ("loggerui_bell." + std::to_string(getpid()));
    fs::create_directories(dir);
    u2csim::SimDaemon daemon(U2C_SIM_PATH,
                             {"--chip-version", "0x6000", "--chip-subversion", "0x0606"});
    ASSERT_TRUE(daemon.ready());
    setenv("TEROVAN_U2C_SOCKET", daemon.socketPath().c_str(), 1);
    setenv("QUORL_TRACE", (dir / "trace.txt").c_str(), 1);
    {
        wxtest::EditorAndBusgate rig;
        auto& [host, busgate, status, handle] = rig;
        ASSERT_TRUE(busgate.Loaded()) << dlerror();
        ASSERT_NE(handle, 0u);
        // The open's two beeps, handed to the windows' thread.
        EXPECT_TRUE(wxtest::PumpUntil([] { return gRung >= 2; }, 10000)) << gRung;
        busgate.close(handle, &status);
        host->Destroy();
    }
    const std::string trace = ReadFile(dir / "trace.txt");
    EXPECT_NE(trace.find("Beep(700,200)\nBeep(800,100)\n"), std::string::npos) << trace;
    unsetenv("TEROVAN_U2C_SOCKET");
    unsetenv("QUORL_TRACE");
    fs::remove_all(dir);
}
