// Patterns of cuts of the link between the plug-in and its board, and what
// the tests that run them share: the simulated board and chip behind their
// socket, reached through a plug that can be pulled (testsupport's
// CutProxy); the patterns themselves (fixed, on the traffic, and seeded
// random ones); the chip's state as the simulator's chip holds it; and the
// run of one pattern against a plug-in, headless or with its editor shown,
// up to the chip in step with the editor again.
#pragma once

#include "sim/ChipModel.h"
#include "sim/Peripherals.h"
#include "sim/SocketServer.h"
#include "testsupport/CutProxy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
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
inline kvtest::CutProxy::Trigger TriggerFor(At at) {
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
};

// The seed of this run's random patterns: KV_CUT_SEED when it is set, else
// one of its own (a new one every run); printed with the line that replays
// it.
inline uint64_t Seed(const char* program) {
    static const uint64_t seed = [] {
        const char* given = std::getenv("KV_CUT_SEED");
        if (given && *given)
            return std::strtoull(given, nullptr, 0);
        return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(::getpid()) << 32);
    }();
    std::printf("[ seed     ] KV_CUT_SEED=%llu; replay: KV_CUT_SEED=%llu %s --gtest_filter='%s'\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed),
                program, ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
    for (int i = 0; i < 2; ++i)
        patterns.push_back({"random cuts " + std::to_string(i + 1), RandomCuts(seed + i, 4)});
    return patterns;
}

// ---------------------------------------------------------------- the board

// The chip's state as the simulator's chip holds it, since its last soft
// reset: every register and memory word written, with its value now, and the
// last frame of every other command that sets something (reads, pings and
// the run's markers left out).
using ChipState = std::map<std::string, std::string>;

inline std::string Hex(uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, v);
    return text;
}

inline ChipState StateOf(const u2csim::ChipModel& chip) {
    const std::vector<u2csim::Bytes> frames = chip.frames();
    size_t from = 0;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].size() == 3 && frames[i][1] == 0xC5)
            from = i + 1;
    ChipState state;
    for (size_t i = from; i < frames.size(); ++i) {
        const u2csim::Bytes& f = frames[i];
        if (f.size() != 3)
            continue;
        const uint16_t at = chip.groupParameter(f.data());
        const uint8_t command = f[1];
        switch (command) {
        case 0xAB:
            state["X register " + Hex(at, 4)] = Hex(chip.registerX(at), 6);
            break;
        case 0xAD:
            state["Y register " + Hex(at, 4)] = Hex(chip.registerY(at), 6);
            break;
        case 0xA7:
            state["X memory " + Hex(at, 4)] = Hex(chip.memoryX(at), 6);
            break;
        case 0xA8:
            state["Y memory " + Hex(at, 4)] = Hex(chip.memoryY(at), 6);
            break;
        case 0xA6:
            state["P memory " + Hex(at, 4)] = Hex(chip.memoryP(at), 6);
            break;
        case 0xA5: // set-up start
        case 0xAC: // set-up completed
        case 0x85: // the run's last frame
        case 0xA2: // a download's length
            break;
        default:
            if (command >= 0xB0 && command <= 0xB8) // reads
                break;
            state["command " + Hex(command, 2)] =
                Hex(f[0], 2) + " " + Hex(f[1], 2) + " " + Hex(f[2], 2);
        }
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
            if (r.out && r.bytes.size() == 13 && r.bytes[0] == 0xC6 &&
                r.bytes[5] == u2csim::kChipAddress && r.bytes[11] == 0x85) {
                std::lock_guard guard(lock_);
                lastRunEnd_ = Steady::now();
            }
        });
    }
    ~Board() {
        plug.Stop();
        server.stop();
        board->setLogSink(nullptr);
    }
    bool Start(std::string& error) { return server.start(error) && plug.Start(error); }
    // When the chip last saw the last frame of a run ({00 85 00}).
    Steady::time_point LastRunEnd() {
        std::lock_guard guard(lock_);
        return lastRunEnd_;
    }
    ChipState State() const { return StateOf(*chip); }

    std::shared_ptr<u2csim::Board> board;
    std::shared_ptr<u2csim::ChipModel> chip;
    std::shared_ptr<u2csim::Eeprom> eeprom;
    u2csim::SocketServer server;
    kvtest::CutProxy plug;

private:
    std::mutex lock_;
    Steady::time_point lastRunEnd_{};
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
    // The chip is known to be in step (nothing lost on the way).
    virtual bool InStep() = 0;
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
// from the editor's state. Returns the time from the board's last return to
// the chip in step (-1 when it never was).
inline long long RunPattern(Plugin& plugin, Board& board, const Pattern& pattern) {
    SCOPED_TRACE(pattern.name);
    kvtest::CutProxy& plug = board.plug;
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
    if (pattern.writesEeprom)
        EXPECT_FALSE(plugin.WriteEeprom()) << "an EEPROM write cut half-way was called done";
    // The cuts, a change on the editor at each.
    unsigned changed = cutsBefore;
    const bool ended = IdleUntil(
        plugin,
        [&] {
            gaveUp = gaveUp || plugin.GaveUp();
            if (plug.Cuts() != changed && plug.Down()) {
                changed = plug.Cuts();
                plugin.Change(static_cast<int>(changed));
            }
            return done.load();
        },
        std::chrono::seconds(90));
    stop = true;
    cutter.join();
    EXPECT_TRUE(ended) << "the pattern did not end";
    EXPECT_FALSE(missed) << "a cut on the traffic never came: its frame never passed";
    EXPECT_EQ(plug.Cuts(), cutsBefore + pattern.cuts.size());
    // The board back for good: the chip is brought back to the editor.
    const auto back = Steady::time_point(Steady::duration(lastReturn.load()));
    const bool inStep = IdleUntil(
        plugin,
        [&] {
            gaveUp = gaveUp || plugin.GaveUp();
            return plugin.Lamp() == 1.0 && plugin.InStep() && board.LastRunEnd() > back;
        },
        std::chrono::seconds(15));
    const auto inStepAt = Steady::now();
    EXPECT_TRUE(inStep) << "the chip was not brought back after the board's last return";
    // The link holds for 3 s.
    IdleUntil(
        plugin,
        [&] {
            gaveUp = gaveUp || plugin.GaveUp();
            return Steady::now() - back >= std::chrono::seconds(3) &&
                   Steady::now() - inStepAt >= milliseconds(300);
        },
        std::chrono::seconds(4));
    EXPECT_FALSE(gaveUp) << "the connection was given up while the board was away";
    EXPECT_EQ(plugin.Connect(), 1.0) << "Connect is off";
    EXPECT_EQ(plugin.Lamp(), 1.0) << "the Link lamp is off";
    const ChipState got = board.State();
    plugin.SoftReset();
    const ChipState want = board.State();
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(Differences(got, want), "") << "the chip is not in step with the editor";
    if (!inStep)
        return -1;
    const long long ms = std::chrono::duration_cast<milliseconds>(inStepAt - back).count();
    std::printf("[ measure  ] %s: the chip in step %lld ms after the board's last return\n",
                pattern.name.c_str(), ms);
    return ms;
}

} // namespace cuts
