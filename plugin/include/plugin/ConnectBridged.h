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

    explicit CConnectBridged(std::shared_ptr<CTickClock> clock = SystemTickClock());
    ~CConnectBridged() override;

    int32_t Connect() override;
    bool OpenIfAsked() override;
    int32_t Write(const uint8_t* data, uint32_t length, int32_t force) override;
    int32_t Read(uint8_t* buffer, uint32_t length) override;
    void ReportStatus(DulmOwnerWindow owner) override;
    void SetSlaveAddress(uint8_t address) override { slave_ = address; }
    uint8_t GetSlaveAddress() override { return slave_; }

    // The connected flag as it stands.
    int32_t IsConnected() const { return connected_; }
    // How often a working link was lost so far (a failed transfer).
    uint32_t LinkLosses() const { return linkLosses_; }
    // True when the last transfer failed only because its slave (not the
    // chip) did not answer its address: the link is not in doubt.
    bool LastTransferNotAcknowledged() const { return lastNotAcknowledged_; }
    // True when the last transfer moved nothing because the bridge's library
    // had the bus busy with other work: the link is not in doubt, and the
    // transfer may be tried again later.
    bool LastTransferFoundBusBusy() const { return lastBusy_; }
    // True when the last transfer reached the board and only the chip did
    // not acknowledge it: the board answered, the link held. Every other
    // outcome of a transfer clears it: any answer of the chip (a handshake
    // of an attempt too), a transfer to another slave, one made while the
    // link was down and one that lost the link. Only the caller's transfers
    // set it, never a handshake: an attempt of the monitor thread never
    // makes the caller's transfer read as the chip's refusal.
    bool OnlyTheChipRefused() const { return onlyTheChipRefused_; }
    // One connection attempt at once, for a caller whose own transfer has
    // just lost the link and must learn what is behind it now: after an
    // attempt of another thread under way has ended (within a bound), not
    // held back by the interval between attempts, and with the bridge opened
    // anew. True when the link holds afterwards; a board whose chip refuses
    // the handshake stays open.
    bool AttemptNow();
    int32_t ThreadState() const;
    DulmOwnerWindow OwnerWindow() const;

protected:
    // refused: the frame cannot go over this bridge; busy: the library had
    // the bus busy; notAcknowledged: a slave other than the chip did not
    // answer its address while the bridge worked (an EEPROM in its write
    // cycle). None of them moved anything or puts the link in doubt.
    enum class BridgeResult { ok, failed, refused, busy, notAcknowledged };

    // Bridge hooks; all run under the lock, except the library calls of a
    // connection attempt: its close and its handshake writes run with this
    // thread's hold released, as the open's library call does, while the
    // attempt keeps every other thread off the bridge.
    virtual bool HasHandle() const = 0;
    virtual bool CanReuseHandle() const = 0;
    virtual void CloseHandle() = 0; // closes and sets the value for no handle
    // Opens the bridge; the library call itself runs inside an Unlocked scope.
    virtual void OpenBridge() = 0;
    // One write to `slave`; `failure` receives the tail of a failed write's
    // trace line.
    virtual BridgeResult BridgeWrite(uint8_t slave, const uint8_t* data, uint32_t length,
                                     std::string& failure) = 0;
    virtual BridgeResult BridgeRead(uint8_t* buffer, uint32_t length) = 0;
    // After a failed transfer to the current slave (the chip or another
    // one): true when the board still answers, so that only that slave did
    // not answer its address.
    virtual bool OnlyTheSlaveRefused() { return false; }
    // True for a bridge whose library opens only on the thread that opened
    // it first: the monitor thread then only asks for the reopen, and the
    // thread of the first Connect() runs it (OpenIfAsked()).
    virtual bool OpensOnFirstThreadOnly() const { return false; }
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
    std::atomic<bool> lastNotAcknowledged_{false};
    std::atomic<uint32_t> linkLosses_{0};
    std::atomic<bool> onlyTheChipRefused_{false};

private:
    void SetThreadState(int32_t state, bool force);
    bool TryConnect();
    // One handshake frame {00 A5 00} of an attempt, to the chip whatever
    // the current slave (never into an EEPROM), traced as a write.
    bool Handshake();
    void TraceWrite(uint8_t slave, const uint8_t* data, uint32_t length, BridgeResult result,
                    const std::string& failure);
    // The outcome of a transfer that reached the bridge, judged: a refusal
    // of a slave other than the chip while the board answers puts the link
    // in no doubt; one of the chip sets OnlyTheChipRefused().
    BridgeResult Judge(BridgeResult result);
    // A forced transfer waits, with the lock released, for another thread's
    // attempt to end (it has the bridge to itself meanwhile), within a bound.
    void AwaitOtherAttempt();
    // Keeps the connected flag and the thread state in step with a result.
    void Settle(BridgeResult result);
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
    bool openAsked_ = false; // the monitor thread asks the opener's thread to reopen
    std::thread::id opener_; // the thread of the first Connect()
    uint32_t lastAttempt_ = 0;
    DulmOwnerWindow owner_ = nullptr;
    std::thread monitor_;
};
