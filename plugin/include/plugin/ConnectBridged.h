// The design shared by the bridged connections: a re-entrant lock around
// every operation, a connected flag that every transfer updates, a
// connection attempt at most once per 100 ms that ends with three
// handshake frames {00 A5 00}, and one monitor thread that retries a lost
// connection every 100 ms until an attempt succeeds.
//
// A subclass supplies the bridge (Bridge): its handle, when an open handle
// may be reused, how it opens, closes, writes and reads. The bridge and the
// connection's state are shared with the monitor thread: the connection's
// end waits at most kStopWaitMs for the thread (or leaves that wait to the
// module's retirer thread: EndWithoutWaiting()), and a thread given up then
// (held in the bridge's library) keeps what it uses, closes the bridge
// itself and ends on its own; the module's end waits for it a bounded
// while.
#pragma once

#include "plugin/ConnectI2C.h"
#include "plugin/TickClock.h"

#include <memory>
#include <string>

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
    // How long the connection's end waits for the monitor thread (an
    // attempt may be held in the bridge's library, up to its time-outs):
    // the thread is given up after it.
    static constexpr uint32_t kStopWaitMs = 2000;

    // The bridge behind the connection: its handle, the state its library
    // keeps, and the library's calls. Every call runs under the
    // connection's lock, except those of a connection attempt (the open,
    // the close and the handshake writes), which run with it released while
    // the attempt keeps every other thread off the bridge.
    class Bridge {
    public:
        Bridge() = default;
        Bridge(const Bridge&) = delete;
        Bridge& operator=(const Bridge&) = delete;
        virtual ~Bridge() = default;

        virtual bool HasHandle() const = 0;
        virtual bool CanReuseHandle() const = 0;
        virtual void CloseHandle() = 0; // closes and sets the value for no handle
        virtual void Open() = 0;
        // After an open that gave no handle: true when the open itself found
        // the board answering and the chip not acknowledging (a library whose
        // open probes the chip).
        virtual bool OpenNotAcknowledged() const { return false; }
        // One write to `slave`; `failure` receives the tail of a failed
        // write's trace line.
        virtual BridgeResult Write(uint8_t slave, const uint8_t* data, uint32_t length,
                                   std::string& failure) = 0;
        virtual BridgeResult Read(uint8_t slave, uint8_t* buffer, uint32_t length) = 0;
        // The bus library traces every read, the others only successful ones.
        virtual bool TracesFailedReads() const { return false; }
    };

    CConnectBridged(std::shared_ptr<Bridge> bridge, std::shared_ptr<CTickClock> clock);
    // Ends the monitor thread, waiting for it at most kStopWaitMs, and
    // closes an open handle, also one kept while the link was down (a
    // thread given up closes it itself).
    ~CConnectBridged() override;

    // Has the end of this connection (its destructor) hold the calling
    // thread a moment at most: a monitor thread held in the bridge's
    // library is then waited for, at most kStopWaitMs as ever, and the
    // bridge closed, by a thread of the module's own (the retirer), which
    // the module's end waits for. For an owner whose thread must not be
    // held: the editor's, changing the connection.
    void EndWithoutWaiting();

    // Starts the monitor thread when none runs and, when not connected, has
    // it make an attempt at once (none within 100 ms of the last one: then
    // the result is 0 at once) and waits at most kConnectWaitMs for its
    // outcome; the link coming up in any way (a forced transfer too) ends
    // the wait. The caller's thread never makes the attempt itself, and
    // must not hold the lock (the monitor thread needs it for the attempt:
    // debug builds stop on such a call). Returns the connected flag.
    int32_t Connect() override;
    int32_t Write(const uint8_t* data, uint32_t length, int32_t force) override;
    int32_t Read(uint8_t* buffer, uint32_t length) override;
    void ReportStatus(DulmOwnerWindow owner) override;
    void SetSlaveAddress(uint8_t address) override;
    uint8_t GetSlaveAddress() override;
    void SetTrace(int32_t flag) override;
    int32_t GetTrace() override;

    // The connected flag as it stands.
    int32_t IsConnected() const;
    // True while nothing is known yet of the board behind the link: the
    // link is not up and the attempt the last Connect() or ReopenNow()
    // waited for has not ended (an open slow to be taken outlived the
    // wait). A transfer that reached no board meanwhile says nothing of it.
    bool AttemptPending() const;
    // How often a working link was lost so far (a failed transfer, or a
    // reopen made after its ReopenNow() had returned false).
    uint32_t LinkLosses() const;
    // The board's last word: true when the last transfer that reached the
    // board (the caller's, or a handshake of an attempt), or the last open
    // that probes the chip itself, found the board answering and its slave
    // not acknowledging its address. Another slave's refusal (an EEPROM in
    // its write cycle) keeps the link; the chip's takes the link down, and
    // says that the board is there and its chip silent. A transfer that
    // reached no board (the link down, an attempt under way, no bridge
    // open) leaves it as it was.
    bool LastTransferNotAcknowledged() const;
    // True when the last transfer moved nothing because the bridge's library
    // had the bus busy with other work: the link is not in doubt, and the
    // transfer may be tried again later.
    bool LastTransferFoundBusBusy() const;
    // Asks the monitor thread for a connection attempt at once, not held
    // back by the interval between attempts, with the bridge opened anew:
    // for a caller whose own transfer has just lost the link and must learn
    // what is behind it now. Returns at once; the caller's thread never
    // makes the attempt.
    void AttemptAnewSoon();
    int32_t ThreadState() const;
    DulmOwnerWindow OwnerWindow() const;

protected:
    // Has the monitor thread close and open the bridge anew at once, even
    // when its handle could be reused, and waits at most kConnectWaitMs for
    // that. An attempt already under way (its open made before this call)
    // is not taken for the new open: its outcome is dropped and the next
    // attempt opens anew. True when an attempt begun after this call has
    // opened the bridge anew by the return; false when none has yet (the
    // request stands, and the monitor thread makes it as soon as it can,
    // counting it a loss of the link).
    // Like Connect(), not to be called while holding the lock.
    bool ReopenNow();

private:
    // Everything the monitor thread uses: the connection's state and its
    // bridge, shared by the connection and the thread.
    class State;
    std::shared_ptr<State> state_;
    bool endWithoutWaiting_ = false;
};
