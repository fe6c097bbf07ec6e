/*
 * Implements the shared pieces behind the pipe interface: status names, the per-thread transfer
 * deadline, loops that move a whole buffer through repeated pipe calls, and the choice of backend
 * from the environment. TransferDeadline keeps its bound in a thread-local slot that each scope
 * saves when built and puts back when destroyed, so scopes must end in reverse order of creation.
 * LibusbPipe reads that bound through Limit.
 */
#include "usb/BulkPipe.h"

#include "usb/LibusbBackend.h"
#include "usb/SocketBackend.h"

#include <algorithm>
#include <cstdlib>

namespace kvusb {

const char* IoStatusName(IoStatus status) {
    switch (status) {
    case IoStatus::ok:
        return "ok";
    case IoStatus::timeout:
        return "timeout";
    case IoStatus::noDevice:
        return "no device";
    case IoStatus::failed:
        return "failed";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

namespace {
// One slot per thread, so a scope opened on the main thread never shortens transfers made on other
// threads.
thread_local std::optional<TransferDeadline::Bound> tDeadline;
} // namespace

TransferDeadline::TransferDeadline(std::chrono::milliseconds each, std::chrono::milliseconds total)
    : before_(tDeadline) {
    Bound bound{each, std::chrono::steady_clock::now() + total};
    // Inside an outer scope of 150 ms each and an end 300 ms away, a new scope of (500 ms, 100 ms)
    // becomes 150 ms each, ending 100 ms from now.
    if (before_) {
        bound.each = std::min(bound.each, before_->each);
        bound.end = std::min(bound.end, before_->end);
    }
    tDeadline = bound;
}

TransferDeadline::~TransferDeadline() {
    tDeadline = before_;
}

std::optional<TransferDeadline::Bound> TransferDeadline::Current() {
    return tDeadline;
}

TransferDeadline::TimePoint TransferDeadline::Limit(TimePoint own) {
    if (!tDeadline)
        return own;
    // With its own end 1000 ms away, 150 ms each, and the scope's end 80 ms away, the limit is 80
    // ms from now.
    return std::min({own, std::chrono::steady_clock::now() + tDeadline->each, tDeadline->end});
}

IoStatus WriteAll(BulkPipe& pipe, const uint8_t* data, size_t len) {
    size_t done = 0;
    while (done < len) {
        size_t moved = 0;
        IoStatus st = pipe.write(data + done, len - done, moved);
        if (st != IoStatus::ok)
            return st;
        if (moved == 0) // a pipe that takes nothing would spin forever
            return IoStatus::failed;
        done += moved;
    }
    return IoStatus::ok;
}

IoStatus ReadAll(BulkPipe& pipe, uint8_t* buf, size_t len) {
    // Each read waits at most one time-out; a board that keeps sending
    // empty packets must not hold the caller forever either.
    constexpr int kMaxEmptyPackets = 64;
    size_t done = 0;
    int empty = 0;
    while (done < len) {
        size_t got = 0;
        IoStatus st = pipe.read(buf + done, len - done, got);
        if (st != IoStatus::ok)
            return st;
        // Empty reads are counted over the whole call, not only in a row: the 65th empty read
        // fails it.
        if (got == 0 && ++empty > kMaxEmptyPackets)
            return IoStatus::failed;
        done += got;
    }
    return IoStatus::ok;
}

std::shared_ptr<Backend> SystemBackend(std::chrono::milliseconds timeout) {
    // Once the variable is set, USB is not searched at all.
    if (const char* sockets = std::getenv("TEROVAN_U2C_SOCKET"))
        return std::make_shared<SocketBackend>(SocketBackend::SplitPathList(sockets), timeout);
    const char* ids = std::getenv("TEROVAN_U2C_USB_IDS");
    return std::make_shared<LibusbBackend>(ParseUsbIdList(ids ? ids : ""), timeout);
}

} // namespace kvusb
