// Bulk-pipe transport to a USB-to-I2C bridge board.
//
// A board is reached through a pair of bulk pipes: the host writes whole
// transfers to the OUT pipe and reads the board's answer from the IN pipe.
// The IN side reads whole packets into a reply buffer; `read` hands out the
// buffered bytes in order and fetches the next packet when the buffer is
// empty. Every transfer has a finite time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace kvusb {

enum class IoStatus {
    ok,
    timeout,  // the board did not answer in time; the pipes were resynchronised
    noDevice, // the board is gone; the connection is closed
    failed,   // any other transfer error
};

const char* IoStatusName(IoStatus status);

// Endpoint identifiers of the claimed interface, as the board declares them.
struct PipeIds {
    uint8_t speed = 0;
    uint8_t bulkIn = 0;
    uint8_t bulkOut = 0;
    uint8_t interrupt = 0;
};

// One open board.
class BulkPipe {
public:
    virtual ~BulkPipe() = default;

    // One OUT transfer of up to `len` bytes; `moved` tells how many went out.
    // Bytes of earlier replies still in the reply buffer are dropped first:
    // they can be no part of the answer to what goes out now.
    virtual IoStatus write(const uint8_t* data, size_t len, size_t& moved) = 0;
    // Up to `len` bytes from the reply buffer, reading one packet from the
    // IN pipe first when the buffer is empty; `got` tells how many arrived.
    virtual IoStatus read(uint8_t* buf, size_t len, size_t& got) = 0;
    // Drops whatever the board has already answered: the reply buffer and
    // packets that arrive within a short settling time.
    virtual void discardInput() = 0;

    virtual PipeIds ids() const = 0;
    virtual std::string path() const = 0;
};

// A source of boards: lists the present ones and opens one by its path.
class Backend {
public:
    virtual ~Backend() = default;
    virtual std::vector<std::string> listBoards() = 0;
    // Null when the board does not open.
    virtual std::unique_ptr<BulkPipe> open(const std::string& path) = 0;
};

constexpr std::chrono::milliseconds kDefaultTransferTimeout{1000};

// How long a transfer made on the thread that runs the windows waits for
// the board at most: each transfer (one frame out, one packet of its answer
// in) waits kWindowThreadTransferBound for itself, and all the transfers of
// one call into a library together end by kWindowThreadCallBound. A board
// that stops answering while in use (a hung firmware, a hub that keeps the
// pipe and passes nothing), answers only now and then or late, costs the
// windows no more than the call's bound, while a working board answers
// within a few milliseconds, and a loaded machine's slow transfers are not
// given up for the sum of a long exchange's frames. Other threads (a
// connection's own thread that opens the board and waits for its
// handshakes) keep the full time-out.
constexpr std::chrono::milliseconds kWindowThreadTransferBound{150};
constexpr std::chrono::milliseconds kWindowThreadCallBound{300};

// True on the process's main thread: the one that runs the windows.
inline bool OnMainThread() {
    return ::gettid() == ::getpid();
}

// For its lifetime, each transfer of this thread waits at most `each` for
// itself, and every one ends by `total` from now, whatever the pipe's own
// time-out: what has not come by then times out as it would after the
// pipe's own. (A pipe whose stream has a framing of its own, the socket
// bridge's, finishes a message already started, either way, within its own
// time-out: one cut short would leave the stream out of step.) Nested
// scopes keep the shorter wait and the earlier end.
class TransferDeadline {
public:
    TransferDeadline(std::chrono::milliseconds each, std::chrono::milliseconds total);
    ~TransferDeadline();
    TransferDeadline(const TransferDeadline&) = delete;
    TransferDeadline& operator=(const TransferDeadline&) = delete;

    using TimePoint = std::chrono::steady_clock::time_point;
    struct Bound {
        std::chrono::milliseconds each;
        TimePoint end;
    };
    // This thread's bound; none outside a scope.
    static std::optional<Bound> Current();
    // When a transfer starting now with `own` as its own end gives up: the
    // earliest of `own`, the scope's wait for one transfer and its end.
    static TimePoint Limit(TimePoint own);

private:
    std::optional<Bound> before_;
};

// The library-side rule for the transfers its callers make: on the main
// thread they are bounded by kWindowThreadTransferBound each and
// kWindowThreadCallBound together, elsewhere not.
class WindowThreadBound {
public:
    WindowThreadBound() {
        if (OnMainThread())
            deadline_.emplace(kWindowThreadTransferBound, kWindowThreadCallBound);
    }

private:
    std::optional<TransferDeadline> deadline_;
};

// The device-interface class that a bridge board declares in its Microsoft
// OS descriptors.
inline constexpr const char* kBridgeInterfaceGuid = "{A96B8BBC-D41A-42A5-8793-CFFBDEC815EF}";

// The boards of this machine: the sockets named in TEROVAN_U2C_SOCKET when
// it is set, else USB boards found through libusb.
std::shared_ptr<Backend> SystemBackend(std::chrono::milliseconds timeout = kDefaultTransferTimeout);

// Moves all of `data` with as many writes as it takes.
IoStatus WriteAll(BulkPipe& pipe, const uint8_t* data, size_t len);
// Reads exactly `len` bytes with as many reads as it takes.
IoStatus ReadAll(BulkPipe& pipe, uint8_t* buf, size_t len);

} // namespace kvusb
