#include "foundation/KUTrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class TraceFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvtraceXXXXXX";
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        dir = buf.data();
        const char* old = std::getenv("QUORL_TRACE");
        hadOld = old != nullptr;
        if (hadOld)
            oldValue = old;
    }
    void TearDown() override {
        if (hadOld)
            ::setenv("QUORL_TRACE", oldValue.c_str(), 1);
        else
            ::unsetenv("QUORL_TRACE");
        std::filesystem::remove_all(dir);
    }
    static std::string Slurp(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir;
    bool hadOld = false;
    std::string oldValue;
};

} // namespace

TEST_F(TraceFile, LinesAreAppendedWholeAndInOrder) {
    const auto file = dir / "trace.txt";
    ::setenv("QUORL_TRACE", file.c_str(), 1);
    KUTrace("I2C Write[0x73] ");
    KUTraceLine("00 a5 00 ");
    KUTraceLine("done\n");

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                KUTraceLine(std::string(40, char('a' + t)));
        });
    for (auto& th : threads)
        th.join();

    const std::string text = Slurp(file);
    EXPECT_EQ(text.rfind("I2C Write[0x73] 00 a5 00 \ndone\n", 0), 0u);
    std::istringstream lines(text.substr(std::string("I2C Write[0x73] 00 a5 00 \ndone\n").size()));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_EQ(line, std::string(40, line[0])) << "interleaved: " << line;
    EXPECT_EQ(count, 200);
}

TEST_F(TraceFile, APipeWithoutReaderDoesNotStopTheCaller) {
    const auto fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("QUORL_TRACE", fifo.c_str(), 1);
    // Without O_NONBLOCK the open would wait for a reader forever; the
    // test would then hang rather than fail, so the call runs in a child
    // that is ended after a few seconds.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(5);
        KUTraceLine("to stderr instead");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the trace call blocked";
}

// Debug output reaches only the trace file: without one, the terminal stays
// quiet; a line meant for the user reaches stderr in both cases.
TEST_F(TraceFile, DebugTraceOnlyToTheFileUserLinesAlwaysToStderr) {
    ::unsetenv("QUORL_TRACE");
    testing::internal::CaptureStderr();
    KUDebugTrace("I2C Write[0x73] 00 b7 14 \n");
    KUUserLine("POP File: no valid data");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "POP File: no valid data\n");

    const auto file = dir / "trace.txt";
    ::setenv("QUORL_TRACE", file.c_str(), 1);
    testing::internal::CaptureStderr();
    KUDebugTrace("I2C Write[0x73] 00 b7 14 \n");
    KUUserLine("POP File: no valid data\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "POP File: no valid data\n");
    EXPECT_EQ(Slurp(file), "I2C Write[0x73] 00 b7 14 \nPOP File: no valid data\n");
}

// Lines said once for the process, from several threads at once: each line
// reaches the trace once, whichever thread says it first.
TEST_F(TraceFile, ALineSaidOnceFromManyThreadsIsWrittenOnce) {
    const auto file = dir / "trace.txt";
    ::setenv("QUORL_TRACE", file.c_str(), 1);
    // Lines of this test's own: the set of lines told lives for the process.
    const std::string tag = "said once " + dir.filename().string() + " ";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&tag] {
            for (int i = 0; i < 100; ++i)
                KUTraceLineOnce(tag + std::to_string(i % 25));
        });
    for (auto& th : threads)
        th.join();
    KUTraceLineOnce(tag + "0");

    std::istringstream lines(Slurp(file));
    std::vector<int> count(25, 0);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.rfind(tag, 0), 0u) << line;
        ++count.at(static_cast<size_t>(std::stoi(line.substr(tag.size()))));
    }
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(count[static_cast<size_t>(i)], 1) << tag << i;
}
