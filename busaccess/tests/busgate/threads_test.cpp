// Transfers from several threads against the simulated board.
#include "SimBus.h"
#include "busaccess/busgate/HeadlessLogger.h"
#include "busaccess/busgate/LoggerChoice.h"
#include "busaccess/busgate/TraceSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace busgate;
using namespace busgate::testing;

namespace {

TEST(Threads, TransfersFromManyThreadsStayWholeAndOthersBeep) {
    const std::filesystem::path trace =
        std::filesystem::temp_directory_path() / ("busgate_trace." + std::to_string(getpid()));
    setenv("QUORL_TRACE", trace.c_str(), 1);
    SimBus sim;
    ASSERT_NE(sim.bus->Open(), 0u);
    sim.board->clearLog();
    constexpr int kPerThread = 100;
    auto worker = [&](uint8_t base) {
        for (int i = 0; i < kPerThread; ++i) {
            // A register write: command and word must reach the chip together.
            const uint8_t frames[6] = {0xFF, 0xAB, base, 0x00, base, static_cast<uint8_t>(i)};
            ASSERT_EQ(sim.bus->Transmit(0x73, frames, 6), 6);
        }
    };
    std::thread a(worker, 0x10), b(worker, 0x20);
    worker(0x30);
    a.join();
    b.join();
    unsetenv("QUORL_TRACE");
    for (uint8_t base : {0x10, 0x20, 0x30})
        EXPECT_EQ(sim.chip->registerX(0xFF00 | base), (uint32_t{base} << 8) | (kPerThread - 1));
    EXPECT_EQ(sim.Text().find("Error"), std::string::npos);
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(trace);
    size_t beeps = 0;
    for (size_t at = 0; (at = text.str().find("Beep(1000,100)", at)) != std::string::npos; ++at)
        ++beeps;
    EXPECT_EQ(beeps, 2u * kPerThread); // only the two other threads beep
}

// While one thread holds the library's lock (an EEPROM operation and its
// boxes on the GUI thread), a close or a transfer from elsewhere neither pulls
// the bridge from under it nor waits for ever: nested on the holder's own
// thread it does nothing at once; from another thread it gives up after a
// bounded wait.
TEST(Threads, CloseAndTransfersNeverWaitForEverForTheHeldLock) {
    SimBus sim;
    ASSERT_NE(sim.bus->Open(), 0u);
    const uint8_t frame[3] = {0x00, 0xB7, 0x00};
    uint8_t reply[3] = {};
    // Each refusal tells the caller that the bus was busy.
    bool busy = false;
    sim.bus->Lock().Lock();
    sim.bus->Close();
    EXPECT_EQ(sim.bus->Transmit(0x73, frame, 3, &busy), -1);
    EXPECT_TRUE(busy);
    busy = false;
    EXPECT_EQ(sim.bus->Receive(0x73, reply, 3, 3, &busy), -1);
    EXPECT_TRUE(busy);
    EXPECT_EQ(sim.bus->State().open, 1u);
    EXPECT_TRUE(sim.board->deviceOpen());
    std::thread other([&] {
        sim.bus->Close();
        bool otherBusy = false;
        EXPECT_EQ(sim.bus->Transmit(0x73, frame, 3, &otherBusy), -1);
        EXPECT_TRUE(otherBusy);
    });
    other.join();
    EXPECT_EQ(sim.bus->State().open, 1u);
    sim.bus->Lock().Unlock();
    // With the lock free again, both work; a transfer that fails on the bus
    // (nobody at 0x2A) is no busy bus.
    EXPECT_EQ(sim.bus->Transmit(0x73, frame, 3, &busy), 3);
    EXPECT_FALSE(busy);
    const uint8_t raw[2] = {0x12, 0x34};
    busy = true;
    EXPECT_EQ(sim.bus->Transmit(0x2A, raw, 2, &busy), -1);
    EXPECT_FALSE(busy);
    std::thread([&] { sim.bus->Close(); }).join();
    EXPECT_EQ(sim.bus->State().open, 0u);
}

TEST(Threads, TheFirstOpenRacesTransfersAndOtherOpensSafely) {
    SimBus sim;
    std::latch start(3);
    std::atomic<bool> done{false};
    std::atomic<uint32_t> handles[2] = {0, 0};
    std::thread::id openers[2];
    // Two threads try to be the first to open while a third transfers.
    auto opener = [&](int i) {
        openers[i] = std::this_thread::get_id();
        start.arrive_and_wait();
        // An open finding the lock busy returns at once; the caller retries.
        // The transfer thread keeps the lock busy, so on a loaded machine the
        // opener may lose many races in a row: retry for a while, not a count.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!handles[0] && !handles[1] && std::chrono::steady_clock::now() < deadline) {
            handles[i] = sim.bus->Open();
            if (!handles[i])
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    };
    std::thread a(opener, 0), b(opener, 1);
    std::thread transfers([&] {
        start.arrive_and_wait();
        const uint8_t frames[3] = {0x00, 0xC6, 0x01};
        while (!done)
            sim.bus->Transmit(0x73, frames, 3);
    });
    a.join();
    b.join();
    done = true;
    transfers.join();
    // One of them opened (the other found the lock busy or the first open
    // done); the first caller is recorded.
    ASSERT_TRUE(handles[0] != 0 || handles[1] != 0);
    const std::thread::id first = sim.bus->State().guiThread.load();
    EXPECT_TRUE(first == openers[0] || first == openers[1]);
}

// The link's work runs on whichever thread opens: a thread other than the
// first one opens, probes and transfers as the first one does, and a
// thread that opens after it again finds the board.
TEST(Threads, AnyThreadOpensTheBus) {
    SimBus sim;
    ASSERT_NE(sim.bus->Open(), 0u);
    const std::thread::id first = sim.bus->State().guiThread.load();
    EXPECT_EQ(first, std::this_thread::get_id());
    // Past the back-off of opens in quick succession.
    sim.clock.Advance(std::chrono::milliseconds(8100));
    uint32_t handle = 0;
    int32_t sent = -1;
    std::thread other([&] {
        handle = sim.bus->Open();
        const uint8_t frame[3] = {0x00, 0xA5, 0x00};
        sent = sim.bus->Transmit(0x73, frame, 3);
    });
    other.join();
    EXPECT_NE(handle, 0u) << "an open on another thread than the first was refused";
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(sim.bus->State().open, 1u);
    EXPECT_EQ(sim.bus->State().guiThread.load(), first);
}

} // namespace

namespace {

using Clock = std::chrono::steady_clock;

// The lock itself: a bounded wait gives up after its time, or takes the lock
// as soon as the holder leaves it (not at the end of the wait); a nested
// hold keeps it until the outermost release.
TEST(LoggerLockTest, ABoundedWaitEndsOnTimeOrWhenTheHolderLeaves) {
    LoggerLock lock;
    std::latch held(1), releaseOnce(1), outerReleased(1), releaseLast(1);
    std::thread holder([&] {
        lock.Lock();
        EXPECT_TRUE(lock.TryLockFor(std::chrono::milliseconds(0))); // nested
        held.count_down();
        releaseOnce.wait();
        lock.Unlock();
        outerReleased.count_down();
        releaseLast.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock.Unlock();
    });
    held.wait();
    EXPECT_FALSE(lock.HeldByThisThread());
    EXPECT_FALSE(lock.TryLock());
    auto start = Clock::now();
    EXPECT_FALSE(lock.TryLockFor(std::chrono::milliseconds(200)));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    // An unlock by a thread that does not hold the lock releases nothing.
    lock.Unlock();
    EXPECT_FALSE(lock.TryLock());
    releaseOnce.count_down();
    outerReleased.wait();
    EXPECT_FALSE(lock.TryLock()) << "one of two nested holds is still held";
    releaseLast.count_down();
    start = Clock::now();
    ASSERT_TRUE(lock.TryLockFor(std::chrono::seconds(20)));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(lock.HeldByThisThread());
    lock.Unlock();
    EXPECT_FALSE(lock.HeldByThisThread());
    holder.join();
    std::thread([&] {
        EXPECT_TRUE(lock.TryLock());
        lock.Unlock();
    }).join();
}

// What the lock guards passes whole from holder to holder, whichever of
// its ways each took it (the thread sanitizer build checks each hand-over).
TEST(LoggerLockTest, WhatItGuardsPassesBetweenThreadsByEveryWayOfTakingIt) {
    LoggerLock lock;
    unsigned long guarded = 0;
    constexpr int kRounds = 500;
    auto worker = [&](int way) {
        for (int i = 0; i < kRounds; ++i) {
            switch ((i + way) % 3) {
            case 0:
                lock.Lock();
                break;
            case 1:
                while (!lock.TryLock())
                    std::this_thread::yield();
                break;
            default:
                while (!lock.TryLockFor(std::chrono::milliseconds(50))) {
                }
                break;
            }
            const unsigned long seen = guarded;
            std::this_thread::yield();
            guarded = seen + 1;
            lock.Unlock();
        }
    };
    std::thread a(worker, 1), b(worker, 2);
    worker(0);
    a.join();
    b.join();
    EXPECT_EQ(guarded, 3ul * kRounds);
}

// Whoever takes the lock last may destroy it once it has released it, while
// the holder before is still returning from its Unlock: the lock touches
// nothing of itself after the hand-over (the thread sanitizer build reports
// any access to the freed lock), whichever way the last taker waited.
TEST(LoggerLockTest, TheLastTakerMayDestroyItWhileTheFormerHolderLeavesUnlock) {
    const struct {
        const char* way;
        void (*take)(LoggerLock&);
    } ways[] = {
        {"Lock", [](LoggerLock& l) { l.Lock(); }},
        {"TryLock",
         [](LoggerLock& l) {
             while (!l.TryLock())
                 std::this_thread::yield();
         }},
        {"TryLockFor",
         [](LoggerLock& l) {
             while (!l.TryLockFor(std::chrono::milliseconds(50))) {
             }
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        for (int round = 0; round < 20; ++round) {
            auto owned = std::make_unique<LoggerLock>();
            LoggerLock* lock = owned.get();
            std::latch held(1);
            std::thread holder([lock, &held] {
                lock->Lock();
                held.count_down();
                lock->Unlock();
            });
            held.wait();
            w.take(*lock);
            lock->Unlock();
            owned.reset();
            holder.join();
        }
    }
}

// The headless logger's queue is written from the callers' threads (each
// transfer's decoder and capture): a colour set and a text appended on two
// threads at once reach the writer one record at a time, each text with
// its own thread's colour (the writer itself holds no lock).
TEST(HeadlessLoggerThreads, TwoThreadsQueueingKeepEachRecordWholeAndWithItsColour) {
    std::string written;
    HeadlessLogger ui([&](std::string_view record) { written += record; });
    constexpr int kPerThread = 200;
    std::latch start(2);
    auto worker = [&](Pane pane, int colour, const char* text) {
        start.arrive_and_wait();
        for (int i = 0; i < kPerThread; ++i) {
            ui.QueueSetColor(pane, colour);
            ui.QueueAppendText(pane, text);
        }
    };
    std::thread other(worker, Pane::Traffic, 2, "from the other thread");
    worker(Pane::Status, 3, "from this thread");
    other.join();
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = written.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(written.substr(at, end - at));
    ASSERT_EQ(lines.size(), 2u * kPerThread) << written;
    for (const std::string& line : lines)
        ASSERT_TRUE(line == "traffic 2 \"from the other thread\"" ||
                    line == "status 3 \"from this thread\"")
            << line;
}

// The beep's sound is set by the logger (on the GUI thread) while a caller's
// transfer beeps on its own: each beep plays a whole sound, the one set
// before or the one set after, never one being replaced.
TEST(BeepThreads, ASoundSetWhileAnotherThreadBeepsIsPlayedWhole) {
    std::atomic<int> played{0};
    constexpr int kRounds = 200;
    std::latch start(2);
    std::thread setter([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            // A sound with state of its own, as the windows' bell has.
            SetBeepSound([&played, tag = std::to_string(i)] {
                if (!tag.empty())
                    played.fetch_add(1, std::memory_order_relaxed);
            });
        }
    });
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i)
        Beep(1000, 1);
    setter.join();
    SetBeepSound(nullptr);
    EXPECT_LE(played.load(), kRounds);
}

// The logger choice is made at the first open, on the opening thread, while
// another caller's transfer already logs through it: every record reaches
// the logger chosen before or the one chosen after, whole, and once the
// choice is seen, no record goes back to the first.
TEST(LoggerChoiceThreads, AChoiceMadeWhileAnotherThreadLogsIsSeenWhole) {
    std::vector<std::string> before, after;
    HeadlessLogger initial([&](std::string_view r) { before.emplace_back(r); });
    HeadlessLogger chosen([&](std::string_view r) { after.emplace_back(r); });
    LoggerChoice choice(initial);
    std::latch start(2);
    std::size_t beforeWhenSeen = 0; // the first's records when the choice was seen
    bool seen = false;
    std::thread logger([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 500; ++i) {
            choice.QueueAppendText(Pane::Traffic, "x");
            if (!seen && &choice.Chosen() == &chosen) {
                seen = true;
                beforeWhenSeen = before.size();
            }
        }
    });
    start.arrive_and_wait();
    choice.Choose(chosen);
    logger.join();
    EXPECT_EQ(before.size() + after.size(), 500u);
    for (const auto* records : {&before, &after})
        for (const std::string& r : *records)
            ASSERT_EQ(r, "traffic 1 \"x\"\n");
    EXPECT_EQ(&choice.Chosen(), &chosen);
    if (seen) {
        EXPECT_EQ(before.size(), beforeWhenSeen);
    }
}

} // namespace
