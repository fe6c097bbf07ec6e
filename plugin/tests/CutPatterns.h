// Patterns of cuts of the link between the plug-in and its board, and what
// the tests that run them share: the simulated board and chip behind their
// socket, reached through a plug that can be pulled (the simulator's
// CutProxy); the patterns themselves (fixed, on the traffic, and seeded
// random ones); the chip's state as the simulator's chip holds it; and the
// run of one pattern against a plug-in, headless or with its editor shown,
// up to the chip in step with the editor again.
#pragma once

#include "sim/ChipModel.h"
#include "sim/CutProxy.h"
#include "sim/Peripherals.h"
#include "sim/SocketServer.h"
#include "usb/BulkPipe.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace cuts {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---------------------------------------------------------------- patterns

// A host's message to the board (the socket bridge's bytes after the
// length): a bridge frame, its command first; a write (C6) and a read (C5)
// carry the slave at byte 5, a write its data from byte 10 on.
inline bool ChipWrite(const uint8_t* m, size_t n, uint8_t command) {
    return n >= 13 && m[0] == 0xC6 && m[5] == u2csim::kChipAddress && m[11] == command;
}
inline bool ChipRead(const uint8_t* m, size_t n) {
    return n >= 6 && (m[0] == 0xC5 || m[0] == 0xC7) && m[5] == u2csim::kChipAddress;
}
inline bool EepromPiece(const uint8_t* m, size_t n) {
    return n > 11 && m[0] == 0xC6 && m[5] >= 0x50 && m[5] <= 0x57;
}

// Where on the traffic a cut lands (none: at once, on the clock).
enum class At {
    now,
    handshake,    // the second {00 A5 00} after the link's return: the handshake
    identityRead, // the read of the chip's version
    setUp,        // the serial interface's set-up after the chip's reset
    eeprom,       // the third piece of an EEPROM write
};

inline const char* Name(At at) {
    switch (at) {
    case At::now:
        return "at once";
    case At::handshake:
        return "in the handshake";
    case At::identityRead:
        return "in the identity read";
    case At::setUp:
        return "in the set-up";
    case At::eeprom:
        return "in an EEPROM transfer";
    }
    return "";
}

// The message at which a cut lands.
inline u2csim::CutProxy::Trigger TriggerFor(At at) {
    switch (at) {
    case At::handshake:
        return [seen = 0](const uint8_t* m, size_t n) mutable {
            return ChipWrite(m, n, 0xA5) && ++seen == 2;
        };
    case At::identityRead:
        return [asked = false](const uint8_t* m, size_t n) mutable {
            if (ChipWrite(m, n, 0xB8))
                asked = true;
            return asked && ChipRead(m, n);
        };
    case At::setUp:
        return [](const uint8_t* m, size_t n) { return ChipWrite(m, n, 0xC4); };
    case At::eeprom:
        return [pieces = 0](const uint8_t* m, size_t n) mutable {
            return EepromPiece(m, n) && ++pieces == 3;
        };
    case At::now:
        break;
    }
    return nullptr;
}

// A board slow, for once, to answer: the first write of `command` to the
// chip reaches it `late` after the host sent it (the plug never cut).
inline u2csim::CutProxy::Trigger AnswerLate(uint8_t command, milliseconds late) {
    return [held = false, command, late](const uint8_t* m, size_t n) mutable {
        if (!held && ChipWrite(m, n, command)) {
            held = true;
            std::this_thread::sleep_for(late);
        }
        return false;
    };
}

// One cut: where it lands, how long the board stays away, and how long it
// stays back before the next cut.
struct Cut {
    At at = At::now;
    int downMs = 0;
    int upMs = 0;
};

struct Pattern {
    std::string name;
    std::vector<Cut> cuts;
    // The plug-in writes the EEPROM when the pattern starts (the cut of an
    // EEPROM transfer).
    bool writesEeprom = false;
    // The Soft Reset that reads what the editor's state writes finds one of
    // its transfers answered late, past the editor's wait (as a loaded
    // machine may): the link counts as lost half-way through it.
    bool lateInTheSoftReset = false;
};

// The seed of this run's random patterns: KV_CUT_SEED when it is set, else
// one of its own (a new one every run).
inline uint64_t SeedOfThisRun() {
    static const uint64_t seed = [] {
        const char* given = std::getenv("KV_CUT_SEED");
        if (given && *given)
            return static_cast<uint64_t>(std::strtoull(given, nullptr, 0));
        return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(::getpid()) << 32);
    }();
    return seed;
}

// Prints the seed with the command line that replays the run. Flushed at
// once: a time-out or a sanitizer that ends the run before stdout is
// flushed leaves the run to replay.
inline void PrintSeed(uint64_t seed, const std::string& replay) {
    std::printf("[ seed     ] KV_CUT_SEED=%llu; to replay: %s\n",
                static_cast<unsigned long long>(seed), replay.c_str());
    std::fflush(stdout);
}

// The seed of this run, printed with the line that replays the current test
// of `program`.
inline uint64_t Seed(const char* program) {
    const uint64_t seed = SeedOfThisRun();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    PrintSeed(seed, "KV_CUT_SEED=" + std::to_string(seed) + " " + program + " --gtest_filter='" +
                        test->test_suite_name() + "." + test->name() + "'");
    return seed;
}

// `count` cuts of 0.05-2 s, each followed by 0.05-2 s of link.
inline std::vector<Cut> RandomCuts(uint64_t seed, int count) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> ms(50, 2000);
    std::vector<Cut> cuts;
    for (int i = 0; i < count; ++i) {
        const int down = ms(random);
        cuts.push_back({At::now, down, ms(random)});
    }
    return cuts;
}

// The patterns every connection goes through.
inline std::vector<Pattern> Patterns(uint64_t seed, bool withEeprom) {
    std::vector<Pattern> patterns;
    patterns.push_back(
        {"0.3 s cut every second, 10 times", std::vector<Cut>(10, {At::now, 300, 700})});
    // The board away for half a second, and again as the link comes back.
    for (At at : {At::handshake, At::identityRead, At::setUp})
        patterns.push_back({std::string("a cut ") + Name(at), {{At::now, 500, 0}, {at, 500, 0}}});
    if (withEeprom)
        patterns.push_back({"a cut in an EEPROM transfer", {{At::eeprom, 500, 0}}, true});
    patterns.push_back(
        {"a transfer of the Soft Reset answered late", {{At::now, 300, 0}}, false, true});
    for (int i = 0; i < 2; ++i)
        patterns.push_back(
            {"random cuts " + std::to_string(i + 1), RandomCuts(seed * 1000003 + i, 4)});
    return patterns;
}

// ---------------------------------------------------------------- the board

// The chip's state since its last soft reset, as the simulator's chip
// holds it: every register and memory word written, with its value now; the
// last frame of every other command that sets something (reads, pings and
// the run's markers left out); and the last data frame after each command
// by its first word (an equaliser band's five words by the band).
using ChipState = std::map<std::string, std::string>;

inline std::string Hex(const uint8_t* p, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, i + 1 < n ? "%02X " : "%02X", p[i]);
        text += digits;
    }
    return text;
}

// A command that writes the register or memory word that follows it.
inline bool MemoryWrite(uint8_t command) {
    return command == 0xAB || command == 0xAD || command == 0xA7 || command == 0xA8 ||
           command == 0xA6;
}

// The word a register or memory command wrote, as the chip holds it now.
inline void NoteWord(const u2csim::ChipModel& chip, const uint8_t* command, ChipState& state) {
    const uint16_t at = chip.groupParameter(command);
    char where[8];
    std::snprintf(where, sizeof where, "%04X", at);
    switch (command[1]) {
    case 0xAB:
        state[std::string("X register ") + where] = std::to_string(chip.registerX(at));
        break;
    case 0xAD:
        state[std::string("Y register ") + where] = std::to_string(chip.registerY(at));
        break;
    case 0xA7:
        state[std::string("X memory ") + where] = std::to_string(chip.memoryX(at));
        break;
    case 0xA8:
        state[std::string("Y memory ") + where] = std::to_string(chip.memoryY(at));
        break;
    case 0xA6:
        state[std::string("P memory ") + where] = std::to_string(chip.memoryP(at));
        break;
    default:
        break;
    }
}

// `writes`: the I2C writes the chip took, in order.
inline ChipState StateOf(const u2csim::ChipModel& chip, const std::vector<u2csim::Bytes>& writes) {
    size_t from = 0;
    for (size_t i = 0; i < writes.size(); ++i)
        if (writes[i].size() == 3 && writes[i][1] == 0xC5)
            from = i + 1;
    ChipState state;
    std::string lastCommand;
    bool wordFollows = false; // a register or memory word (the chip stores it)
    for (size_t i = from; i < writes.size(); ++i) {
        const u2csim::Bytes& w = writes[i];
        if (wordFollows || w.size() < 3) {
            wordFollows = false;
            continue;
        }
        if (w.size() > 3 && !MemoryWrite(w[1])) {
            state["data after " + lastCommand + ", first word " + Hex(w.data(), 3)] =
                Hex(w.data(), w.size());
            continue;
        }
        // Pairs of a register or memory command and its word, in one frame.
        for (size_t g = 0; w.size() > 3 && g + 6 <= w.size(); g += 6)
            NoteWord(chip, &w[g], state);
        if (w.size() > 3)
            continue;
        lastCommand = Hex(w.data(), 3);
        wordFollows = MemoryWrite(w[1]);
        if (wordFollows) {
            NoteWord(chip, w.data(), state);
            continue;
        }
        const bool kept = !(w[1] >= 0xB0 && w[1] <= 0xB8) && // reads
                          w[1] != 0xA5 && w[1] != 0xAC &&    // set-up start and end
                          w[1] != 0x85 && w[1] != 0xA2;      // the run's end, a download
        if (kept)
            state["command " + Hex(&w[1], 1)] = lastCommand;
    }
    return state;
}

// The differences of two states, one line each ("" when none).
inline std::string Differences(const ChipState& got, const ChipState& want) {
    std::string out;
    for (const auto& [key, value] : want) {
        const auto it = got.find(key);
        if (it == got.end())
            out += key + ": never written, the editor's is " + value + "\n";
        else if (it->second != value)
            out += key + ": " + it->second + ", the editor's is " + value + "\n";
    }
    for (const auto& [key, value] : got)
        if (!want.count(key))
            out += key + ": " + value + ", which the editor's state does not write\n";
    return out;
}

// The simulated board with its chip and configuration EEPROM, served on a
// socket in `dir`, and the plug between it and the plug-in: the plug-in's
// TEROVAN_U2C_SOCKET names the plug.
class Board {
public:
    explicit Board(const fs::path& dir)
        : board(std::make_shared<u2csim::Board>(u2csim::BoardConfig{})),
          chip(
              std::make_shared<u2csim::ChipModel>(u2csim::ChipConfig{}, u2csim::ChipModelConfig{})),
          eeprom(std::make_shared<u2csim::Eeprom>(u2csim::EepromConfig{8, 2, false, false})),
          server(board, (dir / "board.sock").string()),
          plug((dir / "plug.sock").string(), (dir / "board.sock").string()) {
        board->attach(u2csim::kChipAddress, chip);
        for (uint32_t b = 0; b < 8; ++b)
            board->attach(static_cast<uint8_t>(0x50 + b), eeprom->block(b));
        board->setLogSink([this](const u2csim::TransferRecord& r) {
            // A write frame to the chip: C6, 32-bit channel, slave, 32-bit
            // length, data.
            const u2csim::Bytes& b = r.bytes;
            if (!r.out || b.size() <= 10 || b[0] != 0xC6 || b[5] != u2csim::kChipAddress)
                return;
            std::lock_guard guard(lock_);
            writes_.emplace_back(b.begin() + 10, b.end());
            const auto now = Steady::now();
            // A run's ping ({00 A5 00}), after the chip's reset and its wait;
            // the run's own writes follow it up to the run's last frame.
            if (b.size() == 13 && b[11] == 0xA5)
                lastPing_ = now;
            if (b.size() == 13 && b[11] == 0x85) {
                lastRunEnd_ = now;
                if (lastPing_ != Steady::time_point{})
                    longestRunWrites_ = std::max(longestRunWrites_, now - lastPing_);
                lastPing_ = {};
            }
        });
    }
    ~Board() {
        plug.Stop();
        server.stop();
        board->setLogSink(nullptr);
    }
    bool Start(std::string& error) {
        const std::set<std::string> before = Threads();
        const bool started = server.start(error) && plug.Start(error);
        for (const std::string& tid : Threads())
            if (!before.count(tid))
                threads_.push_back(tid);
        return started;
    }
    // The time the board's own threads (its server's and the plug's) have
    // waited for a processor so far (/proc's schedstat, in nanoseconds): on
    // a loaded machine, an answer that late is the other work's.
    Steady::duration QueuedSoFar() const {
        unsigned long long total = 0;
        for (const std::string& tid : threads_) {
            std::ifstream in("/proc/self/task/" + tid + "/schedstat");
            unsigned long long running = 0, queued = 0;
            if (in >> running >> queued)
                total += queued;
        }
        return std::chrono::duration_cast<Steady::duration>(std::chrono::nanoseconds(total));
    }
    // When the chip last saw the last frame of a run ({00 85 00}).
    Steady::time_point LastRunEnd() {
        std::lock_guard guard(lock_);
        return lastRunEnd_;
    }
    // The longest time a run took from its last ping to its last frame:
    // the run's own writes, at the pace this machine gives the link.
    Steady::duration LongestRunWrites() {
        std::lock_guard guard(lock_);
        return longestRunWrites_;
    }
    ChipState State() {
        std::vector<u2csim::Bytes> writes;
        {
            std::lock_guard guard(lock_);
            writes = writes_;
        }
        return StateOf(*chip, writes);
    }

    std::shared_ptr<u2csim::Board> board;
    std::shared_ptr<u2csim::ChipModel> chip;
    std::shared_ptr<u2csim::Eeprom> eeprom;
    u2csim::SocketServer server;
    u2csim::CutProxy plug;

private:
    static std::set<std::string> Threads() {
        std::set<std::string> ids;
        for (const auto& entry : fs::directory_iterator("/proc/self/task"))
            ids.insert(entry.path().filename().string());
        return ids;
    }
    std::vector<std::string> threads_;

    std::mutex lock_;
    Steady::time_point lastRunEnd_{};
    Steady::time_point lastPing_{};
    Steady::duration longestRunWrites_{};
    std::vector<u2csim::Bytes> writes_; // to the chip, each without its header
};

// ------------------------------------------------------------- the plug-in

// The plug-in as its host drives it, headless or with its editor shown.
class Plugin {
public:
    virtual ~Plugin() = default;
    // One idle tick of the host's GUI thread (about 30 ms).
    virtual void Idle() = 0;
    // The Link lamp and the Connect switch.
    virtual double Lamp() = 0;
    virtual double Connect() = 0;
    // The connection went to none.
    virtual bool GaveUp() = 0;
    // A change on the editor: the balance and band 1's gain, from `step`.
    virtual void Change(int step) = 0;
    // The Utilities menu's Soft Reset, to its end.
    virtual void SoftReset() = 0;
    // Writes the EEPROM (with the image of its POP file); false when it failed.
    virtual bool WriteEeprom() = 0;
};

// Idle ticks until `done` or the time is up.
template <class Done>
bool IdleUntil(Plugin& plugin, Done done, milliseconds limit) {
    const auto end = Steady::now() + limit;
    while (Steady::now() < end) {
        if (done())
            return true;
        plugin.Idle();
    }
    return done();
}

// Runs a pattern: the cuts on a thread of their own, the host's idle ticks
// meanwhile, a change on the editor at every cut; then, once the link holds
// for 3 s, the chip's state is compared with the one a soft reset writes
// from the editor's state.
struct Outcome {
    long long inStepMs = -1; // from the board's last return (-1: never)
    bool gaveUp = false;     // the connection went to none
};

inline Outcome RunPattern(Plugin& plugin, Board& board, const Pattern& pattern) {
    SCOPED_TRACE(pattern.name);
    u2csim::CutProxy& plug = board.plug;
    std::atomic<bool> stop{false}, done{false}, missed{false};
    std::atomic<Steady::rep> lastReturn{0};
    const unsigned cutsBefore = plug.Cuts();
    auto nap = [&](int ms) {
        const auto end = Steady::now() + milliseconds(ms);
        while (!stop && Steady::now() < end)
            std::this_thread::sleep_for(milliseconds(5));
    };
    if (pattern.cuts.front().at != At::now)
        plug.CutWhen(TriggerFor(pattern.cuts.front().at));
    std::thread cutter([&] {
        for (size_t i = 0; i < pattern.cuts.size() && !stop; ++i) {
            const Cut& c = pattern.cuts[i];
            if (c.at == At::now) {
                plug.Cut();
            } else {
                // The traffic brings the cut, in a bounded time.
                const auto end = Steady::now() + std::chrono::seconds(15);
                while (!stop && plug.Cuts() == cutsBefore + i && Steady::now() < end)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (plug.Cuts() == cutsBefore + i) {
                    missed = true;
                    plug.CutWhen(nullptr);
                    break;
                }
            }
            nap(c.downMs);
            if (i + 1 < pattern.cuts.size() && pattern.cuts[i + 1].at != At::now)
                plug.CutWhen(TriggerFor(pattern.cuts[i + 1].at));
            plug.Plug();
            lastReturn = Steady::now().time_since_epoch().count();
            nap(c.upMs);
        }
        done = true;
    });
    bool gaveUp = false;
    std::string whenGivenUp;
    auto watch = [&] {
        if (gaveUp || !plugin.GaveUp())
            return;
        gaveUp = true;
        const auto since = Steady::now() - Steady::time_point(Steady::duration(lastReturn.load()));
        whenGivenUp =
            "after cut " + std::to_string(plug.Cuts() - cutsBefore) + " of " +
            std::to_string(pattern.cuts.size()) +
            (plug.Down()
                 ? ", the board away"
                 : ", " + std::to_string(std::chrono::duration_cast<milliseconds>(since).count()) +
                       " ms after its return");
    };
    if (pattern.writesEeprom) {
        EXPECT_FALSE(plugin.WriteEeprom()) << "an EEPROM write cut half-way was called done";
    }
    // The cuts, a change on the editor at each; a long pattern gets its own
    // length and a minute more.
    milliseconds limit = std::chrono::seconds(90);
    {
        milliseconds total{};
        for (const Cut& c : pattern.cuts)
            total += milliseconds(c.downMs + c.upMs);
        limit = std::max(limit, total + std::chrono::seconds(60));
    }
    unsigned changed = cutsBefore;
    const bool ended = IdleUntil(
        plugin,
        [&] {
            watch();
            if (plug.Cuts() != changed && plug.Down()) {
                changed = plug.Cuts();
                plugin.Change(static_cast<int>(changed));
            }
            return done.load();
        },
        limit);
    stop = true;
    cutter.join();
    EXPECT_TRUE(ended) << "the pattern did not end";
    EXPECT_FALSE(missed) << "a cut on the traffic never came: its frame never passed";
    EXPECT_EQ(plug.Cuts(), cutsBefore + pattern.cuts.size());
    // The board back for good: the chip is brought back to the editor.
    const auto back = Steady::time_point(Steady::duration(lastReturn.load()));
    const bool inStep =
        IdleUntil(
            plugin,
            [&] {
                watch();
                // The lamp on after a full run that ended after
                // the board's last return; the chip's state is
                // compared below.
                return gaveUp || (plugin.Lamp() == 1.0 && board.LastRunEnd() > back);
            },
            std::chrono::seconds(15)) &&
        !gaveUp;
    const auto inStepAt = Steady::now();
    const unsigned resetsInStep = board.chip->softResets();
    EXPECT_TRUE(inStep) << "the chip was not brought back after the board's last return";
    // The link holds for 3 s.
    IdleUntil(
        plugin,
        [&] {
            watch();
            return gaveUp || (Steady::now() - back >= std::chrono::seconds(3) &&
                              Steady::now() - inStepAt >= milliseconds(300));
        },
        std::chrono::seconds(4));
    EXPECT_FALSE(gaveUp) << "the connection was given up " << whenGivenUp;
    if (gaveUp)
        return {-1, true};
    EXPECT_EQ(plugin.Connect(), 1.0) << "Connect is off";
    EXPECT_EQ(plugin.Lamp(), 1.0) << "the Link lamp is off";
    // A full run begun since the chip was in step (a transfer found late on
    // a loaded machine counts the link lost, and its return brings the chip
    // back once more) is compared once it has ended, not half-way.
    if (board.chip->softResets() != resetsInStep) {
        const bool ended = IdleUntil(
            plugin, [&] { return board.LastRunEnd() > inStepAt && plugin.Lamp() == 1.0; },
            std::chrono::seconds(15));
        std::printf("[ measure  ] %s: a full run began after the chip was in step; compared "
                    "%s\n",
                    pattern.name.c_str(), ended ? "after its end" : "though it never ended");
    }
    const ChipState got = board.State();
    const unsigned resets = board.chip->softResets();
    const auto resetAt = Steady::now();
    if (pattern.lateInTheSoftReset)
        plug.CutWhen(AnswerLate(0xC9, 3 * kvusb::kWindowThreadTransferBound)); // the balance
    plugin.SoftReset();
    plug.CutWhen(nullptr);
    EXPECT_GT(board.chip->softResets(), resets) << "the soft reset never reached the chip";
    // The Soft Reset's own run may be cut short: a transfer of it answered
    // late (on a loaded machine, past the editor's wait) counts the link
    // lost, the rest of the run goes nowhere and the lamp goes off. The
    // link's return brings the chip back with another full run, which
    // writes what the Soft Reset would have; the state is read once that
    // has ended with the lamp on.
    if (!(plugin.Lamp() == 1.0 && board.LastRunEnd() > resetAt)) {
        const bool back = IdleUntil(
            plugin, [&] { return plugin.Lamp() == 1.0 && board.LastRunEnd() > resetAt; },
            std::chrono::seconds(15));
        EXPECT_TRUE(back) << "the chip was not brought back after the Soft Reset was cut short";
        std::printf("[ measure  ] %s: the Soft Reset was cut short (the link counted lost); "
                    "compared with the full run that brought the chip back\n",
                    pattern.name.c_str());
    }
    const ChipState want = board.State();
    EXPECT_FALSE(want.empty());
    const std::string differences = Differences(got, want);
    EXPECT_EQ(differences, "") << "the chip is not in step with the editor";
    std::printf("[ measure  ] %s: the chip's %zu registers and settings %s the %zu a Soft Reset "
                "writes\n",
                pattern.name.c_str(), got.size(), differences.empty() ? "equal" : "DIFFER from",
                want.size());
    if (!inStep)
        return {};
    const long long ms = std::chrono::duration_cast<milliseconds>(inStepAt - back).count();
    std::printf("[ measure  ] %s: the chip in step %lld ms after the board's last return\n",
                pattern.name.c_str(), ms);
    std::fflush(stdout);
    return {ms, false};
}

// Every pattern in turn on one connection, up to one that gives the
// connection up (the rest would find none); prints the longest time from
// the board's return to the chip in step, this connection's figure.
inline void RunPatterns(Plugin& plugin, Board& board, const std::vector<Pattern>& patterns,
                        const std::string& connection) {
    long long longest = 0;
    bool all = true;
    for (const Pattern& pattern : patterns) {
        const Outcome outcome = RunPattern(plugin, board, pattern);
        all = all && outcome.inStepMs >= 0;
        longest = std::max(longest, outcome.inStepMs);
        if (outcome.gaveUp || ::testing::Test::HasFatalFailure())
            break;
    }
    if (all)
        std::printf("[ measure  ] %s: the longest time from the board's return to the chip in "
                    "step: %lld ms\n",
                    connection.c_str(), longest);
    std::fflush(stdout);
}

} // namespace cuts
