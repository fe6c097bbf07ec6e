#include "busaccess/busgate/LoggerLock.h"

namespace busgate {

bool LoggerLock::TakeIfFree() {
    const std::thread::id self = std::this_thread::get_id();
    const std::thread::id owner = owner_.load(std::memory_order_relaxed);
    if (owner == self) {
        ++depth_;
        return true;
    }
    if (owner != std::thread::id{})
        return false;
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

void LoggerLock::Lock() {
    std::unique_lock<std::mutex> hold(state_);
    released_.wait(hold, [this] { return TakeIfFree(); });
}

bool LoggerLock::TryLock() {
    std::lock_guard<std::mutex> hold(state_);
    return TakeIfFree();
}

bool LoggerLock::TryLockFor(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(state_);
    // Measured on the steady clock: a change of the wall clock neither
    // shortens nor stretches the wait.
    return released_.wait_for(hold, wait, [this] { return TakeIfFree(); });
}

void LoggerLock::Unlock() {
    std::lock_guard<std::mutex> hold(state_);
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id() || depth_ == 0)
        return;
    if (--depth_ != 0)
        return;
    owner_.store(std::thread::id{}, std::memory_order_relaxed);
    // Woken while state_ is still held: the next holder cannot take the
    // lock, nor destroy it, before this call has let go of every member.
    released_.notify_one();
}

bool LoggerLock::HeldByThisThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

} // namespace busgate
