// A plug that can be pulled: a Unix socket standing between the hosts and
// a board's socket (u2c-sim's, or a test's own server), passing the socket
// bridge's messages (a 4-byte little-endian length and that many bytes)
// both ways, over the board server's own socket code. Pulled, it closes
// every stream at once, as a board that is unplugged does, and every host
// that connects meanwhile finds its stream closed at once, until it is
// plugged in again. It can be pulled at a moment of the traffic, too: when
// a host's message of a kind passes, which then never reaches the board.
// Silenced, it stands for a board that takes the connection and never
// answers, or that falls silent in use; it can also pass only every other
// message of the hosts, a board that answers every other transfer. Frozen,
// it stands for a board whose whole process is stopped: nothing is served.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace u2csim {

class CutProxy {
public:
    using Clock = std::chrono::steady_clock;
    // A host's message (the bytes after its length); true: pull the plug
    // before it reaches the board.
    using Trigger = std::function<bool(const uint8_t* message, size_t length)>;

    CutProxy(std::string path, std::string upstream)
        : path_(std::move(path)), upstream_(std::move(upstream)) {}
    ~CutProxy() { Stop(); }
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    // Listens at the path (under a staging name renamed once it listens)
    // and serves on a thread of its own; false with the reason when it
    // cannot.
    bool Start(std::string& error);
    void Stop();

    const std::string& Path() const { return path_; }

    // The board is unplugged: every stream is closed when this returns, and
    // none is taken until Plug().
    void Cut();
    // The board is back: the next host that connects reaches it.
    void Plug();
    // Pulls the plug when a host's message for which `trigger` is true
    // comes by (once; the board stays away until Plug(), or, with
    // `plugAgain`, is plugged in again at once: every stream is closed and
    // the next host that connects reaches the upstream then set).
    void CutWhen(Trigger trigger, bool plugAgain = false);
    // A board that takes the connection and never answers, or falls silent
    // in use: from now on a host that connects is accepted, and no host's
    // message reaches the board any more, on the streams open now too
    // (they stay open), and nothing comes back, until Silence(false); a
    // stream silenced stays silent (a host that connects again reaches the
    // board).
    void Silence(bool silent);
    // A board that answers every other transfer: while on, of the hosts'
    // messages (all streams together) every second one goes nowhere, and so
    // is never answered; the first one after the switch passes.
    void AnswerEveryOther(bool on);
    // A board whose whole process is stopped (SIGSTOP of the daemon): its
    // sockets stay open and nothing on them is served, not even a host's
    // connection, which waits unaccepted (once the listening socket's queue
    // is full, a host's connect() finds no room), until Freeze(false), when
    // everything that waited is served in turn. Returns once the serving
    // thread has stopped (or started again).
    void Freeze(bool frozen);
    // Later hosts reach this board instead (a board swapped behind the
    // same socket); the streams open now go on to the old one.
    void SetUpstream(std::string upstream);

    bool Down() const;
    unsigned Cuts() const;
    Clock::time_point LastPlug() const;
    // The hosts a silent board took so far.
    size_t SilentStreams() const;
    // The hosts' messages passed to a board so far.
    size_t Messages() const;
    // The hosts' messages that went nowhere (silenced, or every other one).
    size_t Dropped() const;

private:
    struct Stream {
        int host = -1, board = -1;
        std::vector<uint8_t> pending; // the host's bytes not yet a whole message
    };

    void Wake();
    static void Close(Stream& s);
    // The host's whole messages go on to the board, unless one pulls the
    // plug; false when the stream ends.
    bool FromHost(Stream& s);
    void Run();

    std::string path_;
    mutable std::mutex lock_;
    std::string upstream_;         // guarded by lock_
    bool down_ = false;            // guarded by lock_
    bool silent_ = false;          // guarded by lock_
    size_t silentStreams_ = 0;     // guarded by lock_
    unsigned cuts_ = 0;            // guarded by lock_
    size_t messages_ = 0;          // guarded by lock_
    size_t dropped_ = 0;           // guarded by lock_
    bool everyOther_ = false;      // guarded by lock_
    bool dropNext_ = false;        // guarded by lock_
    bool frozen_ = false;          // guarded by lock_
    Clock::time_point lastPlug_{}; // guarded by lock_
    Trigger trigger_;              // guarded by lock_
    bool plugAgain_ = false;       // guarded by lock_
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> closed_{0};    // the cuts whose streams are closed
    std::atomic<bool> frozenNow_{false}; // the serving thread is stopped
    std::thread thread_;
};

} // namespace u2csim
