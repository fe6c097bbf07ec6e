/*
 * Unix-socket helpers shared by the server and the proxy: listening, connecting, sending with a
 * bounded wait, and splitting a byte stream into messages. Each message is a 4-byte little-endian
 * length followed by that many bytes.
 */
#include "sim/SocketIo.h"

#include "usb/SocketBackend.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace u2csim::socketio {

int Listen(const std::string& path, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty()) {
        error = "no socket path";
        return -1;
    }
    // The socket is bound under a staging name and renamed into place only once it listens, so
    // anyone who sees the path can connect. The length check uses the longer staging name.
    const std::string staging = path + ".new";
    if (staging.size() >= sizeof addr.sun_path) {
        error = "socket path is too long: " + path;
        return -1;
    }
    std::memcpy(addr.sun_path, staging.c_str(), staging.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    ::unlink(staging.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::rename(staging.c_str(), path.c_str()) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::unlink(staging.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

int Connect(const std::string& path) {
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

// MSG_NOSIGNAL turns a closed peer into a failed send rather than SIGPIPE. timeoutMs bounds each
// wait for room, not the whole send.
bool SendAll(int fd, const uint8_t* p, size_t n, int timeoutMs) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{fd, POLLOUT, 0};
            const int r = ::poll(&out, 1, timeoutMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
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

// length is set whenever 4 bytes exist. With a header of 10, 9 following bytes are partial and 10
// are whole.
Framing FrontMessage(const u2c::Bytes& pending, uint32_t& length) {
    if (pending.size() < 4)
        return Framing::partial;
    length = u2c::GetLE32(pending.data());
    if (length > kvusb::kMaxSocketMessage)
        return Framing::tooLong;
    return pending.size() < 4 + size_t{length} ? Framing::partial : Framing::whole;
}

} // namespace u2csim::socketio
