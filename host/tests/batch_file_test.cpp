/*
 * Tests of the batch-file layer. SplitCommandLine breaks one line into arguments, honouring
 * quotes. SplitBatchLines cuts a file's text into the lines that run and fills a KSBatchEnd with
 * why it stopped early, which BatchEndText turns into a message. ReadBatchFile loads a file and
 * refuses anything that is not a regular file within kMaxBatchFileBytes. RunBatchLines parses each
 * line and hands the parse status to a callback; its result is the last failing status, so these
 * tests check that the split and the run report the same end.
 */
#include "HostTestSupport.h"
#include "host/BatchFile.h"
#include "host/CmdLineOptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

// A quote groups only when it opens an argument: in a"b c" the quote inside a word is plain text,
// so the quote at the end of c" stays too. An unterminated quote gives eGenericErr and keeps the
// arguments read before it.
TEST(SplitCommandLine, Cases) {
    struct Case {
        std::string text;
        KTErr status;
        std::vector<std::string> arguments;
    } cases[] = {
        {"-c -f \"my file.wav\"", eNoErr, {"-c", "-f", "my file.wav"}},
        {"-n abcd -f 'a b'", eNoErr, {"-n", "abcd", "-f", "a b"}},
        {"  -c\t\t-t   ", eNoErr, {"-c", "-t"}},
        {"", eNoErr, {}},
        {"\"\" x", eNoErr, {"", "x"}},
        {"\"a b\"c", eNoErr, {"a b", "c"}},
        {"a\"b c\"", eNoErr, {"a\"b", "c\""}},
        {"'it\"s' x", eNoErr, {"it\"s", "x"}},
        {"-c -f \"unterminated file", eGenericErr, {"-c", "-f"}},
        {"-c '", eGenericErr, {"-c"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments;
        // A fresh vector per case keeps one case's arguments out of the next comparison.
        EXPECT_EQ(SplitCommandLine(c.text, arguments), c.status) << c.text;
        EXPECT_EQ(arguments, c.arguments) << c.text;
    }
}

TEST(BatchFile, LinesEndAtShortLinesAndDropCarriageReturns) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(SplitBatchLines("-c -t\n-c -s\n"), (Lines{"-c -t", "-c -s"}));
    EXPECT_EQ(SplitBatchLines("-c -t\r\n-c\r\n"), (Lines{"-c -t", "-c"}));
    // An empty second line ends the batch; so does a line of one character.
    EXPECT_EQ(SplitBatchLines("-c -t\n\n-c -s\n"), (Lines{"-c -t"}));
    // "x" plus its newline is two characters, under the three a line needs, so the batch ends
    // there.
    EXPECT_EQ(SplitBatchLines("-c -t\nx\n-c -s\n"), (Lines{"-c -t"}));
    // The carriage return is kept only as the first character.
    EXPECT_EQ(SplitBatchLines("\r-c\n"), (Lines{"\r-c"}));
    // A carriage return anywhere but first ends the line's text, so " junk" after it is dropped.
    EXPECT_EQ(SplitBatchLines("-c -t\r junk\n"), (Lines{"-c -t"}));
    // A UTF-8 byte-order mark at the start is no part of the first line;
    // anywhere else it is a line's text.
    EXPECT_EQ(SplitBatchLines("\xEF\xBB\xBF-c -t\r\n-c\r\n"), (Lines{"-c -t", "-c"}));
    EXPECT_EQ(SplitBatchLines("-c\n\xEF\xBB\xBF-t\n"), (Lines{"-c", "\xEF\xBB\xBF-t"}));
    // A last line without its line end still runs when it is long enough.
    EXPECT_EQ(SplitBatchLines("-c\n-t -c"), (Lines{"-c", "-t -c"}));
    // A line longer than 1023 characters is cut, runs, and ends the batch.
    const std::string longLine(1500, 'a');
    // The 1500-character line runs cut to 1023 characters, and the "-c" after it never runs, hence
    // one line.
    const Lines cut = SplitBatchLines(longLine + "\n-c\n");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], std::string(1023, 'a'));
}

TEST(BatchFile, AnEarlyEndTellsWhereAndWhatIsLeftUnrun) {
    const std::string longLine(1500, 'a');
    struct Case {
        std::string text;
        size_t lines; // run
        std::string told;
    };
    // Blank or whitespace-only lines after the end are not counted as unrun. In the second case "
    // " is skipped, leaving -c -s and -c, which makes 2. In the third, "\t" is skipped, leaving
    // only -c -s, which makes 1.
    const Case cases[] = {
        {"-c -t\n\n-c -s\n", 1,
         "line 2 is empty, which ends the batch: 1 line after it was not run"},
        {"-c -t\r\n\r\n-c -s\r\n \r\n-c\r\n", 1,
         "line 2 is empty, which ends the batch: 2 lines after it were not run"},
        {"\xEF\xBB\xBF-c -t\n-c\n\n\t\n-c -s", 2,
         "line 3 is empty, which ends the batch: 1 line after it was not run"},
        {"-c -t\nx\n-c -s\n", 1,
         "line 2 is shorter than 3 characters with its line end, which ends the batch: 2 lines "
         "from it on were not run"},
        {"-c -t\n-s", 1,
         "line 2 is shorter than 3 characters with its line end, which ends the batch: 1 line "
         "from it on was not run"},
        {"-c\n" + longLine + "\n-c -t\n-c -s\n", 2,
         "line 2 is longer than 1023 characters: it ran cut there, and ended the batch: 2 lines "
         "after it were not run"},
        // Nothing is lost: nothing to tell.
        {"-c -t\n-c -s\n", 2, ""},
        {"-c -t\n\n\n \t\r\n", 1, ""},
        {"-c -t\n" + longLine + "\n\n", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        KSBatchEnd end;
        // Passing &end makes the split record where and why it stopped, beside the lines it
        // returns.
        EXPECT_EQ(SplitBatchLines(c.text, &end).size(), c.lines);
        EXPECT_EQ(BatchEndText(end), c.told);
        // The run of the lines tells the same.
        KSBatchEnd ran;
        // Any parse output of the run is captured and thrown away; the callback always succeeds,
        // so only the end record is compared.
        testing::internal::CaptureStdout();
        RunBatchLines(
            c.text, eNoErr, [](KTErr) { return eNoErr; }, &ran);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(BatchEndText(ran), c.told);
    }
}

TEST(BatchFile, ReadStopsAtNulAndReportsMissingFile) {
    ScratchFolder scratch;
    // 13 bytes with a NUL after the sixth: the read keeps only the 6 bytes before it.
    WriteText(scratch.File("list"), std::string("-c -t\n\0-c -s\n", 13));
    std::string text;
    ASSERT_EQ(ReadBatchFile(kvFM::KCStPath(scratch.File("list")), text), eNoErr);
    EXPECT_EQ(text, "-c -t\n");
    // The missing file also empties text, which still held the last read.
    EXPECT_EQ(ReadBatchFile(kvFM::KCStPath(scratch.File("none")), text), eFMFileNotFound);
    EXPECT_EQ(text, "");
}

// The files are sparse: resize_file extends them past the first line with a hole, which reads as
// NUL bytes, so an accepted read stops after "-c -t\n".
TEST(BatchFile, WhatIsNoBatchFileIsRefusedUnread) {
    ScratchFolder scratch;
    // Sparse files: a first line on disk, then a hole.
    const std::string largest = scratch.File("largest"), larger = scratch.File("larger"),
                      pipe = scratch.File("pipe");
    for (const auto& [file, size] :
         {std::pair{largest, kMaxBatchFileBytes}, std::pair{larger, kMaxBatchFileBytes + 1}}) {
        WriteText(file, "-c -t\n");
        std::filesystem::resize_file(file, size);
    }
    // A FIFO stands for something that exists but is no regular file; it must be refused as
    // eFMIsNotAFile.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Seeded with other text so each check shows that a refused read clears it.
    std::string text = "left over";
    EXPECT_EQ(ReadBatchFile(kvFM::KCStPath(largest), text), eNoErr);
    EXPECT_EQ(text, "-c -t\n");
    const struct {
        std::string file;
        KTErr status;
    } refused[] = {
        {larger, eFMFileSizeTooBig}, {pipe, eFMIsNotAFile}, {scratch.path, eFMIsAFolder}};
    for (const auto& c : refused) {
        text = "left over";
        EXPECT_EQ(ReadBatchFile(kvFM::KCStPath(c.file), text), c.status) << c.file;
        EXPECT_EQ(text, "") << c.file;
    }
}

TEST(BatchFile, RunsEveryLineAndKeepsTheLastFailure) {
    ScratchFolder scratch;
    WriteText(scratch.File("inner"), "-c\n");
    const std::string text = "-c -i one\n"
                             "-c -i two -x 3\n"
                             "-c -b " +
                             scratch.File("inner") +
                             "\n"
                             "-c -i \"four 4\"\n"
                             "-q\n";
    std::vector<std::string> ran;
    std::vector<KTErr> handed;
    testing::internal::CaptureStdout();
    // The callback sees each line's parse status, then reads the options that line left in the
    // global record.
    const KTErr result = RunBatchLines(text, eNoErr, [&](KTErr parseStatus) {
        handed.push_back(parseStatus);
        if (parseStatus != eNoErr)
            return parseStatus;
        ran.push_back(GetCmdLineOptions().testIndex);
        // A made-up failure for the -x 3 line, which the -q line's later failure must replace in
        // the result.
        return GetCmdLineOptions().instanceCount == 3 ? KTErr(-8007) : eNoErr;
    });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ran, (std::vector<std::string>{"one", "two", "four 4"}));
    EXPECT_EQ(handed,
              (std::vector<KTErr>{eNoErr, eNoErr, eCommandLineParameter, eNoErr, eGenericErr}));
    // The last failing line's status: the bad option of the last line.
    EXPECT_EQ(result, eGenericErr);
    // The bad option of the last line is printed on standard output while the run goes on.
    EXPECT_NE(printed.find("Invalid parameter: -q\n"), std::string::npos);
    // Without failures the read's status stands.
    EXPECT_EQ(RunBatchLines("-c\n", eNoErr, [](KTErr s) { return s; }), eNoErr);
}

} // namespace
