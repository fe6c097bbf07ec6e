// How the program ends by a signal: the one list of the signals that end it,
// the one handler they get, and the one registry of the temporary files that
// handler (and the end of the process) removes.
//
// The handler is installed once for the process, on every ending signal whose
// disposition is still the default one (a signal the program was started to
// ignore stays ignored). It runs the hooks, removes every registered
// temporary file, puts the default action back and raises the signal again:
// the process ends by the signal, as it would have without the handler.
//
// Threads other than the main one block the ending signals (KThread's threads
// do so themselves; a std::thread calls BlockEndingSignalsInThisThread() first
// thing), so that the signals are taken by the main thread.
#pragma once

#include "foundation/KTErr.h"

#include <csignal>
#include <cstddef>

namespace kvEnding {

// Fills `set` with the ending signals: those whose default action ends the
// process and which come from outside (SIGHUP, SIGINT, SIGQUIT, SIGTERM,
// SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
// SIGIO, SIGPWR, SIGSTKFLT and the real-time ones). Faults of the program
// itself (SIGSEGV, SIGABRT, SIGBUS, ...) are left to the system and the
// sanitizers.
void EndingSignalSet(sigset_t& set);

// Blocks the ending signals in the calling thread for the rest of its life.
void BlockEndingSignalsInThisThread();

// Blocks the ending signals in the calling thread while it lives (a short
// section such as "make a file and register it"); the previous mask comes
// back at its end. A signal that came meanwhile is taken then.
class KCEndingSignalsHeld {
public:
    KCEndingSignalsHeld();
    ~KCEndingSignalsHeld();
    KCEndingSignalsHeld(const KCEndingSignalsHeld&) = delete;
    KCEndingSignalsHeld& operator=(const KCEndingSignalsHeld&) = delete;

private:
    sigset_t previous;
};

// Installs the handler (and removal of the registered files at exit). Once
// per process, from any thread; later calls do nothing. Registering a
// temporary file installs it too; a program calls it at its start.
void InstallEndingSignalHandler();

// A hook the handler runs first, in the signal's own context: only
// async-signal-safe work. It answers true when it takes the signal and the
// program goes on (a first Ctrl-C that asks the windows to close), false to
// let the program end (after, say, putting the terminal back). Hooks run in
// the order they were added; at most kMaxEndingHooks at a time.
using EndingHook = bool (*)(int signal) noexcept;
constexpr int kMaxEndingHooks = 4;
// False when every place is taken.
bool AddEndingHook(EndingHook hook);
void RemoveEndingHook(EndingHook hook);

// The registry of temporary files: fixed slots, each holding its own copy of
// the folder's descriptor and of the file's name, so that the handler only
// calls unlinkat(2). A name is at most kMaxTempName bytes (the writer's own
// are 12).
constexpr std::size_t kMaxTempName = 63;
constexpr int kTempSlots = 64;

// A temporary file's place in the registry while it lives; its end forgets
// the file (without removing it: the owner has renamed or removed it).
// Hold the ending signals (KCEndingSignalsHeld) around "make the file, then
// register it", so that no signal of this thread comes in between.
class KCTempFileEntry {
public:
    KCTempFileEntry() = default;
    ~KCTempFileEntry() { Forget(); }
    KCTempFileEntry(const KCTempFileEntry&) = delete;
    KCTempFileEntry& operator=(const KCTempFileEntry&) = delete;

    // Registers `name` in the folder `folderFd` (AT_FDCWD takes `name` as a
    // path from the current folder at the time of the signal). Fails with
    // eFMPathTooLong for a longer name, eFMTooManyOpenFiles when every slot
    // is taken or the descriptor cannot be copied.
    KTErr Register(int folderFd, const char* name);
    // Removes the file now and forgets it.
    void Remove();
    // Forgets the file (it has its final name, or is gone).
    void Forget();
    bool IsRegistered() const { return slot >= 0; }

private:
    int slot = -1;
};

// Removes every registered temporary file (async-signal-safe: unlinkat
// only). The handler and the end of the process call it.
void RemoveRegisteredTempFiles() noexcept;

} // namespace kvEnding
