// The three bridge connections through the libraries the plug-in links:
// libTerovanU2C.so and libbusgate_c.so against the u2c-sim daemon in a
// separate process, libi2cbrdg.so on a machine without an I2C adapter.
#include "TestSupport.h"
#include "plugin/ChipRegisters.h"
#include "plugin/ConnectDimax.h"
#include "plugin/ConnectTelos.h"
#include "plugin/ConnectTerovan.h"
#include "sim/CutProxy.h"
#include "sim/SimDaemon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dulmtest::FakeClock;
using dulmtest::WaitFor;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// u2c-sim on a socket path of the caller's choice. The bus library reads
// TEROVAN_U2C_SOCKET once per process, so its tests keep one path for every
// board they start.
class FixedPathDaemon {
public:
    FixedPathDaemon(const fs::path& socket, const fs::path& log) : socket_(socket) {
        fs::remove(socket_);
        std::vector<std::string> args = {U2C_SIM_PATH, "--socket", socket.string(), "--log",
                                         log.string()};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        WaitFor([&] { return pid_ < 0 || fs::exists(socket_); });
    }
    ~FixedPathDaemon() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        if (!WaitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return pid_ > 0 && fs::exists(socket_); }

private:
    fs::path socket_;
    pid_t pid_ = -1;
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("plugin_bridges_test." + std::to_string(::getpid()) + "." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        ::setenv("QUORL_TRACE", (dir / "trace.txt").c_str(), 1);
        ::setenv("QUORL_BUSGATE_LOG", (dir / "busgate.txt").c_str(), 1);
        ::unsetenv("DISPLAY");
    }
    void TearDown() override {
        ::unsetenv("TEROVAN_U2C_SOCKET");
        ::unsetenv("QUORL_TRACE");
        ::unsetenv("QUORL_BUSGATE_LOG");
        fs::remove_all(dir);
    }
    void UseBoard(const u2csim::SimDaemon& daemon) {
        ::setenv("TEROVAN_U2C_SOCKET", daemon.socketPath().c_str(), 1);
    }
    void UseNoBoard() { ::setenv("TEROVAN_U2C_SOCKET", (dir / "no-board.sock").c_str(), 1); }
    std::string Trace() const { return ReadFile(dir / "trace.txt"); }
    // The one board path of the bus library's tests in this process.
    static fs::path TelosDir() {
        static const fs::path d = fs::temp_directory_path() /
                                  ("plugin_bridges_test." + std::to_string(::getpid()) + ".telos");
        fs::create_directories(d);
        return d;
    }
    void UseTelosPath() { ::setenv("TEROVAN_U2C_SOCKET", (TelosDir() / "board.sock").c_str(), 1); }
    std::unique_ptr<FixedPathDaemon> StartTelosBoard() {
        return std::make_unique<FixedPathDaemon>(TelosDir() / "board.sock", dir / "transfers.log");
    }

    fs::path dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

// Removes the bus library's board folder when the process ends.
class TelosDirCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(fs::temp_directory_path() /
                           ("plugin_bridges_test." + std::to_string(::getpid()) + ".telos"),
                       ec);
    }
};
[[maybe_unused]] const ::testing::Environment* const kTelosDirCleanup =
    ::testing::AddGlobalTestEnvironment(new TelosDirCleanup);

TEST(PluginImports, TheThreeBridgeLibrariesAreBoundAtLoadTime) {
    std::string loaded;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            *static_cast<std::string*>(out) += std::string(info->dlpi_name) + "\n";
            return 0;
        },
        &loaded);
    for (const char* library : {"libTerovanU2C.so", "libbusgate_c.so", "libi2cbrdg.so"})
        EXPECT_NE(loaded.find(library), std::string::npos) << library << "\n" << loaded;
}

TEST_F(BridgeTest, TerovanConnectsTalksAndReconnectsToAReturningBoard) {
    auto daemon = std::make_unique<u2csim::SimDaemon>(U2C_SIM_PATH);
    ASSERT_TRUE(daemon->ready());
    UseBoard(*daemon);

    CConnectTerovan c(clock);
    ASSERT_EQ(c.Connect(), 1);
    EXPECT_FALSE(c.IsHandleInvalid());
    EXPECT_EQ(c.GetStatus(), 0);
    EXPECT_EQ(Count(ReadFile(daemon->logPath()), " 00 A5 00\n"), 3u);

    const uint8_t readVersion[3] = {0x00, 0xB8, 0x00};
    uint8_t reply[3] = {};
    ASSERT_EQ(c.Write(readVersion, 3, 0), 1);
    ASSERT_EQ(c.Read(reply, 3), 1);
    EXPECT_EQ(reply[0] << 16 | reply[1] << 8 | reply[2], 0x6000);
    EXPECT_NE(Trace().find("I2C Read[0x73] 00 60 00 \n"), std::string::npos) << Trace();

    // The board goes away: the write fails and the link is down.
    daemon.reset();
    EXPECT_EQ(c.Write(readVersion, 3, 0), 0);
    EXPECT_TRUE(c.IsHandleInvalid());
    EXPECT_EQ(c.IsConnected(), 0);
    EXPECT_NE(Trace().find("I2C Write[0x73] 00 b8 00 Failed\n"), std::string::npos) << Trace();
    EXPECT_EQ(c.Read(reply, 3), 0);

    // A board comes back: the monitor thread reopens and shakes hands.
    daemon = std::make_unique<u2csim::SimDaemon>(U2C_SIM_PATH);
    ASSERT_TRUE(daemon->ready());
    UseBoard(*daemon);
    clock->Advance(100);
    ASSERT_TRUE(WaitFor([&] { return c.IsConnected() != 0; }));
    EXPECT_FALSE(c.IsHandleInvalid());
    EXPECT_EQ(Count(ReadFile(daemon->logPath()), " 00 A5 00\n"), 3u);
    ASSERT_EQ(c.Write(readVersion, 3, 0), 1);
}

// Register writes reach the simulated chip's registers through the
// library and the daemon, most significant byte first as the chip expects.
TEST_F(BridgeTest, RegisterWritesReachTheChipThroughTheTerovanLibrary) {
    auto daemon = std::make_unique<u2csim::SimDaemon>(U2C_SIM_PATH);
    ASSERT_TRUE(daemon->ready());
    UseBoard(*daemon);

    CChipRegisters chip(std::make_shared<FakeClock>());
    chip.SetConnection(std::make_unique<CConnectTerovan>(clock));
    chip.Connection().SetTrace(0);
    ASSERT_EQ(chip.Connection().Connect(), 1);
    chip.SetChipVersion(0x6000, 0x0505); // as detection finds it

    auto readRegister = [&](uint16_t address, uint8_t command) {
        uint8_t reply[3] = {};
        EXPECT_TRUE(chip.ReadTransaction(static_cast<uint8_t>(address), command,
                                         static_cast<uint8_t>(address >> 8), reply));
        return uint32_t{reply[0]} << 16 | uint32_t{reply[1]} << 8 | reply[2];
    };
    chip.WriteClock(1, 1);
    EXPECT_EQ(readRegister(0xFFFB, 0xB5), 0xA41829u);
    EXPECT_EQ(readRegister(0xFFFA, 0xB5), 0x01A0FDu);
    chip.WriteDacVolumes(0, -12600, false, true);
    EXPECT_EQ(readRegister(0xFF80, 0xB6), 0x005454u);
    EXPECT_EQ(readRegister(0xFF87, 0xB6), 0x030000u);

    // The straps register answers the mode read: 0x06 gives mode 3.
    uint32_t mode = 0;
    ASSERT_TRUE(chip.ReadProcessingMode(mode));
    EXPECT_EQ(mode, 3u);
}

TEST_F(BridgeTest, TerovanWithoutABoardFailsAndKeepsRetrying) {
    UseNoBoard();
    CConnectTerovan c(clock);
    EXPECT_EQ(c.Connect(), 0);
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kReconnect);
    EXPECT_EQ(c.Connect(), 0); // within 100 ms: no attempt

    auto daemon = std::make_unique<u2csim::SimDaemon>(U2C_SIM_PATH);
    ASSERT_TRUE(daemon->ready());
    UseBoard(*daemon);
    clock->Advance(100);
    ASSERT_TRUE(WaitFor([&] { return c.IsConnected() != 0; }));
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kIdle);
}

TEST_F(BridgeTest, TelosConnectsThroughTheBusLibraryAndTracesEveryRead) {
    auto daemon = StartTelosBoard();
    ASSERT_TRUE(daemon->ready());
    UseTelosPath();

    CConnectTelos c(clock);
    // The bus library spaces opens made in quick succession (in real time).
    ASSERT_TRUE(WaitFor([&] {
        clock->Advance(100);
        return c.Connect() == 1;
    }));
    EXPECT_GE(Count(ReadFile(dir / "transfers.log"), " 00 A5 00\n"), 3u);

    const uint8_t readVersion[3] = {0x00, 0xB8, 0x00};
    uint8_t reply[3] = {};
    ASSERT_EQ(c.Write(readVersion, 3, 0), 1);
    ASSERT_EQ(c.Read(reply, 3), 1);
    EXPECT_EQ(reply[0] << 16 | reply[1] << 8 | reply[2], 0x6000);
    EXPECT_EQ(c.GetStatus(), 0);

    // A read the library fails (-1) counts as failed, is traced anyway,
    // and starts reconnection.
    daemon.reset();
    const size_t readsBefore = Count(Trace(), "I2C Read[0x73] ");
    EXPECT_EQ(c.Read(reply, 3), 0);
    EXPECT_EQ(c.IsConnected(), 0);
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kReconnect);
    EXPECT_EQ(Count(Trace(), "I2C Read[0x73] "), readsBefore + 1) << Trace();
}

// The bus library opens on any thread: after the board's return the
// monitor thread alone brings the link back (nothing runs on the thread
// that connected first), and a thread other than that one connects as it
// does. Two threads choosing the connection again at once, against the
// monitor thread's own attempts, leave one working link.
TEST_F(BridgeTest, TelosReconnectsOnTheMonitorThreadAndConnectsFromAnyThread) {
    auto daemon = StartTelosBoard();
    ASSERT_TRUE(daemon->ready());
    UseTelosPath();
    CConnectTelos c(SystemTickClock());
    c.SetTrace(0);
    // The bus library spaces opens made in quick succession.
    ASSERT_TRUE(WaitFor([&] { return c.Connect() == 1; }, std::chrono::seconds(20)));

    // The board goes and comes back; this thread only waits.
    daemon.reset();
    const uint8_t readVersion[3] = {0x00, 0xB8, 0x00};
    EXPECT_EQ(c.Write(readVersion, 3, 0), 0);
    EXPECT_EQ(c.IsConnected(), 0);
    daemon = StartTelosBoard();
    ASSERT_TRUE(daemon->ready());
    EXPECT_TRUE(WaitFor([&] { return c.IsConnected() != 0; }, std::chrono::seconds(20)))
        << "the monitor thread did not bring the link back";

    // Lost again; another thread connects.
    daemon.reset();
    EXPECT_EQ(c.Write(readVersion, 3, 0), 0);
    daemon = StartTelosBoard();
    ASSERT_TRUE(daemon->ready());
    std::atomic<int32_t> connected{0};
    std::thread other([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!connected && std::chrono::steady_clock::now() < end) {
            connected = c.Connect();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    other.join();
    EXPECT_EQ(connected.load(), 1) << "a thread other than the first could not connect";

    // Chosen again from two threads at once while the monitor thread runs.
    std::atomic<bool> go{false};
    auto again = [&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 10; ++i)
            c.ConnectAgain();
    };
    std::thread a(again), b(again);
    go = true;
    a.join();
    b.join();
    EXPECT_TRUE(WaitFor([&] { return c.IsConnected() != 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(c.Write(readVersion, 3, 0), 1);
}

// A board that takes the connection and never answers (every attempt
// waits for the bridge's time-outs): a new connection's first Connect() and
// the later ones, from the first thread or another, cost their caller the
// short wait only; once the board answers again, a thread other than the
// first connects. On both bridges the plug-in chooses between.
TEST_F(BridgeTest, AnyThreadsConnectWaitsBrieflyOnASilentBoard) {
    using Steady = std::chrono::steady_clock;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CConnectBridged>()> make;
        bool telos;
    };
    const Case cases[] = {
        {"Terovan", [] { return std::make_unique<CConnectTerovan>(SystemTickClock()); }, false},
        {"bus library", [] { return std::make_unique<CConnectTelos>(SystemTickClock()); }, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        u2csim::SimDaemon daemon(U2C_SIM_PATH);
        ASSERT_TRUE(daemon.ready());
        // The bus library reads its one board path once per process.
        const fs::path plugPath = k.telos ? TelosDir() / "board.sock" : dir / "plug.sock";
        fs::remove(plugPath);
        u2csim::CutProxy plug(plugPath.string(), daemon.socketPath());
        std::string error;
        ASSERT_TRUE(plug.Start(error)) << error;
        ::setenv("TEROVAN_U2C_SOCKET", plugPath.c_str(), 1);

        // The first Connect() of a new connection (a change of connection
        // makes one) and the later ones, from this and from another thread.
        plug.Silence(true);
        std::unique_ptr<CConnectBridged> c = k.make();
        c->SetTrace(0);
        Steady::duration longest{};
        auto connect = [&] {
            const auto start = Steady::now();
            EXPECT_EQ(c->Connect(), 0);
            longest = std::max(longest, Steady::now() - start);
        };
        std::thread first(connect);
        first.join();
        ASSERT_TRUE(WaitFor([&] { return plug.SilentStreams() > 0; }, std::chrono::seconds(10)))
            << "the monitor thread did not try the silent board";
        for (int i = 0; i < 4; ++i) {
            connect();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        const auto longestMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
        std::printf("[ measure  ] %s: the longest Connect() against the silent board: %lld ms\n",
                    k.name, static_cast<long long>(longestMs));
        EXPECT_LT(longestMs, CConnectBridged::kConnectWaitMs + 200)
            << "Connect() waited for the silent board";
        const uint8_t readVersion[3] = {0x00, 0xB8, 0x00};

        // The board answers again: this thread connects.
        plug.Silence(false);
        plug.Cut();
        plug.Plug();
        EXPECT_TRUE(WaitFor([&] { return c->Connect() == 1; }, std::chrono::seconds(20)))
            << "no connection from a thread other than the first";
        EXPECT_EQ(c->Write(readVersion, 3, 0), 1);
        c.reset();
        plug.Stop();
    }
}

// A board connected and working that then falls silent, or answers only
// every other transfer: a transfer made on the main thread (the one that
// runs the windows) waits for it a short while at most and takes the link
// down; once the board answers again the link comes back.
TEST_F(BridgeTest, ABoardThatFallsSilentInUseHoldsTheMainThreadBriefly) {
    using Steady = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    // Within half a second, the editor's bound, with room for a loaded
    // machine.
    constexpr auto kBound = milliseconds(500);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CConnectBridged>()> make;
        bool telos;
    };
    const Case cases[] = {
        {"Terovan", [] { return std::make_unique<CConnectTerovan>(SystemTickClock()); }, false},
        {"bus library", [] { return std::make_unique<CConnectTelos>(SystemTickClock()); }, true},
    };
    const uint8_t aliveCheck[3] = {0x00, 0xB7, 0x14};
    for (const Case& k : cases) {
        for (const bool everyOther : {false, true}) {
            SCOPED_TRACE(std::string(k.name) +
                         (everyOther ? ", every other transfer" : ", silent"));
            u2csim::SimDaemon daemon(U2C_SIM_PATH);
            ASSERT_TRUE(daemon.ready());
            // (The bus library's one path, and a short one: the test's own
            // folder is named after this long test.)
            const fs::path plugPath = TelosDir() / (k.telos ? "board.sock" : "plug.sock");
            fs::remove(plugPath);
            u2csim::CutProxy plug(plugPath.string(), daemon.socketPath());
            std::string error;
            ASSERT_TRUE(plug.Start(error)) << error;
            ::setenv("TEROVAN_U2C_SOCKET", plugPath.c_str(), 1);
            std::unique_ptr<CConnectBridged> c = k.make();
            c->SetTrace(0);
            ASSERT_TRUE(WaitFor([&] { return c->Connect() == 1; }, std::chrono::seconds(20)));
            ASSERT_EQ(c->Write(aliveCheck, 3, 0), 1);
            if (everyOther)
                plug.AnswerEveryOther(true);
            else
                plug.Silence(true);
            // Transfers until one finds the link lost; each is timed.
            Steady::duration longest{};
            int32_t result = 1;
            for (int i = 0; i < 8 && result != 0; ++i) {
                const auto start = Steady::now();
                result = c->Write(aliveCheck, 3, 0);
                longest = std::max(longest, Steady::now() - start);
            }
            const long long ms = std::chrono::duration_cast<milliseconds>(longest).count();
            std::printf("[ measure  ] %s, %s: the longest write on the main thread: %lld ms\n",
                        k.name, everyOther ? "every other transfer answered" : "silent in use", ms);
            EXPECT_EQ(result, 0) << "no transfer found the link lost";
            EXPECT_EQ(c->LinkLosses(), 1u);
            EXPECT_LT(longest, kBound) << "the main thread waited for the board";
            // The board answers again: the link comes back.
            plug.Silence(false);
            plug.AnswerEveryOther(false);
            plug.Cut();
            plug.Plug();
            EXPECT_TRUE(WaitFor([&] { return c->Connect() == 1; }, std::chrono::seconds(20)));
            c.reset();
            plug.Stop();
        }
    }
}

// The other side of that bound: a healthy board is not taken for a lost
// one. Alive checks on the main thread, as the editor makes them (50 ms
// apart here, not a second), against the simulated board in a
// process of its own; the false losses are counted and printed (run under
// scripts/under-load.sh for the figure on a loaded machine) and must stay
// rare.
TEST_F(BridgeTest, AHealthyBoardIsSeldomTakenForALostOne) {
    using Steady = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    constexpr int kChecks = 200;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CConnectBridged>()> make;
        bool telos;
    };
    const Case cases[] = {
        {"Terovan", [] { return std::make_unique<CConnectTerovan>(SystemTickClock()); }, false},
        {"bus library", [] { return std::make_unique<CConnectTelos>(SystemTickClock()); }, true},
    };
    const uint8_t aliveCheck[3] = {0x00, 0xB7, 0x14};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<FixedPathDaemon> telos;
        std::unique_ptr<u2csim::SimDaemon> daemon;
        if (k.telos) {
            telos = StartTelosBoard();
            ASSERT_TRUE(telos->ready());
            UseTelosPath();
        } else {
            daemon = std::make_unique<u2csim::SimDaemon>(U2C_SIM_PATH);
            ASSERT_TRUE(daemon->ready());
            ::setenv("TEROVAN_U2C_SOCKET", daemon->socketPath().c_str(), 1);
        }
        std::unique_ptr<CConnectBridged> c = k.make();
        c->SetTrace(0);
        ASSERT_TRUE(WaitFor([&] { return c->Connect() == 1; }, std::chrono::seconds(20)));
        Steady::duration longest{};
        int written = 0;
        for (int i = 0; i < kChecks; ++i) {
            // A lost link comes back before the next check, as the editor's
            // would within its second.
            if (!WaitFor([&] { return c->Connect() == 1; }, std::chrono::seconds(20)))
                break;
            const auto start = Steady::now();
            c->Write(aliveCheck, 3, 0);
            longest = std::max(longest, Steady::now() - start);
            ++written;
            std::this_thread::sleep_for(milliseconds(50));
        }
        const uint32_t losses = c->LinkLosses();
        std::printf(
            "[ measure  ] %s: %u false link losses in %d alive checks on the main thread "
            "(the longest took %lld ms)\n",
            k.name, losses, written,
            static_cast<long long>(std::chrono::duration_cast<milliseconds>(longest).count()));
        EXPECT_EQ(written, kChecks) << "the link did not come back";
        EXPECT_LE(losses * 100u, static_cast<uint32_t>(written)) << "over 1% taken for lost";
        c.reset();
    }
}

// Chosen again while the monitor thread's attempt is under way (the board
// takes 150 ms over the first message of its open): the open in flight is
// not the new one. The call either says that no reopen is made yet, or the
// reopen has reached the board that is behind the socket from the call on;
// a reopen asked is made in any case.
TEST_F(BridgeTest, AReopenAskedDuringAnAttemptIsMadeOrRefused) {
    u2csim::SimDaemon before(U2C_SIM_PATH), after(U2C_SIM_PATH);
    ASSERT_TRUE(before.ready());
    ASSERT_TRUE(after.ready());
    // The bus library reads its one board path once per process.
    const fs::path plugPath = TelosDir() / "board.sock";
    fs::remove(plugPath);
    u2csim::CutProxy plug(plugPath.string(), before.socketPath());
    std::string error;
    ASSERT_TRUE(plug.Start(error)) << error;
    ::setenv("TEROVAN_U2C_SOCKET", plugPath.c_str(), 1);
    CConnectTelos c(SystemTickClock());
    c.SetTrace(0);
    ASSERT_TRUE(WaitFor([&] { return c.Connect() == 1; }, std::chrono::seconds(20)));

    // The board is pulled and put back, slow to answer the monitor thread's
    // next attempt.
    plug.Cut();
    const uint8_t readVersion[3] = {0x00, 0xB8, 0x00};
    EXPECT_EQ(c.Write(readVersion, 3, 0), 0);
    std::atomic<bool> held{false};
    plug.CutWhen([&](const uint8_t*, size_t) {
        if (!held.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return false;
    });
    plug.Plug();
    ASSERT_TRUE(WaitFor([&] { return held.load(); }, std::chrono::seconds(20)))
        << "no attempt reached the board";

    // Chosen again from another thread while that attempt waits; a host
    // that connects from now on reaches the other board.
    std::atomic<int> reopened{-1};
    std::thread chooser([&] { reopened = c.ConnectAgain() ? 1 : 0; });
    plug.SetUpstream(after.socketPath()); // once the held message has gone on
    chooser.join();
    const size_t handshakesAtReturn = Count(ReadFile(after.logPath()), " 00 A5 00\n");
    if (reopened == 1) {
        EXPECT_GE(handshakesAtReturn, 3u)
            << "ConnectAgain() said opened anew, and no reopen was made";
    }

    // The reopen asked is made: the link is on the other board.
    EXPECT_TRUE(WaitFor(
        [&] { return c.IsConnected() && Count(ReadFile(after.logPath()), " 00 A5 00\n") >= 3; },
        std::chrono::seconds(20)))
        << "the reopen asked was never made";
    EXPECT_EQ(c.Write(readVersion, 3, 0), 1);
    EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(after.logPath()), " 00 B8 00\n") >= 1; },
                        std::chrono::seconds(5)));
    plug.Stop();
}

TEST_F(BridgeTest, TelosWithoutABoardFails) {
    UseTelosPath(); // no board is started there
    CConnectTelos c(clock);
    EXPECT_EQ(c.Connect(), 0);
    EXPECT_EQ(c.IsConnected(), 0);
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kReconnect);
}

TEST_F(BridgeTest, DimaxWithoutAnAdapterFailsWithStatus2) {
    ::setenv("DIMAX_U2C_DEVICES", (dir / "i2c-0").c_str(), 1);
    CConnectDimax c; // the adapter library itself
    EXPECT_EQ(c.Connect(), 0);
    EXPECT_EQ(c.GetStatus(), U2C_HARDWARE_NOT_FOUND);
    EXPECT_STREQ(U2CStatusName(c.GetStatus()), "I2C adapter interface not detected.");
    const uint8_t frame[3] = {0x00, 0xA5, 0x00};
    EXPECT_EQ(c.Write(frame, 3, 1), 0); // forced, with no handle: fails cleanly
    ::unsetenv("DIMAX_U2C_DEVICES");
}

} // namespace
