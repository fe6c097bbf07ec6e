#include "host/Console.h"

#include "foundation/KUEndingSignals.h"
#include "host/CmdLineOptions.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's mode from before the key wait, for the ending-signal hook:
// a signal that ends the program during the wait puts it back first.
termios savedMode{};
volatile std::sig_atomic_t savedFd = -1;

void RestoreTerminal() {
    if (savedFd >= 0)
        ::tcsetattr(savedFd, TCSANOW, &savedMode);
}

// Puts the terminal back and lets the signal end the program.
bool RestoreTerminalHook(int) noexcept {
    const int saved = errno;
    RestoreTerminal();
    errno = saved;
    return false;
}

// Switches a terminal to no-echo, non-canonical mode for its lifetime; the
// mode is put back on every way out, a signal that ends the program
// included.
class RawTerminal {
public:
    explicit RawTerminal(int fd) {
        if (!::isatty(fd) || ::tcgetattr(fd, &savedMode) != 0)
            return;
        termios raw = savedMode;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        savedFd = fd;
        hooked = kvEnding::AddEndingHook(&RestoreTerminalHook);
        ::tcsetattr(fd, TCSANOW, &raw);
    }
    ~RawTerminal() {
        if (savedFd < 0)
            return;
        RestoreTerminal();
        if (hooked)
            kvEnding::RemoveEndingHook(&RestoreTerminalHook);
        savedFd = -1;
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    bool hooked = false;
};

} // namespace

void WaitForKey() {
    if (IsSilentMode())
        return;
    RawTerminal terminal(STDIN_FILENO);
    char key = 0;
    ssize_t got;
    do
        got = ::read(STDIN_FILENO, &key, 1);
    while (got < 0 && errno == EINTR);
}

void PromptAndWaitForKey() {
    // In silent mode nothing waits, so nothing asks for a key either.
    if (IsSilentMode())
        return;
    std::fputs("Type any key to exit\n", stdout);
    std::fflush(stdout);
    WaitForKey();
}

void ReportCause(const std::string& text) {
    const std::string line = "rigwell: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
