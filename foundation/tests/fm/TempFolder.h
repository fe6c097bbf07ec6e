// A temporary folder for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/ScopedEnv.h"

class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/kvfmXXXXXX";
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& leaf) const { return path + "/" + leaf; }

    static void Write(const std::string& file, const std::string& content) {
        std::ofstream(file, std::ios::binary) << content;
    }
    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string path;
};

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `fn` in a child process without root's rights (as "nobody" when the
// tests run as root), so permission checks apply. Answers 0 when fn
// answered true, 1 when false, 3 when the child cannot reach `folder`.
template <typename Fn>
int RunWithoutPrivileges(const std::string& folder, Fn fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(30); // a child that hangs is ended
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        if (access(folder.c_str(), X_OK) != 0)
            _exit(3);
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

// Limits the size of files this process may write while it lives, so that
// writes fail part way (as on a full disk), also for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

// Runs `fn` on another thread and answers its result. When it has not
// returned within two seconds it is blocked on the named pipe `fifo`:
// `hung` becomes true and the pipe is opened from this side until the
// call comes back, so a test that finds the fault fails instead of hanging.
template <typename Fn>
auto ReturnsWithoutWaitingOnPipe(const std::string& fifo, Fn fn, bool& hung) {
    auto result = std::async(std::launch::async, fn);
    hung = result.wait_for(std::chrono::seconds(2)) != std::future_status::ready;
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // Read-write opening of a pipe never blocks and releases both a
        // waiting reader and a waiting writer.
        const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        result.wait_for(std::chrono::milliseconds(50));
        if (fd >= 0)
            close(fd);
    }
    return result.get();
}

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>

// Runs `fn` (which answers what it found wrong, empty when nothing) in a
// child process after `prepare` (which answers false when the child cannot
// be made ready: "skip" is then the answer), and answers what it answered.
template <typename Prepare, typename Fn>
std::string ChildAnswer(Prepare prepare, Fn fn) {
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        alarm(120); // a child that hangs is ended
        const std::string found = prepare() ? fn() : std::string("skip");
        const ssize_t written = write(channel[1], found.data(), found.size());
        _exit(written == ssize_t(found.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string found;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        found.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        found += "\nthe child ended abnormally (status " + std::to_string(status) + ")";
    return found;
}

// Runs `fn` as ChildAnswer does, in a child that has a /tmp of its own (an
// empty tmpfs, mode 1777, in a mount namespace of its own), so that what a
// test makes in /tmp meets no other test's files and is gone with the
// child. "skip" where no such namespace can be had (not the super-user).
template <typename Fn>
std::string RunInPrivateTmp(Fn fn) {
    return ChildAnswer(
        [] {
            return unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
        },
        fn);
}

// The two users of the tests that need more than one: the victim, whose
// files are at stake, and the other user, who plants links and folders.
constexpr uid_t kVictim = 65534;
constexpr uid_t kOtherUser = 1;

// Turns this (child) process into the user `uid` (its group the same
// number); false when it cannot.
inline bool BecomeUser(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// Runs `fn` as ChildAnswer does, in a child that is the user `uid`.
template <typename Fn>
std::string RunAsUser(uid_t uid, Fn fn) {
    return ChildAnswer([uid] { return BecomeUser(uid); }, fn);
}
