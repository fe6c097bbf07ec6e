/*
 * Thread utilities for Linux, built on pthreads, the standard library and /proc. These include a
 * recursive mutex that is created on demand, sleeping, thread identity, per-thread nice values,
 * and a condition monitor whose lock, waiting count and wake-up tokens all live under one internal
 * mutex. Threads are started with create_thread, which records when each thread's function
 * returns, so is_thread_alive can answer before the kernel has dropped the thread. Each handle
 * must end with close_thread, which detaches a thread that was never joined and frees its record.
 */
#include "foundation/KThread.h"
#include "foundation/KUEndingSignals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace kvThread {

// ---- ThreadMutexInited ------------------------------------------------------

struct ThreadMutexInited::CriticalSection {
    std::recursive_mutex mutex;
};

ThreadMutexInited::~ThreadMutexInited() {
    uninit();
}

void ThreadMutexInited::init() {
    // Calling this again does nothing. If the allocation fails, section stays null and obtain,
    // release and tryobtain do nothing, with tryobtain reporting true.
    if (section == nullptr)
        section = new (std::nothrow) CriticalSection;
}

void ThreadMutexInited::uninit() {
    delete section;
    section = nullptr;
}

void ThreadMutexInited::obtain() {
    if (section != nullptr)
        section->mutex.lock();
}

void ThreadMutexInited::release() {
    if (section != nullptr)
        section->mutex.unlock();
}

bool ThreadMutexInited::tryobtain() {
    return section == nullptr || section->mutex.try_lock();
}

// ---- Sleeping, identity, priority ------------------------------------------

namespace {

std::chrono::milliseconds RoundToMilliseconds(int microseconds) {
    // The value is rounded to the nearest millisecond, with an exact half rounding down: 1501 µs
    // gives 2 ms, 1500 gives 1 ms and 500 gives 0.
    return std::chrono::milliseconds((static_cast<long long>(microseconds) + 499) / 1000);
}

// The process's own priority, which the classes are relative to: the main
// thread's nice value (a program started with `nice` runs its normal
// threads at that value).
int ProcessNice() {
    // getpriority can legitimately return -1, so only errno tells a failure apart from a real
    // value.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return errno == 0 ? nice : 0;
}

int NiceOfClass(int priorityClass) {
    int offset = 0;
    switch (priorityClass) {
    case 1:
        offset = 1;
        break;
    case 3:
        offset = -1;
        break;
    case 4:
        offset = -15;
        break;
    default:
        break;
    }
    // Class 2 and unknown classes keep the process value. For example, a process nice of 10 with
    // class 4 gives -5, and a nice of 19 with class 1 is clamped to 19.
    return std::clamp(ProcessNice() + offset, -20, 19);
}

void SetThreadNice(int nice) {
    // Raising the priority needs a permission most users lack; the thread
    // then keeps its priority.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(current_thread_id()), nice);
}

// Threads started by create_thread whose function has returned. The kernel
// may still list such a thread for a moment, so this is asked first.
std::mutex gEndedMutex;
std::unordered_set<thread_id> gEnded;

void MarkThreadStarted(thread_id id) {
    std::lock_guard<std::mutex> guard(gEndedMutex);
    // Thread ids are reused by the kernel, so a new thread must drop any ended mark left by an
    // earlier thread with the same id.
    gEnded.erase(id);
}

// The one place of the library's syscall(2), which the writer check names.
bool KernelKnowsThread(thread_id id) {
    // Signal 0 sends nothing; tgkill only checks that this process still has a task with that id.
    return ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(id), 0) == 0;
}

void MarkThreadEnded(thread_id id) {
    std::lock_guard<std::mutex> guard(gEndedMutex);
    // Threads the kernel has let go of need no entry: keep the set small.
    if (gEnded.size() >= 256)
        std::erase_if(gEnded, [](thread_id ended) { return !KernelKnowsThread(ended); });
    gEnded.insert(id);
}

bool HasThreadEnded(thread_id id) {
    std::lock_guard<std::mutex> guard(gEndedMutex);
    return gEnded.count(id) != 0;
}

// The state letter of a task of this process, or 0 when it is not listed.
char TaskState(thread_id id) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/stat", id);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return 0;
    char line[512];
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // "tid (name) S ...": the name may hold blanks and parentheses.
    for (size_t i = n; i > 0; --i) {
        // Scanning back to the last ')' skips a name that itself holds parentheses. In "12 (a) b)
        // S 1", the state letter sits two characters past that ')'. A line cut short before that
        // letter yields 0.
        if (line[i - 1] == ')')
            return i + 1 < n ? line[i + 1] : 0;
    }
    return 0;
}

} // namespace

void sleep(int microseconds) {
    if (microseconds <= 0)
        return;
    const auto ms = RoundToMilliseconds(microseconds);
    if (ms.count() == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(ms);
}

void sleep_milliseconds(unsigned int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void yield() {
    std::this_thread::yield();
}

thread_id current_thread_id() {
    return static_cast<thread_id>(::gettid());
}

bool is_thread_alive(thread_id id) {
    if (id == invalid_thread_id || HasThreadEnded(id))
        return false;
    if (!KernelKnowsThread(id))
        return false;
    const char state = TaskState(id);
    // A zombie ('Z') or dead ('X') task is still listed, but is not counted as alive.
    return state != 0 && state != 'Z' && state != 'X';
}

void set_current_thread_priority(int priorityClass) {
    SetThreadNice(NiceOfClass(priorityClass));
}

uint32_t microseconds_now() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Truncating to 32 bits makes the count wrap about every 71.6 minutes, so only differences
    // between nearby readings are meaningful.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

// ---- Condition monitor ------------------------------------------------------

// The monitor's own mutex is kept as a flag under `state`, so that a waiter
// can release it and start waiting in one step.
struct condition_monitor {
    std::mutex state;
    std::condition_variable lockFree;
    std::condition_variable wakeUp;
    std::condition_variable wakeUpsTaken;
    bool locked = false;
    int waiting = 0;
    // A wait ends by taking one of these tokens. signal adds a token only while waiters outnumber
    // tokens, so a signal sent with nobody waiting is dropped.
    int wakeUps = 0; // released and not yet taken; never more than `waiting`
    bool broadcasting = false;
};

condition_monitor* create_condition_monitor() {
    return new (std::nothrow) condition_monitor;
}

void destroy_condition_monitor(condition_monitor* monitor) {
    delete monitor;
}

void lock(condition_monitor* monitor) {
    std::unique_lock<std::mutex> guard(monitor->state);
    monitor->lockFree.wait(guard, [monitor] { return !monitor->locked; });
    monitor->locked = true;
}

bool trylock(condition_monitor* monitor) {
    std::lock_guard<std::mutex> guard(monitor->state);
    if (monitor->locked)
        return false;
    monitor->locked = true;
    return true;
}

void unlock(condition_monitor* monitor) {
    {
        std::lock_guard<std::mutex> guard(monitor->state);
        monitor->locked = false;
    }
    monitor->lockFree.notify_one();
}

namespace {

bool WaitOn(condition_monitor* m, bool timed, int microseconds) {
    std::unique_lock<std::mutex> guard(m->state);
    ++m->waiting;
    // The lock is released and the waiter counted in one step under state, so a signal sent right
    // after the release cannot be missed.
    m->locked = false;
    m->lockFree.notify_one();

    auto woken = [m] { return m->wakeUps > 0; };
    bool gotWakeUp;
    // wait_for returns false only when no token is there, so a timed-out waiter takes none and the
    // count of tokens stays within the count of waiters.
    if (timed)
        gotWakeUp = m->wakeUp.wait_for(guard, RoundToMilliseconds(microseconds), woken);
    else {
        m->wakeUp.wait(guard, woken);
        gotWakeUp = true;
    }
    if (gotWakeUp)
        --m->wakeUps;
    --m->waiting;
    // The last token taken during a broadcast wakes the broadcaster blocked in broadcast.
    if (m->broadcasting && m->wakeUps == 0)
        m->wakeUpsTaken.notify_all();

    // Before returning, a waiter takes the monitor lock again, whether it woke or timed out.
    m->lockFree.wait(guard, [m] { return !m->locked; });
    m->locked = true;
    return gotWakeUp;
}

} // namespace

bool wait(condition_monitor* monitor) {
    return WaitOn(monitor, false, 0);
}

bool timed_wait(condition_monitor* monitor, int microseconds) {
    return WaitOn(monitor, true, microseconds < 0 ? 0 : microseconds);
}

void signal(condition_monitor* monitor) {
    std::lock_guard<std::mutex> guard(monitor->state);
    if (monitor->waiting > monitor->wakeUps) {
        ++monitor->wakeUps;
        monitor->wakeUp.notify_one();
    }
}

void broadcast(condition_monitor* monitor) {
    std::unique_lock<std::mutex> guard(monitor->state);
    if (monitor->waiting == 0)
        return;
    monitor->broadcasting = true;
    monitor->wakeUps = monitor->waiting;
    monitor->wakeUp.notify_all();
    // Each current waiter gets a token, and the broadcaster blocks, with state released, until all
    // of them are taken. The waiters do not need the monitor lock to take a token.
    monitor->wakeUpsTaken.wait(guard, [monitor] { return monitor->wakeUps == 0; });
    monitor->broadcasting = false;
}

// ---- Threads ----------------------------------------------------------------

struct thread_record {
    pthread_t thread;
    bool joined = false;
    int exitCode = 0;
};

namespace {

struct StartRecord {
    thread_function function;
    int argument;
    int priorityClass;
};

void* ThreadMain(void* data) {
    // The ending signals go to the main thread (see KUEndingSignals.h).
    kvEnding::BlockEndingSignalsInThisThread();
    // The start record belongs to the new thread, which copies it and frees it. On every failure
    // path, create_thread frees it instead.
    const StartRecord start = *static_cast<StartRecord*>(data);
    delete static_cast<StartRecord*>(data);
    const thread_id self = current_thread_id();
    MarkThreadStarted(self);
    // Class 2 leaves the nice value the thread inherited.
    if (start.priorityClass != 2)
        SetThreadNice(NiceOfClass(start.priorityClass));
    const int result = start.function(start.argument);
    MarkThreadEnded(self);
    // The int result travels through the pointer and is cast back in join_thread.
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

} // namespace

void create_thread(thread_handle& out, thread_function function, int argument, int priorityClass) {
    out = invalid_thread_handle;
    if (function == nullptr)
        return;
    auto* record = new (std::nothrow) thread_record;
    auto* start = new (std::nothrow) StartRecord{function, argument, priorityClass};
    if (record == nullptr || start == nullptr ||
        pthread_create(&record->thread, nullptr, ThreadMain, start) != 0) {
        delete record;
        delete start;
        return;
    }
    out = record;
}

bool join_thread(thread_handle thread, int* exitCode) {
    if (thread == invalid_thread_handle)
        return false;
    if (!thread->joined) {
        void* result = nullptr;
        if (pthread_join(thread->thread, &result) != 0)
            return false;
        // The exit code is cached, so a later join of the same handle reports it again without
        // calling pthread_join.
        thread->joined = true;
        thread->exitCode = static_cast<int>(reinterpret_cast<intptr_t>(result));
    }
    if (exitCode != nullptr)
        *exitCode = thread->exitCode;
    return true;
}

bool terminate_thread(thread_handle) {
    return false;
}

void close_thread(thread_handle thread) {
    if (thread == invalid_thread_handle)
        return;
    // A thread that was never joined is detached so its resources go when it ends. After this, the
    // handle is freed and must not be used.
    if (!thread->joined)
        pthread_detach(thread->thread);
    delete thread;
}

} // namespace kvThread
