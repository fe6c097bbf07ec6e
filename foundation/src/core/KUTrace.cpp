#include "foundation/KUTrace.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KVProcess.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// The process's one trace lock, whichever module writes.
std::mutex& TraceMutex() {
    return kvProcess::TraceLock();
}

void WriteAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

// Writes to the QUORL_TRACE file; false when none is set or it cannot be
// opened. Called with the trace lock held.
bool WriteTraceFile(std::string_view text) {
    const char* file = std::getenv("QUORL_TRACE");
    if (file == nullptr || file[0] == '\0')
        return false;
    // Opened as every file the programs append to: the path walked without
    // following another user's link, another user's file refused, a named
    // pipe never waited on; a terminal or /dev/null is taken as it is.
    int fd = -1;
    if (!kvFM::OpenTraceFile(file, fd).Ok())
        return false;
    WriteAll(fd, text);
    ::close(fd);
    return true;
}

} // namespace

void KUTrace(std::string_view text) {
    std::lock_guard lock(TraceMutex());
    if (!WriteTraceFile(text))
        WriteAll(STDERR_FILENO, text);
}

void KUDebugTrace(std::string_view text) {
    std::lock_guard lock(TraceMutex());
    WriteTraceFile(text);
}

void KUUserLine(std::string_view line) {
    std::string text(line);
    if (text.empty() || text.back() != '\n')
        text += '\n';
    std::lock_guard lock(TraceMutex());
    WriteTraceFile(text);
    WriteAll(STDERR_FILENO, text);
}

void KUTraceLineOnce(std::string_view line) {
    if (kvProcess::FirstTimeSaid(line))
        KUTraceLine(line);
}

void KUTraceLine(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        KUTrace(line);
        return;
    }
    std::string text(line);
    text += '\n';
    KUTrace(text);
}
