// A plug that can be pulled: a Unix socket standing between the hosts and
// a board's socket (u2c-sim's, or a test's own server), passing the socket
// bridge's messages (a 4-byte little-endian length and that many bytes)
// both ways. Pulled, it closes every stream at once, as a board that is
// unplugged does, and every host that connects meanwhile finds its stream
// closed at once, until it is plugged in again. It can be pulled at a
// moment of the traffic, too: when a host's message of a kind passes, which
// then never reaches the board.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvtest {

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
    bool Start(std::string& error) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string staging = path_ + ".new";
        if (staging.size() >= sizeof addr.sun_path) {
            error = "socket path is too long: " + path_;
            return false;
        }
        std::memcpy(addr.sun_path, staging.c_str(), staging.size() + 1);
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            error = std::string("cannot make the proxy's socket: ") + std::strerror(errno);
            return false;
        }
        ::unlink(staging.c_str());
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listenFd_, 8) != 0 || ::rename(staging.c_str(), path_.c_str()) != 0) {
            error = "cannot listen on " + path_ + ": " + std::strerror(errno);
            ::unlink(staging.c_str());
            return false;
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop() {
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

    const std::string& Path() const { return path_; }

    // The board is unplugged: every stream is closed when this returns, and
    // none is taken until Plug().
    void Cut() {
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
    // The board is back: the next host that connects reaches it.
    void Plug() {
        std::lock_guard guard(lock_);
        down_ = false;
        lastPlug_ = Clock::now();
    }
    // Pulls the plug when a host's message for which `trigger` is true
    // comes by (once; the board stays away until Plug(), or, with
    // `plugAgain`, is plugged in again at once: every stream is closed and
    // the next host that connects reaches the upstream then set).
    void CutWhen(Trigger trigger, bool plugAgain = false) {
        std::lock_guard guard(lock_);
        trigger_ = std::move(trigger);
        plugAgain_ = plugAgain;
    }
    // Later hosts reach this board instead (a board swapped behind the
    // same socket); the streams open now go on to the old one.
    void SetUpstream(std::string upstream) {
        std::lock_guard guard(lock_);
        upstream_ = std::move(upstream);
    }

    bool Down() const {
        std::lock_guard guard(lock_);
        return down_;
    }
    unsigned Cuts() const {
        std::lock_guard guard(lock_);
        return cuts_;
    }
    Clock::time_point LastPlug() const {
        std::lock_guard guard(lock_);
        return lastPlug_;
    }
    // The hosts' messages passed to a board so far.
    size_t Messages() const {
        std::lock_guard guard(lock_);
        return messages_;
    }

private:
    struct Stream {
        int host = -1, board = -1;
        std::vector<uint8_t> pending; // the host's bytes not yet a whole message
    };
    // A bound for one message: the largest the socket bridge takes.
    static constexpr uint32_t kMaxMessage = 16u << 20;

    void Wake() {
        const char x = 1;
        [[maybe_unused]] ssize_t w = ::write(wake_[1], &x, 1);
    }

    static void Close(Stream& s) {
        for (int* fd : {&s.host, &s.board})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    static int ConnectTo(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path)
            return -1;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Bounded: a peer that takes nothing for a second is dropped.
    static bool SendAll(int fd, const uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd out{fd, POLLOUT, 0};
                if (::poll(&out, 1, 1000) <= 0)
                    return false;
                continue;
            }
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    // The host's whole messages go on to the board, unless one pulls the
    // plug; false when the stream ends.
    bool FromHost(Stream& s) {
        for (;;) {
            if (s.pending.size() < 4)
                return true;
            const uint32_t len = uint32_t{s.pending[0]} | uint32_t{s.pending[1]} << 8 |
                                 uint32_t{s.pending[2]} << 16 | uint32_t{s.pending[3]} << 24;
            if (len > kMaxMessage)
                return false;
            if (s.pending.size() < 4 + size_t{len})
                return true;
            {
                std::lock_guard guard(lock_);
                if (down_)
                    return false;
                if (trigger_ && trigger_(s.pending.data() + 4, len)) {
                    trigger_ = nullptr;
                    down_ = !plugAgain_;
                    if (plugAgain_)
                        lastPlug_ = Clock::now();
                    ++cuts_;
                    return false;
                }
                ++messages_;
            }
            if (!SendAll(s.board, s.pending.data(), 4 + size_t{len}))
                return false;
            s.pending.erase(s.pending.begin(), s.pending.begin() + 4 + len);
        }
    }

    void Run() {
        std::vector<Stream> streams;
        while (!stopping_) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
            for (const Stream& s : streams) {
                fds.push_back({s.host, POLLIN, 0});
                fds.push_back({s.board, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN) {
                char drain[64];
                while (::read(wake_[0], drain, sizeof drain) > 0) {
                }
            }
            for (size_t i = 0; i < streams.size(); ++i) {
                Stream& s = streams[i];
                uint8_t buf[4096];
                bool keep = true;
                if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = ::recv(s.host, buf, sizeof buf, 0);
                    keep = n > 0 || (n < 0 && errno == EINTR);
                    if (n > 0) {
                        s.pending.insert(s.pending.end(), buf, buf + n);
                        keep = FromHost(s);
                    }
                }
                if (keep && (fds[3 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    const ssize_t n = ::recv(s.board, buf, sizeof buf, 0);
                    keep = (n > 0 && SendAll(s.host, buf, static_cast<size_t>(n))) ||
                           (n < 0 && errno == EINTR);
                }
                if (!keep)
                    Close(s);
            }
            std::string upstream;
            bool down = false;
            unsigned cuts = 0;
            {
                std::lock_guard guard(lock_);
                down = down_;
                cuts = cuts_;
                upstream = upstream_;
            }
            // Unplugged, even if only for a moment: every stream goes.
            if (cuts != closed_.load()) {
                for (Stream& s : streams)
                    Close(s);
                closed_ = cuts;
            }
            std::erase_if(streams, [](const Stream& s) { return s.host < 0; });
            if (fds[1].revents & POLLIN) {
                const int host = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (host >= 0) {
                    const int board = down ? -1 : ConnectTo(upstream);
                    if (board < 0)
                        ::close(host);
                    else
                        streams.push_back({host, board, {}});
                }
            }
        }
        for (Stream& s : streams)
            Close(s);
    }

    std::string path_;
    mutable std::mutex lock_;
    std::string upstream_;         // guarded by lock_
    bool down_ = false;            // guarded by lock_
    unsigned cuts_ = 0;            // guarded by lock_
    size_t messages_ = 0;          // guarded by lock_
    Clock::time_point lastPlug_{}; // guarded by lock_
    Trigger trigger_;              // guarded by lock_
    bool plugAgain_ = false;       // guarded by lock_
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> closed_{0}; // the cuts whose streams are closed
    std::thread thread_;
};

} // namespace kvtest
