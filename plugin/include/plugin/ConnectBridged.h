// The design shared by the bridged connections: a re-entrant lock around
// every operation, a connected flag that every transfer updates, a
// connection attempt at most once per 100 ms that ends with three
// handshake frames {00 A5 00}, and one monitor thread that retries a lost
// connection every 100 ms until an attempt succeeds.
//
// A subclass supplies the bridge: its handle, when an open handle may be
// reused, how it opens, closes, writes and reads. Its destructor must call
// EndConnection(), so that the thread has ended before the bridge part of
// the object goes away.
#pragma once

#include "plugin/ConnectI2C.h"
#include "plugin/TickClock.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class CConnectBridged : public CConnectI2C {
public:
    // Thread states.
    enum : int32_t { kIdle = 0, kReconnect = 1, kQuit = 2, kReport = 3 };
    static constexpr uint32_t kAttemptIntervalMs = 100;
    static constexpr uint8_t kChipAddress = 0x73;
    // What one transfer over the bridge came to. refused: the frame cannot
    // go over this bridge; busy: the library had the bus busy;
    // notAcknowledged: the board answered and the addressed slave did not
    // acknowledge (the bridge finds that out as part of the transfer). Only
    // failed puts the link in doubt; notAcknowledged of the chip takes the
    // link down as well.
    enum class BridgeResult { ok, failed, refused, busy, notAcknowledged };

    // How long Connect() waits for the attempt it asks for. A board that
    // answers finishes an attempt (open and three handshakes) well within
    // it, so that the caller finds the link up on return; a board that takes
    // the link and never answers makes each handshake wait for the bridge's
    // time-out (seconds in all), and the caller, the GUI thread, must not
    // wait for that: the attempt goes on on the monitor thread.
    static constexpr uint32_t kConnectWaitMs = 300;

    explicit CConnectBridged(std::shared_ptr<CTickClock> clock = SystemTickClock());
    ~CConnectBridged() override;

    // Starts the monitor thread when none runs and, when not connected, has
    // it make an attempt at once (none within 100 ms of the last one: then
    // the result is 0 at once) and waits at most kConnectWaitMs for its
    // outcome. The caller's thread never makes the attempt itself, and must
    // not hold the lock (the monitor thread needs it for the attempt).
    // Returns the connected flag.
    int32_t Connect() override;
    int32_t Write(const uint8_t* data, uint32_t length, int32_t force) override;
    int32_t Read(uint8_t* buffer, uint32_t length) override;
    void ReportStatus(DulmOwnerWindow owner) override;
    void SetSlaveAddress(uint8_t address) override { slave_ = address; }
    uint8_t GetSlaveAddress() override { return slave_; }

    // The connected flag as it stands.
    int32_t IsConnected() const { return connected_; }
    // How often a working link was lost so far (a failed transfer).
    uint32_t LinkLosses() const { return linkLosses_; }
    // The board's last word: true when the last transfer that reached the
    // board (the caller's, or a handshake of an attempt), or the last open
    // that probes the chip itself, found the board answering and its slave
    // not acknowledging its address. Another slave's refusal (an EEPROM in
    // its write cycle) keeps the link; the chip's takes the link down, and
    // says that the board is there and its chip silent. A transfer that
    // reached no board (the link down, an attempt under way, no bridge
    // open) leaves it as it was.
    bool LastTransferNotAcknowledged() const { return notAcknowledged_; }
    // True when the last transfer moved nothing because the bridge's library
    // had the bus busy with other work: the link is not in doubt, and the
    // transfer may be tried again later.
    bool LastTransferFoundBusBusy() const { return lastBusy_; }
    // Asks the monitor thread for a connection attempt at once, not held
    // back by the interval between attempts, with the bridge opened anew:
    // for a caller whose own transfer has just lost the link and must learn
    // what is behind it now. Returns at once; the caller's thread never
    // makes the attempt.
    void AttemptAnewSoon();
    int32_t ThreadState() const;
    DulmOwnerWindow OwnerWindow() const;

protected:
    // Bridge hooks; all run under the lock, except the library calls of a
    // connection attempt: its close and its handshake writes run with this
    // thread's hold released, as the open's library call does, while the
    // attempt keeps every other thread off the bridge.
    virtual bool HasHandle() const = 0;
    virtual bool CanReuseHandle() const = 0;
    virtual void CloseHandle() = 0; // closes and sets the value for no handle
    // Opens the bridge; the library call itself runs inside an Unlocked scope.
    virtual void OpenBridge() = 0;
    // After an open that gave no handle: true when the open itself found
    // the board answering and the chip not acknowledging (a library whose
    // open probes the chip).
    virtual bool OpenNotAcknowledged() const { return false; }
    // One write to `slave`; `failure` receives the tail of a failed write's
    // trace line.
    virtual BridgeResult BridgeWrite(uint8_t slave, const uint8_t* data, uint32_t length,
                                     std::string& failure) = 0;
    virtual BridgeResult BridgeRead(uint8_t* buffer, uint32_t length) = 0;
    // The bus library traces every read, the others only successful ones.
    virtual bool TracesFailedReads() const { return false; }

    // Makes the next attempt close and open the bridge even when its handle
    // could be reused, and lets it start at once.
    void OpenAnewOnNextAttempt();

    // Ends the monitor thread and waits for it; idempotent.
    void StopMonitor();
    // What every bridge's destructor does: ends the monitor thread, then
    // closes an open handle, also one kept while the link was down.
    void EndConnection();

    // Releases this thread's own hold on the lock for its lifetime (an
    // outer hold of the same thread stays).
    class Unlocked {
    public:
        explicit Unlocked(CConnectBridged& c) : c_(c) { c_.mutex_.unlock(); }
        ~Unlocked() { c_.mutex_.lock(); }
        Unlocked(const Unlocked&) = delete;
        Unlocked& operator=(const Unlocked&) = delete;

    private:
        CConnectBridged& c_;
    };

    mutable std::recursive_mutex mutex_;
    std::atomic<uint8_t> slave_{kChipAddress};
    std::atomic<int32_t> connected_{0};
    std::atomic<bool> lastBusy_{false};
    std::atomic<bool> notAcknowledged_{false};
    // The board's last word was none: the last transfer that reached the
    // bridge, or the last attempt, found it gone or silent.
    std::atomic<bool> boardSilent_{false};
    std::atomic<uint32_t> linkLosses_{0};

private:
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

    std::shared_ptr<CTickClock> clock_;
    std::condition_variable_any wake_;
    int32_t threadState_ = kIdle;
    bool event_ = false; // the manual-reset wake event
    bool quit_ = false;
    bool opening_ = false; // an attempt is running, partly with the lock released
    bool attempted_ = false;
    bool openAnew_ = false;
    uint32_t lastAttempt_ = 0;
    // Attempts begun and ended (not those the interval held back): a caller
    // of Connect() waits for the end of the first attempt begun after its
    // request.
    uint64_t attemptsBegun_ = 0;
    uint64_t attemptsEnded_ = 0;
    int connectWaiters_ = 0;
    bool attemptSoon_ = false; // AttemptAnewSoon() asked, not yet begun
    DulmOwnerWindow owner_ = nullptr;
    std::thread monitor_;
};
