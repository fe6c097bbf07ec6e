// What the command line shows of the names it is given, and what an ending
// signal leaves behind: the program run as a separate process.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <poll.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kFolder = KV_PLUGIN_FOLDER;

ProcessResult Rigwell(const std::vector<std::string>& arguments) {
    return RunProcess(RIGWELL_PATH, arguments, "", std::chrono::seconds(60));
}

class NamesAndEndings : public testing::Test {
protected:
    ScratchHome home;
};

// A name given on the command line that holds an escape sequence (which
// would clear the terminal) or bytes that are not UTF-8 is shown escaped on
// both outputs, whichever option and whatever was wrong with it.
TEST_F(NamesAndEndings, NamesOnTheCommandLineAreShownEscaped) {
    const std::string name = "\xe9\x1b[2J.wav";
    std::vector<std::vector<std::string>> runs = {
        {"-c", "-n", "PQ5S", "-p", kFolder, "-f", name},
        {"-c", "-n", "PQ5S", "-p", kFolder, "-r", name},
        {"-c", "-n", "PQ5S", "-p", kFolder, "-i", name, "-f", "missing.wav"},
        {"-c", "-t", "-p", name},
        {"-c", name},
        {"-c", "-n", name},
    };
    // Names that are there: an empty plug-in folder, a batch file given
    // beside a plug-in code.
    const std::string folder = home.Tmp(name);
    const std::string batch = home.Tmp("b" + name);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::FILE* file = std::fopen(batch.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("-n PQ5S\n", file);
    std::fclose(file);
    runs.push_back({"-c", "-s", "-t", "-p", folder});
    runs.push_back({"-c", "-n", "PQ5S", "-p", kFolder, "-b", batch});
    for (const auto& run : runs) {
        const ProcessResult result = Rigwell(run);
        const std::string said = result.out + result.err;
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << run.back() << ": " << said;
        EXPECT_EQ(said.find('\xe9'), std::string::npos) << run.back() << ": " << said;
        EXPECT_NE(said.find("\\xE9\\x1B[2J.wav"), std::string::npos) << run.back() << ": " << said;
        EXPECT_NE(result.exitStatus, 0) << run.back();
    }
}

// The process-id file goes with the process when an ending signal ends it,
// as at a normal end.
TEST_F(NamesAndEndings, TheProcessIdFileGoesWithAnEndingSignal) {
    const std::string pidFile = home.Tmp("rigwell.pId");
    for (int signal : {SIGTERM, SIGHUP, SIGUSR1, SIGINT}) {
        SCOPED_TRACE(signal);
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> words = CommandWords(RIGWELL_PATH, {"-c", "-t", "-p", kFolder});
        std::vector<char*> argv = ArgumentVector(words);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, RIGWELL_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        // It waits for its closing key once the tests ran: the file is there.
        std::string text;
        pollfd fd{out[0], POLLIN, 0};
        char c = 0;
        while (text.find("Type any key to exit\n") == std::string::npos &&
               poll(&fd, 1, 60000) > 0 && read(out[0], &c, 1) == 1)
            text += c;
        EXPECT_TRUE(fs::exists(pidFile)) << text;
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(in[1]);
        close(out[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_FALSE(fs::exists(pidFile));
        fs::remove(pidFile);
    }
}

} // namespace
