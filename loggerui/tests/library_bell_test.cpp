// The bell of a process that loaded libbusgate_c.so: the library's own
// beeps (its open's, and those for a chip found reset) ring the sound that
// its logger module, libbusgate_logger.so, installed when the host's
// windows ran; both reach the process's one bell.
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
#include <thread>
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
        // The chip runs its configuration (which sets its marker), the
        // alive check finds it so, the chip is reset, and the next check
        // says the chip has been reset with two beeps of its own.
        const uint8_t setupCompleted[3] = {0x00, 0xAC, 0x00};
        const uint8_t aliveWithMarker[3] = {0x14, 0xB2, 0x00};
        const uint8_t softwareReset[3] = {0x00, 0xC5, 0x00};
        const uint8_t alive[3] = {0x14, 0xB7, 0x00};
        // Sent from a thread other than the windows' (as the plug-in's
        // connection sends), which waits for the board the full time-out:
        // each such transfer beeps once of its own.
        auto send = [&](const uint8_t* bytes) {
            std::atomic<int32_t> result{-2};
            std::thread sender([&] {
                busgate_status threadStatus{};
                result = busgate.transmit(handle, &threadStatus, 0x73, bytes, 3);
            });
            EXPECT_TRUE(wxtest::PumpUntil([&] { return result != -2; }, 60000));
            sender.join();
            return result.load();
        };
        EXPECT_EQ(send(setupCompleted), 3);
        EXPECT_EQ(send(aliveWithMarker), 3);
        EXPECT_EQ(send(softwareReset), 3);
        const int beforeCheck = gRung;
        EXPECT_EQ(send(alive), 3);
        EXPECT_TRUE(wxtest::PumpUntil([&] { return gRung >= beforeCheck + 3; }, 10000))
            << gRung << " after " << beforeCheck;
        busgate.close(handle, &status);
        host->Destroy();
    }
    const std::string trace = ReadFile(dir / "trace.txt");
    EXPECT_NE(trace.find("Beep(700,200)\nBeep(800,100)\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Beep(550,200)\nBeep(650,100)\n"), std::string::npos) << trace;
    unsetenv("TEROVAN_U2C_SOCKET");
    unsetenv("QUORL_TRACE");
    fs::remove_all(dir);
}
