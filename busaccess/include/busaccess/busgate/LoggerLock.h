// The library's one process-wide lock: recursive, with a try-lock for
// busgate_open, a bounded wait, and a way to tell a nested call on the
// owning thread.
//
// Contract:
// - A thread holds the lock once per successful Lock/TryLock/TryLockFor and
//   releases it with as many Unlock calls; the lock is free again after the
//   last of them.
// - No fairness: when the lock is released, any thread that asks for it may
//   take it next, a waiter or one that arrives just then.
// - An Unlock by a thread that does not hold the lock is ignored.
// - Whoever holds it last may destroy the lock as soon as it has released it,
//   even while the thread that released it before is still returning from
//   its Unlock (as a static destroyed at exit while another thread's last
//   unlock is on its way out); no thread may then be waiting for it or call
//   it any more.
// - Everything done under the lock is seen by its next holder, through
//   calls the thread sanitizer follows (a plain mutex and a condition
//   variable, no timed wait on the mutex itself).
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
    // Waits at most `wait` for the lock (on the steady clock); false when it
    // was not taken.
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
