// The user's temporary folder, found by walking its path through
// descriptors and held open for the process.
//
// What is promised: no other user can write in the folder, nor make, move
// or remove anything in it (it is the user's, nobody else may write in it,
// and each folder above it is the super-user's or the user's and keeps its
// entries where they are); the files made in it are 0600, so no other user
// can read them. A folder made here is 0700; an existing one may let others
// list it (0755, say) but not write in it.
#include "Chase.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KUTrace.h"
#include "foundation/KUUtils.h"
#include "foundation/KVProcess.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvFM {

namespace {

bool IsAbsolute(const char* text) {
    return text != nullptr && text[0] == '/';
}

// Whether the folders above the end of a walk keep what is in them where it
// is: each is the super-user's or the user's, and none lets another user
// move entries (written by others without the sticky bit). `why` names the
// first that does not.
bool FoldersAboveKeepIt(const detail::Chased& where, std::string& why) {
    const uid_t me = ::geteuid();
    for (std::size_t i = 0; i + 1 < where.above.size(); ++i) {
        const struct stat& st = where.above[i];
        if (st.st_uid != 0 && st.st_uid != me) {
            why = "lies in \"" + KUShownName(where.aboveText[i]) + "\", a folder of another user's";
            return false;
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
            why = "lies in \"" + KUShownName(where.aboveText[i]) +
                  "\", in which other users may move files";
            return false;
        }
    }
    return true;
}

// What the folder at the end of a walk is: the user's own (nobody else may
// write in it), a shared one like /tmp (the super-user's or the user's,
// written by others but with the sticky bit), or neither.
enum class FolderKind { kOwn, kShared, kRefused };

FolderKind KindOf(const detail::Chased& where, std::string& why) {
    const struct stat& st = where.above.back();
    if (!FoldersAboveKeepIt(where, why))
        return FolderKind::kRefused;
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (st.st_uid == ::geteuid() && !othersWrite)
        return FolderKind::kOwn;
    if ((st.st_uid == 0 || st.st_uid == ::geteuid()) && othersWrite && (st.st_mode & S_ISVTX))
        return FolderKind::kShared;
    why = st.st_uid != ::geteuid() ? "belongs to another user" : "can be written by other users";
    return FolderKind::kRefused;
}

// Walks to the folder `text` from `at` (its text for messages `shown`); when
// it is missing and `make`, the last folder of the path is made (0700) in
// the folder above it as walked, and the whole path walked again.
FolderKind Walk(int at, const std::string& shown, const std::string& text, bool make,
                detail::Chased& where, std::string& why) {
    detail::ChaseRules rules;
    rules.noLinkInSharedFolder = true;
    where = detail::Chased();
    where.folderText = shown;
    KTFileResult r = detail::Chase(at, text, false, rules, where);
    if (!r.Ok() && r.errnum == ENOENT && make) {
        const std::string trimmed = text.substr(0, text.find_last_not_of('/') + 1);
        const std::string::size_type cut = trimmed.rfind('/');
        const std::string parent = cut == std::string::npos ? "."
                                   : cut == 0               ? "/"
                                                            : trimmed.substr(0, cut);
        const std::string name = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
        detail::Chased above;
        above.folderText = shown;
        r = detail::Chase(at, parent, false, rules, above);
        if (r.Ok() && name != ".." && ::mkdirat(above.folder.Get(), name.c_str(), 0700) != 0 &&
            errno != EEXIST)
            r = FileResultOfErrno(errno);
        where = detail::Chased();
        where.folderText = shown;
        if (r.Ok())
            r = detail::Chase(at, text, false, rules, where);
        else
            where.why = above.why;
    }
    if (!r.Ok()) {
        why = !where.why.empty() ? where.why
              : r.errnum == ENOTDIR || r.errnum == EEXIST
                  ? std::string("is not a folder")
                  : std::string("cannot be used (") + r.Reason() + ")";
        return FolderKind::kRefused;
    }
    return KindOf(where, why);
}

// The folder found for the environment as it is now: its descriptor, or -1
// when there is none (each refusal said once).
int Resolve(std::string& text) {
    const char* tmp = std::getenv("TMPDIR");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string sharedBase = "/tmp";
    std::string why;
    detail::Chased where;
    if (IsAbsolute(tmp)) {
        switch (Walk(AT_FDCWD, "", tmp, true, where, why)) {
        case FolderKind::kOwn:
            text = tmp;
            return where.folder.Release();
        case FolderKind::kShared:
            // A folder like /tmp itself: the user's own folder goes in it.
            sharedBase = tmp;
            break;
        case FolderKind::kRefused:
            KUTraceLineOnce("Temporary folder: \"" + KUShownName(tmp) + "\" (TMPDIR) " + why +
                            "; it is not used.");
            break;
        }
    }
    if (IsAbsolute(runtime) && Walk(AT_FDCWD, "", runtime, false, where, why) == FolderKind::kOwn) {
        text = runtime;
        return where.folder.Release();
    }
    detail::Chased base;
    if (Walk(AT_FDCWD, "", sharedBase, false, base, why) == FolderKind::kRefused) {
        KUTraceLineOnce("Temporary folder: \"" + KUShownName(sharedBase) + "\" " + why +
                        "; no temporary file is kept.");
        return -1;
    }
    const std::string own = "quorl-audio-" + std::to_string(::geteuid());
    const std::string ownText = (sharedBase.back() == '/' ? sharedBase : sharedBase + "/") + own;
    struct stat st {};
    if (::fstatat(base.folder.Get(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        why = "is a link";
    } else if (Walk(base.folder.Get(), base.folderText, own, true, where, why) ==
               FolderKind::kOwn) {
        text = ownText;
        return where.folder.Release();
    }
    KUTraceLineOnce("Temporary folder: \"" + KUShownName(ownText) + "\" " + why +
                    "; no temporary file is kept there.");
    return -1;
}

} // namespace

KTFileResult UserTemporaryFolder(int& fd, std::string& text) {
    fd = -1;
    text.clear();
    std::string found;
    const int made = Resolve(found);
    if (made < 0) {
        KTFileResult r;
        r.status = eFMNoSuchSystemFolder;
        return r;
    }
    // The folders found are held for the process, one descriptor each:
    // the one a caller was given stays valid while it uses it.
    fd = kvProcess::HoldFolder(made, found);
    text = found;
    return {};
}

KTFileResult CreateFileInTemporaryFolder(const std::string& name, bool exclusive, int& fd) {
    fd = -1;
    int folder = -1;
    std::string text;
    KTFileResult r = UserTemporaryFolder(folder, text);
    if (!r.Ok())
        return r;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return FileResultOfErrno(EINVAL);
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK |
                      (exclusive ? O_EXCL : 0);
    int made;
    do
        made = ::openat(folder, name.c_str(), flags, 0600);
    while (made < 0 && errno == EINTR);
    if (made < 0)
        return FileResultOfErrno(errno);
    struct stat st {};
    if (::fstat(made, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        const int err = errno;
        ::close(made);
        if (!S_ISREG(st.st_mode) && st.st_mode != 0) {
            KTFileResult notFile;
            notFile.status = eFMIsNotAFile;
            return notFile;
        }
        return FileResultOfErrno(st.st_mode != 0 ? EACCES : err);
    }
    ::fcntl(made, F_SETFL, ::fcntl(made, F_GETFL) & ~O_NONBLOCK);
    fd = made;
    return {};
}

KTFileResult CreateFolderInTemporaryFolder(const std::string& prefix, std::string& path) {
    path.clear();
    int folder = -1;
    std::string text;
    KTFileResult r = UserTemporaryFolder(folder, text);
    if (!r.Ok())
        return r;
    if (prefix.find('/') != std::string::npos)
        return FileResultOfErrno(EINVAL);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char letters[12];
        detail::UnguessableLetters(letters, int(sizeof letters));
        const std::string name = prefix + std::string(letters, sizeof letters);
        if (::mkdirat(folder, name.c_str(), 0700) == 0) {
            path = text + "/" + name;
            return {};
        }
        if (errno != EEXIST && errno != EINTR)
            return FileResultOfErrno(errno);
    }
    return FileResultOfErrno(EEXIST);
}

KTFileResult WritePrivateFileAt(int folderFd, const std::string& name, const void* data,
                                std::size_t size) {
    KSWriteOptions options;
    options.newFileMode = 0600;
    options.applyUmask = false;
    options.keepExistingMode = false;
    return WriteWholeFileAt(folderFd, name, data, size, options);
}

} // namespace kvFM
