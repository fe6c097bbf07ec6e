// Ending the process by a signal from the signal's own handler, with no
// temporary file of a write under way left behind.
#pragma once

#include "foundation/KCStFile.h"

#include <cerrno>
#include <csignal>

// Removes the temporary files of the writes under way, puts the signal's
// default action back and raises the signal again: the process ends by it
// once the handler returns (the signal is blocked until then). Only
// async-signal-safe calls.
inline void EndBySignal(int signal) noexcept {
    const int saved = errno;
    kvFM::RemovePendingWriteFiles();
    struct sigaction fallback {};
    sigemptyset(&fallback.sa_mask);
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    errno = saved;
}
