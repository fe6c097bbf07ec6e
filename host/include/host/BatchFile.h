// Batch files of command lines: reading the file, taking it apart into
// lines and each line into arguments, and running the lines one by one.
#pragma once

#include "foundation/KCStPath.h"
#include "foundation/KTErr.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Splits a command line into arguments: blanks and tabs separate them; an
// argument that starts with ' or " runs up to the next same quote (both
// dropped, blanks kept). 0, or -1 when the text ends inside a quoted
// argument, which is then dropped (the arguments before it stay).
KTErr SplitCommandLine(const std::string& text, std::vector<std::string>& arguments);

// The largest batch file read: some ten thousand lines of the longest
// kind a line may be (1023 characters).
inline constexpr uint64_t kMaxBatchFileBytes = uint64_t(16) << 20;

// The file's bytes up to its size or up to a NUL byte; the file manager's
// status when it cannot be opened or read. A file larger than
// kMaxBatchFileBytes (eFMFileSizeTooBig), a folder (eFMIsAFolder) or a
// named pipe, socket or device (eFMIsNotAFile) is refused without reading.
KTErr ReadBatchFile(const kvFM::KCStPath& path, std::string& text);

// The lines to run, in order. A line ends at "\n" (dropped) and is taken up
// to 1023 characters; a read of fewer than 3 characters (the line end
// counted: an empty line, a line of one character, a last line of fewer
// than 3) ends the batch, and so does a longer line after it has been cut
// and run. Each line is cut at its first carriage return unless that is
// its first character. A UTF-8 byte-order mark at the start of the text is
// skipped.
// Where a batch ended before its text did: the line that ended it (counted
// from 1), why, and how many lines that hold more than blanks were not run
// (from that line on); a line of 0 when the text ran out.
struct KSBatchEnd {
    enum class Reason { kEmptyLine, kShortLine, kCutLine };
    int line = 0;
    Reason reason = Reason::kEmptyLine;
    int linesNotRun = 0;
};
std::vector<std::string> SplitBatchLines(const std::string& text, KSBatchEnd* end = nullptr);
// Why a batch ended early, in words ("line 2 is empty, which ends the
// batch: ..."); empty when no line after it is left unrun.
std::string BatchEndText(const KSBatchEnd& end);

// Whether a line of the batch file opens windows (the GUI smoke test, -g):
// only such a line needs the windowed program. Each line is parsed into the
// process's option record, without reporting; the caller parses its own
// command line again afterwards. A file that cannot be read needs none.
bool BatchNeedsWindows(const kvFM::KCStPath& path);

// Whether the command line just parsed (`argc`, `argv`, as ParseCommandLine
// took them) runs a test that opens editors: its own -g, or a line of its
// batch file that has one. The record holds the command line's own
// options again afterwards.
bool CommandLineOpensEditors(uint16_t argc, const char* const* argv);

// Runs every line: splits it, parses it into the process's option record
// (ParseCommandLine, which reports its own errors) and, when the parse
// hands its status to `runLine`, which runs the line's test when that status
// is 0 and returns the line's status. A line that names a batch file of its
// own is handed eCommandLineParameter instead of being run. The result is
// the status of the last failing line, or `readStatus` when none failed.
// When the batch ended before its text did, `end` tells where and why.
KTErr RunBatchLines(const std::string& text, KTErr readStatus,
                    const std::function<KTErr(KTErr parseStatus)>& runLine,
                    KSBatchEnd* end = nullptr);
