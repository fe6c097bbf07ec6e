// What the threads that write files share: the registry of temporary
// files, whose slots are taken and given back from several threads at once
// and emptied meanwhile as the ending signal's handler empties them, and
// the temporary folder held open for the process.
#include "foundation/KCFileWriter.h"
#include "foundation/KUEndingSignals.h"
#include "testsupport/ScopedEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <list>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class TempRegistryThreads : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvslotsXXXXXX";
        ASSERT_NE(::mkdtemp(base.data()), nullptr);
        dir = base;
        folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
    }
    void TearDown() override {
        if (folder >= 0)
            ::close(folder);
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    int folder = -1;
};

// How many entries the registry takes while nothing else is registered.
size_t Capacity(int folder) {
    std::list<kvEnding::KCTempFileEntry> held;
    while (held.size() <= 4096 && held.emplace_back().Register(folder, "held") == eNoErr) {
    }
    return held.size() - 1;
}

// Threads register files, each its own, and remove them again through
// their entries, all at once, while another thread removes every
// registered file now and then as the ending signal's handler does. Each
// entry removes its own file: two threads that found the same slot free
// would both fill in its folder and name, and one of them would then
// remove the other's file and leave its own.
TEST_F(TempRegistryThreads, EachThreadTakesASlotOfItsOwn) {
    const size_t capacity = Capacity(folder);
    ASSERT_GT(capacity, 8u);

    std::atomic<bool> stop{false};
    // The removals come one at a time, with pauses between them, as the
    // handler's do: a slot given back waits for a removal under way.
    std::thread remover([&] {
        while (!stop) {
            kvEnding::RemoveRegisteredTempFiles();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<int> left{0}, refused{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < 8; ++t) {
        takers.emplace_back([&, t] {
            const std::string name = "taker" + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                const int fd =
                    ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd >= 0)
                    ::close(fd);
                kvEnding::KCTempFileEntry entry;
                if (entry.Register(folder, name.c_str()) != eNoErr) {
                    ++refused;
                    continue;
                }
                std::this_thread::yield();
                entry.Remove();
                left += ::faccessat(folder, name.c_str(), F_OK, 0) == 0;
            }
        });
    }
    for (auto& t : takers)
        t.join();
    stop = true;
    remover.join();
    EXPECT_EQ(refused, 0) << "a free slot was refused";
    EXPECT_EQ(left, 0) << "an entry removed another thread's file, not its own";
    // Every slot is given back.
    EXPECT_EQ(Capacity(folder), capacity);
}

// The temporary folder asked for from several threads at once, the first
// time and later: every thread is given the one descriptor held for it.
TEST_F(TempRegistryThreads, TheTemporaryFolderIsHeldOnceForEveryThread) {
    const std::string own = (dir / "tmp").string();
    ScopedEnv tmp("TMPDIR", own.c_str());
    constexpr int kThreads = 4;
    std::vector<int> fds(kThreads * 20, -1);
    std::vector<std::string> texts(fds.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const size_t at = static_cast<size_t>(t * 20 + i);
                EXPECT_TRUE(kvFM::UserTemporaryFolder(fds[at], texts[at]).Ok());
            }
        });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < fds.size(); ++i) {
        EXPECT_EQ(texts[i], own) << i;
        EXPECT_EQ(fds[i], fds[0]) << i;
    }
    struct stat st {};
    ASSERT_EQ(::fstat(fds[0], &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

} // namespace

// An ending signal that reaches a thread which does not block it (one a
// library started later, with the mask of the thread that asked for it) is
// taken by the main thread all the same, once that thread lets it through.
TEST(EndingSignals, ASignalThatReachesAnotherThreadIsTakenByTheMainThread) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(30);
        static std::atomic<long> takenOn{0};
        kvEnding::AddEndingHook([](int) noexcept {
            takenOn = ::syscall(SYS_gettid);
            return true; // the program goes on
        });
        // The main thread holds the signal: it can only reach the other one.
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        std::thread other([] {
            sigset_t none;
            sigemptyset(&none);
            ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
            ::kill(::getpid(), SIGUSR1);
        });
        // Let through as soon as it waits here, well within the time the
        // other thread gives the main thread to take it.
        for (sigset_t pending; sigemptyset(&pending) == 0 && ::sigpending(&pending) == 0 &&
                               sigismember(&pending, SIGUSR1) != 1;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
        other.join();
        ::_exit(takenOn == 0 ? 2 : takenOn == ::getpid() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: taken by the other thread; 2: never taken";
}

namespace {

// Forks a child that runs `child` and ends by its own means; answers how
// it ended (waitpid's status) and how long after the fork.
template <typename Child>
std::pair<int, double> RunChild(Child child) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(30);
        child();
        ::_exit(0);
    }
    int status = -1;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    return {status,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// A SIGTERM sent to the calling thread alone, which lets every signal
// through: one that reached a thread other than the main one.
void SigtermToThisThread() {
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), SIGTERM);
}

} // namespace

// A signal passed on to a main thread that holds the ending signals and
// blocks there (a long call between a file's making and its registration,
// say) does not wait for it: the thread that took it ends the process once
// the main thread has not taken it for kPassedSignalWaitMs, and the files
// registered go with it.
TEST_F(TempRegistryThreads, APassedSignalEndsTheProcessWhileTheMainThreadHoldsTheSignals) {
    const auto [status, seconds] = RunChild([this] {
        kvEnding::KCTempFileEntry entry;
        const int made = ::openat(folder, "kept", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (made < 0 || entry.Register(folder, "kept") != eNoErr)
            ::_exit(2);
        ::close(made);
        const kvEnding::KCEndingSignalsHeld held;
        std::thread(SigtermToThisThread).detach();
        ::sleep(3);
        ::_exit(3);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // The bound and the child's start; the main thread lets the signal
    // through only after 3 s.
    EXPECT_LT(seconds, 2.8);
    EXPECT_FALSE(std::filesystem::exists(dir / "kept"));
}

// The bound on a passed signal is a time, not a count of pauses: a thread
// whose sleeps overrun (a loaded machine, or a timer slack the program or
// its service manager set, here 20 ms) still ends the process about
// kPassedSignalWaitMs after the signal, not after a thousand overrun
// pauses (which would let the main thread's 3 s sleep end first).
TEST_F(TempRegistryThreads, APassedSignalsBoundHoldsWhenTheThreadsSleepsOverrun) {
    const auto [status, seconds] = RunChild([] {
        kvEnding::InstallEndingSignalHandler();
        const kvEnding::KCEndingSignalsHeld held;
        std::thread([] {
            ::prctl(PR_SET_TIMERSLACK, 20000000UL, 0, 0, 0);
            SigtermToThisThread();
        }).detach();
        ::sleep(3);
        ::_exit(3);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_LT(seconds, 2.5) << "the passed signal waited " << seconds << " s";
}

// A passed signal that its thread took back and acted on is acted on once:
// the copy still pending for the main thread is passed over when the main
// thread lets the signals through (a hook that takes the signal, as the
// windowed program's quit request does, would otherwise run twice, the
// second time as a second signal).
TEST_F(TempRegistryThreads, APassedSignalTakenBackIsActedOnOnce) {
    const auto [status, seconds] = RunChild([] {
        static std::atomic<int> calls{0};
        kvEnding::AddEndingHook([](int) noexcept {
            ++calls;
            return true;
        });
        {
            const kvEnding::KCEndingSignalsHeld held;
            std::thread(SigtermToThisThread).join();
            // Past kPassedSignalWaitMs: the thread took the signal back.
            ::usleep((kvEnding::kPassedSignalWaitMs + 500) * 1000);
        }
        // The pending copy is delivered as the signals are let through.
        ::usleep(100000);
        // And the program's own signal is still acted on.
        ::raise(SIGTERM);
        ::_exit(calls.load() == 2 ? 0 : 10 + calls.load());
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the hook ran " << WEXITSTATUS(status) - 10
                                      << " times for one passed signal and one raised";
}

// The end of the process begins while another thread writes files: the
// ending's flag is set on the ending thread (here the end of main's exit)
// while the writer reads it as it takes each slot. The files the writer
// holds registered are removed by the end, and none is made after it. The
// child ends by exit(), so a report of the thread sanitizer on the flag
// makes its status non-zero.
TEST_F(TempRegistryThreads, TheEndBeginsWhileAnotherThreadMakesFiles) {
    const auto [status, seconds] = RunChild([this] {
        static std::atomic<int> made{0};
        // The writer's rounds, counted without ordering anything between
        // the threads.
        static std::atomic<int> rounds{0};
        const int into = folder;
        std::thread([into] {
            // Eight files at a time, each registered from its making until
            // the writer makes the next one in its place.
            kvEnding::KCTempFileEntry entries[8]; // never ends: the thread loops until the exit
            for (int i = 0;; ++i) {
                rounds.fetch_add(1, std::memory_order_relaxed);
                kvEnding::KCTempFileEntry& entry = entries[i % 8];
                entry.Remove();
                const std::string name = "made" + std::to_string(i % 8);
                if (entry.Reserve(into, name.c_str()) != eNoErr)
                    continue; // eUserCanceled once the end began
                const int fd = ::openat(into, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                if (fd >= 0)
                    ::close(fd);
                entry.Made();
                ++made;
            }
        }).detach();
        while (made < 200)
            std::this_thread::yield();
        // A few rounds more that nothing orders before the end: the
        // writer's reads of the flag in them and the end's setting of it
        // are the two sides of the race the flag's atomic prevents.
        const int now = rounds.load(std::memory_order_relaxed);
        while (rounds.load(std::memory_order_relaxed) < now + 3)
            std::this_thread::yield();
        std::exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a sanitizer's report ends the child with its own code";
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a file made by the writer outlived the end";
    (void)seconds;
}

// A child made by fork() while a writer of its parent was between its slot
// and its file has no writer of its own making one: its ending does not
// wait for the parent's (the count's wait lasts 5 s).
TEST_F(TempRegistryThreads, AForkedChildCountsNoneOfItsParentsWritersAsMakingAFile) {
    kvEnding::KCTempFileEntry making;
    ASSERT_EQ(making.Reserve(folder, "making"), eNoErr);
    const auto [status, seconds] = RunChild([] { ::raise(SIGTERM); });
    making.Cancel();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_LT(seconds, 4.0);
}

// The handler takes the signals that end a program from outside and no
// other: the real-time ones stay the libraries' own, neither taken nor
// held.
TEST(EndingSignals, TheHandlerTakesOnlyTheEndingSignals) {
    const auto [status, seconds] = RunChild([] {
        kvEnding::InstallEndingSignalHandler();
        sigset_t set;
        kvEnding::EndingSignalSet(set);
        for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                           SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT}) {
            struct sigaction now {};
            if (sigismember(&set, signal) != 1 || ::sigaction(signal, nullptr, &now) != 0 ||
                now.sa_handler == SIG_DFL)
                ::_exit(10 + signal);
        }
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            struct sigaction now {};
            if (sigismember(&set, signal) == 1 || ::sigaction(signal, nullptr, &now) != 0 ||
                (now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL)
                ::_exit(100 + signal - SIGRTMIN);
        }
        ::_exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10+: an ending signal not taken; 100+: SIGRTMIN+n taken";
    (void)seconds;
}
