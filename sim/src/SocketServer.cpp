/*
 * Serves a Board over a Unix socket. Each host sends framed requests, each request goes to
 * board.transfer, and each returned packet goes back framed. run polls a stop descriptor, the
 * listener and every client on the caller's thread. start runs it on a thread of its own, which
 * stop wakes through a pipe. Once the board reports unplugged, every stream is closed and new
 * connections are refused.
 */
#include "sim/SocketServer.h"

#include "sim/SocketIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace u2csim {
namespace {

// One connected host: bytes received but not yet a whole message.
struct Client {
    int fd = -1;
    Bytes pending;
};

// How long a host may leave its replies unread before the board drops it.
constexpr int kSendTimeoutMs = 1000;

// Header and body are sent separately, each allowed kSendTimeoutMs.
bool SendMessage(int fd, const Bytes& packet) {
    uint8_t header[4];
    u2c::PutLE32(header, static_cast<uint32_t>(packet.size()));
    return socketio::SendAll(fd, header, 4, kSendTimeoutMs) &&
           socketio::SendAll(fd, packet.data(), packet.size(), kSendTimeoutMs);
}

// Handles every whole message in the client's buffer; false when the
// stream must close.
bool Serve(Board& board, Client& c) {
    for (;;) {
        uint32_t len = 0;
        const socketio::Framing framing = socketio::FrontMessage(c.pending, len);
        if (framing == socketio::Framing::tooLong)
            return false;
        if (framing == socketio::Framing::partial)
            return true;
        // The request leaves the buffer before the unplugged check. A transfer that unplugs the
        // board therefore gets no replies, and its stream closes.
        std::vector<Bytes> packets = board.transfer(c.pending.data() + 4, len);
        c.pending.erase(c.pending.begin(), c.pending.begin() + 4 + len);
        if (board.unplugged())
            return false;
        for (const auto& p : packets)
            if (!SendMessage(c.fd, p))
                return false;
    }
}

} // namespace

SocketServer::SocketServer(std::shared_ptr<Board> board, std::string path)
    : board_(std::move(board)), path_(std::move(path)) {}

// The socket file is unlinked only when listen succeeded.
SocketServer::~SocketServer() {
    stop();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

bool SocketServer::listen(std::string& error) {
    listenFd_ = socketio::Listen(path_, error);
    return listenFd_ >= 0;
}

void SocketServer::run(int stopFd) {
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const auto& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        int r = ::poll(fds.data(), fds.size(), -1);
        if (r < 0 && errno == EINTR)
            continue;
        // A readable or hung-up stop descriptor ends serving, and so does any poll error but
        // EINTR.
        if (r < 0 || (fds[0].revents & (POLLIN | POLLHUP)))
            break;
        const size_t polled = clients.size();
        for (size_t i = 0; i < polled; ++i) {
            if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            uint8_t buf[4096];
            ssize_t n = ::recv(clients[i].fd, buf, sizeof buf, 0);
            // n of 0 means the host hung up; EINTR keeps the client.
            bool keep = n > 0;
            if (keep) {
                clients[i].pending.insert(clients[i].pending.end(), buf, buf + n);
                keep = Serve(*board_, clients[i]);
            } else if (n < 0 && errno == EINTR) {
                keep = true;
            }
            if (!keep) {
                ::close(clients[i].fd);
                clients[i].fd = -1;
            }
        }
        // An unplugged board drops every stream.
        for (auto& c : clients)
            if (c.fd >= 0 && board_->unplugged()) {
                ::close(c.fd);
                c.fd = -1;
            }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Accepted after the clients' pass, so a new client is polled from the next round
                // on.
                if (board_->unplugged())
                    ::close(fd);
                else
                    clients.push_back({fd, {}});
            }
        }
    }
    for (auto& c : clients)
        ::close(c.fd);
}

bool SocketServer::start(std::string& error) {
    if (!listen(error))
        return false;
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    thread_ = std::thread([this] { run(stopPipe_[0]); });
    return true;
}

// One byte on the pipe wakes run's poll on its read end; after the join both ends are closed.
void SocketServer::stop() {
    if (thread_.joinable()) {
        char x = 1;
        [[maybe_unused]] ssize_t w = ::write(stopPipe_[1], &x, 1);
        thread_.join();
    }
    for (int& fd : stopPipe_)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

} // namespace u2csim
