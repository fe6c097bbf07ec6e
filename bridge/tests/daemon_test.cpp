// The exported functions of libTerovanU2C.so against the daemon u2c-sim in
// a separate process, through the socket bridge.
#include "bridge/TerovanU2C.h"
#include "sim/SimDaemon.h"
#include "usb/BulkPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct SocketEnv {
    explicit SocketEnv(const std::string& value) {
        ::setenv("TEROVAN_U2C_SOCKET", value.c_str(), 1);
    }
    ~SocketEnv() { ::unsetenv("TEROVAN_U2C_SOCKET"); }
};

// True once the thread `tid` of this process sits in poll(2): the socket
// bridge's wait for the board's reply.
bool WaitUntilInPoll(pid_t tid, std::chrono::seconds bound) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        long number = -1;
        if (in >> number && number == SYS_poll)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(TerovanU2CWithDaemon, TheExportsDriveTheSimulatedBoard) {
    u2csim::SimDaemon sim(U2C_SIM_PATH, {"--board-type", "3", "--firmware", "0x00020001",
                                         "--chip-version", "0x5010"});
    ASSERT_TRUE(sim.ready());
    SocketEnv env(sim.socketPath());

    int32_t h = TerovanU2C_OpenDevice(0, 100000);
    ASSERT_NE(h, -1);
    EXPECT_EQ(TerovanU2C_OpenDevice(0, 100000), h);
    EXPECT_EQ(TerovanU2C_GetI2CFreq(h), 100000u);

    uint32_t version[5] = {};
    ASSERT_EQ(TerovanU2C_GetVersion(h, version), 1);
    EXPECT_EQ(version[0], 3u);
    EXPECT_EQ(version[1], 0x00020001u);

    const uint8_t readVersion[3] = {0x00, 0xB8, 0x00};
    ASSERT_EQ(TerovanU2C_Write(h, 0x73, 3, readVersion), 1);
    uint8_t reply[3] = {};
    ASSERT_EQ(TerovanU2C_Read(h, 0x73, 3, reply), 1);
    EXPECT_EQ(reply[0] << 16 | reply[1] << 8 | reply[2], 0x5010);

    const uint8_t word[4] = {1, 2, 3, 4};
    EXPECT_EQ(TerovanU2C_WriteMem(h, 0x40, word, 4), 1);
    uint8_t back[4] = {};
    EXPECT_EQ(TerovanU2C_ReadMem(h, 0x40, back, 4), 1);
    EXPECT_EQ(back[3], 4);

    EXPECT_EQ(TerovanU2C_CloseDevice(h), 1);
    EXPECT_EQ(TerovanU2C_CloseDevice(0), 0);
    EXPECT_EQ(TerovanU2C_CloseDevice(-1), 0);
    EXPECT_EQ(sim.stop(), 0) << "clean exit on SIGTERM";

    std::string log = ReadFile(sim.logPath());
    EXPECT_NE(log.find(" OUT C0 00 00 00 00 A0 86 01 00\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" OUT C1 00 00 00\n"), std::string::npos);
}

// The library has one device for the process: callers on two threads (a
// connection being ended that closes it while its successor opens it) are
// served one call at a time, so neither frees the pipe under the other's
// transfer, and every open succeeds.
TEST(TerovanU2CWithDaemon, CallersOnTwoThreadsAreServedOneCallAtATime) {
    u2csim::SimDaemon sim(U2C_SIM_PATH);
    ASSERT_TRUE(sim.ready());
    SocketEnv env(sim.socketPath());
    constexpr int kRounds = 150;
    std::atomic<int> opened{0};
    auto caller = [&] {
        for (int i = 0; i < kRounds; ++i) {
            const int32_t h = TerovanU2C_OpenDevice(0, 100000);
            if (h == -1)
                continue;
            ++opened;
            TerovanU2C_IsAlive(h, 0x73);
            TerovanU2C_CloseDevice(h);
        }
    };
    std::thread first(caller), second(caller);
    first.join();
    second.join();
    EXPECT_EQ(opened.load(), 2 * kRounds);
    EXPECT_EQ(sim.stop(), 0);
}

// Another thread's call waits out a frozen board's time-out while it holds
// the library: a call of the thread that runs the windows (this test's
// main thread) waits for it only its own short bound, and fails as a
// transfer that timed out.
TEST(TerovanU2CWithDaemon, TheWindowsThreadWaitsForAnotherCallersCallOnlyItsBound) {
    u2csim::SimDaemon sim(U2C_SIM_PATH);
    ASSERT_TRUE(sim.ready());
    SocketEnv env(sim.socketPath());
    int32_t h = -1;
    std::thread([&] { h = TerovanU2C_OpenDevice(0, 100000); }).join();
    ASSERT_NE(h, -1);
    ASSERT_EQ(::kill(sim.pid(), SIGSTOP), 0);
    std::atomic<bool> stop{false};
    std::atomic<pid_t> otherTid{0};
    std::thread other([&] {
        otherTid = ::gettid();
        while (!stop)
            TerovanU2C_IsAlive(h, 0x73);
    });
    while (otherTid == 0)
        std::this_thread::yield();
    // The other caller holds the library, waiting for the frozen board.
    EXPECT_TRUE(WaitUntilInPoll(otherTid, std::chrono::seconds(10)))
        << "the other call never waited";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TerovanU2C_GetI2CFreq(h), 0u);
    const auto waited = std::chrono::steady_clock::now() - start;
    stop = true;
    other.join();
    ::kill(sim.pid(), SIGCONT);
    // The bound, and room for a loaded machine's late wake-up; another
    // caller's call alone takes the pipe's whole time-out (a second).
    EXPECT_LT(waited, kvusb::kWindowThreadCallBound + std::chrono::milliseconds(400))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    std::thread([&] { TerovanU2C_CloseDevice(h); }).join();
}

TEST(TerovanU2CWithDaemon, AVanishedDaemonIsAnUnpluggedBoard) {
    auto sim = std::make_unique<u2csim::SimDaemon>(U2C_SIM_PATH);
    ASSERT_TRUE(sim->ready());
    SocketEnv env(sim->socketPath());
    int32_t h = TerovanU2C_OpenDevice(0, 100000);
    ASSERT_NE(h, -1);
    sim.reset(); // the board goes away
    EXPECT_EQ(TerovanU2C_IsAlive(h, 0x73), 0);
    EXPECT_EQ(TerovanU2C_OpenDevice(0, 100000), -1);
    EXPECT_EQ(TerovanU2C_CloseDevice(h), 0);
}

TEST(TerovanU2CWithDaemon, NoBoardMeansMinusOne) {
    SocketEnv env("/nonexistent/board.sock");
    EXPECT_EQ(TerovanU2C_OpenDevice(0, 100000), -1);
}
