// The exported functions of libTerovanU2C.so. No exception leaves the
// library: a failure is a result of 0 (-1 for opening). A call made on the
// thread that runs the windows waits for the board a short while at most
// (kvusb::kWindowThreadTransferBound for each transfer,
// kvusb::kWindowThreadCallBound for the whole call); other threads wait the
// full time-out.
//
// The library has one device for the process, so its calls are made one at
// a time: two callers on two threads (a connection being ended that closes
// the device while its successor opens it) would otherwise free the pipe
// under each other's transfer. The thread that runs the windows waits for
// another caller's call as for one transfer of its own, and fails as a
// transfer that timed out when that is spent.
#include "TerovanBridge.h"
#include "usb/BulkPipe.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

// The library's turn: one call at a time, taken within a bound or without
// one.
struct LibraryGate {
    std::mutex mutex;
    std::condition_variable freed;
    bool busy = false;
};

LibraryGate gLibrary;

class LibraryTurn {
public:
    LibraryTurn() = default;
    LibraryTurn(const LibraryTurn&) = delete;
    LibraryTurn& operator=(const LibraryTurn&) = delete;
    // False when `end` came first.
    bool Take(std::optional<std::chrono::steady_clock::time_point> end) {
        std::unique_lock lock(gLibrary.mutex);
        auto free = [] { return !gLibrary.busy; };
        if (!end)
            gLibrary.freed.wait(lock, free);
        else if (!gLibrary.freed.wait_until(lock, *end, free))
            return false;
        gLibrary.busy = held_ = true;
        return true;
    }
    ~LibraryTurn() {
        if (!held_)
            return;
        {
            const std::lock_guard lock(gLibrary.mutex);
            gLibrary.busy = false;
        }
        gLibrary.freed.notify_one();
    }

private:
    bool held_ = false;
};

template <typename F>
auto Guard(decltype(std::declval<F>()()) failure, F&& f) noexcept {
    try {
        kvusb::WindowThreadBound bound;
        LibraryTurn turn;
        std::optional<std::chrono::steady_clock::time_point> end;
        if (kvusb::TransferDeadline::Current())
            end = kvusb::TransferDeadline::Limit(std::chrono::steady_clock::time_point::max());
        if (!turn.Take(end))
            return failure;
        return f();
    } catch (...) {
        return failure;
    }
}

terovan::TerovanBridge& L() {
    return terovan::Library();
}

} // namespace

extern "C" {

int32_t TerovanU2C_CloseDevice(int32_t handle) {
    return Guard(0, [&] { return L().CloseDevice(handle); });
}

int32_t TerovanU2C_EraseFlash(int32_t handle, uint32_t address, uint32_t length) {
    return Guard(0, [&] { return L().EraseFlash(handle, address, length); });
}

uint32_t TerovanU2C_GetI2CFreq(int32_t handle) {
    return Guard(0u, [&] { return L().GetI2CFreq(handle); });
}

int32_t TerovanU2C_GetVersion(int32_t handle, uint32_t* values) {
    return Guard(0, [&] { return L().GetVersion(handle, values); });
}

int32_t TerovanU2C_IsAlive(int32_t handle, uint8_t slave) {
    return Guard(0, [&] { return L().IsAlive(handle, slave); });
}

int32_t TerovanU2C_OpenDevice(uint32_t channel, uint32_t clockHz) {
    return Guard(-1, [&] { return L().OpenDevice(channel, clockHz); });
}

int32_t TerovanU2C_Read(int32_t handle, uint8_t slave, uint32_t length, uint8_t* buffer) {
    return Guard(0, [&] { return L().Read(handle, slave, length, buffer); });
}

int32_t TerovanU2C_ReadFlash(int32_t handle, uint32_t address, uint8_t* buffer, uint32_t length) {
    return Guard(0, [&] { return L().ReadFlash(handle, address, buffer, length); });
}

int32_t TerovanU2C_ReadMem(int32_t handle, uint32_t address, uint8_t* buffer, uint32_t length) {
    return Guard(0, [&] { return L().ReadMem(handle, address, buffer, length); });
}

int32_t TerovanU2C_SetI2CFreq(int32_t handle, uint32_t clockHz) {
    return Guard(0, [&] { return L().SetI2CFreq(handle, clockHz); });
}

int32_t TerovanU2C_Write(int32_t handle, uint8_t slave, uint32_t length, const uint8_t* data) {
    return Guard(0, [&] { return L().Write(handle, slave, length, data); });
}

int32_t TerovanU2C_WriteFlash(int32_t handle, uint32_t address, const uint8_t* data,
                              uint32_t length) {
    return Guard(0, [&] { return L().WriteFlash(handle, address, data, length); });
}

int32_t TerovanU2C_WriteMem(int32_t handle, uint32_t address, const uint8_t* data,
                            uint32_t length) {
    return Guard(0, [&] { return L().WriteMem(handle, address, data, length); });
}

} // extern "C"
