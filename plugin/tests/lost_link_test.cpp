// A link lost and restored on each bridged connection, headless, with the
// algorithm over its resources and the simulated board behind its socket:
// the board is unplugged for a while (its memory kept), a change is made
// meanwhile, the board comes back, and only the host's idle ticks follow
// (every 30 ms on the test's thread, as the host's idle timer calls the
// meter read). The connection's own thread reopens the link, the lamp must
// be off while it is down, and the full run must bring the chip back to what
// the editor shows.
#include "CutPatterns.h"

#include "foundation/RM.h"
#include "guilib/MessageService.h"
#include "plugin/ConnectBridged.h"
#include "plugin/PeqAlg.h"
#include "sim/ChipModel.h"
#include "sim/Peripherals.h"
#include "sim/SocketServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace dulm;
using Steady = std::chrono::steady_clock;

constexpr auto kIdleTick = std::chrono::milliseconds(30);

// The chip writes among the board's transfers: the I2C data of each write
// frame to 0x73, as hexadecimal text ("00 85 00").
struct BoardLog {
    std::mutex lock;
    std::vector<std::pair<Steady::time_point, std::string>> writes; // to the chip
    size_t transfers = 0;                                           // every OUT frame
    std::atomic<size_t> eepromPieces{0};                            // data writes to 0x50-0x57
    Steady::time_point lastTransfer{};
    std::vector<Steady::time_point> times; // of every OUT frame

    void Record(const u2csim::TransferRecord& r) {
        std::lock_guard guard(lock);
        if (!r.out)
            return;
        ++transfers;
        lastTransfer = Steady::now();
        times.push_back(lastTransfer);
        // A write frame: C6, 32-bit channel, slave, 32-bit length, data.
        const auto& b = r.bytes;
        if (b.size() > 11 && b[0] == 0xC6 && b[5] >= 0x50 && b[5] <= 0x57)
            ++eepromPieces;
        if (b.size() > 10 && b[0] == 0xC6 && b[5] == 0x73) {
            std::string text;
            for (size_t i = 10; i < b.size(); ++i) {
                char hex[4];
                std::snprintf(hex, sizeof hex, i + 1 < b.size() ? "%02X " : "%02X", b[i]);
                text += hex;
            }
            writes.emplace_back(Steady::now(), text);
        }
    }
    size_t Size() {
        std::lock_guard guard(lock);
        return writes.size();
    }
    std::vector<std::string> From(size_t at) {
        std::lock_guard guard(lock);
        std::vector<std::string> out;
        for (size_t i = at; i < writes.size(); ++i)
            out.push_back(writes[i].second);
        return out;
    }
    size_t Transfers() {
        std::lock_guard guard(lock);
        return transfers;
    }
    // The time of the first OUT frame after `count` frames.
    Steady::time_point TimeOfTransfer(size_t count) {
        std::lock_guard guard(lock);
        return count < times.size() ? times[count] : Steady::time_point{};
    }
};

struct LostLinkCase {
    const char* name;
    int32_t connection; // 1 the bus library's, 2 the plain Terovan connection
    int unplugMs;
    bool editor = false; // the editor is shown: its idle (the 1-s device check) runs too
};

class BoardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("plugin_lost_link_test." + std::to_string(::getpid()));
        fs::create_directories(dir);
        ::unsetenv("DISPLAY");
        ::setenv("QUORL_REGISTRY_DIR", (dir / "registry").c_str(), 1);
        ::setenv("QUORL_BUSGATE_LOG", (dir / "busgate.txt").c_str(), 1);
        ::setenv("QUORL_TRACE", (dir / "trace.txt").c_str(), 1);
        board = std::make_shared<u2csim::Board>(u2csim::BoardConfig{});
        chip = std::make_shared<u2csim::ChipModel>(u2csim::ChipConfig{}, u2csim::ChipModelConfig{});
        board->attach(u2csim::kChipAddress, chip);
        // The configuration EEPROM, whose write cycle refuses the next two
        // accesses after each piece.
        eeprom = std::make_shared<u2csim::Eeprom>(u2csim::EepromConfig{8, 2, false, false});
        for (uint32_t b = 0; b < 8; ++b)
            board->attach(static_cast<uint8_t>(0x50 + b), eeprom->block(b));
        board->setLogSink([this](const u2csim::TransferRecord& r) { log.Record(r); });
        server = std::make_unique<u2csim::SocketServer>(board, (dir / "board.sock").string());
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        ::setenv("TEROVAN_U2C_SOCKET", server->path().c_str(), 1);
        ASSERT_EQ(RMOpenResContainer(kvFM::KCStPath(fs::read_symlink("/proc/self/exe").string()), 0,
                                     container),
                  0);
    }
    void TearDown() override {
        alg.reset();
        if (container)
            RMCloseResContainer(container);
        if (server)
            server->stop();
        ::unsetenv("TEROVAN_U2C_SOCKET");
        ::unsetenv("QUORL_REGISTRY_DIR");
        ::unsetenv("QUORL_BUSGATE_LOG");
        ::unsetenv("QUORL_TRACE");
        fs::remove_all(dir);
    }

    // One idle tick of the host: the meter read, and the editor's idle when
    // it is shown.
    void Idle() {
        alg->KeepChipInStep();
        if (editorShown)
            alg->DoIdle(1);
        std::this_thread::sleep_for(kIdleTick);
    }
    double Lamp() { return alg->Value(PARAM_CONNECTIVITY_LED); }
    // Idle ticks until `done` or the time is up.
    template <class Done>
    bool IdleUntil(Done done, std::chrono::milliseconds limit) {
        const auto end = Steady::now() + limit;
        while (Steady::now() < end) {
            if (done())
                return true;
            Idle();
        }
        return done();
    }

    // The algorithm on the connection of the type, the chip brought up.
    void BringUp(int32_t connection) {
        alg = std::make_unique<cPEQ_ALG>(nullptr, container);
        ASSERT_EQ(alg->FinishCreate(), 0);
        alg->Connection().SetTrace(0);
        alg->SetParamRealWorld(PARAM_CONNECTIVITY_ON_OFF, 1);
        alg->ChooseConnection(connection);
        ASSERT_EQ(alg->CurrentConnectionType(), connection);
        alg->Connection().SetTrace(0);
        alg->SetParamRealWorld(PARAM_BOARD_TYPE, 1); // the board with read-back: a full run
        ASSERT_TRUE(IdleUntil([&] { return Lamp() == 1.0; }, std::chrono::seconds(10)))
            << "the chip did not come up";
    }

    // In step (the cut tests' one definition): the chip holds what a soft
    // reset writes from the editor's state.
    void ExpectChipInStep() {
        const cuts::ChipState held = cuts::StateOf(*chip, chip->frames());
        ASSERT_FALSE(held.empty()) << "no full run since the board's return";
        alg->RunUtilitiesCommand(0); // Soft Reset
        // A transfer of the reset's own run answered late (on a loaded
        // machine) counts the link lost and cuts the run short: the full run
        // the link's return makes writes what it would have.
        EXPECT_TRUE(IdleUntil([&] { return Lamp() == 1.0 && !alg->FramesLost(); },
                              std::chrono::seconds(15)))
            << "the chip was not brought back after the Soft Reset was cut short";
        const cuts::ChipState full = cuts::StateOf(*chip, chip->frames());
        EXPECT_EQ(cuts::Differences(held, full), "") << "the chip is not in step with the editor";
    }

    bool editorShown = false;
    fs::path dir;
    std::shared_ptr<u2csim::Board> board;
    std::shared_ptr<u2csim::ChipModel> chip;
    std::shared_ptr<u2csim::Eeprom> eeprom;
    std::unique_ptr<u2csim::SocketServer> server;
    BoardLog log;
    KTResContainerType* container = nullptr;
    std::unique_ptr<cPEQ_ALG> alg;
};

class LostLink : public BoardFixture, public ::testing::WithParamInterface<LostLinkCase> {};

bool Contains(const std::vector<std::string>& all, const std::vector<std::string>& part) {
    return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
}

TEST_P(LostLink, TheLinkIsReopenedAndTheChipBroughtBackToTheEditor) {
    const LostLinkCase& c = GetParam();
    editorShown = c.editor;
    ASSERT_NO_FATAL_FAILURE(BringUp(c.connection));

    // The balance on a working link: its frames, for a value the chip then
    // leaves again.
    const double before = alg->GetParamState(PARAM_BALANCE);
    const double moved = before > 500 ? 100 : 900;
    size_t at = log.Size();
    alg->SetParamState(PARAM_BALANCE, moved);
    const std::vector<std::string> balanceFrames = log.From(at);
    ASSERT_FALSE(balanceFrames.empty());
    alg->SetParamState(PARAM_BALANCE, before);
    ASSERT_TRUE(IdleUntil([&] { return Lamp() == 1.0; }, std::chrono::seconds(2)));

    // Unplugged: the change (and band 1 switched on with its gain) is lost
    // on the way, and the lamp goes off.
    board->injectFault(u2csim::Fault::unplug);
    alg->SetParamRealWorld(PARAM_BAND1_STATE, 1);
    alg->SetParamRealWorld(PARAM_BAND1_GAIN, 9);
    alg->SetParamState(PARAM_BALANCE, moved);
    EXPECT_TRUE(IdleUntil([&] { return Lamp() == 0.0; }, std::chrono::milliseconds(c.unplugMs)))
        << "the lamp stayed on while the link was down";
    IdleUntil([] { return false; }, std::chrono::milliseconds(c.unplugMs));
    EXPECT_EQ(Lamp(), 0.0);
    EXPECT_EQ(alg->Value(PARAM_CONNECTIVITY_ON_OFF), 0.0);

    // Plugged back: only idle ticks follow.
    const size_t transfersBefore = log.Transfers();
    at = log.Size();
    board->replug();
    const auto back = Steady::now();
    ASSERT_TRUE(
        IdleUntil([&] { return log.Transfers() > transfersBefore; }, std::chrono::seconds(3)))
        << "the board got no transfer after its return";
    const auto reopened = log.TimeOfTransfer(transfersBefore);
    ASSERT_TRUE(IdleUntil(
        [&] {
            const auto after = log.From(at);
            return Lamp() == 1.0 && !alg->FramesLost() &&
                   std::find(after.begin(), after.end(), "00 85 00") != after.end();
        },
        std::chrono::seconds(8)))
        << "the chip was not brought back";
    const auto inStep = Steady::now();
    const std::vector<std::string> after = log.From(at);
    EXPECT_NE(std::find(after.begin(), after.end(), "00 C5 00"), after.end())
        << "no full run after the board came back";
    EXPECT_TRUE(Contains(after, balanceFrames))
        << "the balance set while the board was gone never reached the chip";
    EXPECT_EQ(alg->Value(PARAM_CONNECTIVITY_ON_OFF), 1.0);
    EXPECT_EQ(alg->CurrentConnectionType(), c.connection) << "the connection was given up";
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::printf("[ measure  ] %s: first transfer %lld ms after the board's return, chip in step "
                "after %lld ms\n",
                c.name,
                static_cast<long long>(duration_cast<milliseconds>(reopened - back).count()),
                static_cast<long long>(duration_cast<milliseconds>(inStep - back).count()));
    // The reopen starts at the first idle tick at least 100 ms after the
    // last attempt: well within a second even on a loaded machine.
    EXPECT_LT(duration_cast<milliseconds>(reopened - back).count(), 1000);
}

INSTANTIATE_TEST_SUITE_P(Connections, LostLink,
                         ::testing::Values(LostLinkCase{"BusLibraryShortUnplug", 1, 500},
                                           LostLinkCase{"BusLibraryLongUnplug", 1, 3000},
                                           LostLinkCase{"TerovanShortUnplug", 2, 500},
                                           LostLinkCase{"TerovanLongUnplug", 2, 3000},
                                           LostLinkCase{"BusLibraryWithEditor", 1, 3000, true},
                                           LostLinkCase{"TerovanWithEditor", 2, 3000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The link drops again while the chip is being brought back after its
// return (the detection's identity read, the handshake, the set-up), once or
// again and again: a lost link is never taken for a board without a valid
// chip. The connection stays, keeps reopening the link, and once the link
// holds the chip is brought back to what the editor shows.
struct DroppingLinkCase {
    const char* name;
    int32_t connection; // 1 the bus library's, 2 the plain Terovan connection
    // The board is unplugged for a second; after its return it goes again
    // for half a second after serving this many frames, for each entry.
    std::vector<unsigned> cutsAfter;
};

class DroppingLink : public BoardFixture, public ::testing::WithParamInterface<DroppingLinkCase> {};

TEST_P(DroppingLink, TheConnectionKeepsTryingUntilTheChipIsBackInStep) {
    const DroppingLinkCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(BringUp(c.connection));
    const double before = alg->GetParamState(PARAM_BALANCE);
    const double moved = before > 500 ? 100 : 900;
    size_t at = log.Size();
    alg->SetParamState(PARAM_BALANCE, moved);
    const std::vector<std::string> balanceFrames = log.From(at);
    ASSERT_FALSE(balanceFrames.empty());
    alg->SetParamState(PARAM_BALANCE, before);
    ASSERT_TRUE(IdleUntil([&] { return Lamp() == 1.0; }, std::chrono::seconds(2)));

    // Unplugged for a second, a change made meanwhile.
    board->injectFault(u2csim::Fault::unplug);
    alg->SetParamState(PARAM_BALANCE, moved);
    IdleUntil([] { return false; }, std::chrono::seconds(1));

    // Back, and gone again after a few frames, as often as the case says:
    // the board's last return ends the cuts.
    std::atomic<bool> stop{false};
    std::atomic<size_t> cuts{0};
    std::atomic<bool> holds{false};
    std::atomic<size_t> lastReturn{0};
    std::atomic<Steady::rep> backTicks{0};
    board->replug();
    board->unplugAfter(c.cutsAfter.front());
    std::thread replugger([&] {
        for (size_t i = 0; i < c.cutsAfter.size(); ++i) {
            while (!stop && !board->unplugged())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (stop)
                return;
            ++cuts;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            lastReturn = log.Size();
            backTicks = Steady::now().time_since_epoch().count();
            board->replug();
            if (i + 1 < c.cutsAfter.size())
                board->unplugAfter(c.cutsAfter[i + 1]);
        }
        holds = true;
    });
    const bool inStep = IdleUntil(
        [&] {
            if (!holds)
                return false;
            const auto after = log.From(lastReturn);
            return Lamp() == 1.0 && !alg->FramesLost() &&
                   std::find(after.begin(), after.end(), "00 85 00") != after.end();
        },
        std::chrono::seconds(8 + 2 * static_cast<int>(c.cutsAfter.size())));
    const auto inStepAt = Steady::now();
    stop = true;
    replugger.join();
    ASSERT_EQ(cuts, c.cutsAfter.size()) << "the board was not cut as often as asked";
    EXPECT_TRUE(inStep) << "the chip was not brought back after the board's last return";
    EXPECT_EQ(alg->CurrentConnectionType(), c.connection) << "the connection was given up";
    EXPECT_EQ(alg->Value(PARAM_CONNECTIVITY_ON_OFF), 1.0);
    // The change made while the board was gone reached the chip after all.
    const std::vector<std::string> after = log.From(lastReturn);
    EXPECT_NE(std::find(after.begin(), after.end(), "00 C5 00"), after.end())
        << "no full run after the board's last return";
    EXPECT_TRUE(Contains(after, balanceFrames))
        << "the balance set while the board was gone never reached the chip";
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto back = Steady::time_point(Steady::duration(backTicks.load()));
    std::printf("[ measure  ] %s: chip in step %lld ms after the board's last return\n", c.name,
                static_cast<long long>(duration_cast<milliseconds>(inStepAt - back).count()));
}

INSTANTIATE_TEST_SUITE_P(Connections, DroppingLink,
                         ::testing::Values(
                             // The second cut at the detection's identity read.
                             DroppingLinkCase{"TerovanCutAtTheIdentityRead", 2, {4}},
                             DroppingLinkCase{"BusLibraryCutAtTheIdentityRead", 1, {20}},
                             // Cut again and again: in the handshake, at the identity read, in the
                             // set-up after the reset, and at the identity read once more.
                             DroppingLinkCase{"TerovanCutAgainAndAgain", 2, {1, 4, 60, 4}},
                             DroppingLinkCase{"BusLibraryCutAgainAndAgain", 1, {2, 20, 100, 20}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A slave that acknowledges nothing: the board answers, its chip does not.
class AbsentChip final : public u2csim::I2CSlave {
public:
    bool write(const uint8_t*, size_t) override { return false; }
    std::optional<u2csim::Bytes> read(size_t) override { return std::nullopt; }
    bool acknowledges() const override { return false; }
};

// A board that answers while its chip does not is no lost link: the
// detection gives the connection up, as for a board without a valid chip.
class ChipGone : public BoardFixture, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ChipGone, ABoardWhoseChipDoesNotAnswerIsGivenUp) {
    ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
    board->attach(u2csim::kChipAddress, std::make_shared<AbsentChip>());
    EXPECT_FALSE(alg->ResetAndRunPop(true));
    EXPECT_EQ(alg->CurrentConnectionType(), cPEQ_ALG::kConnectionNone);
    EXPECT_EQ(Lamp(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Connections, ChipGone, ::testing::Values(1, 2), [](const auto& info) {
    return std::string(info.param == 1 ? "BusLibrary" : "Terovan");
});

// The plug-in's EEPROM write on each connection: an EEPROM refusing its
// address during its write cycle is polled, never taken for a lost link,
// and the whole image lands; a link cut half-way is reported as such, with
// what was written, never as done; once the board is back the link is
// reopened and the chip brought back.
class EepromWrite : public BoardFixture, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        previous = KMMessageService::SetHandler(
            [this](const std::string& text, const std::string& caption, KMMessageService::Kind) {
                shown.push_back(caption + "|" + text);
                return KMMessageService::kYes;
            });
    }
    void TearDown() override {
        KMMessageService::SetHandler(previous);
        BoardFixture::TearDown();
    }
    // A POP file of 100 lines for the EEPROM image.
    void UseEepromPop() {
        std::string pop;
        for (int line = 0; line < 100; ++line)
            pop += "0x" + std::to_string(10 + line % 80) + " 20 FF\r\n";
        const fs::path path = dir / "eeprom.pop";
        std::ofstream(path, std::ios::binary) << pop;
        alg->SetPopSettings(0, "", 1, path.string());
    }
    std::vector<std::string> shown;
    KMMessageService::Handler previous;
};

TEST_P(EepromWrite, TheWholeImageLandsOnAHealthyBoard) {
    ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
    UseEepromPop();
    shown.clear();
    EXPECT_TRUE(alg->WriteEeprom());
    EXPECT_EQ(shown.size(), 1u) << shown.back(); // the question alone
    const std::vector<uint8_t> image = alg->CaptureBuffer();
    ASSERT_GT(image.size(), 512u);
    const u2csim::Bytes stored = eeprom->contents();
    EXPECT_EQ(
        std::vector<uint8_t>(stored.begin(), stored.begin() + static_cast<long>(image.size())),
        image);
    EXPECT_EQ(Lamp(), 1.0);
}

TEST_P(EepromWrite, ALinkCutHalfWayIsReportedAndTheChipComesBack) {
    ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
    UseEepromPop();
    shown.clear();
    // The board goes once three pieces were written (pieces are 20 ms apart).
    std::atomic<bool> stop{false};
    std::thread cutter([&] {
        while (!stop && log.eepromPieces < 3)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!stop)
            board->injectFault(u2csim::Fault::unplug);
    });
    const bool written = alg->WriteEeprom();
    stop = true;
    cutter.join();
    EXPECT_FALSE(written);
    ASSERT_EQ(shown.size(), 2u);
    const std::string& box = shown.back();
    EXPECT_EQ(box.rfind("EEPROM Device|The EEPROM write stopped after ", 0), 0u) << box;
    EXPECT_NE(box.find("because the link to the board was lost. The EEPROM holds the first "),
              std::string::npos)
        << box;
    EXPECT_NE(box.find("it is incomplete."), std::string::npos) << box;
    EXPECT_EQ(alg->Connection().GetSlaveAddress(), 0x73);

    // Back: the link is reopened at the idle ticks and the chip brought back.
    const size_t at = log.Size();
    board->replug();
    EXPECT_TRUE(IdleUntil(
        [&] {
            const auto after = log.From(at);
            return Lamp() == 1.0 && !alg->FramesLost() &&
                   std::find(after.begin(), after.end(), "00 85 00") != after.end();
        },
        std::chrono::seconds(8)))
        << "the chip was not brought back";
}

// The link lost after a piece reached the EEPROM but before the board
// acknowledged it: the box does not say the EEPROM holds its old data where
// that piece landed.
TEST_P(EepromWrite, APieceWrittenButNotAcknowledgedIsNotCalledOldData) {
    ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
    UseEepromPop();
    shown.clear();
    const u2csim::Bytes old = eeprom->contents();
    // A write frame (C6, channel, slave, length, data) of a whole piece:
    // the word address and 16 bytes to 0x50-0x57.
    unsigned pieces = 0;
    board->unplugBeforeReplyWhen([&](const uint8_t* f, size_t n) {
        return n == 10 + 17 && f[0] == 0xC6 && f[5] >= 0x50 && f[5] <= 0x57 && ++pieces == 3;
    });
    EXPECT_FALSE(alg->WriteEeprom());
    ASSERT_EQ(shown.size(), 2u);
    const std::string& box = shown.back();
    const std::vector<uint8_t> image = alg->CaptureBuffer();
    ASSERT_GT(image.size(), 48u);
    // The third piece landed.
    const u2csim::Bytes stored = eeprom->contents();
    ASSERT_TRUE(std::equal(image.begin() + 32, image.begin() + 48, stored.begin() + 32));
    ASSERT_FALSE(std::equal(old.begin() + 32, old.begin() + 48, stored.begin() + 32));
    EXPECT_EQ(box.rfind("EEPROM Device|The EEPROM write stopped after 32 bytes of ", 0), 0u) << box;
    EXPECT_NE(box.find("because the link to the board was lost. The EEPROM holds the first 32 "
                       "bytes of the new data; the 16 bytes at I2C address 0x50, word address "
                       "0x20 may hold new data too"),
              std::string::npos)
        << box;
    EXPECT_NE(box.find("it is incomplete."), std::string::npos) << box;
    board->replug();
}

// The first piece lost the same way: the box does not say nothing was
// written.
TEST_P(EepromWrite, AFirstPieceWrittenButNotAcknowledgedIsNotCalledNothing) {
    ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
    UseEepromPop();
    shown.clear();
    board->unplugBeforeReplyWhen([&](const uint8_t* f, size_t n) {
        return n == 10 + 17 && f[0] == 0xC6 && f[5] >= 0x50 && f[5] <= 0x57;
    });
    EXPECT_FALSE(alg->WriteEeprom());
    ASSERT_EQ(shown.size(), 2u);
    const std::string& box = shown.back();
    const std::vector<uint8_t> image = alg->CaptureBuffer();
    const u2csim::Bytes stored = eeprom->contents();
    ASSERT_TRUE(std::equal(image.begin(), image.begin() + 16, stored.begin()));
    EXPECT_EQ(box.find("Nothing was written"), std::string::npos) << box;
    EXPECT_NE(box.find("its first 16 bytes at I2C address 0x50, word address 0x00, because the "
                       "link to the board was lost: they may have been written"),
              std::string::npos)
        << box;
    board->replug();
}

INSTANTIATE_TEST_SUITE_P(Connections, EepromWrite, ::testing::Values(1, 2), [](const auto& info) {
    return std::string(info.param == 1 ? "BusLibrary" : "Terovan");
});

// The chip goes silent for a while (its reset line held low) while the
// board answers, and comes back afresh; the link is then cut at the
// identity read that brings it back. The chip's refusal, long answered by
// then, is no word on that read: the cut is a lost link, the connection
// stays and brings the chip back once the board returns.
class RefusalThenCut : public BoardFixture, public ::testing::WithParamInterface<int32_t> {};

TEST_P(RefusalThenCut, TheConnectionStaysAndTheChipComesBack) {
    ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
    chip->setHeldInReset(true);
    const double moved = alg->GetParamState(PARAM_BALANCE) > 500 ? 100 : 900;
    alg->SetParamState(PARAM_BALANCE, moved); // refused by the chip
    ASSERT_TRUE(IdleUntil([&] { return Lamp() == 0.0; }, std::chrono::seconds(2)));
    // The board goes between the identity read's command and its answer.
    board->unplugBeforeReplyWhen([](const uint8_t* f, size_t n) {
        return n == 13 && f[0] == 0xC6 && f[5] == 0x73 && f[10] == 0x00 && f[11] == 0xB8 &&
               f[12] == 0x00;
    });
    chip->releaseFromReset();
    ASSERT_TRUE(IdleUntil([&] { return board->unplugged(); }, std::chrono::seconds(5)))
        << "the identity read never came";
    IdleUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(alg->CurrentConnectionType(), GetParam()) << "the connection was given up";
    board->replug();
    EXPECT_TRUE(
        IdleUntil([&] { return Lamp() == 1.0 && !alg->FramesLost(); }, std::chrono::seconds(8)))
        << "the chip was not brought back";
    EXPECT_EQ(alg->CurrentConnectionType(), GetParam()) << "the connection was given up";
    ExpectChipInStep();
}

INSTANTIATE_TEST_SUITE_P(Connections, RefusalThenCut, ::testing::Values(1, 2),
                         [](const auto& info) {
                             return std::string(info.param == 1 ? "BusLibrary" : "Terovan");
                         });

// After a good run the simulator on the same socket is replaced by one
// whose chip is held in reset: the board answers, its chip never does. A
// full reset then finds no valid chip, says so, and gives the connection
// up: no handshake goes on failing for ever.
class ChipHeldInReset : public BoardFixture, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ChipHeldInReset, AFullResetGivesTheConnectionUp) {
    ASSERT_NO_FATAL_FAILURE(BringUp(GetParam()));
    server->stop();
    u2csim::ChipModelConfig held;
    held.heldInReset = true;
    auto other = std::make_shared<u2csim::Board>(u2csim::BoardConfig{});
    other->attach(u2csim::kChipAddress,
                  std::make_shared<u2csim::ChipModel>(u2csim::ChipConfig{}, held));
    auto transfers = std::make_shared<std::atomic<size_t>>(0);
    other->setLogSink([transfers](const u2csim::TransferRecord& r) { *transfers += r.out; });
    const std::string path = server->path();
    server = std::make_unique<u2csim::SocketServer>(other, path);
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    // Traced from here: the chip may be judged before the reset asks.
    alg->Connection().SetTrace(1);
    // A change finds the link gone: the lamp goes off with it, before any
    // idle tick. The connection finds the new board and keeps trying its
    // chip.
    alg->SetParamState(PARAM_BALANCE, alg->GetParamState(PARAM_BALANCE) > 500 ? 100 : 900);
    EXPECT_EQ(Lamp(), 0.0) << "the lamp stayed on after the change found the link gone";
    // The connection's own word, not a count of frames: an attempt found the
    // new board answering and its chip not.
    const auto* bridged = dynamic_cast<const CConnectBridged*>(&alg->Connection());
    ASSERT_NE(bridged, nullptr);
    // (Judged already, the connection is gone: its chip was found silent.)
    ASSERT_TRUE(IdleUntil(
        [&] {
            return alg->CurrentConnectionType() == cPEQ_ALG::kConnectionNone ||
                   bridged->LastTransferNotAcknowledged();
        },
        std::chrono::seconds(5)))
        << "the connection never reached the new board";
    EXPECT_GT(*transfers, 0u);
    EXPECT_EQ(Lamp(), 0.0);

    alg->RunUtilitiesCommand(0); // Soft Reset
    EXPECT_EQ(alg->CurrentConnectionType(), cPEQ_ALG::kConnectionNone);
    std::ifstream in(dir / "trace.txt");
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("DulmDSP: ReadVersion failed, No valid board has been detected\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("the link was lost"), std::string::npos) << trace;
    // Nothing more goes to the board.
    const size_t after = *transfers;
    IdleUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(*transfers, after);
    EXPECT_EQ(Lamp(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Connections, ChipHeldInReset, ::testing::Values(1, 2),
                         [](const auto& info) {
                             return std::string(info.param == 1 ? "BusLibrary" : "Terovan");
                         });

} // namespace
