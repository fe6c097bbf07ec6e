// Patterns of cuts through a real socket, headless: the algorithm over its
// resources on each bridged connection, the simulated board behind a plug
// that is pulled on a schedule (the board's stream closed, its socket
// refusing until it is plugged in again), and only the host's idle ticks on
// the test's thread (the meter read, every 30 ms). After each pattern, once
// the link holds, Connect is on and the chip holds what the editor shows,
// and the connection was never given up while the board was away. And the
// converse: a board that answers while its chip never does is given up.
#include "CutPatterns.h"

#include "foundation/RM.h"
#include "guilib/MessageService.h"
#include "plugin/ConnectBridged.h"
#include "plugin/PeqAlg.h"
#include "sim/SimDaemon.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using namespace dulm;
using namespace cuts;

constexpr auto kIdleTick = milliseconds(30);

// The host's idle tick without an editor (the meter read), or with the
// editor's idle too (its 1-s device check), headless.
class HeadlessPlugin final : public Plugin {
public:
    HeadlessPlugin(cPEQ_ALG& alg, bool editorIdle) : alg_(alg), editorIdle_(editorIdle) {}
    void Idle() override {
        alg_.KeepChipInStep();
        if (editorIdle_)
            alg_.DoIdle(1);
        std::this_thread::sleep_for(kIdleTick);
    }
    double Lamp() override { return alg_.Value(PARAM_CONNECTIVITY_LED); }
    double Connect() override { return alg_.Value(PARAM_CONNECTIVITY_ON_OFF); }
    bool GaveUp() override { return alg_.CurrentConnectionType() == cPEQ_ALG::kConnectionNone; }
    void Change(int step) override {
        alg_.SetParamState(PARAM_BALANCE, 100 + (step * 137) % 800);
        alg_.SetParamRealWorld(PARAM_BAND1_GAIN, -6 + step % 12);
    }
    void SoftReset() override { alg_.ResetAndRunPop(true); }
    bool WriteEeprom() override { return alg_.WriteEeprom(); }

private:
    cPEQ_ALG& alg_;
    bool editorIdle_;
};

class CutFixture : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        // A folder of its own (short: the sockets' paths are bounded).
        std::string made = (fs::temp_directory_path() / "cuts-XXXXXX").string();
        ASSERT_NE(::mkdtemp(made.data()), nullptr) << std::strerror(errno);
        dir = made;
        ::unsetenv("DISPLAY");
        ::setenv("QUORL_REGISTRY_DIR", (dir / "registry").c_str(), 1);
        ::setenv("QUORL_BUSGATE_LOG", (dir / "busgate.txt").c_str(), 1);
        ::setenv("QUORL_TRACE", (dir / "trace.txt").c_str(), 1);
        board = std::make_unique<Board>(dir);
        std::string error;
        ASSERT_TRUE(board->Start(error)) << error;
        ::setenv("TEROVAN_U2C_SOCKET", board->plug.Path().c_str(), 1);
        previous = KMMessageService::SetHandler(
            [this](const std::string& text, const std::string& caption, KMMessageService::Kind) {
                boxes.push_back(caption + "|" + text);
                return KMMessageService::kYes;
            });
        ASSERT_EQ(RMOpenResContainer(kvFM::KCStPath(fs::read_symlink("/proc/self/exe").string()), 0,
                                     container),
                  0);
    }
    void TearDown() override {
        alg.reset();
        if (container)
            RMCloseResContainer(container);
        KMMessageService::SetHandler(previous);
        board.reset();
        for (const char* name :
             {"TEROVAN_U2C_SOCKET", "QUORL_REGISTRY_DIR", "QUORL_BUSGATE_LOG", "QUORL_TRACE"})
            ::unsetenv(name);
        fs::remove_all(dir);
    }

    // The algorithm on the connection, the chip brought up, and a POP file
    // for its EEPROM image.
    void BringUp(int32_t connection, bool editorIdle = false) {
        alg = std::make_unique<cPEQ_ALG>(nullptr, container);
        ASSERT_EQ(alg->FinishCreate(), 0);
        alg->Connection().SetTrace(0);
        alg->SetParamRealWorld(PARAM_CONNECTIVITY_ON_OFF, 1);
        alg->ChooseConnection(connection);
        ASSERT_EQ(alg->CurrentConnectionType(), connection);
        alg->Connection().SetTrace(0);
        alg->SetParamRealWorld(PARAM_BOARD_TYPE, 1); // the board with read-back: a full run
        plugin = std::make_unique<HeadlessPlugin>(*alg, editorIdle);
        ASSERT_TRUE(IdleUntil(
            *plugin, [&] { return plugin->Lamp() == 1.0; }, std::chrono::seconds(10)))
            << "the chip did not come up";
        std::string pop;
        for (int line = 0; line < 100; ++line)
            pop += "0x" + std::to_string(10 + line % 80) + " 20 FF\r\n";
        std::ofstream(dir / "eeprom.pop", std::ios::binary) << pop;
        alg->SetPopSettings(0, "", 1, (dir / "eeprom.pop").string());
        alg->SetParamRealWorld(PARAM_BAND1_STATE, 1);
    }

    std::string Trace() const {
        std::ifstream in(dir / "trace.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir;
    std::unique_ptr<Board> board;
    std::vector<std::string> boxes;
    KMMessageService::Handler previous;
    KTResContainerType* container = nullptr;
    std::unique_ptr<cPEQ_ALG> alg;
    std::unique_ptr<HeadlessPlugin> plugin;
};

std::string ConnectionName(const ::testing::TestParamInfo<int32_t>& info) {
    return info.param == 1 ? "BusLibrary" : "Terovan";
}

class CutPatterns : public CutFixture {};

// Every pattern in turn on one connection; the longest time from the
// board's return to the chip in step is this connection's figure.
TEST_P(CutPatterns, TheChipIsBackInStepAfterEveryPattern) {
    const uint64_t seed = Seed("./plugin/plugin_cut_patterns_tests");
    ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
    RunPatterns(*plugin, *board, Patterns(seed + static_cast<uint64_t>(GetParam()), true),
                GetParam() == 1 ? "the bus library's connection" : "the Terovan connection");
}

INSTANTIATE_TEST_SUITE_P(Connections, CutPatterns, ::testing::Values(1, 2), ConnectionName);

// The same patterns with the editor's idle running too (its 1-s device
// check): the check never gives the connection up while the board is away.
class CutPatternsWithIdleCheck : public CutFixture {};

TEST_P(CutPatternsWithIdleCheck, TheChipIsBackInStepAfterEveryPattern) {
    const uint64_t seed = Seed("./plugin/plugin_cut_patterns_tests");
    ASSERT_NO_FATAL_FAILURE(BringUp(GetParam(), true));
    RunPatterns(
        *plugin, *board, Patterns(seed + static_cast<uint64_t>(GetParam()), false),
        std::string(GetParam() == 1 ? "the bus library's connection" : "the Terovan connection") +
            ", with the idle check");
}

INSTANTIATE_TEST_SUITE_P(Connections, CutPatternsWithIdleCheck, ::testing::Values(1, 2),
                         ConnectionName);

// The board swapped, behind the same socket, for one whose chip is held in
// reset: the board answers, the chip never does. A full reset then gives
// the connection up with its line, as for a board without a valid chip.
class HeldInReset : public CutFixture {
protected:
    enum class Swap {
        thenAChange,           // a change finds the new board before the reset
        thenAtOnce,            // the reset's own read finds the old board gone
        duringTheIdentityRead, // the board goes as the reset's read is under way
    };
    // The board swapped for the held one, then the full reset.
    void SwapThenReset(Swap swap) {
        ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
        // Traced from the swap on: the chip may be judged before the reset.
        alg->Connection().SetTrace(1);
        u2csim::SimDaemon held(U2C_SIM_PATH, {"--held-in-reset"});
        ASSERT_TRUE(held.ready());
        if (swap == Swap::duringTheIdentityRead) {
            // The identity read's write passes; its read is cut, every
            // stream closed, and the held board is the one a host reaches
            // from then on.
            board->plug.SetUpstream(held.socketPath());
            board->plug.CutWhen(TriggerFor(At::identityRead), true);
        } else {
            board->plug.SetUpstream(held.socketPath());
            board->plug.Cut();
            board->plug.Plug();
        }
        if (swap == Swap::thenAChange) {
            plugin->Change(1);
            IdleUntil(
                *plugin, [&] { return fs::exists(held.logPath()); }, std::chrono::seconds(3));
            IdleUntil(
                *plugin, [] { return false; }, milliseconds(500));
        }
        const unsigned cutsBefore = board->plug.Cuts();
        alg->ResetAndRunPop(true);
        if (swap == Swap::duringTheIdentityRead) {
            EXPECT_EQ(board->plug.Cuts(), cutsBefore + 1) << "the identity read was not cut";
        }
        EXPECT_TRUE(IdleUntil(
            *plugin, [&] { return plugin->GaveUp(); }, std::chrono::seconds(5)))
            << "the connection was kept for a chip that never answers";
        const std::string trace = Trace();
        EXPECT_NE(trace.find("DulmDSP: ReadVersion failed, No valid board has been detected\n"),
                  std::string::npos)
            << trace.substr(0, 2000);
        // A change that found the board gone left its chip to be judged
        // before the reset came. A reset whose own read found the link gone
        // leaves the attempt to the connection's thread: the chip is judged
        // once that attempt has found the board answering and its chip not.
        if (swap == Swap::thenAChange) {
            EXPECT_EQ(trace.find("the link was lost"), std::string::npos) << trace.substr(0, 2000);
        }
        EXPECT_EQ(plugin->Lamp(), 0.0);
    }
};

TEST_P(HeldInReset, AChipThatNeverAnswersOnABoardThatDoesEndsTheConnection) {
    // A change on the editor finds the old board gone; the link is reopened
    // to the new one, whose chip refuses the handshake.
    SwapThenReset(Swap::thenAChange);
}

TEST_P(HeldInReset, AResetAskedRightAfterTheSwapEndsItToo) {
    // The reset's own identity read finds the old board gone: the board
    // there now is asked before the chip is judged.
    SwapThenReset(Swap::thenAtOnce);
}

INSTANTIATE_TEST_SUITE_P(Connections, HeldInReset, ::testing::Values(1, 2), ConnectionName);

// The board swapped while the reset's identity read is under way: the
// stream the read lost is not the one the board is asked on again. On the
// Terovan connection only: the bus library spaces its own reopens within
// 4 s of each other, so its reset may find the link still down and keep the
// connection, to be tried again.
class HeldInResetMidRead : public HeldInReset {};

TEST_P(HeldInResetMidRead, ASwapWhileTheResetReadsTheChipEndsItToo) {
    SwapThenReset(Swap::duringTheIdentityRead);
}

INSTANTIATE_TEST_SUITE_P(Connections, HeldInResetMidRead, ::testing::Values(2), ConnectionName);

// In a running session, no reset asked: the link is cut, a change finds it
// gone, and the board that comes back is one whose chip is held in reset.
// The chip is judged within a few seconds of the board's return, the
// connection given up with its line, and nothing more goes to the board.
// (Headless, the bus library has no evaluation-board page to reset the
// chip with: its chip stays silent too.)
class HeldAtACut : public CutFixture {};

TEST_P(HeldAtACut, AChipHeldInResetFoundAtACutEndsTheConnection) {
    ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
    alg->Connection().SetTrace(1);
    u2csim::SimDaemon held(U2C_SIM_PATH, {"--held-in-reset"});
    ASSERT_TRUE(held.ready());
    board->plug.Cut();
    board->plug.SetUpstream(held.socketPath());
    plugin->Change(1);
    IdleUntil(
        *plugin, [] { return false; }, milliseconds(300));
    EXPECT_EQ(plugin->Lamp(), 0.0);
    EXPECT_FALSE(plugin->GaveUp()) << "the connection was given up while the board was away";
    board->plug.Plug();
    const auto back = Steady::now();
    EXPECT_TRUE(IdleUntil(
        *plugin, [&] { return plugin->GaveUp(); }, std::chrono::seconds(8)))
        << "the connection was kept for a chip that never answers";
    std::printf("[ measure  ] %s: given up %lld ms after the board's return\n",
                ConnectionName({GetParam(), 0}).c_str(),
                static_cast<long long>(
                    std::chrono::duration_cast<milliseconds>(Steady::now() - back).count()));
    const std::string trace = Trace();
    EXPECT_NE(trace.find("DulmDSP: ReadVersion failed, No valid board has been detected\n"),
              std::string::npos)
        << trace.substr(0, 2000);
    EXPECT_EQ(plugin->Lamp(), 0.0);
    // The retries have ended: the board hears nothing more.
    auto size = [&] {
        std::error_code error;
        const auto bytes = fs::file_size(held.logPath(), error);
        return error ? 0 : bytes;
    };
    const auto before = size();
    IdleUntil(
        *plugin, [] { return false; }, milliseconds(1000));
    EXPECT_EQ(size(), before) << "the connection went on trying the board";
}

INSTANTIATE_TEST_SUITE_P(Connections, HeldAtACut, ::testing::Values(1, 2), ConnectionName);

// The bus library's connection chosen again while it is on opens the
// library anew, which resets the chip. A board slow to take the new open:
// the choice stops waiting for it before it is made, and the link is up
// again by the next idle tick. The chip is brought back all the same.
class ChosenAgain : public CutFixture {};

TEST_P(ChosenAgain, AReopenMadeAfterTheChoiceGaveUpWaitingBringsTheChipBack) {
    ASSERT_NO_FATAL_FAILURE(BringUp(GetParam(), true));
    auto& bridged = dynamic_cast<CConnectBridged&>(alg->Connection());
    const unsigned runsBefore = board->chip->softResets();
    // The first message of the reopen waits at the board past the choice's
    // own wait.
    // (The trigger stays with the plug after the test: it holds its own
    // flag.)
    auto held = std::make_shared<std::atomic<bool>>(false);
    board->plug.CutWhen([held](const uint8_t*, size_t) {
        if (!held->exchange(true))
            std::this_thread::sleep_for(milliseconds(CConnectBridged::kConnectWaitMs + 200));
        return false;
    });
    const auto chosen = Steady::now();
    alg->ChooseConnection(GetParam());
    const auto waited = Steady::now() - chosen;
    EXPECT_TRUE(held->load()) << "the reopen reached no board";
    // No idle tick until the reopen is made.
    const auto limit = Steady::now() + std::chrono::seconds(10);
    while (bridged.IsConnected() == 0 && Steady::now() < limit)
        std::this_thread::sleep_for(milliseconds(2));
    ASSERT_NE(bridged.IsConnected(), 0) << "the reopen was never made";
    std::printf("[ measure  ] the choice waited %lld ms, the link was up again %lld ms after it\n",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(waited).count()),
                static_cast<long long>(
                    std::chrono::duration_cast<milliseconds>(Steady::now() - chosen).count()));
    EXPECT_TRUE(IdleUntil(
        *plugin, [&] { return board->chip->softResets() > runsBefore && plugin->Lamp() == 1.0; },
        std::chrono::seconds(10)))
        << "the chip the reopen reset was not brought back";
}

INSTANTIATE_TEST_SUITE_P(Connections, ChosenAgain, ::testing::Values(1), ConnectionName);

// A connection chosen against a board slow to take its open (a connection
// chosen anew, or the bus library's chosen again, which reopens it): the
// choice stops waiting for the open before it is made, and the full run
// that follows (the editor's idle check, or a reset) finds no link yet.
// Nothing is known of the board then: the connection is kept, no box
// comes, and the chip comes up once the open is made.
class SlowOpen : public CutFixture {};

TEST_P(SlowOpen, AFullRunWhileTheOpenIsUnderWayKeepsTheConnection) {
    const int32_t other = GetParam() == 1 ? 2 : 1;
    // Chosen from the other connection; the bus library's also chosen again.
    std::vector<int32_t> froms{other};
    if (GetParam() == 1)
        froms.push_back(GetParam());
    for (const int32_t from : froms) {
        SCOPED_TRACE(from == GetParam() ? "chosen again" : "chosen from the other connection");
        ASSERT_NO_FATAL_FAILURE(BringUp(from, true));
        boxes.clear();
        alg->Connection().SetTrace(1);
        const size_t traced = Trace().size();
        auto held = std::make_shared<std::atomic<bool>>(false);
        board->plug.CutWhen([held](const uint8_t*, size_t) {
            if (!held->exchange(true))
                std::this_thread::sleep_for(milliseconds(CConnectBridged::kConnectWaitMs + 300));
            return false;
        });
        alg->ChooseConnection(GetParam());
        ASSERT_EQ(alg->CurrentConnectionType(), GetParam());
        alg->Connection().SetTrace(1);
        // The full run, with the open still held at the board.
        plugin->SoftReset();
        EXPECT_TRUE(held->load()) << "the open reached no board";
        EXPECT_FALSE(plugin->GaveUp())
            << "the connection was given up while its open was under way";
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        EXPECT_TRUE(IdleUntil(
            *plugin, [&] { return plugin->Lamp() == 1.0; }, std::chrono::seconds(10)))
            << "the chip did not come up once the open was made";
        const std::string trace = Trace().substr(traced);
        EXPECT_EQ(trace.find("No valid board"), std::string::npos) << trace.substr(0, 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, SlowOpen, ::testing::Values(1, 2), ConnectionName);

} // namespace
