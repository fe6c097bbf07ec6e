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
// thing), so that the signals are taken by the main thread. One that reaches
// another thread all the same (a thread a library started later, with the
// mask of the thread that asked for it) is passed on by the handler to the
// main thread, which takes it there; when the main thread has not taken it
// within kPassedSignalWaitMs (it holds the ending signals and blocks, say),
// the thread that got it ends the process itself.
//
// All of this is the process's, not a module's: it lives in libkvprocess.so
// (KVProcess.h), so that every module's writers register in the one
// registry and check the one "ending" flag, and one handler serves them all.
// A library that a program we did not write loads takes the ending signals
// only when it first registers a file, only those still at their default
// action, and puts them back to the default when it is unloaded.
#pragma once

#include "foundation/KTErr.h"
#include "foundation/KVProcess.h"

#include <csignal>
#include <cstddef>

namespace kvEnding {

// Fills `set` with the ending signals: those whose default action ends the
// process and which come from outside (SIGHUP, SIGINT, SIGQUIT, SIGTERM,
// SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
// SIGIO, SIGPWR, SIGSTKFLT). The real-time signals are not among them: the
// libraries of a process use them for their own ends (timers, threads'
// wake-ups) and each sets what they do. Faults of the program itself
// (SIGSEGV, SIGABRT, SIGBUS, ...) are left to the system and the sanitizers.
KV_PROCESS_API void EndingSignalSet(sigset_t& set);

// How long a thread that passed an ending signal on to the main thread
// waits for the main thread to take it before it ends the process itself.
constexpr int kPassedSignalWaitMs = 1000;

// Blocks the ending signals in the calling thread for the rest of its life.
KV_PROCESS_API void BlockEndingSignalsInThisThread();

// Blocks the ending signals in the calling thread while it lives (a short
// section such as "make a file and register it"); the previous mask comes
// back at its end. A signal that came meanwhile is taken then.
class KV_PROCESS_API KCEndingSignalsHeld {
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
KV_PROCESS_API void InstallEndingSignalHandler();

// A hook the handler runs first, in the signal's own context: only
// async-signal-safe work. It answers true when it takes the signal and the
// program goes on (a first Ctrl-C that asks the windows to close), false to
// let the program end (after, say, putting the terminal back). Hooks run in
// the order they were added; at most kMaxEndingHooks at a time.
using EndingHook = bool (*)(int signal) noexcept;
constexpr int kMaxEndingHooks = 4;
// False when every place is taken.
KV_PROCESS_API bool AddEndingHook(EndingHook hook);
KV_PROCESS_API void RemoveEndingHook(EndingHook hook);

// The registry of temporary files: fixed slots, each holding its own copy of
// the folder's descriptor and of the file's name, so that the handler only
// calls unlinkat(2). A name is at most kMaxTempName bytes (the writer's own
// are 12). A slot remembers the process that took it: a child made by
// fork() removes none of its parent's files, and starts with no writer
// counted as making a file (the others were its parent's threads).
constexpr std::size_t kMaxTempName = 63;
constexpr std::size_t kMaxKeptContent = 31;
constexpr int kTempSlots = 64;

// Whether the process is ending: an ending signal was taken (on any thread)
// or the process is exiting. From then on no writer makes a new file.
KV_PROCESS_API bool IsEnding() noexcept;

// A temporary file's place in the registry while it lives; its end forgets
// the file (without removing it: the owner has renamed or removed it).
//
// A writer takes the slot before the file exists, with the ending signals
// held: Reserve, then openat(2), then Made (or Cancel when nothing was
// made). An ending signal taken on any thread meanwhile waits for Made or
// Cancel before it removes the registered files, and once the process is
// ending Reserve refuses (eUserCanceled): so no temporary file is left,
// whichever thread takes the signal.
class KV_PROCESS_API KCTempFileEntry {
public:
    KCTempFileEntry() = default;
    ~KCTempFileEntry() { Forget(); }
    KCTempFileEntry(const KCTempFileEntry&) = delete;
    KCTempFileEntry& operator=(const KCTempFileEntry&) = delete;

    // Takes a slot for `name` in the folder `folderFd` (AT_FDCWD takes
    // `name` as a path from the current folder at the time of the signal)
    // before the file is made. Fails with eFMPathTooLong for a longer name,
    // eFMBusyErr when every slot is taken, eFMTooManyOpenFiles when the
    // descriptor cannot be copied for want of descriptors, eUserCanceled
    // when the process is ending.
    KTErr Reserve(int folderFd, const char* name);
    // The reserved file is made: an ending removes it from now on.
    void Made();
    // The reserved file was not made: the slot is free again.
    void Cancel();
    // Registers a file that exists already (its making was held otherwise).
    KTErr Register(int folderFd, const char* name);
    // Registers a file kept while the process lives (a process-id file): an
    // ending removes it only while it still holds `content` (at most
    // kMaxKeptContent bytes), so that another run's file stays.
    KTErr Keep(int folderFd, const char* name, const char* content);
    // Removes the file now and forgets it.
    void Remove();
    // Forgets the file (it has its final name, or is gone).
    void Forget();
    bool IsRegistered() const { return slot >= 0; }

private:
    KTErr Take(int folderFd, const char* name, const char* content, bool making);
    void Free();

    int slot = -1;
    bool making_ = false;
};

// Removes every registered temporary file (async-signal-safe: unlinkat
// only). The handler and the end of the process call it.
KV_PROCESS_API void RemoveRegisteredTempFiles() noexcept;

} // namespace kvEnding
