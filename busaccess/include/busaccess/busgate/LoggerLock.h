// The library's one process-wide lock: recursive, with a try-lock for
// busgate_open, a bounded wait, and a way to tell a nested call on the
// owning thread.
//
// The owner and the nesting depth are kept under a plain mutex, and a
// waiter waits on a condition variable for the owner to leave: both are
// calls the thread sanitizer follows, so it sees every hand-over of what
// the lock guards (a timed mutex's timed lock it does not follow on this
// platform's compiler, and would report each later unlock as a fault).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace busgate {

class LoggerLock {
public:
    void Lock();
    bool TryLock();
    // Waits at most `wait` for the lock; false when it was not taken.
    bool TryLockFor(std::chrono::milliseconds wait);
    void Unlock();
    bool HeldByThisThread() const;

private:
    // Takes the lock for this thread when it is free or already this
    // thread's; called with state_ held.
    bool TakeIfFree();

    std::mutex state_;
    std::condition_variable released_;
    // Written under state_; read without it only to compare with the
    // reader's own id, which only the reader itself can have stored.
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0;
};

class LoggerLockGuard {
public:
    explicit LoggerLockGuard(LoggerLock& lock) : lock_(lock) { lock_.Lock(); }
    ~LoggerLockGuard() { lock_.Unlock(); }
    LoggerLockGuard(const LoggerLockGuard&) = delete;
    LoggerLockGuard& operator=(const LoggerLockGuard&) = delete;

private:
    LoggerLock& lock_;
};

} // namespace busgate
