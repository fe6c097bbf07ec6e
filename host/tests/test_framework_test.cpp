/*
 * Checks the host test framework's report lines, the command-line runner's output and final
 * status, the cancellation difference levels, audio-file comparison against references, and how
 * the process-id file is written. Audio cases write small WAV files into scratch folders with a
 * local helper, read them back as sample sources, and capture standard output to check the exact
 * printed lines. The level checks compare taking all samples in one call with adding them piece by
 * piece through the running sum, and both must give equal figures.
 */
#include "HostTestSupport.h"
#include "host/CmdLineOptions.h"
#include "host/CmdLineRunner.h"
#include "host/TestFramework.h"

#include "audio/KCAudioFileSampleSource.h"
#include "audio/WavFile.h"

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>

namespace {

TEST(TestReports, Lines) {
    EXPECT_EQ(TestAnnouncementLine("Dulm", "DulmAudioDSP", KV_FOURCC("raPI"), KV_FOURCC("Dulm")),
              "Name: 'Dulm', File: 'DulmAudioDSP', [raPI, Dulm]\n");
    EXPECT_EQ(TestResultLine("Dulm", eNoErr), "\tOK loading plug-in: Dulm\n");
    EXPECT_EQ(TestResultLine("Dulm", ePluginOpenFailed),
              "\tERROR loading plug-in: Dulm\n\tePluginOpenFailed (-8007)\n");
    EXPECT_EQ(VerdictLine(eNoErr), "\t*** OK    ***\n");
    EXPECT_EQ(VerdictLine(ePluginOpenFailed), "\t*** ERROR *** err = ePluginOpenFailed (-8007)\n");
    EXPECT_EQ(ComponentListLine("Dulm", KV_FOURCC("raPI"), KV_FOURCC("Dulm")),
              "Name: 'Dulm', compType: 'raPI', subType: 'Dulm'\n");
    // With an empty index, "TestIndex:" is printed with nothing after it; with a non-zero error
    // only the output-file line follows and the timing text ("cpu" here) is dropped.
    EXPECT_EQ(CancellationReport("", eNoErr, "/o/in_Dulm.wav", "\tProcess micSec: 1\n"),
              "TestIndex:\n\tOutput file: /o/in_Dulm.wav\n\tProcess micSec: 1\n");
    EXPECT_EQ(CancellationReport("3", eFMFileNotFound, "/o", "cpu"),
              "TestIndex:3\n\ttError Output file: /o\n");
}

// A test that reports fixed lines and a fixed status.
class ScriptedTest : public KCTestBase {
public:
    // The status is fixed at construction and returned by every Run, so each test's outcome is
    // chosen by the caller.
    explicit ScriptedTest(KTErr status) : status(status) {}
    // Start, message and result are broadcast in that order, so the captured output shows which of
    // the three lines the runner prefixes.
    KTErr Run() override {
        broadcaster.BroadcastTestStart("Name: 'x'\n");
        broadcaster.BroadcastMessage("message\n");
        broadcaster.BroadcastTestResult("result\n");
        return status;
    }
    KTErr status;
};

TEST(TestReports, RunnerPrefixesOnlyTheStartLineAndKeepsTheLastFailure) {
    // ParseCommandLine stores the options where the runner reads them, so it must run before
    // RunTests; "-i 7" is the index that appears as "TestIndex: 7" on each start line.
    const char* argv[] = {"rigwell", "-c", "-i", "7"};
    testing::internal::CaptureStdout();
    ASSERT_EQ(ParseCommandLine(4, argv), eNoErr);
    KCCmdLinePluginRunner runner(nullptr);
    runner.AddTest(std::make_unique<ScriptedTest>(-1));
    // With the statuses -1, -8007 and 0, the result is -8007: the last non-zero status wins over
    // the earlier -1, and the trailing 0 does not clear it.
    runner.AddTest(std::make_unique<ScriptedTest>(-8007));
    runner.AddTest(std::make_unique<ScriptedTest>(0));
    const KTErr result = runner.RunTests();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -8007);
    const std::string one = "TestIndex: 7, Name: 'x'\nmessage\nresult\n";
    EXPECT_EQ(out, one + one + one);
    // RunTests consumes the added tests, so a second run has none and returns eNoErr.
    EXPECT_EQ(runner.RunTests(), eNoErr); // the tests are gone
}

// The differences a-c are 0, 1 and 0, which give -200, 0 and -200 dB; peak 0 dB at position 1, and
// the mean is their average, about -133.3. Identical samples floor at -200 dB, and a count of zero
// also gives a mean of -200.
TEST(Cancellation, DifferenceLevels) {
    const float a[] = {0.5f, -0.25f, 0.0f};
    const float b[] = {0.5f, -0.25f, 0.0f};
    KSDifferenceLevels same = ComputeDifferenceLevels(a, b, 3);
    EXPECT_NEAR(same.peak, -200.0f, 0.01f);
    EXPECT_EQ(same.position, 0);
    EXPECT_NEAR(same.mean, -200.0f, 0.01f);
    const float c[] = {0.5f, 0.75f, 0.0f};
    KSDifferenceLevels different = ComputeDifferenceLevels(a, c, 3);
    EXPECT_NEAR(different.peak, 0.0f, 0.001f); // |(-0.25) - 0.75| = 1
    EXPECT_EQ(different.position, 1);
    EXPECT_NEAR(different.mean, (-200.0f + 0.0f - 200.0f) / 3, 0.01f);
    KSDifferenceLevels none = ComputeDifferenceLevels(a, c, 0);
    EXPECT_EQ(none.mean, -200.0f);
}

// 600 s at 44100 Hz is 26,460,000 samples, and the mean must still be exactly the -200 floor.
TEST(Cancellation, MeanLevelHoldsAtAnyLength) {
    // Ten minutes of identical samples: -200 dB, as for three samples.
    const std::vector<float> tenMinutes(size_t(600) * 44100, 0.25f);
    const KSDifferenceLevels same =
        ComputeDifferenceLevels(tenMinutes.data(), tenMinutes.data(), int64_t(tenMinutes.size()));
    EXPECT_NEAR(same.mean, -200.0f, 0.001f);
    EXPECT_EQ(same.position, 0);

    // A constant difference of 2^-15 over four million samples: its own
    // level, about -90.3 dB, however many samples are summed.
    const std::vector<float> a(4000000, 0.5f);
    // A difference of 2^-15 is 20*log10(2^-15), about -90.309 dB per sample.
    const std::vector<float> b(a.size(), 0.5f + 0x1p-15f);
    const float one = ComputeDifferenceLevels(a.data(), b.data(), 1).mean;
    EXPECT_NEAR(one, -90.309f, 0.001f);
    // Exact equality across four million samples shows that summing does not drift the mean away
    // from the single-sample level.
    EXPECT_EQ(ComputeDifferenceLevels(a.data(), b.data(), int64_t(a.size())).mean, one);

    // Taken in pieces, the same figures as in one go.
    KCDifferenceLevelsSum pieces;
    // Setting one sample to 0 makes a difference of 0.5 there, about -6 dB, the loudest in the
    // block, so it sets the peak.
    std::vector<float> mixed(b);
    mixed[2500000] = 0.0f;
    // Pieces of 300,000 give 13 full pieces and a final one of 100,000, which the min covers; the
    // reported position is still 2,500,000, so the sum keeps absolute positions across pieces.
    for (size_t at = 0; at < a.size(); at += 300000)
        EXPECT_EQ(pieces.Add(a.data() + at, mixed.data() + at,
                             int64_t(std::min<size_t>(300000, a.size() - at))),
                  -1);
    const KSDifferenceLevels whole =
        ComputeDifferenceLevels(a.data(), mixed.data(), int64_t(a.size()));
    EXPECT_EQ(pieces.Result().peak, whole.peak);
    EXPECT_EQ(pieces.Result().position, 2500000);
    EXPECT_EQ(pieces.Result().mean, whole.mean);
}

// Every sample holds the same value, so channel layout does not affect the data; an ASSERT failure
// here leaves only this helper, not the calling test.
void WriteWav(const std::string& file, int64_t frames, int channels, float value = 0.25f,
              int32_t rate = 44100) {
    std::vector<float> samples(size_t(frames * channels), value);
    cWavFileWrite writer{kvFM::KCStPath(file)};
    writer.SetSampleRate(rate);
    writer.SetBitDepth(16);
    writer.SetNumChans(channels);
    writer.SetNumSamples(frames);
    ASSERT_EQ(writer.SaveSampleDataFromFloat(samples.data()), eNoErr);
    ASSERT_EQ(writer.Close(), eNoErr);
}

// Both files are opened as sample sources, and what CompareAudioFiles prints is captured and
// returned; its outcome goes out through compared.
std::string Compare(const std::string& output, const std::string& reference, bool& compared) {
    KCAudioFileSampleSource out{kvFM::KCStPath(output)};
    KCAudioFileSampleSource ref{kvFM::KCStPath(reference)};
    EXPECT_TRUE(out.IsValid());
    EXPECT_TRUE(ref.IsValid());
    testing::internal::CaptureStdout();
    compared = CompareAudioFiles(out, ref);
    return testing::internal::GetCapturedStdout();
}

TEST(Cancellation, CompareFiles) {
    ScratchFolder scratch;
    WriteWav(scratch.File("in.wav"), 1000, 2);
    // A reference 32 frames longer than the output is still compared, while 33 extra frames are
    // rejected as a size mismatch.
    WriteWav(scratch.File("ref32.wav"), 1032, 2);
    WriteWav(scratch.File("ref33.wav"), 1033, 2);
    WriteWav(scratch.File("mono.wav"), 1000, 1);
    bool compared = false;
    EXPECT_EQ(Compare(scratch.File("in.wav"), scratch.File("in.wav"), compared),
              "\tCancellation Test Results:\t-200.000000\t-200.000000\t0\n");
    EXPECT_TRUE(compared);
    Compare(scratch.File("in.wav"), scratch.File("ref32.wav"), compared);
    EXPECT_TRUE(compared);
    EXPECT_EQ(Compare(scratch.File("in.wav"), scratch.File("ref33.wav"), compared),
              "Error comparing files, files size does not match source : 1000  reference : 1033 "
              ".\n");
    EXPECT_FALSE(compared);
    EXPECT_EQ(Compare(scratch.File("in.wav"), scratch.File("mono.wav"), compared),
              "Error comparing files, files number of channels does not match.   \n");
    EXPECT_FALSE(compared);
}

TEST(Cancellation, NonFiniteSamplesFailTheComparison) {
    ScratchFolder scratch;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Samples are given planar, first the whole left channel and then the right, so index 100 + 42
    // is channel 1, sample 42.
    auto floatWav = [&](const char* leaf, std::vector<float> planar) {
        const std::string file = scratch.File(leaf);
        cWavFileWrite writer{kvFM::KCStPath(file)};
        writer.SetBitDepth(32);
        writer.SetNumChans(2);
        writer.SetNumSamples(int64_t(planar.size()) / 2);
        EXPECT_EQ(writer.SaveSampleDataFromFloat(planar.data()), eNoErr);
        EXPECT_EQ(writer.Close(), eNoErr);
        return file;
    };
    std::vector<float> oneInf(200, 0.25f);
    oneInf[100 + 42] = inf; // right channel, sample 42
    const std::string clean = floatWav("clean.wav", std::vector<float>(200, 0.25f));
    const std::string allNan = floatWav("nan.wav", std::vector<float>(200, nan));
    const std::string withInf = floatWav("inf.wav", oneInf);
    struct Case {
        std::string output, reference, line;
    };
    // The output is checked before the reference, so when both hold NaN the output file is named;
    // the first bad sample found is the one reported.
    const Case cases[] = {
        {clean, allNan,
         "Error comparing files, the reference file holds a NaN or infinite sample: channel 0, "
         "sample 0.\n"},
        {allNan, clean,
         "Error comparing files, the output file holds a NaN or infinite sample: channel 0, "
         "sample 0.\n"},
        {allNan, allNan,
         "Error comparing files, the output file holds a NaN or infinite sample: channel 0, "
         "sample 0.\n"},
        {withInf, withInf,
         "Error comparing files, the output file holds a NaN or infinite sample: channel 1, "
         "sample 42.\n"},
        {clean, withInf,
         "Error comparing files, the reference file holds a NaN or infinite sample: channel 1, "
         "sample 42.\n"},
    };
    for (const Case& c : cases) {
        bool compared = true;
        EXPECT_EQ(Compare(c.output, c.reference, compared), c.line);
        EXPECT_FALSE(compared);
        testing::internal::CaptureStdout();
        // CompareWithReference fails with eGenericErr on the same files, and its printed text is
        // discarded.
        EXPECT_EQ(CompareWithReference(eNoErr, kvFM::KCStPath(c.output),
                                       kvFM::KCStPath(c.reference), 44100),
                  eGenericErr);
        testing::internal::GetCapturedStdout();
    }
}

TEST(Cancellation, ReferenceChecks) {
    ScratchFolder scratch;
    WriteWav(scratch.File("out.wav"), 1000, 2);
    WriteWav(scratch.File("ref.wav"), 1000, 2, 0.5f);
    WriteWav(scratch.File("ref33.wav"), 1033, 2);
    WriteWav(scratch.File("ref48.wav"), 1000, 2, 0.25f, 48000);
    const kvFM::KCStPath out(scratch.File("out.wav"));
    auto path = [&](const char* leaf) { return kvFM::KCStPath(scratch.File(leaf)); };
    testing::internal::CaptureStdout();
    // Equal length and rate but a different level still gives eNoErr: the comparison ran, whatever
    // the level.
    EXPECT_EQ(CompareWithReference(eNoErr, out, path("ref.wav"), 44100), eNoErr);
    EXPECT_EQ(CompareWithReference(eNoErr, out, path("ref33.wav"), 44100), eGenericErr);
    // A reference at 48000 Hz against the expected 44100 gives eFMWrongParameters.
    EXPECT_EQ(CompareWithReference(eNoErr, out, path("ref48.wav"), 44100), eFMWrongParameters);
    EXPECT_EQ(CompareWithReference(eNoErr, out, path("none.wav"), 44100), eFMOpenFailed);
    // A failing status passed in gives eFMOpenFailed even when both files exist.
    EXPECT_EQ(CompareWithReference(eFMFileNotFound, out, path("ref.wav"), 44100), eFMOpenFailed);
    EXPECT_EQ(CompareWithReference(eNoErr, path("none.wav"), path("ref.wav"), 44100),
              eFMOpenFailed);
    const std::string printed = testing::internal::GetCapturedStdout();
    // 0.25 against 0.5 (16-bit): about -12 dB everywhere.
    EXPECT_EQ(printed.rfind("\tCancellation Test Results:\t-12.04", 0), 0u) << printed;
    EXPECT_NE(printed.find("reference : 1033 .\n"), std::string::npos);
}

// The process-id file is made in the user's temporary folder through the
// folder's descriptor: a link of another user's planted there is neither
// written through nor replaced; the user's own link is written through.
TEST(ProcessIdFile, NeverWrittenThroughAnotherUsersLink) {
    ScratchHome home;
    const std::string victim = home.File("victim");
    WriteText(victim, "keep");
    const std::string file = home.Tmp("rigwell.pId");
    std::filesystem::create_symlink(victim, file);
    const bool superUser = geteuid() == 0;
    // Only the super-user can give the link to another user (uid 1); then writing must fail with
    // eFMPermissionErr, keep the link and leave the target untouched; giving the link back to uid
    // 0 makes it the running user's own.
    if (superUser) {
        ASSERT_EQ(lchown(file.c_str(), 1, 1), 0);
        EXPECT_EQ(WriteProcessIdFile(), eFMPermissionErr);
        EXPECT_TRUE(std::filesystem::is_symlink(file));
        EXPECT_EQ(ReadText(victim), "keep");
        ASSERT_EQ(lchown(file.c_str(), 0, 0), 0);
    }
    // The user's own link is written through, so the target now holds this process's id.
    ASSERT_EQ(WriteProcessIdFile(), eNoErr);
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(ReadText(victim), std::to_string(getpid()));
    // The skip comes last so the own-link check above still runs for ordinary users.
    if (!superUser)
        GTEST_SKIP() << "only the super-user can give a file to another user here";
}

} // namespace
