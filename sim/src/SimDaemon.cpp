/*
 * Runs the simulator program as a child, with its socket and log in a fresh folder under the
 * user's temporary folder. It waits up to about 3 s for the socket file to appear. stop ends the
 * child with SIGTERM and escalates to SIGKILL after the same wait. The destructor stops the child
 * and removes the folder.
 */
#include "sim/SimDaemon.h"

#include "foundation/KCFileWriter.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace u2csim {
namespace {

constexpr auto kStep = std::chrono::milliseconds(10);
constexpr int kSteps = 300; // 3 s at most, for the start and for the stop

bool IsSocket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

SimDaemon::SimDaemon(const std::string& program, const std::vector<std::string>& extraArgs) {
    // A folder of its own in the user's temporary folder, by the programs'
    // one rule.
    if (!kvFM::CreateFolderInTemporaryFolder("u2c-sim-", dir_).Ok())
        return;
    socket_ = dir_ + "/board.sock";
    log_ = dir_ + "/transfers.log";
    std::vector<std::string> args = {program, "--socket", socket_, "--log", log_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        return;
    }
    for (int i = 0; i < kSteps && !ready_; ++i) {
        int status = 0;
        // A child that has already exited will never create the socket.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) { // it gave up
            pid_ = -1;
            return;
        }
        ready_ = IsSocket(socket_);
        if (!ready_)
            std::this_thread::sleep_for(kStep);
    }
}

// Returns the child's exit status. It returns -1 when no child runs, when the child died by a
// signal, or when it had to be killed. pid_ becomes -1, so later calls also return -1.
int SimDaemon::stop() {
    if (pid_ < 0)
        return -1;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < kSteps; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(kStep);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
}

SimDaemon::~SimDaemon() {
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

} // namespace u2csim
