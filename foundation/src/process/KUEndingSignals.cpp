#include "foundation/KUEndingSignals.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace kvEnding {

namespace {

constexpr int kStandardEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                                          SIGALRM,   SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                                          SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

// A slot of the registry: free, being filled or emptied by its owner, or
// holding a file the handler removes.
enum SlotState : int { kFree = 0, kBusy = 1, kHeld = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    int folderFd = -1;
    // The process that registered the file: a child made by fork() shares
    // the slots' copies, not the files, and removes none of them.
    pid_t owner = 0;
    char name[kMaxTempName + 1] = {};
    // For a file that stays while the process lives (Keep): its content,
    // which the removal checks first, so that a file another run has
    // written there since stays.
    char content[kMaxKeptContent + 1] = {};
    std::size_t contentLength = 0;
    bool checkContent = false;
};

Slot gSlots[kTempSlots];
// Removals under way (the handler's or the end's): a slot's descriptor is
// not closed while one may still use it.
std::atomic<int> gRemoving{0};
// The process is ending: no writer makes a new file from now on. Set once,
// by the first ending signal not taken by a hook, or by the end of the
// process.
std::atomic<bool> gEnding{false};
// Writers between taking their slot and knowing whether the file was made
// (Reserve ... Made or Cancel): the ending waits for them, so that what they
// made is registered before the removal.
std::atomic<int> gMaking{0};
std::atomic<EndingHook> gHooks[kMaxEndingHooks];
std::once_flag gInstalled;
// The signals whose action the handler took (to be put back when this
// library is unloaded).
std::atomic<bool> gTaken[NSIG];
// Per signal, how many a thread passed on to the main thread and the main
// thread has not taken yet: the first of the two to take one acts on it.
std::atomic<int> gPassed[NSIG];

// Per signal, how many a thread passed on and then took back (the main
// thread did not take them in time): the thread acted on each itself, and
// the copy still pending for the main thread is to be passed over there.
std::atomic<int> gTakenBack[NSIG];

// Takes one from `count` if there is one to take.
bool TakeOne(std::atomic<int>& count) noexcept {
    int now = count.load();
    while (now > 0)
        if (count.compare_exchange_weak(now, now - 1))
            return true;
    return false;
}

// Takes one passed-on `signal` if one is still there to take.
bool TakePassed(int signal) noexcept {
    return TakeOne(gPassed[signal]);
}

void PauseOneMs() noexcept {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
}

// The monotonic clock in milliseconds (async-signal-safe): the waits below
// are bounded by the time that passed, not by a count of pauses, which a
// loaded machine or a timer slack would stretch.
int64_t NowMs() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Marks the process as ending and waits (a few seconds at most, for a
// writer stuck in the system) until no writer is between its slot and its
// file. Async-signal-safe.
void BeginEnding() noexcept {
    gEnding.store(true);
    const int64_t end = NowMs() + 5000;
    while (gMaking.load() > 0 && NowMs() < end)
        PauseOneMs();
}

void RemoveAtExit() {
    BeginEnding();
    RemoveRegisteredTempFiles();
}

// Removes the file of a held slot of this process (async-signal-safe).
void RemoveSlotFile(Slot& entry) noexcept {
    if (entry.owner != ::getpid())
        return;
    if (entry.checkContent) {
        const int fd = ::openat(entry.folderFd, entry.name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return;
        char found[kMaxKeptContent + 2];
        const ssize_t got = ::read(fd, found, sizeof found);
        ::close(fd);
        if (got != ssize_t(entry.contentLength) ||
            std::memcmp(found, entry.content, entry.contentLength) != 0)
            return;
    }
    ::unlinkat(entry.folderFd, entry.name, 0);
}

void OnEndingSignal(int signal, siginfo_t* info, void*) {
    const int saved = errno;
    // The ending signals are the main thread's. One that reached another
    // thread (one a library started without blocking them, such as the
    // toolkit's pool threads made after start-up) is passed on to the main
    // thread, where it waits while that thread holds the ending signals.
    // A main thread that blocks while it holds them does not keep the
    // process from ending: after kPassedSignalWaitMs this thread takes the
    // signal back and acts on it itself.
    const pid_t process = ::getpid();
    if (::gettid() != process) {
        const int mine = gPassed[signal].fetch_add(1) + 1;
        if (::tgkill(process, process, signal) != 0) {
            TakePassed(signal);
        } else {
            const int64_t end = NowMs() + kPassedSignalWaitMs;
            do {
                if (gPassed[signal].load() < mine) {
                    errno = saved;
                    return;
                }
                PauseOneMs();
            } while (NowMs() < end);
            // Not taken in time: taken back, and the copy still pending for
            // the main thread is passed over when it comes.
            if (!TakePassed(signal)) {
                errno = saved;
                return;
            }
            gTakenBack[signal].fetch_add(1);
        }
    } else if (info != nullptr && info->si_code == SI_TKILL && info->si_pid == process &&
               !TakePassed(signal) && TakeOne(gTakenBack[signal])) {
        // Passed on by another thread of this process, which took it back
        // and acted on it itself since. (A signal the main thread sent
        // itself, with none passed or taken back, is acted on.)
        errno = saved;
        return;
    }
    bool taken = false;
    for (auto& entry : gHooks)
        if (const EndingHook hook = entry.load())
            taken = hook(signal) || taken;
    if (taken) {
        errno = saved;
        return;
    }
    BeginEnding();
    RemoveRegisteredTempFiles();
    // The default action ends the process here, once the signal is let
    // through. Not at the handler's return: what is restored then may block
    // it (a sanitizer's runtime calls handlers late, after the program
    // blocked the ending signals to make a file), and the process would go
    // on to make files nothing removes.
    struct sigaction fallback {};
    sigemptyset(&fallback.sa_mask);
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Not reached but for a signal whose default action does not end the
    // process (none of the ending ones).
    errno = saved;
}

// A child made by fork() has only the thread that forked: the writers of
// the parent's other threads are not the child's, and no ending waits for
// them there.
void ForgetParentsWriters() noexcept {
    gMaking.store(0);
    gRemoving.store(0);
    for (auto& passed : gPassed)
        passed.store(0);
    for (auto& back : gTakenBack)
        back.store(0);
}

struct ProcessSignals {
    ProcessSignals() { ::pthread_atfork(nullptr, nullptr, &ForgetParentsWriters); }
} gProcessSignals;

// Put back when the library is unloaded (by a program that loaded one of
// ours and lets it go): the signals the handler took return to their
// default action, unless the program has set another since. An ELF
// destructor, not a static object's: at unload both run, but at the
// process's end a static object's destructor runs among the exit handlers,
// before those registered earlier (a sanitizer's leak check, which takes
// seconds), and a signal then would find its default action and end the
// process after its work was done, past the hooks that take it. This runs
// after every exit handler.
//
// One call a signal: the default action is set and the one it replaced is
// put back when it is not the handler's (the program set another since).
// The ending signals are held in this thread meanwhile, so that one sent
// then waits for the action that stays.
[[gnu::destructor]] void PutBackTakenSignals() {
    bool any = false;
    for (int signal = 1; signal < NSIG && !any; ++signal)
        any = gTaken[signal].load();
    if (!any)
        return;
    sigset_t ending, previousMask;
    sigemptyset(&ending);
    for (int signal : kStandardEndingSignals)
        sigaddset(&ending, signal);
    const bool held = ::pthread_sigmask(SIG_BLOCK, &ending, &previousMask) == 0;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (!gTaken[signal].exchange(false))
            continue;
        struct sigaction fallback {};
        sigemptyset(&fallback.sa_mask);
        fallback.sa_handler = SIG_DFL;
        struct sigaction replaced {};
        if (::sigaction(signal, &fallback, &replaced) == 0 &&
            !((replaced.sa_flags & SA_SIGINFO) && replaced.sa_sigaction == &OnEndingSignal))
            ::sigaction(signal, &replaced, nullptr);
    }
    if (held)
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

} // namespace

void EndingSignalSet(sigset_t& set) {
    sigemptyset(&set);
    for (int signal : kStandardEndingSignals)
        sigaddset(&set, signal);
}

void BlockEndingSignalsInThisThread() {
    sigset_t set;
    EndingSignalSet(set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

KCEndingSignalsHeld::KCEndingSignalsHeld() {
    sigset_t set;
    EndingSignalSet(set);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
}

KCEndingSignalsHeld::~KCEndingSignalsHeld() {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void InstallEndingSignalHandler() {
    std::call_once(gInstalled, [] {
        sigset_t set;
        EndingSignalSet(set);
        struct sigaction action {};
        // One ending signal at a time: another waits for the handler.
        action.sa_mask = set;
        action.sa_sigaction = &OnEndingSignal;
        // The calls a taken signal interrupts go on.
        action.sa_flags = SA_RESTART | SA_SIGINFO;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&set, signal) != 1)
                continue;
            struct sigaction current {};
            // A signal the program was started to ignore stays ignored, and
            // a handler installed before (by a sanitizer, say) stays.
            if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
                current.sa_handler == SIG_DFL && ::sigaction(signal, &action, nullptr) == 0)
                gTaken[signal].store(true);
        }
        std::atexit(&RemoveAtExit);
    });
}

bool AddEndingHook(EndingHook hook) {
    InstallEndingSignalHandler();
    for (auto& entry : gHooks) {
        EndingHook none = nullptr;
        if (entry.compare_exchange_strong(none, hook))
            return true;
    }
    return false;
}

void RemoveEndingHook(EndingHook hook) {
    for (auto& entry : gHooks) {
        EndingHook expected = hook;
        if (entry.compare_exchange_strong(expected, nullptr))
            return;
    }
}

bool IsEnding() noexcept {
    return gEnding.load();
}

KTErr KCTempFileEntry::Take(int folderFd, const char* name, const char* content, bool making) {
    Forget();
    if (name == nullptr)
        return eMemNullPointer;
    const std::size_t length = std::strlen(name);
    const std::size_t contentLength = content == nullptr ? 0 : std::strlen(content);
    if (length > kMaxTempName || contentLength > kMaxKeptContent)
        return eFMPathTooLong;
    InstallEndingSignalHandler();
    for (int i = 0; i < kTempSlots; ++i) {
        int expected = kFree;
        if (!gSlots[i].state.compare_exchange_strong(expected, kBusy))
            continue;
        Slot& entry = gSlots[i];
        int fd = AT_FDCWD;
        if (folderFd != AT_FDCWD) {
            fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) {
                const int err = errno;
                entry.state.store(kFree);
                return err == EMFILE || err == ENFILE ? eFMTooManyOpenFiles
                                                      : ConvertErrorPOSIX(err);
            }
        }
        entry.folderFd = fd;
        entry.owner = ::getpid();
        std::memcpy(entry.name, name, length + 1);
        entry.checkContent = content != nullptr;
        entry.contentLength = contentLength;
        if (content != nullptr)
            std::memcpy(entry.content, content, contentLength + 1);
        slot = i;
        if (!making) {
            entry.state.store(kHeld);
            return eNoErr;
        }
        // From here the ending waits for Made or Cancel; once it began, no
        // new file is made.
        gMaking.fetch_add(1);
        if (gEnding.load()) {
            gMaking.fetch_sub(1);
            Free();
            return eUserCanceled;
        }
        making_ = true;
        return eNoErr;
    }
    // Every slot is taken: as many files are being written at once as the
    // registry holds.
    return eFMBusyErr;
}

KTErr KCTempFileEntry::Register(int folderFd, const char* name) {
    return Take(folderFd, name, nullptr, false);
}

KTErr KCTempFileEntry::Keep(int folderFd, const char* name, const char* content) {
    return Take(folderFd, name, content == nullptr ? "" : content, false);
}

KTErr KCTempFileEntry::Reserve(int folderFd, const char* name) {
    return Take(folderFd, name, nullptr, true);
}

void KCTempFileEntry::Made() {
    if (slot < 0 || !making_)
        return;
    gSlots[slot].state.store(kHeld);
    making_ = false;
    gMaking.fetch_sub(1);
}

void KCTempFileEntry::Cancel() {
    if (slot < 0)
        return;
    Free();
}

void KCTempFileEntry::Remove() {
    if (slot < 0)
        return;
    Slot& entry = gSlots[slot];
    if (entry.owner == ::getpid() && !making_)
        ::unlinkat(entry.folderFd, entry.name, 0);
    Forget();
}

void KCTempFileEntry::Forget() {
    if (slot < 0)
        return;
    Free();
}

void KCTempFileEntry::Free() {
    Slot& entry = gSlots[slot];
    // A removal that begins from now on passes the slot by; one that began
    // before may still use its descriptor, and ends in a few calls.
    entry.state.store(kBusy);
    if (making_) {
        making_ = false;
        gMaking.fetch_sub(1);
    }
    while (gRemoving.load() != 0)
        sched_yield();
    if (entry.folderFd != AT_FDCWD)
        ::close(entry.folderFd);
    entry.folderFd = -1;
    entry.owner = 0;
    entry.name[0] = '\0';
    entry.checkContent = false;
    entry.contentLength = 0;
    entry.state.store(kFree);
    slot = -1;
}

void RemoveRegisteredTempFiles() noexcept {
    gRemoving.fetch_add(1);
    for (Slot& entry : gSlots)
        if (entry.state.load() == kHeld)
            RemoveSlotFile(entry);
    gRemoving.fetch_sub(1);
}

} // namespace kvEnding
