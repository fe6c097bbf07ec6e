#include "host/BatchFile.h"

#include "foundation/KCStFile.h"
#include "host/CmdLineOptions.h"

#include <algorithm>
#include <cstring>

namespace {

// At most this many characters of a line are taken (a buffer of 1024).
constexpr size_t kMaxLineCharacters = 1023;
// A read of fewer characters (the line end counted) ends the batch.
constexpr size_t kShortestLine = 3;
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

bool IsSeparator(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

KTErr SplitCommandLine(const std::string& text, std::vector<std::string>& arguments) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (IsSeparator(text[i])) {
            ++i;
            continue;
        }
        const char first = text[i];
        if (first == '"' || first == '\'') {
            const size_t close = text.find(first, i + 1);
            if (close == std::string::npos)
                return eGenericErr; // unterminated: this argument is dropped
            arguments.push_back(text.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        size_t end = i;
        while (end < n && !IsSeparator(text[end]))
            ++end;
        arguments.push_back(text.substr(i, end - i));
        i = end;
    }
    return eNoErr;
}

KTErr ReadBatchFile(const kvFM::KCStPath& path, std::string& text) {
    text.clear();
    if (!path.IsValid())
        return eFMFileNotFound;
    if (KTErr status = kvFM::ReadRegularFile(path.GetPathString(), text, kMaxBatchFileBytes))
        return status;
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return eNoErr;
}

namespace {

// The lines from `position` on that hold more than blanks, tabs and
// carriage returns.
int LinesWithText(const std::string& text, size_t position) {
    int count = 0;
    while (position < text.size()) {
        const size_t newline = text.find('\n', position);
        const size_t lineEnd = newline == std::string::npos ? text.size() : newline;
        if (text.find_first_not_of(" \t\r", position) < lineEnd)
            ++count;
        position = lineEnd + 1;
    }
    return count;
}

} // namespace

std::vector<std::string> SplitBatchLines(const std::string& text, KSBatchEnd* end) {
    std::vector<std::string> lines;
    if (end)
        *end = KSBatchEnd();
    // Ends the batch at the line that was read last, or at the next one; the
    // lines from `rest` on are not run.
    const auto endAt = [&](KSBatchEnd::Reason reason, size_t rest) {
        if (end)
            *end = KSBatchEnd{int(lines.size()) + (reason == KSBatchEnd::Reason::kCutLine ? 0 : 1),
                              reason, LinesWithText(text, rest)};
    };
    // A UTF-8 byte-order mark (as some editors write) is no part of the
    // first line.
    size_t position = text.starts_with(kUtf8ByteOrderMark) ? sizeof kUtf8ByteOrderMark - 1 : 0;
    while (position < text.size()) {
        const size_t newline = text.find('\n', position);
        const size_t lineEnd = newline == std::string::npos ? text.size() : newline + 1;
        const size_t read = std::min(lineEnd - position, kMaxLineCharacters);
        if (read < kShortestLine) {
            // An empty line (a carriage return alone makes one too), or a
            // short one, which is not run either.
            const bool empty = text[position] == '\n' || text[position] == '\r';
            endAt(empty ? KSBatchEnd::Reason::kEmptyLine : KSBatchEnd::Reason::kShortLine,
                  position);
            break;
        }
        std::string line = text.substr(position, read);
        const bool cut = read < lineEnd - position;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        const size_t cr = line.find('\r');
        if (cr != std::string::npos && cr != 0)
            line.resize(cr);
        lines.push_back(std::move(line));
        if (cut) {
            endAt(KSBatchEnd::Reason::kCutLine, lineEnd);
            break;
        }
        position = lineEnd;
    }
    return lines;
}

std::string BatchEndText(const KSBatchEnd& end) {
    if (end.line == 0 || end.linesNotRun == 0)
        return std::string();
    const bool one = end.linesNotRun == 1;
    const std::string notRun = std::to_string(end.linesNotRun) + (one ? " line " : " lines ");
    const std::string wasNotRun = one ? " was not run" : " were not run";
    const std::string line = "line " + std::to_string(end.line);
    switch (end.reason) {
    case KSBatchEnd::Reason::kEmptyLine:
        return line + " is empty, which ends the batch: " + notRun + "after it" + wasNotRun;
    case KSBatchEnd::Reason::kShortLine:
        return line + " is shorter than " + std::to_string(kShortestLine) +
               " characters with its line end, which ends the batch: " + notRun + "from it on" +
               wasNotRun;
    case KSBatchEnd::Reason::kCutLine:
        break;
    }
    return line + " is longer than " + std::to_string(kMaxLineCharacters) +
           " characters: it ran cut there, and ended the batch: " + notRun + "after it" + wasNotRun;
}

namespace {

// Parses one batch line into the process's option record.
KTErr ParseBatchLine(const std::string& line, bool reportErrors) {
    std::vector<std::string> arguments;
    SplitCommandLine(line, arguments);
    std::vector<const char*> argv{nullptr};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    // A batch line runs at most 65535 arguments, as the parser counts.
    const auto argc = static_cast<uint16_t>(std::min<size_t>(argv.size(), 0xFFFF));
    return ParseCommandLine(argc, argv.data(), reportErrors);
}

} // namespace

bool BatchNeedsWindows(const kvFM::KCStPath& path) {
    std::string text;
    if (ReadBatchFile(path, text) != eNoErr)
        return false; // refused by the run itself, without windows
    for (const std::string& line : SplitBatchLines(text))
        if (ParseBatchLine(line, false) == eNoErr && GetCmdLineOptions().gui)
            return true;
    return false;
}

bool CommandLineOpensEditors(uint16_t argc, const char* const* argv) {
    const KCCmdLineOptions& options = GetCmdLineOptions();
    if (options.gui)
        return true;
    if (!options.batchFile.IsValid() || !options.batchFile.IsExist())
        return false;
    // The lines' parses leave their options in the record: the command
    // line's own are put back.
    const bool opens = BatchNeedsWindows(kvFM::KCStPath(options.batchFile));
    ParseCommandLine(argc, argv, false);
    return opens;
}

KTErr RunBatchLines(const std::string& text, KTErr readStatus,
                    const std::function<KTErr(KTErr parseStatus)>& runLine, KSBatchEnd* end) {
    KTErr result = readStatus;
    // The run's own -s holds for every line: no line, and not the end of
    // the run, waits for a key that the command line said to skip.
    const bool silentRun = IsSilentMode();
    for (const std::string& line : SplitBatchLines(text, end)) {
        KTErr status = ParseBatchLine(line, true);
        GetCmdLineOptions().silent = GetCmdLineOptions().silent || silentRun;
        if (status == eNoErr && GetCmdLineOptions().batchFile.IsValid())
            status = eCommandLineParameter; // a batch file inside a batch file
        status = runLine(status);
        if (status != eNoErr)
            result = status;
    }
    return result;
}
