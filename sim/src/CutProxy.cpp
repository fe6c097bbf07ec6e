/*
 * Relays a host's connections on path_ to an upstream socket. Host-to-board traffic is forwarded
 * as length-prefixed messages and board-to-host traffic as raw bytes, while the control methods
 * cut, silence, freeze or thin out the link. Start creates the wake pipe and the listener, then
 * runs Run on its own thread. Each control method changes fields under lock_, and the ones that
 * must act promptly call Wake so Run's poll returns. Cut and Freeze then wait, about a second at
 * most, for Run to confirm through closed_ and frozenNow_.
 */
#include "sim/CutProxy.h"

#include "sim/SocketIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace u2csim {

namespace {

// A peer that takes nothing for a second is dropped.
constexpr int kSendTimeoutMs = 1000;

} // namespace

bool CutProxy::Start(std::string& error) {
    // Nonblocking, so Run's drain loops stop at an empty pipe and Wake never blocks on a full one.
    // The thread starts only once both the pipe and the listener exist.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot make the proxy's wake pipe: ") + std::strerror(errno);
        return false;
    }
    listenFd_ = socketio::Listen(path_, error);
    if (listenFd_ < 0)
        return false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

// stopping_ is set before Wake so Run sees it once its poll returns, also while frozen. The
// descriptors are closed only after the join, because Run polls them. Resetting each to -1 means a
// second call closes nothing twice.
void CutProxy::Stop() {
    if (thread_.joinable()) {
        stopping_ = true;
        Wake();
        thread_.join();
    }
    for (int* fd : {&listenFd_, &wake_[0], &wake_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    ::unlink(path_.c_str());
}

void CutProxy::Cut() {
    // Each cut gets a number, e.g. cuts_ going from 2 to 3. Run closes every stream once cuts_
    // differs from closed_ and then stores 3 in closed_, which ends the wait below. New
    // connections are refused until Plug.
    unsigned cut = 0;
    {
        std::lock_guard guard(lock_);
        down_ = true;
        cut = ++cuts_;
    }
    Wake();
    // (Bounded: the serving thread closes them at its next pass.)
    for (int i = 0; i < 1000 && closed_.load() < cut && thread_.joinable(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CutProxy::Plug() {
    std::lock_guard guard(lock_);
    down_ = false;
    lastPlug_ = Clock::now();
}

// The trigger sees each forwarded host message body and fires once, because it is cleared when it
// matches. With plugAgain the link comes straight back, so only the streams open at that moment
// are lost.
void CutProxy::CutWhen(Trigger trigger, bool plugAgain) {
    std::lock_guard guard(lock_);
    trigger_ = std::move(trigger);
    plugAgain_ = plugAgain;
}

void CutProxy::Silence(bool silent) {
    std::lock_guard guard(lock_);
    silent_ = silent;
}

// dropNext_ is reset so the first message after switching on is forwarded. The alternation is
// shared by all streams, not kept per stream.
void CutProxy::AnswerEveryOther(bool on) {
    std::lock_guard guard(lock_);
    everyOther_ = on;
    dropNext_ = false;
}

// While frozen, Run polls only the wake pipe, so nothing is read, forwarded or accepted. The wait
// ends once Run has copied the new value into frozenNow_.
void CutProxy::Freeze(bool frozen) {
    {
        std::lock_guard guard(lock_);
        frozen_ = frozen;
    }
    Wake();
    // (Bounded: the serving thread takes it at its next pass.)
    for (int i = 0; i < 1000 && frozenNow_.load() != frozen && thread_.joinable(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Only connections accepted afterwards use it; open streams keep their board.
void CutProxy::SetUpstream(std::string upstream) {
    std::lock_guard guard(lock_);
    upstream_ = std::move(upstream);
}

bool CutProxy::Down() const {
    std::lock_guard guard(lock_);
    return down_;
}

unsigned CutProxy::Cuts() const {
    std::lock_guard guard(lock_);
    return cuts_;
}

CutProxy::Clock::time_point CutProxy::LastPlug() const {
    std::lock_guard guard(lock_);
    return lastPlug_;
}

size_t CutProxy::SilentStreams() const {
    std::lock_guard guard(lock_);
    return silentStreams_;
}

size_t CutProxy::Messages() const {
    std::lock_guard guard(lock_);
    return messages_;
}

size_t CutProxy::Dropped() const {
    std::lock_guard guard(lock_);
    return dropped_;
}

void CutProxy::Wake() {
    const char x = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &x, 1);
}

void CutProxy::Close(Stream& s) {
    for (int* fd : {&s.host, &s.board})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

// Forwards every whole message at the front of s.pending, each a 4-byte length and its body.
// Returns false, closing the stream, for an oversized length, a down link, a fired trigger or a
// failed send. Dropped messages are erased unsent and counted. The trigger sees only the body, and
// the message that fires it is not forwarded.
bool CutProxy::FromHost(Stream& s) {
    for (;;) {
        uint32_t len = 0;
        const socketio::Framing framing = socketio::FrontMessage(s.pending, len);
        if (framing == socketio::Framing::tooLong)
            return false;
        if (framing == socketio::Framing::partial)
            return true;
        bool drop = false;
        {
            std::lock_guard guard(lock_);
            if (down_)
                return false;
            if (silent_ && s.board >= 0) {
                // The board falls silent on this stream: it answers nothing
                // more, not even what it still had on its way.
                ::close(s.board);
                s.board = -1;
            }
            if (s.board < 0) {
                drop = true;
            } else if (everyOther_) {
                drop = dropNext_;
                dropNext_ = !dropNext_;
            }
            if (drop) {
                ++dropped_;
            } else if (trigger_ && trigger_(s.pending.data() + 4, len)) {
                trigger_ = nullptr;
                down_ = !plugAgain_;
                if (plugAgain_)
                    lastPlug_ = Clock::now();
                // After this pass Run sees cuts_ differ from closed_ and closes every stream, not
                // just this one.
                ++cuts_;
                return false;
            } else {
                ++messages_;
            }
        }
        // Sent outside lock_, so a board slow to take it (up to kSendTimeoutMs) does not hold back
        // the control methods.
        if (!drop && !socketio::SendAll(s.board, s.pending.data(), 4 + size_t{len}, kSendTimeoutMs))
            return false;
        s.pending.erase(s.pending.begin(), s.pending.begin() + 4 + len);
    }
}

void CutProxy::Run() {
    std::vector<Stream> streams;
    while (!stopping_) {
        bool frozen = false;
        {
            std::lock_guard guard(lock_);
            frozen = frozen_;
        }
        frozenNow_ = frozen;
        if (frozen) {
            // Nothing but the wake pipe is looked at.
            pollfd wake{wake_[0], POLLIN, 0};
            ::poll(&wake, 1, -1);
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            continue;
        }
        // Layout: the wake pipe, the listener, then a host and board pair per stream, with stream
        // i at 2+2i and 3+2i; e.g. the second stream's board is fds[5].
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const Stream& s : streams) {
            fds.push_back({s.host, POLLIN, 0});
            fds.push_back({s.board, POLLIN, 0}); // -1 (a silent board): not polled
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        bool silentNow = false;
        {
            std::lock_guard guard(lock_);
            silentNow = silent_;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            Stream& s = streams[i];
            uint8_t buf[4096];
            bool keep = true;
            // Hangup and error are read too, so recv returns 0 or fails and the stream closes; 0
            // means the host hung up.
            if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(s.host, buf, sizeof buf, 0);
                keep = n > 0 || (n < 0 && errno == EINTR);
                if (n > 0) {
                    s.pending.insert(s.pending.end(), buf, buf + n);
                    keep = FromHost(s);
                }
            }
            if (keep && s.board >= 0 && silentNow) {
                ::close(s.board);
                s.board = -1;
            }
            if (keep && s.board >= 0 && (fds[3 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(s.board, buf, sizeof buf, 0);
                keep = (n > 0 &&
                        socketio::SendAll(s.host, buf, static_cast<size_t>(n), kSendTimeoutMs)) ||
                       (n < 0 && errno == EINTR);
            }
            if (!keep)
                Close(s);
        }
        std::string upstream;
        bool down = false, silent = false;
        unsigned cuts = 0;
        {
            std::lock_guard guard(lock_);
            down = down_;
            silent = silent_;
            cuts = cuts_;
            upstream = upstream_;
        }
        // Unplugged, even if only for a moment: every stream goes.
        if (cuts != closed_.load()) {
            for (Stream& s : streams)
                Close(s);
            closed_ = cuts;
        }
        // Closed streams are erased only here, after the loop, so the fds indices still matched
        // streams during it.
        std::erase_if(streams, [](const Stream& s) { return s.host < 0; });
        if (fds[1].revents & POLLIN) {
            const int host = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            // A down link refuses the connection. A silent one keeps the host with no board and
            // counts it. Otherwise a failed upstream connect also refuses it.
            if (host >= 0) {
                if (down) {
                    ::close(host);
                } else if (silent) {
                    streams.push_back({host, -1, {}});
                    std::lock_guard guard(lock_);
                    ++silentStreams_;
                } else if (const int board = socketio::Connect(upstream); board >= 0) {
                    streams.push_back({host, board, {}});
                } else {
                    ::close(host);
                }
            }
        }
    }
    for (Stream& s : streams)
        Close(s);
}

} // namespace u2csim
