// The plug-in tests of command-line mode, run through the program as a
// separate process against the plug-in folder of the build.
#include "HostTestSupport.h"

#include "audio/WavFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sys/resource.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

const std::string kFolder = KV_PLUGIN_FOLDER;
const char kAnnouncement[] = "Name: 'PassThrough', File: 'PassThrough', [raPI, PQ5S]\n";
const char kCpuLine[] = "\tProcess micSec: ";

ProcessResult Rigwell(const std::vector<std::string>& arguments, const std::string& input = "") {
    return RunProcess(RIGWELL_PATH, arguments, input, std::chrono::seconds(60));
}

// The output with every CPU line replaced by "<cpu>\n".
std::string WithoutCpu(std::string text) {
    for (size_t at = text.find(kCpuLine); at != std::string::npos; at = text.find(kCpuLine, at)) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        text.replace(at, end - at, "<cpu>");
    }
    return text;
}

// Runs the program with `arguments` until it asks for its closing key, calls
// `whileWaiting` then, and gives the key; the program's exit status, or -1
// when it does not ask within a minute or does not end afterwards.
int RigwellUntilKey(const std::vector<std::string>& arguments,
                    const std::function<void()>& whileWaiting) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> words = CommandWords(RIGWELL_PATH, arguments);
    std::vector<char*> argv = ArgumentVector(words);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, RIGWELL_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    std::string text;
    pollfd fd{out[0], POLLIN, 0};
    char c = 0;
    while (spawned == 0 && text.find("Type any key to exit\n") == std::string::npos &&
           poll(&fd, 1, 60000) > 0 && read(out[0], &c, 1) == 1)
        text += c;
    const bool asked = text.find("Type any key to exit\n") != std::string::npos;
    if (asked)
        whileWaiting();
    (void)!write(in[1], "k", 1);
    close(in[1]);
    while (spawned == 0 && poll(&fd, 1, 60000) > 0 && read(out[0], &c, 1) == 1) {
    }
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return asked && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PluginTests : public testing::Test {
protected:
    std::string Folder(const std::string& leaf) { return home.scratch.MakeFolder(leaf); }
    ScratchHome home;
};

TEST_F(PluginTests, SmokeTestLoadsEveryPluginAndPullsAudio) {
    const ProcessResult result = Rigwell({"-c", "-t", "-p", kFolder});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(WithoutCpu(result.out), std::string(kAnnouncement) +
                                          "<cpu>\n\tOK loading plug-in: PassThrough\n"
                                          "\t*** OK    ***\nType any key to exit\n");
    // The process-id file names the process while it runs, and goes with it.
    EXPECT_FALSE(fs::exists(home.Tmp("rigwell.pId")));
    for (const char* test : {"-t", "-g"}) {
        if (std::string(test) == "-g" && std::getenv("DISPLAY") == nullptr)
            continue;
        std::string pid;
        EXPECT_EQ(RigwellUntilKey({"-c", test, "-p", kFolder},
                                  [&] { pid = ReadText(home.Tmp("rigwell.pId")); }),
                  0)
            << test;
        EXPECT_TRUE(!pid.empty() && std::all_of(pid.begin(), pid.end(), ::isdigit)) << pid;
        EXPECT_FALSE(fs::exists(home.Tmp("rigwell.pId"))) << test;
    }
    // A file that another run has written since is left alone.
    EXPECT_EQ(RigwellUntilKey({"-c", "-t", "-p", kFolder},
                              [&] { WriteText(home.Tmp("rigwell.pId"), "1"); }),
              0);
    EXPECT_EQ(ReadText(home.Tmp("rigwell.pId")), "1");

    // The test index prefixes only the announcement.
    const ProcessResult indexed = Rigwell({"-c", "-t", "-i", "7", "-s", "-p", kFolder});
    EXPECT_EQ(indexed.exitStatus, 0);
    EXPECT_EQ(indexed.out.rfind(std::string("TestIndex: 7, ") + kAnnouncement, 0), 0u)
        << indexed.out;
    EXPECT_NE(indexed.out.find("\n\tOK loading plug-in: PassThrough\n"), std::string::npos);
}

TEST_F(PluginTests, ALoadFailureFailsTheRunEvenAfterAPass) {
    // The pass-through plug-in, and a test plug-in that misses an entry
    // point.
    const std::string folder = Folder("plugins");
    fs::copy_file(KV_PASSTHROUGH, folder + "/A.so");
    fs::copy_file(KV_PLUGIN_MISSING, folder + "/B.so");
    const ProcessResult result = Rigwell({"-c", "-t", "-p", folder});
    EXPECT_EQ(result.exitStatus, 255) << result.out;
    EXPECT_NE(result.out.find("\tOK loading plug-in: PassThrough\n"), std::string::npos);
    EXPECT_NE(result.out.find("\tERROR loading plug-in: DulmAudioDSP\n"
                              "\tePluginOpenFailed (-8007)\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\t*** ERROR *** err = ePluginOpenFailed (-8007)\nType any key to "
                              "exit\n"),
              std::string::npos);
}

TEST_F(PluginTests, ScanWithoutTestAndFailedScans) {
    const ProcessResult plain = Rigwell({"-c", "-p", kFolder});
    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(plain.out, "Type any key to exit\n");
    // A folder without plug-ins: nothing on standard output, exit 1.
    const ProcessResult empty = Rigwell({"-c", "-t", "-p", Folder("empty")});
    EXPECT_EQ(empty.exitStatus, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(std::count(empty.err.begin(), empty.err.end(), '\n'), 1) << empty.err;
    // -n naming a component the scan did not find: no test, a failing exit.
    const ProcessResult missing = Rigwell({"-c", "-t", "-n", "zzzz", "-p", kFolder});
    EXPECT_EQ(missing.out, "Type any key to exit\n");
    EXPECT_EQ(missing.exitStatus, 255);
    EXPECT_NE(missing.err.find("rigwell: no plug-in of sub-type zzzz (type raPI) in " + kFolder),
              std::string::npos)
        << missing.err;
    // An input file without the reference that the cancellation test needs:
    // nothing to do is a failure, and one line says what is missing.
    const std::string in = home.File("in.wav");
    MakeWav(in, 100);
    const ProcessResult lacking = Rigwell({"-c", "-n", "PQ5S", "-p", kFolder, "-f", in});
    EXPECT_EQ(lacking.out, "Type any key to exit\n");
    EXPECT_NE(lacking.exitStatus, 0);
    EXPECT_EQ(lacking.err, "rigwell: no test to run: the cancellation test (-f INPUT -r REFERENCE "
                           "-n CODE) lacks -r; rigwell -h lists the tests\n");
    // A reference without the input: the same one line, naming -f, and
    // nothing run; with -s nothing waits for a key, so nothing asks for one.
    const ProcessResult noInput = Rigwell({"-c", "-s", "-n", "PQ5S", "-p", kFolder, "-r", in});
    EXPECT_EQ(noInput.out, "");
    EXPECT_NE(noInput.exitStatus, 0);
    EXPECT_EQ(noInput.err, "rigwell: no test to run: the cancellation test (-f INPUT -r REFERENCE "
                           "-n CODE) lacks -f; rigwell -h lists the tests\n");
    // An instance count that plays nothing, or one without the plug-in to
    // play: nothing is played, and one line says what is missing.
    const struct {
        std::vector<std::string> arguments;
        std::string lacks;
    } counts[] = {
        {{"-x", "0", "-n", "PQ5S"}, "a count of 1 or more, not \"0\""},
        {{"-x", "abc", "-n", "PQ5S"}, "a count of 1 or more, not \"abc\""},
        {{"-n", "PQ5S", "-x", "-2"}, "a count of 1 or more, not \"-2\""},
        {{"-x", "3"}, "-n"},
    };
    for (const auto& c : counts) {
        std::vector<std::string> arguments{"-c", "-s", "-p", kFolder};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult run = Rigwell(arguments);
        SCOPED_TRACE(c.lacks);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.exitStatus, 0);
        EXPECT_EQ(run.err, "rigwell: no test to run: the live test (-x COUNT -n CODE) lacks " +
                               c.lacks + "; rigwell -h lists the tests\n");
    }
    // A batch file with -n, which no test takes: nothing of it runs, and the
    // one line says why instead of an empty run that ends 0.
    const std::string batch = home.File("lines.txt");
    { std::ofstream(batch) << "-t -p " << kFolder << "\n"; }
    const ProcessResult unread = Rigwell({"-c", "-s", "-p", kFolder, "-n", "PQ5S", "-b", batch});
    EXPECT_EQ(unread.out, "");
    EXPECT_NE(unread.exitStatus, 0);
    EXPECT_EQ(unread.err, "rigwell: no test to run: the batch file " + batch +
                              " runs only without -n (each of its lines names its own plug-in); "
                              "rigwell -h lists the tests\n");
    // The component list, only the named one.
    EXPECT_EQ(Rigwell({"-c", "-if", "-n", "PQ5S", "-p", kFolder}).out,
              "Name: 'PassThrough', compType: 'raPI', subType: 'PQ5S'\nType any key to exit\n");
    EXPECT_EQ(Rigwell({"-c", "-if", "-n", "zzzz", "-p", kFolder}).out, "Type any key to exit\n");
}

// Runs the program with one environment variable set (or removed, when
// `value` is null) for the child.
ProcessResult RigwellWith(const char* name, const char* value,
                          const std::vector<std::string>& arguments) {
    const char* old = std::getenv(name);
    const std::string saved = old != nullptr ? old : "";
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
    ProcessResult result = Rigwell(arguments);
    if (old != nullptr)
        setenv(name, saved.c_str(), 1);
    else
        unsetenv(name);
    return result;
}

TEST_F(PluginTests, GuiSmokeTestDrawsTheEditorBeforeEveryPull) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    const std::string log = home.File("calls.txt");
    const ProcessResult result = RigwellWith("KV_TEST_PLUGIN_CALL_LOG", log.c_str(),
                                             {"-c", "-g", "-n", "PQ5S", "-p", kFolder});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("\t*** OK    ***\n"), std::string::npos) << result.out;
    const std::string calls = ReadText(log);
    // Shown on its window, redrawn before each of the 64 pulls, then hidden
    // and given a null window.
    const size_t shown = calls.find("KP_SetWindow(window)\nKP_InitHatch(0,0,200,300)\n"
                                    "KP_SetRefresh(0,0,200,300)\nKP_ActivateWindow\n");
    EXPECT_NE(shown, std::string::npos) << calls;
    size_t idles = 0;
    for (size_t at = calls.find("KP_DoIdle\n"); at != std::string::npos;
         at = calls.find("KP_DoIdle\n", at + 1))
        ++idles;
    EXPECT_GE(idles, 65u);
    EXPECT_NE(calls.find("KP_DeactivateWindow\nKP_SetWindow(null)\n", shown), std::string::npos)
        << calls;

    // Without a display the editor cannot be made, and the test says so.
    const ProcessResult headless =
        RigwellWith("DISPLAY", nullptr, {"-c", "-g", "-n", "PQ5S", "-p", kFolder});
    EXPECT_NE(headless.exitStatus, 0);
    EXPECT_NE(headless.out.find("\t*** ERROR *** err = "), std::string::npos) << headless.out;
    EXPECT_NE(headless.err.find("rigwell: no display"), std::string::npos) << headless.err;
}

// A batch line's GUI smoke test opens its editor as the command line's own
// -g does: the run that holds such a line starts the toolkit, though its
// own command line has no -g. Without a display the line fails, and says
// why.
TEST_F(PluginTests, ABatchLineOpensItsEditorAsTheCommandLineDoes) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    const std::string batch = home.File("batch.txt");
    WriteText(batch, "-c -i 1 -t -p " + kFolder + "\n-c -i 2 -g -n PQ5S -p " + kFolder + "\n");
    const ProcessResult result = Rigwell({"-c", "-s", "-p", kFolder, "-b", batch});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(WithoutCpu(result.out),
              std::string("TestIndex: 1, ") + kAnnouncement +
                  "<cpu>\n\tOK loading plug-in: PassThrough\n" + "TestIndex: 2, " + kAnnouncement +
                  "<cpu>\n\tOK loading plug-in: PassThrough\n" + "\t*** OK    ***\n");
    EXPECT_EQ(result.err, "");

    const ProcessResult headless =
        RigwellWith("DISPLAY", nullptr, {"-c", "-s", "-p", kFolder, "-b", batch});
    EXPECT_NE(headless.exitStatus, 0);
    EXPECT_NE(headless.out.find("\tOK loading plug-in: PassThrough\n"), std::string::npos)
        << headless.out;
    EXPECT_NE(headless.err.find("rigwell: no display"), std::string::npos) << headless.err;
}

TEST_F(PluginTests, CancellationRendersThroughThePassThroughAndCompares) {
    const std::string in = home.File("in.wav");
    MakeWav(in, 1000);
    const std::string out = Folder("out");
    const ProcessResult result =
        Rigwell({"-c", "-n", "PQ5S", "-p", kFolder, "-f", in, "-r", in, "-o", out});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    const std::string rendered = out + "/in_PQ5S.wav";
    EXPECT_EQ(WithoutCpu(result.out), std::string(kAnnouncement) +
                                          "TestIndex:\n\tOutput file: " + rendered +
                                          "\n<cpu>\n\tCancellation Test Results:\t-200.000000\t-"
                                          "200.000000\t0\n\tOK loading plug-in: PassThrough\n\t*** "
                                          "OK    ***\nType any key to exit\n");
    // sox reads it: the same samples (the difference is silent).
    const std::string command = "sox -q -m -v 1 '" + in + "' -v -1 '" + rendered +
                                "' -n stats 2>&1 | grep -q 'Pk lev dB *-inf'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(std::system(("test \"$(soxi -s '" + rendered + "')\" = 1000").c_str()), 0);

    // References 32 and 33 frames longer than the output.
    const std::pair<int, int> cases[] = {{1032, 0}, {1033, 1}};
    for (const auto& [frames, exit] : cases) {
        const std::string reference = home.File("ref" + std::to_string(frames) + ".wav");
        MakeWav(reference, frames);
        const ProcessResult compared =
            Rigwell({"-c", "-n", "PQ5S", "-p", kFolder, "-f", in, "-r", reference, "-o", out});
        EXPECT_EQ(compared.exitStatus, exit) << frames;
        const bool sizeError =
            compared.out.find("Error comparing files, files size does not match source : 1000  "
                              "reference : 1033 .\n") != std::string::npos;
        EXPECT_EQ(sizeError, exit != 0) << compared.out;
    }

    // An input at another rate never becomes the chain's source: no output
    // file is reported or compared.
    const std::string other = home.File("other.wav");
    MakeWav(other, 1000, 48000);
    const ProcessResult refused =
        Rigwell({"-c", "-n", "PQ5S", "-p", kFolder, "-f", other, "-r", in, "-o", out});
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_EQ(refused.out.find("\tOutput file: "), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("\ttError Output file: "), std::string::npos);
    EXPECT_FALSE(fs::exists(out + "/other_PQ5S.wav"));
}

TEST_F(PluginTests, CancellationNamesWhatIsWrongWithItsFiles) {
    const std::string in = home.File("in.wav");
    MakeWav(in, 1000);
    const std::string rate48 = home.File("rate48.wav");
    MakeWav(rate48, 1000, 48000);
    const std::string text = home.File("text.wav");
    std::ofstream(text) << "not audio at all\n";
    // Float files with a NaN or an infinity among ordinary samples.
    auto floatWav = [&](const std::string& leaf, float odd) {
        std::vector<float> planar(2 * 1000, 0.25f);
        planar[1000 + 700] = odd;
        cWavFileWrite writer{kvFM::KCStPath(home.File(leaf))};
        writer.SetBitDepth(32);
        writer.SetNumChans(2);
        writer.SetNumSamples(1000);
        EXPECT_EQ(writer.SaveSampleDataFromFloat(planar.data()), eNoErr);
        EXPECT_EQ(writer.Close(), eNoErr);
        return home.File(leaf);
    };
    const std::string nan = floatWav("nan.wav", std::numeric_limits<float>::quiet_NaN());
    const std::string inf = floatWav("inf.wav", -std::numeric_limits<float>::infinity());
    // A mono file, for the stereo pass-through.
    const std::string mono = home.File("mono.wav");
    ASSERT_EQ(
        std::system(("sox -q -r 44100 -c 1 -n -b 16 '" + mono + "' synth 1000s sine 440").c_str()),
        0);
    // A WAV file of no frames: its header and an empty data chunk (58 bytes
    // for float data).
    const std::string empty = home.File("empty.wav");
    {
        cWavFileWrite writer{kvFM::KCStPath(empty)};
        writer.SetNumChans(2);
        writer.SetNumSamples(0);
        ASSERT_EQ(writer.BeginSampleData(), eNoErr);
        ASSERT_EQ(writer.Close(), eNoErr);
    }
    ASSERT_EQ(fs::file_size(empty), 58u);
    const std::string noFrame = ": no frame in its data (an empty WAV file)\n";
    // Inputs that are no file to read: the report carries the reader's own
    // status.
    const std::string folder = Folder("folder.wav");
    const std::string pipe = home.File("pipe.wav");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string out = home.File("out");
    struct Case {
        std::string input, reference;
        std::string err;              // what is on standard error
        std::vector<std::string> out; // lines of the report, in this order
        bool rendered;                // whether the render was made (and kept)
    };
    const std::string refused = "\ttError Output file: ";
    const std::string rendered = "\tOutput file: ";
    const std::string verdict = "\t*** ERROR *** err = ";
    const Case cases[] = {
        // An input that cannot be rendered is refused by name before
        // anything is written.
        {rate48,
         in,
         "rigwell: " + rate48 + ": sample rate 48000 Hz, expected 44100 Hz\n",
         {refused},
         false},
        {text, in, "rigwell: " + text + ": not a WAV file\n", {refused}, false},
        {empty, in, "rigwell: " + empty + noFrame, {refused}, false},
        {empty, empty, "rigwell: " + empty + noFrame, {refused}, false},
        {folder,
         in,
         "rigwell: " + folder + ": cannot be opened (is a folder)\n",
         {verdict + "eFMIsAFolder (-1019)\n"},
         false},
        {pipe,
         in,
         "rigwell: " + pipe + ": cannot be opened (not a regular file)\n",
         {verdict + "eFMIsNotAFile (-1020)\n"},
         false},
        // The render is made and reported, with its CPU line; then a
        // reference that cannot be read fails the test with eFMOpenFailed,
        // one at another rate with eFMWrongParameters, and one that cannot
        // be compared with the render with -1 and the comparison's line.
        {in,
         text,
         "rigwell: " + text + ": not a WAV file\n",
         {rendered, kCpuLine, verdict + "eFMOpenFailed (-1008)\n"},
         true},
        {in,
         rate48,
         "rigwell: " + rate48 + ": sample rate 48000 Hz, expected 44100 Hz\n",
         {rendered, kCpuLine, verdict + "eFMWrongParameters (-1017)\n"},
         true},
        {in,
         empty,
         "rigwell: " + empty + noFrame,
         {rendered, kCpuLine,
          "Error comparing files, files size does not match source : 1000  reference : 0 .\n",
          verdict + "eGenericErr (-1)\n"},
         true},
        {mono,
         mono,
         "rigwell: " + mono + ": 1 channel, the output has 2 channels\n",
         {rendered, kCpuLine,
          "Error comparing files, files number of channels does not match.   \n",
          verdict + "eGenericErr (-1)\n"},
         true},
        // A NaN or an infinity: the comparison's line, and the file named.
        {nan,
         in,
         "rigwell: " + nan + ": a NaN or infinite sample at frame 700\n",
         {rendered,
          "Error comparing files, the input file holds a NaN or infinite sample: sample 700.\n"},
         true},
        {in,
         inf,
         "rigwell: " + inf + ": a NaN or infinite sample at frame 700 of channel 1\n",
         {rendered, "Error comparing files, the reference file holds a NaN or infinite sample: "
                    "channel 1, sample 700.\n"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " " + c.reference);
        const ProcessResult result = Rigwell(
            {"-c", "-s", "-n", "PQ5S", "-p", kFolder, "-f", c.input, "-r", c.reference, "-o", out});
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_EQ(result.err, c.err);
        size_t at = 0;
        for (const std::string& line : c.out) {
            at = result.out.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << result.out;
        }
        EXPECT_NE(result.out.find(verdict), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("Cancellation Test Results"), std::string::npos) << result.out;
        const std::string render = out + "/" + fs::path(c.input).stem().string() + "_PQ5S.wav";
        EXPECT_EQ(fs::exists(render), c.rendered);
        fs::remove(render);
    }

    // A missing output folder is made, with the folders above it.
    const std::string deep = home.File("new/deeper");
    const ProcessResult made =
        Rigwell({"-c", "-s", "-n", "PQ5S", "-p", kFolder, "-f", in, "-r", in, "-o", deep});
    EXPECT_EQ(made.exitStatus, 0) << made.out << made.err;
    EXPECT_TRUE(fs::exists(deep + "/in_PQ5S.wav"));
    // A file where the folder should be is named as such.
    const ProcessResult blocked =
        Rigwell({"-c", "-s", "-n", "PQ5S", "-p", kFolder, "-f", in, "-r", in, "-o", text});
    EXPECT_NE(blocked.exitStatus, 0);
    EXPECT_EQ(blocked.err, "rigwell: " + text + ": not a folder\n");

    // An output folder past a thousand bytes is written like any other; one
    // whose output file would be past the system's limit is named as too
    // long, and nothing is rendered.
    auto folderOf = [&](size_t length) {
        std::string folder = home.File("long");
        while (folder.size() + 101 <= length)
            folder += "/" + std::string(100, 'd');
        return folder + "/" + std::string(length - folder.size() - 1, 'e');
    };
    const std::string long1100 = folderOf(1100);
    const ProcessResult written =
        Rigwell({"-c", "-s", "-n", "PQ5S", "-p", kFolder, "-f", in, "-r", in, "-o", long1100});
    EXPECT_EQ(written.exitStatus, 0) << written.out << written.err;
    EXPECT_TRUE(fs::exists(long1100 + "/in_PQ5S.wav"));
    const std::string long4090 = folderOf(4090);
    const ProcessResult tooLong =
        Rigwell({"-c", "-s", "-n", "PQ5S", "-p", kFolder, "-f", in, "-r", in, "-o", long4090});
    EXPECT_NE(tooLong.exitStatus, 0);
    EXPECT_EQ(tooLong.err,
              "rigwell: " + long4090 + ": the path of the output file in it is too long\n");
    std::error_code unreadable;
    EXPECT_FALSE(fs::exists(long4090 + "/in_PQ5S.wav", unreadable));
    // An output name longer than a name may be: the system's reason.
    const std::string longLeaf(250, 'i');
    const std::string longIn = home.File(longLeaf + ".wav");
    fs::copy_file(in, longIn);
    const ProcessResult nameTooLong =
        Rigwell({"-c", "-s", "-n", "PQ5S", "-p", kFolder, "-f", longIn, "-r", longIn, "-o", out});
    EXPECT_NE(nameTooLong.exitStatus, 0);
    EXPECT_EQ(nameTooLong.err, "rigwell: " + out + "/" + longLeaf +
                                   "_PQ5S.wav: cannot be written (name too long)\n");
}

// A WAV file whose data chunk promises more frames than the file holds is
// named on standard error, as an input and as a reference, and used for
// the frames it holds.
TEST_F(PluginTests, AWavFileThatEndsEarlyIsNamed) {
    const std::string in = home.File("in.wav");
    MakeWav(in, 1000);
    const std::string cut = home.File("cut.wav");
    MakeWav(cut, 2000);
    int64_t dataOffset = 0;
    {
        const cWavFileRead whole{kvFM::KCStPath(cut)};
        ASSERT_TRUE(whole.IsValid());
        dataOffset = whole.GetDataOffset();
    }
    fs::resize_file(cut, uint64_t(dataOffset) + 1000 * 4); // 1000 stereo 16-bit frames
    const std::string told =
        "rigwell: " + cut +
        ": the header promises 2000 frames, the file holds 1000 frames: it ends early (premature "
        "end of file)\n";
    const std::string out = Folder("out");
    for (const auto& [input, reference] : {std::pair{cut, in}, std::pair{in, cut}}) {
        const ProcessResult result = Rigwell(
            {"-c", "-s", "-n", "PQ5S", "-p", kFolder, "-f", input, "-r", reference, "-o", out});
        EXPECT_EQ(result.exitStatus, 0) << result.out;
        EXPECT_EQ(result.err, told);
        EXPECT_NE(result.out.find("\tCancellation Test Results:\t"), std::string::npos)
            << result.out;
    }
}

// A presets file named by -pr is the loaded plug-in's, or names no plug-in
// (as a session's settings do): presets of another plug-in are refused as
// the editor's preset menu refuses them, in one line, and fail the run.
TEST_F(PluginTests, PresetsOfAnotherPluginAreRefused) {
    const std::string in = home.File("in.wav");
    MakeWav(in, 1000);
    const std::string out = Folder("out");
    const auto presets = [&](const std::string& leaf, const std::string& plugin) {
        const std::string header = plugin.empty()
                                       ? std::string()
                                       : "<PresetHeader><PluginName>" + plugin +
                                             "</PluginName><PluginVersion>1.0</PluginVersion>"
                                             "<ReadOnly>false</ReadOnly></PresetHeader>";
        WriteText(home.File(leaf), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<PresetXMLTree version=\"1\"><Preset Name=\"Quiet\">" +
                                       header +
                                       "<PresetData Setup=\"CURRENT\"><Parameters "
                                       "Type=\"RealWorld\">0</Parameters></PresetData>"
                                       "</Preset></PresetXMLTree>\n");
        return home.File(leaf);
    };
    // A plug-in whose module holds no factory presets (the pass-through)
    // goes by its own name.
    struct Case {
        std::string folder;
        std::string name;
        std::string file;
        std::string err;
    };
    const std::string other = presets("other.xml", "PassThrough");
    const std::string dulm = presets("dulm.xml", "DulmDSP");
    const Case cases[] = {
        {KV_DULM_FOLDER, "DulmAudioDSP", other,
         "rigwell: " + other +
             ": presets of the plug-in \"PassThrough\", not of "
             "\"DulmDSP\"\n"},
        {KV_DULM_FOLDER, "DulmAudioDSP", dulm, ""},
        {KV_DULM_FOLDER, "DulmAudioDSP", presets("session.xml", ""), ""},
        {kFolder, "PassThrough", dulm,
         "rigwell: " + dulm +
             ": presets of the plug-in \"DulmDSP\", not of "
             "\"PassThrough\"\n"},
        {kFolder, "PassThrough", other, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " " + c.file);
        fs::remove_all(out);
        const ProcessResult result = Rigwell({"-c", "-s", "-n", "PQ5S", "-p", c.folder, "-f", in,
                                              "-r", in, "-o", out, "-pr", c.file});
        EXPECT_EQ(result.err, c.err);
        if (c.err.empty()) {
            EXPECT_EQ(result.exitStatus, 0) << result.out;
            EXPECT_NE(result.out.find("\t*** OK    ***\n"), std::string::npos) << result.out;
            EXPECT_TRUE(fs::exists(out + "/in_PQ5S" + fs::path(c.file).stem().string() + ".wav"))
                << result.out;
        } else {
            EXPECT_NE(result.exitStatus, 0) << result.out;
            EXPECT_NE(result.out.find("\tERROR loading plug-in: " + c.name +
                                      "\n\t"
                                      "eInvalidFileFormatProblem (-7861)\n"),
                      std::string::npos)
                << result.out;
            EXPECT_EQ(result.out.find("*** OK"), std::string::npos) << result.out;
            EXPECT_FALSE(fs::exists(out)) << "nothing is rendered";
        }
    }
}

TEST_F(PluginTests, IdenticalFilesCancelCompletelyAtAnyLength) {
    // A minute of a stereo sine, rendered and compared with itself: -200 dB
    // for the mean too, not a figure drifting with the length.
    const std::string in = home.File("minute.wav");
    const std::string command =
        "sox -q -r 44100 -c 2 -n -b 16 '" + in + "' synth 60 sine 440 sine 660 vol 0.5";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const ProcessResult result =
        Rigwell({"-c", "-s", "-n", "PQ5S", "-p", kFolder, "-f", in, "-r", in, "-o", Folder("out")});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("\tCancellation Test Results:\t-200.000000\t-200.000000\t0\n"),
              std::string::npos)
        << result.out;
}

TEST_F(PluginTests, BatchRunsOneTestPerLine) {
    const std::string batch = home.File("batch.txt");
    // A carriage return before the line end is ignored; the last failing
    // line's status is the result.
    WriteText(batch, "-c -t -p " + kFolder + "\r\n-c -t -n zzzz -p " + kFolder + "\n");
    const ProcessResult result = Rigwell({"-c", "-b", batch, "-p", kFolder});
    EXPECT_EQ(result.exitStatus, 255) << result.out;
    EXPECT_NE(result.out.find(std::string(kAnnouncement)), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("ePluginSubComponentNotFound (-8006)"), std::string::npos);
    EXPECT_EQ(result.err, "rigwell: " + batch +
                              ": line 2: no plug-in of sub-type zzzz (type raPI) in " + kFolder +
                              "; rigwell -c -if -p FOLDER lists the plug-ins of a folder\n");

    // Lines that run no test, each named on standard error with its number
    // and why; the lines around them run.
    const std::string in = home.File("in.wav");
    MakeWav(in, 100);
    WriteText(batch, "-c -n PQ5S -x 0 -p " + kFolder + "\n-c -n PQ5S -f " + in + " -p " + kFolder +
                         "\n-c -t -p " + kFolder + "\n-c -q\n");
    const ProcessResult lacking = Rigwell({"-c", "-s", "-b", batch, "-p", kFolder});
    EXPECT_NE(lacking.exitStatus, 0);
    EXPECT_NE(lacking.out.find("\tOK loading plug-in: PassThrough\n"), std::string::npos)
        << lacking.out;
    EXPECT_EQ(lacking.err,
              "rigwell: " + batch +
                  ": line 1: no test to run: the live test (-x COUNT -n CODE) lacks a count of 1 "
                  "or more, not \"0\"; rigwell -h lists the tests\n"
                  "rigwell: " +
                  batch +
                  ": line 2: no test to run: the cancellation test (-f INPUT -r REFERENCE -n "
                  "CODE) lacks -r; rigwell -h lists the tests\n"
                  "rigwell: " +
                  batch + ": line 4: unknown option \"-q\"; rigwell -h lists the options\n");

    // Lines whose plug-in folder gives nothing, or whose input cannot be
    // read, are named with the cause, as the command line names them; the
    // line after them runs.
    const std::string emptyFolder = Folder("no-plugins");
    const std::string notFolder = home.File("not-a-folder");
    WriteText(notFolder, "x");
    const std::string text = home.File("text.wav");
    WriteText(text, "not audio at all\n");
    WriteText(batch, "-c -t -p " + emptyFolder + "\n-c -t -p " + notFolder + "\n-c -n PQ5S -f " +
                         text + " -r " + in + " -o " + Folder("out") + " -p " + kFolder +
                         "\n-c -t -p " + kFolder + "\n");
    const ProcessResult unscanned = Rigwell({"-c", "-s", "-b", batch, "-p", kFolder});
    EXPECT_NE(unscanned.exitStatus, 0);
    EXPECT_NE(unscanned.out.find("\tOK loading plug-in: PassThrough\n"), std::string::npos)
        << unscanned.out;
    EXPECT_EQ(unscanned.err, "rigwell: " + batch + ": line 1: no plug-in in \"" + emptyFolder +
                                 "\"\nrigwell: " + batch + ": line 2: \"" + notFolder +
                                 "\" is not a folder\nrigwell: " + batch + ": line 3: " + text +
                                 ": not a WAV file\n");

    // An empty second line ends the batch, and says so with the lines it
    // leaves unrun; empty lines at the end of the file are no loss.
    WriteText(batch, "-c -t -p " + kFolder + "\n\n-c -t -n zzzz -p " + kFolder + "\n");
    const ProcessResult first = Rigwell({"-c", "-b", batch, "-p", kFolder});
    EXPECT_EQ(first.exitStatus, 0) << first.out;
    EXPECT_NE(first.out.find("\t*** OK    ***\n"), std::string::npos);
    EXPECT_EQ(first.out.find("zzzz"), std::string::npos) << first.out;
    EXPECT_EQ(first.err, "rigwell: " + batch +
                             ": line 2 is empty, which ends the batch: 1 line after it was not "
                             "run\n");
    WriteText(batch, "-c -t -p " + kFolder + "\r\n\r\n\r\n");
    const ProcessResult trailing = Rigwell({"-c", "-b", batch, "-p", kFolder});
    EXPECT_EQ(trailing.exitStatus, 0) << trailing.out;
    EXPECT_EQ(trailing.err, "");

    // A line asking for a batch of its own fails instead of recursing.
    WriteText(batch, "-c -b " + batch + "\n");
    const ProcessResult nested = Rigwell({"-c", "-b", batch, "-p", kFolder});
    EXPECT_EQ(nested.exitStatus, 11) << nested.out;
    EXPECT_EQ(nested.err,
              "rigwell: " + batch + ": line 1: a batch file (-b) does not run another one\n");
}

TEST_F(PluginTests, HostileFilesAreNamedInOneLineAndFailTheRun) {
    const std::string pipe = home.File("named.pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // 2 GB of which only the first line is on disk.
    const std::string huge = home.File("huge");
    WriteText(huge, "-c -t -p " + kFolder + "\n");
    fs::resize_file(huge, uint64_t(2) << 30);
    // 1 MB of zeros (a file a damaged disk hands back) and an empty file.
    const std::string zeros = home.File("zeros");
    WriteText(zeros, "");
    fs::resize_file(zeros, uint64_t(1) << 20);
    const std::string empty = home.File("empty");
    WriteText(empty, "");
    // A link to a file that is not there, and two links to each other.
    const std::string dangling = home.File("dangling.preset");
    ASSERT_EQ(symlink("gone.preset", dangling.c_str()), 0);
    const std::string loop = home.File("loop.preset");
    ASSERT_EQ(symlink("loop2.preset", loop.c_str()), 0);
    ASSERT_EQ(symlink("loop.preset", home.File("loop2.preset").c_str()), 0);
    const std::string plugins = Folder("plugins");
    fs::copy_file(KV_PASSTHROUGH, plugins + "/A.so");
    fs::copy_file(KV_HOSTILE_PLUGIN, plugins + "/H.so");
    const std::vector<std::string> preset = {"-c", "-s", "-t", "-p", kFolder, "-n", "PQ5S", "-pr"};
    const std::vector<std::string> batch = {"-c", "-s", "-p", kFolder, "-b"};
    struct Case {
        std::vector<std::string> arguments;
        std::string line; // on standard error
    };
    const auto with = [](std::vector<std::string> words, const std::string& last) {
        words.push_back(last);
        return words;
    };
    const Case cases[] = {
        {with(preset, pipe), "rigwell: " + pipe + ": not a regular file\n"},
        {with(preset, huge),
         "rigwell: " + huge + ": larger than 8 MB, the most a preset file may be\n"},
        {with(preset, dangling),
         "rigwell: " + dangling + ": a link to \"gone.preset\", which does not exist\n"},
        {with(preset, loop), "rigwell: " + loop + ": a loop of links (too many levels of links)\n"},
        {with(batch, pipe), "rigwell: " + pipe + ": not a regular file\n"},
        {with(batch, huge),
         "rigwell: " + huge + ": larger than 16 MB, the most a batch file may be\n"},
        {with(batch, zeros), "rigwell: " + zeros + ": no command line in it\n"},
        {with(batch, empty), "rigwell: " + empty + ": no command line in it\n"},
        {{"-c", "-s", "-t", "-p", plugins},
         "rigwell: " + plugins +
             "/H.so: its component definitions make more than 10000 "
             "components\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Rigwell(c.arguments);
        EXPECT_GT(result.exitStatus, 0) << c.line << result.out;
        EXPECT_EQ(result.err, c.line);
    }
    // Plug-in files that are none, given for an exclusive start: the line
    // names the file and why (the failed start says so in a line of its own
    // after it).
    const std::vector<std::string> exclusive = {"-e", "-mi", "-n", "PQ5S", "-pf"};
    const Case starts[] = {
        {with(exclusive, pipe), "rigwell: " + pipe + ": not a regular file\n"},
        {with(exclusive, plugins), "rigwell: " + plugins + ": a folder, not a plug-in file\n"},
        {with(exclusive, huge), "rigwell: " + huge + ": cannot be read as a plug-in file ("},
    };
    for (const Case& c : starts) {
        const ProcessResult result = Rigwell(c.arguments);
        EXPECT_GT(result.exitStatus, 0) << c.line << result.out;
        EXPECT_EQ(result.err.rfind(c.line, 0), 0u) << result.err;
    }
    // The other plug-ins of a folder are still tested.
    const ProcessResult scan = Rigwell({"-c", "-s", "-t", "-p", plugins});
    EXPECT_NE(scan.out.find("\tOK loading plug-in: PassThrough\n"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("\t*** ERROR *** err = eSubComponentRejected (-8009)\n"),
              std::string::npos)
        << scan.out;
}

TEST_F(PluginTests, ASessionFileTooLargeToReadIsNamedAndKept) {
    const std::string prefs = home.Config("Quorl Audio/Preferences/Rigwell_SetupPreferences");
    fs::create_directories(fs::path(prefs).parent_path());
    WriteText(prefs, "<Rigwell_SetupPreferences>");
    const uint64_t size = (uint64_t(8) << 20) + 1;
    fs::resize_file(prefs, size);
    const ProcessResult result = Rigwell({"-c", "-s", "-t"});
    EXPECT_GT(result.exitStatus, 0) << result.out;
    EXPECT_EQ(result.err.rfind("rigwell: " + prefs +
                                   ": larger than 8 MB, the most a preferences file may be\n",
                               0),
              0u)
        << result.err;
    EXPECT_EQ(fs::file_size(prefs), size);
}

// Several instances play live on the JACK server of the test script.
TEST_F(PluginTests, MultiInstanceTestPlaysUntilAKey) {
    if (std::getenv("JACK_DEFAULT_SERVER") == nullptr)
        GTEST_SKIP() << "no JACK server for this run";
    const ProcessResult result = Rigwell({"-c", "-n", "PQ5S", "-p", kFolder, "-x", "3"}, "kk");
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    std::string expected;
    for (int i = 0; i < 3; ++i)
        expected += kAnnouncement;
    expected += "Type any key to exit\n\t*** OK    ***\nType any key to exit\n";
    EXPECT_EQ(result.out, expected);
}

// Runs the program with `arguments` and a stack of `stackBytes` for each of
// its threads, presses a key once its first "Type any key to exit" has
// been up for `playing`, and gives what it printed and its exit status.
ProcessResult RigwellPlayingFor(const std::vector<std::string>& arguments, size_t stackBytes,
                                std::chrono::milliseconds playing) {
    ProcessResult result;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = RIGWELL_PATH;
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The child's threads take their stack size from its limit.
    rlimit previous{};
    getrlimit(RLIMIT_STACK, &previous);
    rlimit small = previous;
    small.rlim_cur = stackBytes;
    setrlimit(RLIMIT_STACK, &small);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    setrlimit(RLIMIT_STACK, &previous);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool pressed = false;
    for (char buffer[4096]; spawned == 0 && std::chrono::steady_clock::now() < deadline;) {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        result.out.append(buffer, size_t(got));
        if (!pressed && result.out.find("Type any key to exit\n") != std::string::npos) {
            std::this_thread::sleep_for(playing);
            (void)!write(in[1], "kk", 2);
            pressed = true;
        }
    }
    close(in[1]);
    close(out[0]);
    if (spawned != 0)
        return result;
    int status = 0;
    if (std::chrono::steady_clock::now() >= deadline)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Thousands of instances play live, on an audio thread whose stack is as
// small as a real-time client's.
TEST_F(PluginTests, MultiInstanceTestPlaysThousandsOfInstances) {
    if (std::getenv("JACK_DEFAULT_SERVER") == nullptr)
        GTEST_SKIP() << "no JACK server for this run";
    const ProcessResult result =
        RigwellPlayingFor({"-c", "-n", "PQ5S", "-p", kFolder, "-x", "4096"}, 512 * 1024,
                          std::chrono::milliseconds(500));
    EXPECT_EQ(result.exitStatus, 0)
        << result.out.substr(result.out.size() - std::min<size_t>(result.out.size(), 200));
    EXPECT_NE(result.out.find("Type any key to exit\n\t*** OK    ***\n"), std::string::npos);
}

} // namespace

namespace {

// Without a device to play on, the multi-instance test fails with the
// device's status: no verdict of success and no key wait of its own.
TEST_F(PluginTests, MultiInstanceTestFailsWithoutADevice) {
    if (fs::exists("/dev/snd"))
        GTEST_SKIP() << "this machine has sound cards";
    ScopedEnv server("JACK_DEFAULT_SERVER", "kv-no-such-server");
    ScopedEnv noStart("JACK_NO_START_SERVER", "1");
    const ProcessResult result = Rigwell({"-c", "-n", "PQ5S", "-p", kFolder, "-x", "2"});
    EXPECT_NE(result.exitStatus, 0) << result.out;
    EXPECT_EQ(result.out.find("\t*** OK    ***"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\t*** ERROR *** err = "), std::string::npos);
    EXPECT_NE(result.err.find("rigwell: no audio device"), std::string::npos) << result.err;
    // Only the command-line runner's own prompt.
    EXPECT_EQ(result.out.find("Type any key to exit\n"),
              result.out.rfind("Type any key to exit\n"));
}

} // namespace
