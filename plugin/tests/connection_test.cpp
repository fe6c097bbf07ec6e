// The bridged connection's shared design (lock, connected flag, throttled
// attempts with handshake, monitor thread), run on the Dimax connection
// over the simulated bus, with time under the test's control.
#include "TestSupport.h"
#include "plugin/ChipTransport.h"
#include "plugin/ConnectDimax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using dulmtest::FakeClock;
using dulmtest::SimDimax;
using dulmtest::WaitFor;

const Bytes kHandshake = {0x00, 0xA5, 0x00};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("plugin_connection_test." + std::to_string(::getpid()) + "." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        ::setenv("QUORL_TRACE", (dir / "trace.txt").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QUORL_TRACE");
        fs::remove_all(dir);
    }
    std::string Trace() const {
        std::ifstream in(dir / "trace.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
    SimDimax sim;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

TEST(BareConnection, StandsForNoConnection) {
    CConnectI2C bare;
    const uint8_t frame[3] = {0x00, 0xA5, 0x00};
    uint8_t buffer[3] = {};
    EXPECT_EQ(bare.Connect(), 0);
    EXPECT_EQ(bare.Write(frame, 3, 1), 0);
    EXPECT_EQ(bare.WriteTriple(0xA5, 0, 0, 1), 0);
    EXPECT_EQ(bare.Read(buffer, 3), 0);
    EXPECT_EQ(bare.GetStatus(), 0);
    bare.SetSlaveAddress(0x73);
    EXPECT_EQ(bare.GetSlaveAddress(), 0);
    EXPECT_EQ(bare.GetTrace(), 1);
    bare.SetTrace(0);
    EXPECT_EQ(bare.GetTrace(), 0);
}

TEST_F(ConnectionTest, FirstConnectOpensTheAdapterAndSendsThreeHandshakes) {
    CConnectDimax c(SimDimax::Api(), clock);
    EXPECT_EQ(c.GetSlaveAddress(), 0x73);
    EXPECT_EQ(c.Connect(), 1);
    EXPECT_EQ(sim.Writes(), (std::vector<Bytes>{kHandshake, kHandshake, kHandshake}));
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kIdle);
    EXPECT_EQ(c.GetStatus(), U2C_SUCCESS);

    // Connected: a second Connect makes no attempt.
    EXPECT_EQ(c.Connect(), 1);
    EXPECT_EQ(sim.bus->adapterQueries(), 1u);

    uint8_t reply[3] = {};
    EXPECT_EQ(c.WriteTriple(0xB8, 0x00, 0x00, 0), 1); // command byte in the middle
    EXPECT_EQ(sim.Writes().back(), (Bytes{0x00, 0xB8, 0x00}));
    EXPECT_EQ(c.Read(reply, 3), 1);
    EXPECT_EQ(reply[1], 0x60);

    const std::string trace = Trace();
    EXPECT_NE(trace.find("I2C Write[0x73] 00 a5 00 \n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Connection Succeeded\n"), std::string::npos);
    EXPECT_NE(trace.find("I2C Read[0x73] 00 60 00 \n"), std::string::npos);
}

TEST_F(ConnectionTest, TracingOffWritesNothing) {
    CConnectDimax c(SimDimax::Api(), clock);
    c.SetTrace(0);
    EXPECT_EQ(c.Connect(), 1);
    EXPECT_EQ(Trace(), "");
}

TEST_F(ConnectionTest, AttemptsAreThrottledAndTheMonitorRetriesUntilOneSucceeds) {
    sim.bus->setPresent(false);
    CConnectDimax c(SimDimax::Api(), clock);
    EXPECT_EQ(c.Connect(), 0);
    EXPECT_EQ(c.GetStatus(), U2C_HARDWARE_NOT_FOUND);
    EXPECT_EQ(sim.bus->adapterQueries(), 1u);
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kReconnect);

    // Within 100 ms neither a second Connect nor the monitor tries again.
    EXPECT_EQ(c.Connect(), 0);
    clock->Advance(99);
    // Two whole passes of the monitor at that time, each ending in its pause.
    const size_t paused = clock->Sleeps().size();
    ASSERT_TRUE(WaitFor([&] { return clock->Sleeps().size() >= paused + 2; }));
    EXPECT_EQ(sim.bus->adapterQueries(), 1u);

    clock->Advance(1); // 100 ms after the first attempt
    ASSERT_TRUE(WaitFor([&] { return sim.bus->adapterQueries() == 2; }));
    EXPECT_FALSE(c.IsConnected());

    sim.bus->setPresent(true); // the adapter is plugged in
    clock->Advance(100);
    ASSERT_TRUE(WaitFor([&] { return c.IsConnected() != 0; }));
    ASSERT_TRUE(WaitFor([&] { return c.ThreadState() == CConnectBridged::kIdle; }));
    const unsigned queries = sim.bus->adapterQueries();
    EXPECT_EQ(queries, 3u);
    EXPECT_EQ(sim.Writes(), (std::vector<Bytes>{kHandshake, kHandshake, kHandshake}));

    // After the first success it stops retrying.
    clock->Advance(1000);
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kIdle) << "the monitor went back to retrying";
    EXPECT_EQ(sim.bus->adapterQueries(), queries);

    // Between failed attempts the monitor thread paused 100 ms each time.
    const auto sleeps = clock->Sleeps();
    ASSERT_FALSE(sleeps.empty());
    for (const auto& sleep : sleeps)
        EXPECT_EQ(sleep.ms, 100u);
}

TEST_F(ConnectionTest, FailedWriteMarksTheLinkDownAndOnlyForcedWritesGetThrough) {
    CConnectDimax c(SimDimax::Api(), clock);
    ASSERT_EQ(c.Connect(), 1);
    sim.bus->clearTransfers();

    const uint8_t frame[3] = {0x01, 0x02, 0x03};
    sim.bus->failNext(ENXIO);
    EXPECT_EQ(c.Write(frame, 3, 0), 0);
    EXPECT_EQ(c.GetStatus(), U2C_SLAVE_OPENING_FOR_WRITE_FAILED);
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kReconnect);
    EXPECT_NE(Trace().find("I2C Write[0x73] 01 02 03 Failed: DulmDSP device not detected.\n"),
              std::string::npos)
        << Trace();

    // Down: unforced writes and reads return 0 at once.
    uint8_t buffer[3];
    EXPECT_EQ(c.Write(frame, 3, 0), 0);
    EXPECT_EQ(c.Read(buffer, 3), 0);
    EXPECT_TRUE(sim.bus->transfers().empty());

    // A forced write reaches the adapter and a success brings the link back.
    EXPECT_EQ(c.Write(frame, 3, 1), 1);
    EXPECT_EQ(sim.Writes(), (std::vector<Bytes>{{0x01, 0x02, 0x03}}));
    EXPECT_EQ(c.IsConnected(), 1);
    // The monitor thread, woken by the failure, does not tear the proven
    // link down again.
    ASSERT_TRUE(WaitFor([&] { return c.ThreadState() == CConnectBridged::kIdle; }));
    EXPECT_EQ(c.IsConnected(), 1);
    EXPECT_EQ(sim.bus->adapterQueries(), 1u);
}

TEST_F(ConnectionTest, AfterAFailedWriteTheNextAttemptReopensTheAdapter) {
    CConnectDimax c(SimDimax::Api(), clock);
    ASSERT_EQ(c.Connect(), 1);
    const uint8_t frame[3] = {0x01, 0x02, 0x03};
    sim.bus->failNext(EIO);
    EXPECT_EQ(c.Write(frame, 3, 0), 0);
    clock->Advance(100);
    ASSERT_TRUE(WaitFor([&] { return c.IsConnected() != 0; }));
    EXPECT_EQ(sim.bus->adapterQueries(), 2u); // closed and opened again
    EXPECT_EQ(sim.bus->openCount(), 1u);      // the old handle is not leaked
    EXPECT_EQ(c.GetStatus(), U2C_SUCCESS);
}

// At the EEPROM's address: a refusal of that slave while the chip's link
// works leaves the link up; a lost link is reconnected with handshakes to
// the chip, never to the EEPROM that was addressed.
TEST_F(ConnectionTest, AnEepromsRefusalKeepsTheLinkAndHandshakesGoToTheChip) {
    CConnectDimax c(SimDimax::Api(), clock);
    ASSERT_EQ(c.Connect(), 1);
    c.SetSlaveAddress(0x50);
    const uint8_t piece[3] = {0x00, 0x11, 0x22};
    uint8_t buffer[2] = {};
    sim.bus->failNext(ENXIO); // not acknowledged
    EXPECT_EQ(c.Write(piece, 3, 0), 0);
    EXPECT_TRUE(c.LastTransferNotAcknowledged());
    EXPECT_EQ(c.IsConnected(), 1);
    sim.bus->failNext(ENXIO);
    EXPECT_EQ(c.Read(buffer, 2), 0);
    EXPECT_TRUE(c.LastTransferNotAcknowledged());
    EXPECT_EQ(c.IsConnected(), 1);
    EXPECT_EQ(c.Write(piece, 3, 0), 1);
    EXPECT_FALSE(c.LastTransferNotAcknowledged());

    sim.bus->clearTransfers();
    sim.bus->failNext(EIO); // the adapter itself failed
    EXPECT_EQ(c.Write(piece, 3, 0), 0);
    EXPECT_EQ(c.IsConnected(), 0);
    clock->Advance(100);
    ASSERT_TRUE(WaitFor([&] { return c.IsConnected() != 0; }));
    size_t handshakes = 0;
    for (const auto& transfer : sim.bus->transfers())
        for (const auto& m : transfer)
            if (!m.read && m.bytes == kHandshake) {
                EXPECT_EQ(m.address, 0x73);
                ++handshakes;
            }
    EXPECT_EQ(handshakes, 3u);
    // The EEPROM got the one piece that landed, and nothing else.
    EXPECT_EQ(sim.eeprom->frames(), (std::vector<Bytes>{{0x00, 0x11, 0x22}}));
    EXPECT_EQ(c.GetSlaveAddress(), 0x50);
    EXPECT_NE(Trace().find("I2C Write[0x73] 00 a5 00 \n"), std::string::npos) << Trace();
}

TEST_F(ConnectionTest, ReportTurnsIntoIdleWhenConnectedAndReconnectionWhenDown) {
    int owner = 0;
    CConnectDimax c(SimDimax::Api(), clock);
    ASSERT_EQ(c.Connect(), 1);
    c.ReportStatus(&owner);
    EXPECT_EQ(c.OwnerWindow(), &owner);
    ASSERT_TRUE(WaitFor([&] { return c.ThreadState() == CConnectBridged::kIdle; }));

    const uint8_t frame[3] = {0x01, 0x02, 0x03};
    sim.bus->failNext(EIO);
    EXPECT_EQ(c.Write(frame, 3, 0), 0);
    c.ReportStatus(&owner);
    // A pending report is not overwritten by a failure.
    uint8_t buffer[3];
    EXPECT_EQ(c.Read(buffer, 3), 0);
    ASSERT_TRUE(WaitFor([&] { return c.ThreadState() == CConnectBridged::kReconnect; }));
}

// Before the first Connect no monitor thread runs, so the state is seen
// exactly as the operations leave it.
TEST_F(ConnectionTest, APendingReportOutlivesFailuresUntilAnAttemptSucceeds) {
    int owner = 0;
    CConnectDimax c(SimDimax::Api(), clock);
    const uint8_t frame[3] = {0x01, 0x02, 0x03};
    uint8_t buffer[3];
    EXPECT_EQ(c.Write(frame, 3, 0), 0);
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kReconnect);
    c.ReportStatus(&owner);
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kReport);
    EXPECT_EQ(c.Write(frame, 3, 0), 0);
    EXPECT_EQ(c.Read(buffer, 3), 0);
    EXPECT_EQ(c.Write(frame, 3, 1), 0); // forced, but no adapter is open yet
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kReport);
    EXPECT_EQ(c.OwnerWindow(), &owner);

    EXPECT_EQ(c.Connect(), 1); // a successful attempt clears it
    EXPECT_EQ(c.ThreadState(), CConnectBridged::kIdle);
}

TEST_F(ConnectionTest, FramesTheAdapterRecordCannotHoldAreRefusedWithoutDroppingTheLink) {
    CConnectDimax c(SimDimax::Api(), clock);
    ASSERT_EQ(c.Connect(), 1);
    sim.bus->clearTransfers();
    std::vector<uint8_t> frame(257, 0x11);
    EXPECT_EQ(c.Write(frame.data(), 257, 0), 0);
    EXPECT_TRUE(sim.bus->transfers().empty());
    EXPECT_EQ(c.IsConnected(), 1);
    EXPECT_EQ(c.Write(frame.data(), 256, 0), 1); // the largest that fits
    ASSERT_EQ(sim.Writes().size(), 1u);
    EXPECT_EQ(sim.Writes()[0].size(), 256u);
}

TEST_F(ConnectionTest, DestructionEndsTheMonitorWhileItRetries) {
    sim.bus->setPresent(false);
    const auto start = std::chrono::steady_clock::now();
    {
        CConnectDimax c(SimDimax::Api(), clock);
        EXPECT_EQ(c.Connect(), 0);
        for (int i = 0; i < 5; ++i) {
            clock->Advance(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_GE(sim.bus->adapterQueries(), 1u);
}

// The simulated bus, with a gate that can hold the adapter look-ups (and
// with them the bridge opens of connection attempts) until released.
class HeldOpenLayer final : public dimax::I2cDeviceLayer {
public:
    explicit HeldOpenLayer(std::shared_ptr<dimax::SimBusLayer> bus) : bus_(std::move(bus)) {}

    void HoldNextOpen() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    // Until `count` look-ups are held.
    bool WaitUntilHeld(unsigned count = 1) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(3), [&] { return held_ >= count; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        hold_ = false;
        cv_.notify_all();
    }

    std::vector<std::string> ListAdapters() override {
        std::unique_lock lock(mutex_);
        if (hold_) {
            ++held_;
            cv_.notify_all();
            cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !hold_; });
        }
        lock.unlock();
        return bus_->ListAdapters();
    }
    int Open(const std::string& node) override {
        ++opens_;
        return bus_->Open(node);
    }
    // The adapters opened so far.
    unsigned Opens() const { return opens_; }
    int Transfer(int fd, dimax::I2cMessage* messages, size_t count) override {
        return bus_->Transfer(fd, messages, count);
    }
    void Close(int fd) override { bus_->Close(fd); }

private:
    std::shared_ptr<dimax::SimBusLayer> bus_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool hold_ = false;
    unsigned held_ = 0;
    std::atomic<unsigned> opens_{0};
};

TEST_F(ConnectionTest, DestructionWaitsForAnAttemptThatOpensWithTheLockReleased) {
    auto layer = std::make_shared<HeldOpenLayer>(sim.bus);
    dimax::SetDeviceLayer(layer);
    auto c = std::make_unique<CConnectDimax>(SimDimax::Api(), clock);
    ASSERT_EQ(c->Connect(), 1);
    const uint8_t frame[3] = {0x01, 0x02, 0x03};
    sim.bus->failNext(EIO);
    ASSERT_EQ(c->Write(frame, 3, 0), 0);

    layer->HoldNextOpen();
    clock->Advance(100); // the monitor thread's attempt now opens the adapter
    ASSERT_TRUE(layer->WaitUntilHeld());

    // The lock is free meanwhile; a forced write does not reach the library
    // while another thread is opening it.
    sim.bus->clearTransfers();
    EXPECT_EQ(c->Write(frame, 3, 1), 0);
    EXPECT_TRUE(sim.bus->transfers().empty());

    auto destroyed = std::async(std::launch::async, [&] { c.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    layer->Release();
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(sim.bus->openCount(), 0u); // the handle the attempt opened is closed too
}

// The tick count 100 ms ahead on the threads that ask for it: there the
// interval since the last attempt has passed, on the monitor thread never,
// so that it makes no attempt of its own.
thread_local bool tAhead = false;
class AheadClock final : public CTickClock {
public:
    uint32_t TickCount() override { return tAhead ? 1100 : 1000; }
    void Sleep(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

// A Connect() waits for an attempt; meanwhile a forced write of another
// thread finds the chip answering again and brings the link up: the wait
// ends there, not after its whole time.
TEST_F(ConnectionTest, ALinkBroughtUpByAForcedWriteEndsAConnectsWait) {
    using Steady = std::chrono::steady_clock;
    CConnectDimax c(SimDimax::Api(), std::make_shared<AheadClock>());
    c.SetTrace(0);
    ASSERT_EQ(c.Connect(), 1);
    // The chip stops acknowledging once: the board answered, the link is
    // down, and the monitor thread is held back by the interval.
    const uint8_t frame[3] = {0x00, 0xB7, 0x14};
    sim.bus->failNext(ENXIO);
    ASSERT_EQ(c.Write(frame, 3, 0), 0);
    ASSERT_EQ(c.IsConnected(), 0);

    tAhead = true;
    std::atomic<int32_t> written{-1};
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        written = c.Write(frame, 3, 1);
    });
    const auto start = Steady::now();
    const int32_t connected = c.Connect();
    const auto waited = Steady::now() - start;
    writer.join();
    tAhead = false;
    EXPECT_EQ(written.load(), 1);
    EXPECT_EQ(connected, 1);
    EXPECT_LT(waited, std::chrono::milliseconds(CConnectBridged::kConnectWaitMs - 50))
        << "Connect() slept out its wait after the link came up";
}

// An attempt held in the adapter's library past the connection's end: the
// end waits for it at most its bound, and the thread given up then goes on
// with what it holds itself, closes the adapter it opened, and ends.
TEST_F(ConnectionTest, DestructionGivesUpAnAttemptHeldPastItsBound) {
    using Steady = std::chrono::steady_clock;
    auto layer = std::make_shared<HeldOpenLayer>(sim.bus);
    dimax::SetDeviceLayer(layer);
    auto c = std::make_unique<CConnectDimax>(SimDimax::Api(), clock);
    ASSERT_EQ(c->Connect(), 1);
    const uint8_t frame[3] = {0x01, 0x02, 0x03};
    sim.bus->failNext(EIO);
    ASSERT_EQ(c->Write(frame, 3, 0), 0);
    layer->HoldNextOpen();
    clock->Advance(100); // the monitor thread's attempt now opens the adapter
    ASSERT_TRUE(layer->WaitUntilHeld());

    const auto start = Steady::now();
    c.reset();
    const auto waited = Steady::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(CConnectBridged::kStopWaitMs - 50));
    EXPECT_LT(waited, std::chrono::milliseconds(CConnectBridged::kStopWaitMs + 1500))
        << "the connection's end waited for the held attempt";
    layer->Release();
    // The state and the clock go with the thread's end.
    EXPECT_TRUE(WaitFor([&] { return sim.bus->openCount() == 0 && clock.use_count() == 1; },
                        std::chrono::seconds(10)))
        << "the thread given up did not close the adapter and end";
}

// The editor changes the connection (CChipTransport::SetConnection) while
// the old one's attempt is held in the adapter's library: the change does
// not wait for it. The module's retirer thread does, then joins the
// monitor thread and closes the adapter the attempt opened; the state goes
// with it. Two transports change theirs at once, each on its own thread.
TEST_F(ConnectionTest, AChangeOfConnectionLeavesTheHeldAttemptToTheRetirer) {
    using Steady = std::chrono::steady_clock;
    auto layer = std::make_shared<HeldOpenLayer>(sim.bus);
    dimax::SetDeviceLayer(layer);
    CChipTransport first, second;
    const uint8_t frame[3] = {0x01, 0x02, 0x03};
    for (CChipTransport* t : {&first, &second}) {
        auto c = std::make_unique<CConnectDimax>(SimDimax::Api(), clock);
        c->SetTrace(0);
        ASSERT_EQ(c->Connect(), 1);
        sim.bus->failNext(EIO);
        ASSERT_EQ(c->Write(frame, 3, 0), 0);
        t->SetConnection(std::move(c));
    }
    layer->HoldNextOpen();
    clock->Advance(100); // both monitor threads' attempts now open the adapter
    ASSERT_TRUE(layer->WaitUntilHeld(2));

    auto change = [](CChipTransport& t) {
        const auto start = Steady::now();
        t.SetConnection(nullptr);
        return Steady::now() - start;
    };
    auto firstChange = std::async(std::launch::async, change, std::ref(first));
    auto secondChange = std::async(std::launch::async, change, std::ref(second));
    for (auto* changed : {&firstChange, &secondChange})
        EXPECT_LT(changed->get(), std::chrono::milliseconds(CConnectBridged::kStopWaitMs / 4))
            << "the change waited for the held attempt";
    const size_t opensBefore = layer->Opens();
    layer->Release();
    EXPECT_TRUE(WaitFor([&] { return layer->Opens() >= opensBefore + 2; }))
        << "the held attempts never opened the adapter";
    // The states and the clock go with the threads' end.
    EXPECT_TRUE(WaitFor([&] { return sim.bus->openCount() == 0 && clock.use_count() == 1; },
                        std::chrono::seconds(10)))
        << "the retirer did not close the adapters and let the states go";
}

TEST_F(ConnectionTest, AConnectCallOpensTheBridgeWithTheLockReleased) {
    auto layer = std::make_shared<HeldOpenLayer>(sim.bus);
    dimax::SetDeviceLayer(layer);
    auto c = std::make_unique<CConnectDimax>(SimDimax::Api(), clock);
    layer->HoldNextOpen();
    auto connected = std::async(std::launch::async, [&] { return c->Connect(); });
    ASSERT_TRUE(layer->WaitUntilHeld());
    // While the caller's open waits in the library, a thread that needs only
    // the connection's lock gets it.
    auto state = std::async(std::launch::async, [&] { return c->ThreadState(); });
    EXPECT_EQ(state.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    layer->Release();
    EXPECT_EQ(connected.get(), 1);
}

// The editor's transfers, connects and state polls on the caller's thread
// while the monitor thread reopens a lost link: every member the two share
// goes through the connection's lock (the thread sanitizer sees each one
// that does not). The adapter goes and comes back again and again.
TEST_F(ConnectionTest, TheEditorAndTheMonitorThreadShareTheConnectionUnderItsLock) {
    CConnectDimax c(SimDimax::Api(), clock);
    c.SetTrace(0);
    ASSERT_EQ(c.Connect(), 1);
    const uint8_t frame[3] = {0x01, 0x02, 0x03};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int rounds = 0;
    for (; rounds < 40 && std::chrono::steady_clock::now() < end; ++rounds) {
        // Gone: the editor's writes fail, forced or not, and its connects
        // are turned back while the monitor thread retries.
        sim.bus->setPresent(false);
        sim.bus->failNext(EIO);
        c.Write(frame, 3, 0);
        // Calls in a row, an attempt allowed every 20 of them; then forced
        // writes after rests in which the monitor thread makes an attempt.
        // The clock moves first: nothing but the lock may order the
        // editor's calls after what the thread did meanwhile.
        for (int i = 0; i < 300; ++i) {
            clock->Advance(CConnectBridged::kAttemptIntervalMs / 20);
            c.Write(frame, 3, i % 2);
            c.Connect();
        }
        for (int i = 0; i < 10; ++i) {
            clock->Advance(CConnectBridged::kAttemptIntervalMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            c.Write(frame, 3, 1);
        }
        // Back: the monitor thread's attempt brings the link back while the
        // editor writes, forced, and then only watches the thread's state.
        sim.bus->setPresent(true);
        clock->Advance(CConnectBridged::kAttemptIntervalMs);
        for (int i = 0; i < 5; ++i)
            c.Write(frame, 3, 1);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (c.ThreadState() != CConnectBridged::kIdle &&
               std::chrono::steady_clock::now() < limit) {
        }
        ASSERT_EQ(c.ThreadState(), CConnectBridged::kIdle) << "round " << rounds;
        ASSERT_EQ(c.IsConnected(), 1) << "round " << rounds;
    }
    EXPECT_GT(rounds, 5);
}

TEST(DimaxStatusNames, CodesAndUnknownOnes) {
    const std::pair<uint32_t, const char*> names[] = {
        {0, "U2C_SUCCESS"},
        {2, "I2C adapter interface not detected."},
        {3, "DulmDSP device not detected."},
        {5, "DulmDSP device not detected."},
        {6, "DulmDSP device not detected."},
        {10, "U2C_NO_ACK"},
        {14, "U2C_I2C_CLOCK_SYNCH_TIMEOUT"},
        {15, "Unknown return code"},
        {0xFFFFFFFFu, "Unknown return code"},
    };
    for (auto [code, text] : names)
        EXPECT_STREQ(U2CStatusName(code), text) << code;
}

} // namespace

namespace {

// A bridge over the real shared design whose board and chip the test
// plugs, unplugs and silences: what the connection believes of the board's
// last word is pinned down without a library's own ways.
class StandInBoard final : public CConnectBridged::Bridge {
public:
    using BridgeResult = CConnectBridged::BridgeResult;
    std::atomic<bool> boardThere{true};
    std::atomic<bool> chipAnswers{true};
    std::atomic<bool> eepromAnswers{true};
    // Runs inside every write, under the connection's lock.
    std::function<void()> duringWrite;

    bool HasHandle() const override { return open_; }
    bool CanReuseHandle() const override { return boardThere; }
    void CloseHandle() override { open_ = false; }
    void Open() override { open_ = boardThere.load(); }
    BridgeResult Write(uint8_t slave, const uint8_t*, uint32_t, std::string&) override {
        if (duringWrite)
            duringWrite();
        return Answer(slave);
    }
    BridgeResult Read(uint8_t slave, uint8_t* buffer, uint32_t length) override {
        std::fill(buffer, buffer + length, 0);
        return Answer(slave);
    }

private:
    BridgeResult Answer(uint8_t slave) const {
        if (!open_ || !boardThere)
            return BridgeResult::failed;
        const bool answers =
            slave == CConnectBridged::kChipAddress ? chipAnswers.load() : eepromAnswers.load();
        return answers ? BridgeResult::ok : BridgeResult::notAcknowledged;
    }
    std::atomic<bool> open_{true}; // the bridge is open from the start
};

class StandInBridge final : public CConnectBridged {
public:
    explicit StandInBridge(std::shared_ptr<CTickClock> clock)
        : StandInBridge(std::make_shared<StandInBoard>(), std::move(clock)) {}
    StandInBoard& board;

private:
    StandInBridge(std::shared_ptr<StandInBoard> b, std::shared_ptr<CTickClock> clock)
        : CConnectBridged(b, std::move(clock)), board(*b) {}
};

#ifndef NDEBUG
// Connect() waits for the monitor thread, which needs the connection's
// lock: a caller that holds it (a hook of the bridge, run under the lock)
// is stopped in a debug build instead of waiting out the whole time.
// A bridge hook, run under the lock, that connects.
void ConnectWhileHoldingTheLock() {
    StandInBridge c(std::make_shared<FakeClock>());
    c.SetTrace(0);
    c.board.duringWrite = [&] { c.Connect(); };
    const uint8_t frame[3] = {0x00, 0xB8, 0x00};
    c.Write(frame, 3, 1);
}

TEST(ConnectionLockDeathTest, AConnectCallHoldingTheLockIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ConnectWhileHoldingTheLock(),
                 "Connect\\(\\) called with the connection's lock held");
}
#endif

// One thing that happens to the link or that the caller does, in order.
enum class Step {
    chipRefuses,   // the chip stops acknowledging (the board still answers)
    chipAnswers,   // the chip acknowledges again
    unplug,        // the board is gone
    replug,        // the board is back
    write,         // a write to the chip
    forcedWrite,   // a forced write to the chip
    read,          // a read from the chip
    eepromRefuses, // the EEPROM stops acknowledging (its write cycle)
    eepromWrite,   // a write to the EEPROM's address, then back to the chip's
    attempt,       // a connection attempt on the caller's thread
};

struct RefusalCase {
    const char* name;
    std::vector<Step> steps; // after a working link
    bool notAcknowledged;    // the board's last word
};

class ChipRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ChipRefusal, IsTheBoardsLastWord) {
    auto clock = std::make_shared<FakeClock>();
    StandInBridge c(clock);
    c.SetTrace(0);
    const uint8_t frame[3] = {0x00, 0xB8, 0x00};
    uint8_t reply[3] = {};
    ASSERT_EQ(c.Write(frame, 3, 1), 1); // the link works (no monitor thread yet)
    for (Step step : GetParam().steps) {
        switch (step) {
        case Step::chipRefuses:
            c.board.chipAnswers = false;
            break;
        case Step::chipAnswers:
            c.board.chipAnswers = true;
            break;
        case Step::unplug:
            c.board.boardThere = false;
            break;
        case Step::replug:
            c.board.boardThere = true;
            break;
        case Step::write:
            c.Write(frame, 3, 0);
            break;
        case Step::forcedWrite:
            c.Write(frame, 3, 1);
            break;
        case Step::read:
            c.Read(reply, 3);
            break;
        case Step::eepromRefuses:
            c.board.eepromAnswers = false;
            break;
        case Step::eepromWrite:
            c.SetSlaveAddress(0x50);
            c.Write(frame, 3, 1);
            c.SetSlaveAddress(0x73);
            break;
        case Step::attempt:
            clock->Advance(CConnectBridged::kAttemptIntervalMs);
            c.Connect();
            break;
        }
    }
    EXPECT_EQ(c.LastTransferNotAcknowledged(), GetParam().notAcknowledged);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Cases, ChipRefusal,
    ::testing::Values(
        RefusalCase{"ChipRefusesOnALiveBoard", {S::chipRefuses, S::write}, true},
        RefusalCase{"ChipRefusesTheForcedWrite", {S::chipRefuses, S::write, S::forcedWrite}, true},
        RefusalCase{"BoardGone", {S::unplug, S::write}, false},
        RefusalCase{"BoardGoneAtTheRead", {S::unplug, S::read}, false},
        RefusalCase{
            "ChipAnswersAgain", {S::chipRefuses, S::write, S::chipAnswers, S::forcedWrite}, false},
        // A handshake the chip answers is an answer of the chip.
        RefusalCase{
            "HandshakeAnswered", {S::chipRefuses, S::write, S::chipAnswers, S::attempt}, false},
        // A transfer turned back while the link is down reached no board:
        // the board's last word stands.
        RefusalCase{"WriteWhileDown", {S::chipRefuses, S::write, S::write}, true},
        RefusalCase{"ReadWhileDown", {S::chipRefuses, S::write, S::read}, true},
        // The link lost on a transfer to the EEPROM.
        RefusalCase{"EepromTransferLostTheLink",
                    {S::chipRefuses, S::write, S::unplug, S::eepromWrite},
                    false},
        // The board lost on a later forced write.
        RefusalCase{"BoardLostAfterTheRefusal",
                    {S::chipRefuses, S::write, S::unplug, S::forcedWrite},
                    false},
        // An EEPROM's refusal (its write cycle) is a slave's refusal too.
        RefusalCase{"EepromRefusesAfterTheChip",
                    {S::chipRefuses, S::write, S::eepromRefuses, S::eepromWrite},
                    true},
        // A handshake the chip refuses is the board's word as well: the
        // board came back with its chip silent.
        RefusalCase{"HandshakeRefusedAfterTheBoardWasLost",
                    {S::unplug, S::write, S::replug, S::chipRefuses, S::attempt},
                    true},
        // A board still away at the attempt: the word is that it is gone.
        RefusalCase{"AttemptFindsNoBoardAfterTheRefusal",
                    {S::chipRefuses, S::write, S::unplug, S::attempt},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
