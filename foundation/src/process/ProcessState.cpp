/*
 * Keeps process-wide state behind functions: a lock for tracing, a record of lines already said,
 * folder descriptors held once each, the dialog service and the bell sound. Each is guarded by its
 * own mutex or an atomic.
 */
#include "foundation/KVProcess.h"

#include <atomic>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kvProcess {

std::mutex& TraceLock() {
    static std::mutex mutex;
    return mutex;
}

// True only the first time a given text is passed; later calls with the same text return false.
bool FirstTimeSaid(std::string_view line) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> told;
    const std::lock_guard lock(mutex);
    return told.emplace(line).second;
}

// Hands back a descriptor already held for the same folder (same device and inode) and text,
// closing `fd`; otherwise keeps `fd` and returns it.
int HoldFolder(int fd, const std::string& text) {
    static std::mutex mutex;
    static std::vector<std::pair<int, std::string>> held;
    struct stat st {};
    ::fstat(fd, &st);
    const std::lock_guard lock(mutex);
    for (const auto& [heldFd, heldText] : held) {
        struct stat other {};
        if (heldText == text && ::fstat(heldFd, &other) == 0 && other.st_dev == st.st_dev &&
            other.st_ino == st.st_ino) {
            ::close(fd);
            return heldFd;
        }
    }
    held.emplace_back(fd, text);
    return fd;
}

namespace {

std::atomic<kvFM::KCDialogService*> gDialogService{nullptr};

std::mutex& BellMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& BellSound() {
    static std::function<void()> sound;
    return sound;
}

} // namespace

kvFM::KCDialogService* SetDialogService(kvFM::KCDialogService* service) {
    return gDialogService.exchange(service);
}

kvFM::KCDialogService* GetDialogService() {
    return gDialogService.load();
}

// Clears the pointer only while it is still `service`, so a service set later stays.
void ForgetDialogService(kvFM::KCDialogService* service) {
    gDialogService.compare_exchange_strong(service, nullptr);
}

void SetBellSound(std::function<void()> sound) {
    const std::lock_guard lock(BellMutex());
    BellSound() = std::move(sound);
}

void RingBell() {
    const std::lock_guard lock(BellMutex());
    if (BellSound())
        BellSound()();
}

} // namespace kvProcess
