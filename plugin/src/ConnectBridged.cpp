#include "plugin/ConnectBridged.h"

#include "foundation/KUEndingSignals.h"
#include "foundation/KUHex.h"
#include "plugin/DebugTrace.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The monitor thread re-checks its state at least this often, so that no
// wait of its own is unbounded.
constexpr auto kWakeCheck = std::chrono::milliseconds(500);
const uint8_t kHandshake[3] = {0x00, 0xA5, 0x00};
// How long a connection's end that leaves its wait to the retirer waits for
// the monitor thread itself: a thread not held in the bridge's library ends
// within it, and is joined at once.
constexpr auto kEndHere = std::chrono::milliseconds(50);
// How long the module's end waits for the connections handed to the
// retirer and for the monitor threads given up (a thread given up ends
// after its call into the bridge's library).
constexpr auto kModuleEndWait = std::chrono::milliseconds(2 * CConnectBridged::kStopWaitMs);

// The connection's re-entrant lock, which knows whether the calling thread
// holds it.
class CConnectionLock {
public:
    void lock() {
        mutex_.lock();
        if (depth_++ == 0)
            owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock() {
        if (!mutex_.try_lock())
            return false;
        if (depth_++ == 0)
            owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        if (--depth_ == 0)
            owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    // Only the holder stores its own id: no other thread reads its own id
    // here.
    bool HeldByThisThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0; // under mutex_
};

} // namespace

class CConnectBridged::State : public std::enable_shared_from_this<State> {
public:
    State(std::shared_ptr<Bridge> bridge, std::shared_ptr<CTickClock> clock)
        : bridge_(std::move(bridge)), clock_(std::move(clock)) {}

    int32_t Connect();
    bool ReopenNow();
    int32_t Write(const uint8_t* data, uint32_t length, int32_t force);
    int32_t Read(uint8_t* buffer, uint32_t length);
    void ReportStatus(DulmOwnerWindow owner);
    void AttemptAnewSoon();
    int32_t ThreadState() const;
    DulmOwnerWindow OwnerWindow() const;
    bool AttemptPending() const;
    // Ends the monitor thread, waiting for it at most kStopWaitMs, then
    // closes an open handle; a thread that has not ended by then is given
    // up and closes the handle itself on its way out. `handOff`: the
    // calling thread waits kEndHere at most, and the retirer the rest.
    static void End(const std::shared_ptr<State>& state, bool handOff);

    std::atomic<uint8_t> slave_{kChipAddress};
    std::atomic<int32_t> trace_{1};
    std::atomic<int32_t> connected_{0};
    std::atomic<bool> lastBusy_{false};
    std::atomic<bool> notAcknowledged_{false};
    // The board's last word was none: the last transfer that reached the
    // bridge, or the last attempt, found it gone or silent.
    std::atomic<bool> boardSilent_{false};
    std::atomic<uint32_t> linkLosses_{0};

private:
    class Retirer;

    // Releases this thread's own hold on the lock for its lifetime (an
    // outer hold of the same thread stays).
    class Unlocked {
    public:
        explicit Unlocked(State& s) : s_(s) { s_.mutex_.unlock(); }
        ~Unlocked() { s_.mutex_.lock(); }
        Unlocked(const Unlocked&) = delete;
        Unlocked& operator=(const Unlocked&) = delete;

    private:
        State& s_;
    };

    // Under the lock.
    void StartMonitor();
    void SetThreadState(int32_t state, bool force);
    // Under the lock: true when an attempt now would fall within 100 ms of
    // the last one.
    bool Throttled() const;
    // Under the lock: true when a caller waits for an attempt that may be
    // made now (the monitor thread cuts its pause short for it).
    bool AttemptWanted() const;
    // Made only by the monitor thread.
    bool TryConnect();
    // One handshake frame {00 A5 00} of an attempt, to the chip whatever
    // the current slave (never into an EEPROM), traced as a write.
    bool Handshake();
    void TraceWrite(uint8_t slave, const uint8_t* data, uint32_t length, BridgeResult result,
                    const std::string& failure);
    // Keeps the connected flag, the board's last word and the thread state
    // in step with the result of a transfer to `slave`; `reached`: the
    // transfer went to the bridge.
    void Settle(BridgeResult result, uint8_t slave, bool reached);
    void MonitorLoop();
    void TraceTransfer(const char* what, uint8_t slave, const uint8_t* data, uint32_t length,
                       const std::string& tail);
    // Under the lock: waits, with the lock released, until the monitor
    // thread has left its loop or `until` has come; then joins it and
    // closes an open handle, or gives it up (it closes the handle itself).
    // False when it was given up.
    bool FinishEnd(std::unique_lock<CConnectionLock>& lock,
                   std::chrono::steady_clock::time_point until);
    // Waits at most until `until` for a monitor thread given up to end.
    void WaitForGivenUpEnd(std::chrono::steady_clock::time_point until);

    friend class CConnectBridged;

    std::shared_ptr<Bridge> bridge_;
    std::shared_ptr<CTickClock> clock_;
    mutable CConnectionLock mutex_;
    std::condition_variable_any wake_;
    int32_t threadState_ = kIdle;
    bool event_ = false; // the manual-reset wake event
    bool quit_ = false;
    bool ended_ = false;     // the monitor thread has left its loop
    bool abandoned_ = false; // the connection gave the thread up
    bool opening_ = false;   // an attempt is running, partly with the lock released
    bool attempted_ = false;
    bool openAnew_ = false;
    uint32_t lastAttempt_ = 0;
    // Attempts begun and ended (not those the interval held back): a caller
    // of Connect() waits for the end of the first attempt begun after its
    // request.
    uint64_t attemptsBegun_ = 0;
    uint64_t attemptsEnded_ = 0;
    // The attempt the last Connect() or ReopenNow() waited for: until it
    // ends, a link that is not up is not known to be down.
    uint64_t attemptAwaited_ = 0;
    // Reopens asked (ReopenNow()) and the last of them that an attempt has
    // made: an attempt takes up every request made before it began.
    uint64_t reopensAsked_ = 0;
    uint64_t reopensMade_ = 0;
    // The last reopen whose caller stopped waiting before it was made (and
    // heard false): the open that makes it later may reset the chip unseen.
    uint64_t reopensUntold_ = 0;
    int connectWaiters_ = 0;
    bool attemptSoon_ = false; // AttemptAnewSoon() asked, not yet begun
    DulmOwnerWindow owner_ = nullptr;
    std::thread monitor_;
};

// Ends connections whose owner must not wait for their monitor thread (the
// editor changing the connection while an attempt is held in the bridge's
// library): waits for each thread what is left of its kStopWaitMs, joins
// it and closes the bridge, or gives it up. One thread for the module,
// started with the first connection handed over. It also keeps every
// monitor thread given up (here or by a connection's own end) until it has
// ended: the module's end, this object's, waits for those threads and for
// its own, a bounded while, so that no thread runs in the module's code
// once it is unloaded.
class CConnectBridged::State::Retirer {
public:
    static Retirer& Instance() {
        static Retirer retirer;
        return retirer;
    }
    Retirer() = default;
    Retirer(const Retirer&) = delete;
    Retirer& operator=(const Retirer&) = delete;
    ~Retirer();

    // The rest of `state`'s end, its monitor thread waited for until
    // `until`.
    void Hand(std::shared_ptr<State> state, std::chrono::steady_clock::time_point until);
    // A monitor thread given up, which ends on its own (and lets its state
    // go last).
    void GivenUp(const std::shared_ptr<State>& state);

private:
    struct Job {
        std::shared_ptr<State> state;
        std::chrono::steady_clock::time_point until;
    };
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::vector<std::weak_ptr<State>> givenUp_;
    bool closing_ = false;
    bool running_ = false; // the thread has not left its loop
    std::thread thread_;
};

// ---- the connection

CConnectBridged::CConnectBridged(std::shared_ptr<Bridge> bridge, std::shared_ptr<CTickClock> clock)
    : state_(std::make_shared<State>(std::move(bridge), std::move(clock))) {}

CConnectBridged::~CConnectBridged() {
    State::End(state_, endWithoutWaiting_);
}

void CConnectBridged::EndWithoutWaiting() {
    endWithoutWaiting_ = true;
}

int32_t CConnectBridged::Connect() {
    return state_->Connect();
}

bool CConnectBridged::ReopenNow() {
    return state_->ReopenNow();
}

int32_t CConnectBridged::Write(const uint8_t* data, uint32_t length, int32_t force) {
    return state_->Write(data, length, force);
}

int32_t CConnectBridged::Read(uint8_t* buffer, uint32_t length) {
    return state_->Read(buffer, length);
}

void CConnectBridged::ReportStatus(DulmOwnerWindow owner) {
    state_->ReportStatus(owner);
}

void CConnectBridged::SetSlaveAddress(uint8_t address) {
    state_->slave_ = address;
}

uint8_t CConnectBridged::GetSlaveAddress() {
    return state_->slave_;
}

void CConnectBridged::SetTrace(int32_t flag) {
    state_->trace_ = flag;
}

int32_t CConnectBridged::GetTrace() {
    return state_->trace_;
}

int32_t CConnectBridged::IsConnected() const {
    return state_->connected_;
}

bool CConnectBridged::AttemptPending() const {
    return state_->AttemptPending();
}

uint32_t CConnectBridged::LinkLosses() const {
    return state_->linkLosses_;
}

bool CConnectBridged::LastTransferNotAcknowledged() const {
    return state_->notAcknowledged_;
}

bool CConnectBridged::LastTransferFoundBusBusy() const {
    return state_->lastBusy_;
}

void CConnectBridged::AttemptAnewSoon() {
    state_->AttemptAnewSoon();
}

int32_t CConnectBridged::ThreadState() const {
    return state_->ThreadState();
}

DulmOwnerWindow CConnectBridged::OwnerWindow() const {
    return state_->OwnerWindow();
}

// ---- the shared state

int32_t CConnectBridged::State::ThreadState() const {
    std::lock_guard lock(mutex_);
    return threadState_;
}

bool CConnectBridged::State::AttemptPending() const {
    std::lock_guard lock(mutex_);
    return !connected_ && !quit_ && attemptsEnded_ < attemptAwaited_;
}

DulmOwnerWindow CConnectBridged::State::OwnerWindow() const {
    std::lock_guard lock(mutex_);
    return owner_;
}

void CConnectBridged::State::StartMonitor() {
    // The thread holds its own share: it may outlive the connection.
    if (!monitor_.joinable() && !quit_)
        monitor_ = std::thread([self = shared_from_this()] { self->MonitorLoop(); });
}

void CConnectBridged::State::SetThreadState(int32_t state, bool force) {
    std::lock_guard lock(mutex_);
    if (quit_ && state != kQuit)
        return; // the end of the thread is final
    switch (state) {
    case kIdle:
        threadState_ = kIdle;
        event_ = false;
        return;
    case kReconnect:
        if (threadState_ != kReport || force)
            threadState_ = kReconnect;
        break;
    case kQuit:
    case kReport:
        threadState_ = state;
        break;
    default:
        return;
    }
    event_ = true;
    wake_.notify_all();
}

int32_t CConnectBridged::State::Connect() {
    // The attempt waited for needs the lock on the monitor thread: a caller
    // holding it would wait out the whole time and never see the outcome.
    assert(!mutex_.HeldByThisThread() && "Connect() called with the connection's lock held");
    std::unique_lock lock(mutex_);
    StartMonitor();
    if (connected_ || quit_)
        return connected_;
    if (Throttled()) {
        // Within 100 ms of the last attempt: none is made.
        SetThreadState(kReconnect, false);
        return 0;
    }
    // The attempt runs on the monitor thread: this thread waits for its
    // outcome, a short while at most, with the lock released meanwhile (the
    // attempt needs it).
    const uint64_t awaited = attemptsBegun_ + 1;
    attemptAwaited_ = awaited;
    ++connectWaiters_;
    SetThreadState(kReconnect, false);
    wake_.wait_for(lock, std::chrono::milliseconds(kConnectWaitMs),
                   [&] { return connected_ || quit_ || attemptsEnded_ >= awaited; });
    --connectWaiters_;
    return connected_;
}

bool CConnectBridged::State::ReopenNow() {
    assert(!mutex_.HeldByThisThread() && "ReopenNow() called with the connection's lock held");
    std::unique_lock lock(mutex_);
    if (quit_)
        return false;
    StartMonitor();
    const uint64_t asked = ++reopensAsked_;
    // An attempt under way now is not the reopen: the one after it is.
    attemptAwaited_ = attemptsBegun_ + 1;
    openAnew_ = true;
    attempted_ = false;
    connected_ = 0;
    ++connectWaiters_;
    SetThreadState(kReconnect, false);
    wake_.wait_for(lock, std::chrono::milliseconds(kConnectWaitMs),
                   [&] { return quit_ || reopensMade_ >= asked; });
    --connectWaiters_;
    const bool made = reopensMade_ >= asked;
    if (!made)
        reopensUntold_ = asked;
    return made;
}

bool CConnectBridged::State::Throttled() const {
    return attempted_ && clock_->TickCount() - lastAttempt_ < kAttemptIntervalMs;
}

bool CConnectBridged::State::AttemptWanted() const {
    return (connectWaiters_ > 0 || attemptSoon_) && !opening_ && !Throttled();
}

void CConnectBridged::State::AttemptAnewSoon() {
    std::lock_guard lock(mutex_);
    if (connected_)
        return;
    // The handle the caller's transfer lost may look usable still (a read
    // that failed leaves it so): the bridge is opened anew.
    openAnew_ = true;
    attempted_ = false;
    attemptSoon_ = true;
    SetThreadState(kReconnect, false);
}

bool CConnectBridged::State::TryConnect() {
    std::lock_guard lock(mutex_);
    // A forced transfer may have proven the link since the monitor thread
    // decided to try: a working link is not torn down by a retry.
    if (connected_) {
        SetThreadState(kIdle, false);
        return true;
    }
    const uint32_t now = clock_->TickCount();
    const bool throttled = Throttled();
    // An attempt is made neither within 100 ms of the last one nor while
    // another thread's attempt is still running. The attempt has the bridge
    // to itself: other threads' transfers fail meanwhile. Its calls into the
    // bridge's library (close, open, handshake) run with this thread's hold
    // released: the library takes locks of its own (the bus library's logger
    // lock), and a thread that waited for them while holding this lock could
    // wait for ever on a thread that holds them and waits for this one.
    if (!throttled && !opening_) {
        attempted_ = true;
        lastAttempt_ = now;
        opening_ = true;
        attemptSoon_ = false;
        ++attemptsBegun_;
        const uint64_t reopens = reopensAsked_;
        const bool reuse = bridge_->HasHandle() && bridge_->CanReuseHandle() && !openAnew_;
        openAnew_ = false;
        if (!reuse) {
            Unlocked unlocked(*this);
            if (bridge_->HasHandle())
                bridge_->CloseHandle();
            bridge_->Open();
        }
        if (quit_) {
            // The connection ended meanwhile: no handshake holds its end up.
            connected_ = 0;
        } else if (bridge_->HasHandle()) {
            bool answered = false;
            for (int i = 0; i < 3 && !quit_; ++i)
                answered = Handshake();
            connected_ = answered && !quit_ ? 1 : 0;
        } else {
            // The open's own word on the board: absent, or there with its
            // chip silent.
            notAcknowledged_ = bridge_->OpenNotAcknowledged();
            boardSilent_ = !notAcknowledged_;
        }
        if (reopensAsked_ != reopens) {
            // A reopen was asked while this attempt ran: the open it made
            // (or reused) is the old one. The next attempt opens anew.
            connected_ = 0;
        } else if (!reuse && bridge_->HasHandle()) {
            // Opened anew: every reopen asked before this attempt is made
            // (an open that failed leaves them to the next attempt, which
            // opens anew too).
            reopensMade_ = reopens;
            // A caller told that no reopen was made believes the chip
            // untouched: the reopen counts as a loss of the link, after
            // which the chip is brought back.
            if (reopensUntold_ != 0 && reopensUntold_ <= reopens) {
                reopensUntold_ = 0;
                ++linkLosses_;
            }
        }
        opening_ = false;
        ++attemptsEnded_;
    }
    // A caller of Connect() may wait for this outcome, or for a link that a
    // forced transfer brought up meanwhile.
    wake_.notify_all();
    if (connected_ && trace_)
        DulmDebugOutput("Connection Succeeded\n");
    SetThreadState(connected_ ? kIdle : kReconnect, false);
    return connected_ != 0;
}

bool CConnectBridged::State::Handshake() {
    std::string failure = "Failed\n";
    BridgeResult result = BridgeResult::failed;
    {
        Unlocked unlocked(*this);
        result = bridge_->Write(kChipAddress, kHandshake, sizeof kHandshake, failure);
    }
    if (result != BridgeResult::busy && result != BridgeResult::refused) {
        notAcknowledged_ = result == BridgeResult::notAcknowledged;
        boardSilent_ = result == BridgeResult::failed;
    }
    TraceWrite(kChipAddress, kHandshake, sizeof kHandshake, result, failure);
    return result == BridgeResult::ok;
}

void CConnectBridged::State::TraceWrite(uint8_t slave, const uint8_t* data, uint32_t length,
                                        BridgeResult result, const std::string& failure) {
    if (trace_)
        TraceTransfer("I2C Write", slave, data, length,
                      result == BridgeResult::ok ? "\n" : failure);
}

void CConnectBridged::State::Settle(BridgeResult result, uint8_t slave, bool reached) {
    lastBusy_ = result == BridgeResult::busy;
    if (reached && result != BridgeResult::busy && result != BridgeResult::refused) {
        notAcknowledged_ = result == BridgeResult::notAcknowledged;
        boardSilent_ = result == BridgeResult::failed;
    }
    // Another slave's refusal (an EEPROM in its write cycle, or none there)
    // says nothing of the link; the chip's takes the link down.
    const bool down = result == BridgeResult::failed ||
                      (result == BridgeResult::notAcknowledged && slave == kChipAddress);
    if (down && connected_)
        ++linkLosses_;
    if (result == BridgeResult::ok && !connected_) {
        connected_ = 1;
        wake_.notify_all(); // a caller of Connect() that waits has its link
    } else if (down) {
        connected_ = 0;
    }
    if (down)
        SetThreadState(kReconnect, false);
}

int32_t CConnectBridged::State::Write(const uint8_t* data, uint32_t length, int32_t force) {
    std::lock_guard lock(mutex_);
    lastBusy_ = false;
    if (!force && !connected_) {
        SetThreadState(kReconnect, false);
        return 0;
    }
    std::string failure = "Failed\n";
    BridgeResult result = BridgeResult::failed;
    // A forced write while the link is down reaches the bridge unless an
    // attempt of another thread is under way (it has the bridge to itself),
    // no open gave a handle, or the board's last word was none at all (gone,
    // or taking the link and never answering: the write would only wait for
    // the bridge's time-out). The caller never waits for an attempt or for a
    // board that does not answer.
    const uint8_t slave = slave_;
    const bool reached =
        !opening_ && bridge_->HasHandle() && (data || length == 0) && (connected_ || !boardSilent_);
    if (reached)
        result = bridge_->Write(slave, data, length, failure);
    Settle(result, slave, reached);
    TraceWrite(slave, data, length, result, failure);
    return result == BridgeResult::ok ? connected_.load() : 0;
}

int32_t CConnectBridged::State::Read(uint8_t* buffer, uint32_t length) {
    std::lock_guard lock(mutex_);
    lastBusy_ = false;
    if (!connected_) {
        SetThreadState(kReconnect, false);
        return 0;
    }
    BridgeResult result = BridgeResult::failed;
    const uint8_t slave = slave_;
    const bool reached = !opening_ && (buffer || length == 0);
    if (reached)
        result = bridge_->Read(slave, buffer, length);
    Settle(result, slave, reached);
    if (trace_ && (result == BridgeResult::ok || bridge_->TracesFailedReads()))
        TraceTransfer("I2C Read", slave, buffer, buffer ? length : 0, "\n");
    return result == BridgeResult::ok ? connected_.load() : 0;
}

void CConnectBridged::State::ReportStatus(DulmOwnerWindow owner) {
    std::lock_guard lock(mutex_);
    owner_ = owner;
    SetThreadState(kReport, false);
}

void CConnectBridged::State::TraceTransfer(const char* what, uint8_t slave, const uint8_t* data,
                                           uint32_t length, const std::string& tail) {
    char head[32];
    std::snprintf(head, sizeof head, "%s[0x%02x] ", what, static_cast<unsigned>(slave));
    std::string line = head;
    line.reserve(line.size() + 3 * static_cast<size_t>(length) + tail.size());
    for (uint32_t i = 0; data && i < length; ++i) {
        KUAppendHexByte(data[i], line, KUHexCase::kLower);
        line += ' ';
    }
    line += tail;
    DulmDebugOutput(line);
}

void CConnectBridged::State::MonitorLoop() {
    // The ending signals are the main thread's to take.
    kvEnding::BlockEndingSignalsInThisThread();
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!event_) {
            wake_.wait_for(lock, kWakeCheck);
            continue;
        }
        if (threadState_ == kReconnect) {
            lock.unlock(); // the attempt takes its own hold, released for the open
            const bool ok = TryConnect();
            if (!ok && !clock_->IsRealTime())
                clock_->Sleep(kAttemptIntervalMs);
            lock.lock();
            // The pause after a failed attempt ends early for a caller that
            // waits for an attempt (Connect(), AttemptAnewSoon()) and for the
            // end of the thread.
            if (!ok && clock_->IsRealTime())
                wake_.wait_for(lock, std::chrono::milliseconds(kAttemptIntervalMs),
                               [&] { return quit_ || AttemptWanted(); });
        } else if (threadState_ == kReport) {
            SetThreadState(connected_ ? kIdle : kReconnect, true);
        } else if (threadState_ == kIdle) {
            event_ = false;
        }
    }
    // Given up by the connection (its end did not wait for this pass): the
    // bridge this thread may have opened is closed here.
    if (abandoned_ && bridge_->HasHandle())
        bridge_->CloseHandle();
    ended_ = true;
    wake_.notify_all();
}

void CConnectBridged::State::End(const std::shared_ptr<State>& state, bool handOff) {
    State& s = *state;
    std::unique_lock lock(s.mutex_);
    s.quit_ = true;
    s.SetThreadState(kQuit, false);
    if (!s.monitor_.joinable() || s.monitor_.get_id() == std::this_thread::get_id()) {
        if (s.bridge_->HasHandle())
            s.bridge_->CloseHandle();
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    // The waits release the lock: the thread may need it to finish its pass.
    if (handOff && !s.wake_.wait_for(lock, kEndHere, [&] { return s.ended_; })) {
        // Held in the bridge's library: the retirer waits for the rest.
        lock.unlock();
        Retirer::Instance().Hand(state, until);
        return;
    }
    const bool ended = s.FinishEnd(lock, until);
    lock.unlock();
    if (!ended)
        Retirer::Instance().GivenUp(state);
}

bool CConnectBridged::State::FinishEnd(std::unique_lock<CConnectionLock>& lock,
                                       std::chrono::steady_clock::time_point until) {
    if (monitor_.joinable()) {
        if (!wake_.wait_until(lock, until, [&] { return ended_; })) {
            // Held in the bridge's library: the thread keeps its share of
            // the state and the bridge, closes the bridge and ends on its
            // own.
            abandoned_ = true;
            monitor_.detach();
            return false;
        }
        lock.unlock();
        monitor_.join();
        lock.lock();
    }
    if (bridge_->HasHandle())
        bridge_->CloseHandle();
    return true;
}

void CConnectBridged::State::WaitForGivenUpEnd(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, until, [&] { return ended_; });
}

// ---- the retirer

CConnectBridged::State::Retirer::~Retirer() {
    // The module's end: the connections handed over are ended (each wait is
    // bounded), then the threads given up are waited for, all of it within
    // kModuleEndWait.
    const auto until = std::chrono::steady_clock::now() + kModuleEndWait;
    std::unique_lock lock(mutex_);
    closing_ = true;
    wake_.notify_all();
    if (thread_.joinable()) {
        const bool ended = wake_.wait_until(lock, until, [&] { return !running_; });
        lock.unlock();
        if (ended)
            thread_.join();
        else
            thread_.detach();
        lock.lock();
    }
    std::vector<std::weak_ptr<State>> givenUp = std::move(givenUp_);
    lock.unlock();
    for (const std::weak_ptr<State>& given : givenUp) {
        if (const std::shared_ptr<State> state = given.lock())
            state->WaitForGivenUpEnd(until);
        // Out of its loop, the thread lets its share go on its way out.
        while (!given.expired() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CConnectBridged::State::Retirer::Hand(std::shared_ptr<State> state,
                                           std::chrono::steady_clock::time_point until) {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(state), until});
    if (!thread_.joinable()) {
        running_ = true;
        thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_all();
}

void CConnectBridged::State::Retirer::GivenUp(const std::shared_ptr<State>& state) {
    std::lock_guard lock(mutex_);
    // Those that have ended since are forgotten.
    std::erase_if(givenUp_, [](const std::weak_ptr<State>& given) { return given.expired(); });
    givenUp_.push_back(state);
}

void CConnectBridged::State::Retirer::Run() {
    // The ending signals are the main thread's to take.
    kvEnding::BlockEndingSignalsInThisThread();
    std::unique_lock lock(mutex_);
    while (!jobs_.empty() || !closing_) {
        if (jobs_.empty()) {
            wake_.wait_for(lock, kWakeCheck);
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        bool ended = false;
        {
            std::unique_lock stateLock(job.state->mutex_);
            ended = job.state->FinishEnd(stateLock, job.until);
        }
        if (!ended)
            GivenUp(job.state);
        job.state.reset();
        lock.lock();
    }
    running_ = false;
    wake_.notify_all();
}
