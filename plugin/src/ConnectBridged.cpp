#include "plugin/ConnectBridged.h"

#include "foundation/KUEndingSignals.h"
#include "foundation/KUHex.h"
#include "plugin/DebugTrace.h"

#include <chrono>
#include <cstdio>

namespace {

// The monitor thread re-checks its state at least this often, so that no
// wait of its own is unbounded.
constexpr auto kWakeCheck = std::chrono::milliseconds(500);
const uint8_t kHandshake[3] = {0x00, 0xA5, 0x00};

} // namespace

CConnectBridged::CConnectBridged(std::shared_ptr<CTickClock> clock) : clock_(std::move(clock)) {}

CConnectBridged::~CConnectBridged() {
    StopMonitor();
}

int32_t CConnectBridged::ThreadState() const {
    std::lock_guard lock(mutex_);
    return threadState_;
}

DulmOwnerWindow CConnectBridged::OwnerWindow() const {
    std::lock_guard lock(mutex_);
    return owner_;
}

void CConnectBridged::SetThreadState(int32_t state, bool force) {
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

int32_t CConnectBridged::Connect() {
    std::unique_lock lock(mutex_);
    if (!monitor_.joinable() && !quit_)
        monitor_ = std::thread([this] { MonitorLoop(); });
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
    ++connectWaiters_;
    SetThreadState(kReconnect, false);
    wake_.wait_for(lock, std::chrono::milliseconds(kConnectWaitMs),
                   [&] { return connected_ || quit_ || attemptsEnded_ >= awaited; });
    --connectWaiters_;
    return connected_;
}

bool CConnectBridged::Throttled() const {
    return attempted_ && clock_->TickCount() - lastAttempt_ < kAttemptIntervalMs;
}

bool CConnectBridged::AttemptWanted() const {
    return (connectWaiters_ > 0 || attemptSoon_) && !opening_ && !Throttled();
}

void CConnectBridged::AttemptAnewSoon() {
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

void CConnectBridged::OpenAnewOnNextAttempt() {
    std::lock_guard lock(mutex_);
    openAnew_ = true;
    attempted_ = false;
    connected_ = 0;
}

bool CConnectBridged::TryConnect() {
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
        const bool reuse = HasHandle() && CanReuseHandle() && !openAnew_;
        openAnew_ = false;
        if (!reuse) {
            if (HasHandle()) {
                Unlocked unlocked(*this);
                CloseHandle();
            }
            OpenBridge();
        }
        if (HasHandle()) {
            bool answered = false;
            for (int i = 0; i < 3; ++i)
                answered = Handshake();
            connected_ = answered ? 1 : 0;
        } else {
            // The open's own word on the board: absent, or there with its
            // chip silent.
            notAcknowledged_ = OpenNotAcknowledged();
            boardSilent_ = !notAcknowledged_;
        }
        opening_ = false;
        ++attemptsEnded_;
        wake_.notify_all(); // a caller of Connect() may wait for this outcome
    }
    if (connected_ && trace_)
        DulmDebugOutput("Connection Succeeded\n");
    SetThreadState(connected_ ? kIdle : kReconnect, false);
    return connected_ != 0;
}

bool CConnectBridged::Handshake() {
    std::string failure = "Failed\n";
    BridgeResult result = BridgeResult::failed;
    {
        Unlocked unlocked(*this);
        result = BridgeWrite(kChipAddress, kHandshake, sizeof kHandshake, failure);
    }
    if (result != BridgeResult::busy && result != BridgeResult::refused) {
        notAcknowledged_ = result == BridgeResult::notAcknowledged;
        boardSilent_ = result == BridgeResult::failed;
    }
    TraceWrite(kChipAddress, kHandshake, sizeof kHandshake, result, failure);
    return result == BridgeResult::ok;
}

void CConnectBridged::TraceWrite(uint8_t slave, const uint8_t* data, uint32_t length,
                                 BridgeResult result, const std::string& failure) {
    if (trace_)
        TraceTransfer("I2C Write", slave, data, length,
                      result == BridgeResult::ok ? "\n" : failure);
}

void CConnectBridged::Settle(BridgeResult result, uint8_t slave, bool reached) {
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
    if (result == BridgeResult::ok)
        connected_ = 1;
    else if (down)
        connected_ = 0;
    if (down)
        SetThreadState(kReconnect, false);
}

int32_t CConnectBridged::Write(const uint8_t* data, uint32_t length, int32_t force) {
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
        !opening_ && HasHandle() && (data || length == 0) && (connected_ || !boardSilent_);
    if (reached)
        result = BridgeWrite(slave, data, length, failure);
    Settle(result, slave, reached);
    TraceWrite(slave, data, length, result, failure);
    return result == BridgeResult::ok ? connected_.load() : 0;
}

int32_t CConnectBridged::Read(uint8_t* buffer, uint32_t length) {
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
        result = BridgeRead(buffer, length);
    Settle(result, slave, reached);
    if (trace_ && (result == BridgeResult::ok || TracesFailedReads()))
        TraceTransfer("I2C Read", slave, buffer, buffer ? length : 0, "\n");
    return result == BridgeResult::ok ? connected_.load() : 0;
}

void CConnectBridged::ReportStatus(DulmOwnerWindow owner) {
    std::lock_guard lock(mutex_);
    owner_ = owner;
    SetThreadState(kReport, false);
}

void CConnectBridged::TraceTransfer(const char* what, uint8_t slave, const uint8_t* data,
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

void CConnectBridged::MonitorLoop() {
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
}

void CConnectBridged::StopMonitor() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        SetThreadState(kQuit, false);
    }
    // The lock is not held here: the thread may need it to finish its pass.
    if (monitor_.joinable() && monitor_.get_id() != std::this_thread::get_id())
        monitor_.join();
}

void CConnectBridged::EndConnection() {
    StopMonitor();
    std::lock_guard lock(mutex_);
    if (HasHandle())
        CloseHandle();
}
