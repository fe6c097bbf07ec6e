#include "foundation/KUEndingSignals.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <sched.h>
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
    char name[kMaxTempName + 1] = {};
};

Slot gSlots[kTempSlots];
// Removals under way (the handler's or the end's): a slot's descriptor is
// not closed while one may still use it.
std::atomic<int> gRemoving{0};
std::atomic<EndingHook> gHooks[kMaxEndingHooks];
std::once_flag gInstalled;

void RemoveAtExit() {
    RemoveRegisteredTempFiles();
}

void OnEndingSignal(int signal) {
    const int saved = errno;
    bool taken = false;
    for (auto& entry : gHooks)
        if (const EndingHook hook = entry.load())
            taken = hook(signal) || taken;
    if (taken) {
        errno = saved;
        return;
    }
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

} // namespace

void EndingSignalSet(sigset_t& set) {
    sigemptyset(&set);
    for (int signal : kStandardEndingSignals)
        sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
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
        action.sa_handler = &OnEndingSignal;
        // The calls a taken signal interrupts go on.
        action.sa_flags = SA_RESTART;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&set, signal) != 1)
                continue;
            struct sigaction current {};
            // A signal the program was started to ignore stays ignored, and
            // a handler installed before (by a sanitizer, say) stays.
            if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
                current.sa_handler == SIG_DFL)
                ::sigaction(signal, &action, nullptr);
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

KTErr KCTempFileEntry::Register(int folderFd, const char* name) {
    Forget();
    if (name == nullptr)
        return eMemNullPointer;
    const std::size_t length = std::strlen(name);
    if (length > kMaxTempName)
        return eFMPathTooLong;
    InstallEndingSignalHandler();
    for (int i = 0; i < kTempSlots; ++i) {
        int expected = kFree;
        if (!gSlots[i].state.compare_exchange_strong(expected, kBusy))
            continue;
        int fd = AT_FDCWD;
        if (folderFd != AT_FDCWD) {
            fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) {
                gSlots[i].state.store(kFree);
                return eFMTooManyOpenFiles;
            }
        }
        gSlots[i].folderFd = fd;
        std::memcpy(gSlots[i].name, name, length + 1);
        gSlots[i].state.store(kHeld);
        slot = i;
        return eNoErr;
    }
    return eFMTooManyOpenFiles;
}

void KCTempFileEntry::Remove() {
    if (slot < 0)
        return;
    Slot& entry = gSlots[slot];
    ::unlinkat(entry.folderFd, entry.name, 0);
    Forget();
}

void KCTempFileEntry::Forget() {
    if (slot < 0)
        return;
    Slot& entry = gSlots[slot];
    // A removal that begins from now on passes the slot by; one that began
    // before may still use its descriptor, and ends in a few calls.
    entry.state.store(kBusy);
    while (gRemoving.load() != 0)
        sched_yield();
    if (entry.folderFd != AT_FDCWD)
        ::close(entry.folderFd);
    entry.folderFd = -1;
    entry.name[0] = '\0';
    entry.state.store(kFree);
    slot = -1;
}

void RemoveRegisteredTempFiles() noexcept {
    gRemoving.fetch_add(1);
    for (Slot& entry : gSlots)
        if (entry.state.load() == kHeld)
            ::unlinkat(entry.folderFd, entry.name, 0);
    gRemoving.fetch_sub(1);
}

} // namespace kvEnding
