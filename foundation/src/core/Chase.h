// The walk of a path through descriptors, one component at a time, shared by
// the writer and the temporary folder.
#pragma once

#include "foundation/KCFileWriter.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace kvFM::detail {

// A descriptor closed at the end of its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd = other.Release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd; }
    int Release() {
        const int kept = fd;
        fd = -1;
        return kept;
    }
    void Reset(int other = -1);

private:
    int fd = -1;
};

struct ChaseRules {
    // Missing folders on the way are made, with `folderMode` (less the
    // umask).
    bool makeFolders = false;
    unsigned folderMode = 0777;
    // Each folder made gets `folderMode` itself (fchmod on its descriptor),
    // whatever the umask.
    bool exactFolderMode = false;
    // The temporary folder's rule: no link is followed that sits in a
    // folder other users may write in (sticky or not).
    bool noLinkInSharedFolder = false;
};

// Where a walk ended.
struct Chased {
    // The folder the last component is in (for a walk to a leaf), or the
    // folder reached (for a walk to a folder).
    UniqueFd folder;
    // The real folders from the root (or the starting folder) down to
    // `folder`, for checks of the folders above.
    std::vector<struct stat> above;
    std::vector<std::string> aboveText;
    std::string folderText;
    // The last component, for a walk to a leaf.
    std::string leaf;
    bool exists = false;
    struct stat leafStat {};
    // Why a walk was refused, as the end of a sentence that starts with the
    // path ("is a link of another user's", ...); empty for a system error.
    std::string why;
};

// Walks `path` from `startFd` (AT_FDCWD: the current folder; a relative link
// from the folder it sits in; an absolute path or link from "/"). With
// `toLeaf`, the last component is looked at without being opened: a link of
// the caller's own there is followed, anything else (or nothing) is the
// leaf. Without it the whole path must be a folder.
KTFileResult Chase(int startFd, const std::string& path, bool toLeaf, const ChaseRules& rules,
                   Chased& out);

// Fills `out` with `count` letters and digits nobody can guess (the
// kernel's random bytes; the time and the process when it has none yet):
// the one maker of the temporary files' and folders' names.
void UnguessableLetters(char* out, int count);

} // namespace kvFM::detail
