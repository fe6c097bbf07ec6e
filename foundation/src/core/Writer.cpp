#include "Chase.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KUUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvFM {

const char* KTFileResult::Reason() const {
    if (errnum != 0)
        return ErrnoReason(errnum);
    if (status == eFMIsNotAFile)
        return FileKindWords(kind);
    return KTErrReason(status);
}

const char* FileKindWords(unsigned kind) {
    switch (kind & S_IFMT) {
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a named pipe";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
    case S_IFBLK:
        return "a device";
    case S_IFLNK:
        return "a link";
    case S_IFREG:
        return "a regular file";
    default:
        return "not a regular file";
    }
}

KTFileResult FileResultOfErrno(int errnum) {
    KTFileResult result;
    result.errnum = errnum;
    result.status = ConvertErrorPOSIX(errnum);
    if (errnum != 0 && result.status == eNoErr)
        result.status = eGenericErr;
    return result;
}

void detail::UnguessableLetters(char* out, int count) {
    static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    unsigned char random[64];
    count = count < int(sizeof random) ? count : int(sizeof random);
    if (::getrandom(random, size_t(count), GRND_NONBLOCK) != ssize_t(count)) {
        // No entropy yet: the time and the process tell names apart well
        // enough, and the callers' exclusive makes refuse a name that is
        // taken.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t seed =
            uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 20) ^ (uint64_t(::getpid()) << 40);
        for (int i = 0; i < count; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            random[i] = static_cast<unsigned char>(seed >> 56);
        }
    }
    for (int i = 0; i < count; ++i)
        out[i] = kLetters[random[i] % 62];
}

namespace {

KTFileResult StatusOnly(KTErr status) {
    KTFileResult result;
    result.status = status;
    return result;
}

// The process's umask, read without changing it (umask() would change it
// for every thread for a moment). When it cannot be read, the strictest:
// no other user gets any right to what is made.
mode_t CurrentUmask() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (n > 0) {
            buffer[n] = '\0';
            if (const char* line = std::strstr(buffer, "\nUmask:"))
                return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8));
        }
    }
    return 077;
}

// A temporary name of fixed length: ".kw" and nine letters or digits.
void MakeTempName(char (&name)[16]) {
    std::memcpy(name, ".kw", 3);
    detail::UnguessableLetters(name + 3, 9);
    name[12] = '\0';
}

// Set while this thread writes a whole buffer (WriteWholeFileAt): only such
// a write may fall back to writing the file in place, its whole content in
// hand; a stream may still read the file it replaces (a module whose
// resources it rewrites), so it never writes in place.
thread_local bool tWholeBuffer = false;

// Whether a failure to make a file in a folder is the folder's.
bool IsFolderRefusal(int errnum) {
    return errnum == EACCES || errnum == EPERM || errnum == EROFS;
}

} // namespace

KCFileStreamWriter::~KCFileStreamWriter() {
    Abandon();
}

KTFileResult KCFileStreamWriter::Open(const std::string& path, const KSWriteOptions& options) {
    return OpenAt(AT_FDCWD, path, options);
}

KTFileResult KCFileStreamWriter::OpenAt(int startFd, const std::string& name,
                                        const KSWriteOptions& options) {
    Abandon();
    detail::Chased where;
    detail::ChaseRules rules;
    rules.makeFolders = options.makeFolders;
    KTFileResult r = detail::Chase(startFd, name, true, rules, where);
    if (!r.Ok())
        return r;
    mode_t finalMode = options.newFileMode & 07777;
    giveOwner = false;
    if (where.exists && S_ISDIR(where.leafStat.st_mode))
        return FileResultOfErrno(EISDIR);
    if (where.exists && !S_ISREG(where.leafStat.st_mode)) {
        // A pipe or a device is not a file that a new one may stand in for.
        KTFileResult notFile;
        notFile.status = eFMIsNotAFile;
        notFile.kind = where.leafStat.st_mode & S_IFMT;
        return notFile;
    }
    if (where.exists && !options.replace)
        return FileResultOfErrno(EEXIST);
    for (int attempt = 0; attempt < 100; ++attempt) {
        MakeTempName(tempName);
        // The slot is taken before the file is made, with the ending signals
        // of this thread held; an ending signal taken by another thread waits
        // until the file is registered or known not to be made, and once the
        // process is ending no file is made.
        const kvEnding::KCEndingSignalsHeld held;
        if (const KTErr err = entry.Reserve(where.folder.Get(), tempName))
            return StatusOnly(err);
        const int made =
            ::openat(where.folder.Get(), tempName,
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (made < 0) {
            const int err = errno;
            entry.Cancel();
            if (err == EEXIST || err == EINTR)
                continue;
            r = FileResultOfErrno(err);
            if (IsFolderRefusal(r.errnum)) {
                // A folder that takes no new file, on a file system that
                // may be written: the file there may still be the user's to
                // write.
                if (tWholeBuffer && err != EROFS && where.exists && options.replace)
                    return OpenInPlace(where, name, options);
                r.folder = where.folderText;
            }
            return r;
        }
        entry.Made();
        fd = made;
        break;
    }
    if (fd < 0)
        return StatusOnly(eFMCreateFailed);
    // The file there is looked at once the folder has taken the new one, so
    // that a folder that takes no new file is said first.
    if (where.exists) {
        const struct stat& old = where.leafStat;
        // Another user's file stays that user's: only a caller that can give
        // the new file that user's owner and group replaces it.
        if (old.st_uid != ::geteuid()) {
            giveOwner = true;
            ownerUid = old.st_uid;
            ownerGid = old.st_gid;
        }
        // The rename needs only the folder's permission: the file's own is
        // asked here. A file with every write bit off is read-only to
        // everyone, the super-user too.
        if ((giveOwner && ::geteuid() != 0) || (old.st_mode & 0222) == 0)
            r = FileResultOfErrno(EACCES);
        else if (::faccessat(where.folder.Get(), where.leaf.c_str(), W_OK, AT_EACCESS) != 0)
            r = FileResultOfErrno(errno);
        if (!r.Ok()) {
            ::close(fd);
            fd = -1;
            entry.Remove();
            return r;
        }
        if (options.keepExistingMode)
            finalMode = old.st_mode & 07777;
    } else if (options.applyUmask) {
        finalMode &= ~CurrentUmask();
    }
    folderFd = where.folder.Release();
    target = name;
    leaf = where.leaf;
    mode = finalMode;
    replace = where.exists;
    return {};
}

KTFileResult KCFileStreamWriter::OpenInPlace(detail::Chased& where, const std::string& name,
                                             const KSWriteOptions& options) {
    const struct stat& old = where.leafStat;
    // Only what the folder's refusal kept from the rule of the replace: the
    // file is the caller's (or the super-user's to write), has a write bit
    // and may be written by the caller.
    KTFileResult r;
    if ((old.st_uid != ::geteuid() && ::geteuid() != 0) || (old.st_mode & 0222) == 0)
        r = FileResultOfErrno(EACCES);
    int made = -1;
    if (r.Ok()) {
        do
            made = ::openat(where.folder.Get(), where.leaf.c_str(),
                            O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        while (made < 0 && errno == EINTR);
        if (made < 0)
            r = FileResultOfErrno(errno);
    }
    struct stat st {};
    if (r.Ok() && (::fstat(made, &st) != 0 || st.st_dev != old.st_dev || st.st_ino != old.st_ino))
        r = FileResultOfErrno(EAGAIN); // not the file the walk found
    if (r.Ok() && ::ftruncate(made, 0) != 0)
        r = FileResultOfErrno(errno);
    if (!r.Ok()) {
        if (made >= 0)
            ::close(made);
        // The folder's refusal is the reason the user is given.
        KTFileResult refused = FileResultOfErrno(EACCES);
        refused.folder = where.folderText;
        return r.errnum == EACCES || r.errnum == EPERM ? refused : r;
    }
    ::fcntl(made, F_SETFL, ::fcntl(made, F_GETFL) & ~O_NONBLOCK);
    fd = made;
    inPlace = true;
    giveOwner = false;
    mode = options.keepExistingMode || old.st_uid != ::geteuid() ? old.st_mode & 07777
                                                                 : options.newFileMode & 07777;
    folderFd = where.folder.Release();
    target = name;
    leaf = where.leaf;
    replace = true;
    return {};
}

KTFileResult KCFileStreamWriter::Write(const void* data, std::size_t size) {
    if (fd < 0)
        return StatusOnly(eFMIllegalOpenFileRef);
    if (data == nullptr && size > 0)
        return StatusOnly(eMemNullPointer);
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size > (1u << 30) ? (1u << 30) : size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FileResultOfErrno(errno);
        }
        if (n == 0)
            return StatusOnly(eFMWriteFailed);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

KTFileResult KCFileStreamWriter::Seek(uint64_t position) {
    if (fd < 0)
        return StatusOnly(eFMIllegalOpenFileRef);
    if (position > uint64_t(INT64_MAX) || ::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0)
        return FileResultOfErrno(position > uint64_t(INT64_MAX) ? EINVAL : errno);
    return {};
}

KTFileResult KCFileStreamWriter::Size(uint64_t& size) const {
    size = 0;
    if (fd < 0)
        return StatusOnly(eFMIllegalOpenFileRef);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return FileResultOfErrno(errno);
    size = static_cast<uint64_t>(st.st_size);
    return {};
}

KTFileResult KCFileStreamWriter::Commit() {
    if (fd < 0)
        return StatusOnly(eFMIllegalOpenFileRef);
    KTFileResult r;
    if (giveOwner && ::fchown(fd, ownerUid, ownerGid) != 0)
        r = FileResultOfErrno(errno);
    struct stat now {};
    // A file written in place keeps a mode it has (its owner's, or the
    // super-user's to keep).
    const bool setMode =
        !inPlace || (::fstat(fd, &now) == 0 && (now.st_mode & 07777) != (mode & 07777));
    if (r.Ok() && setMode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        r = FileResultOfErrno(errno);
    if (r.Ok() && ::fsync(fd) != 0)
        r = FileResultOfErrno(errno);
    // A failed close may mean lost data: it fails the write.
    if (::close(fd) != 0 && r.Ok() && errno != EINTR)
        r = FileResultOfErrno(errno);
    fd = -1;
    if (r.Ok() && !inPlace) {
        if (replace) {
            if (::renameat(folderFd, tempName, folderFd, leaf.c_str()) != 0)
                r = FileResultOfErrno(errno);
        } else {
            // Nothing was there when the write began: whatever came since
            // (another user's link, say) is not replaced.
            r = RenameWithoutReplacing(folderFd, tempName, folderFd, leaf.c_str());
        }
    }
    if (r.Ok())
        entry.Forget();
    Abandon();
    return r;
}

void KCFileStreamWriter::Abandon() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    inPlace = false;
    entry.Remove();
    if (folderFd >= 0)
        ::close(folderFd);
    folderFd = -1;
    tempName[0] = '\0';
    target.clear();
    leaf.clear();
}

KTFileResult WriteWholeFileAt(int folderFd, const std::string& name, const void* data,
                              std::size_t size, const KSWriteOptions& options) {
    if (data == nullptr && size > 0)
        return StatusOnly(eMemNullPointer);
    KCFileStreamWriter writer;
    tWholeBuffer = true;
    KTFileResult r = writer.OpenAt(folderFd, name, options);
    tWholeBuffer = false;
    if (r.Ok())
        r = writer.Write(data, size);
    if (r.Ok())
        r = writer.Commit();
    return r;
}

KTFileResult WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                            const KSWriteOptions& options) {
    return WriteWholeFileAt(AT_FDCWD, path, data, size, options);
}

KTFileResult RenameWithoutReplacing(int fromFolderFd, const char* from, int toFolderFd,
                                    const char* to) {
    if (::renameat2(fromFolderFd, from, toFolderFd, to, RENAME_NOREPLACE) == 0)
        return {};
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return FileResultOfErrno(err);
    // A file system that cannot rename without replacing: a second name
    // made with link() never replaces either, and the first one goes.
    if (::linkat(fromFolderFd, from, toFolderFd, to, 0) != 0)
        return FileResultOfErrno(errno == EPERM ? err : errno);
    ::unlinkat(fromFolderFd, from, 0);
    return {};
}

KTFileResult RenameWithoutReplacing(const std::string& from, const std::string& to) {
    return RenameWithoutReplacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

namespace {

KTFileResult NotAFile(unsigned mode) {
    KTFileResult r = StatusOnly(S_ISDIR(mode) ? eFMIsAFolder : eFMIsNotAFile);
    r.kind = mode & S_IFMT;
    return r;
}

// How OpenByWalk treats what it finds at the path.
enum class WalkOpen {
    kMake,       // a regular file of the caller's, made when missing
    kExisting,   // an existing regular file of the caller's, never made
    kFileOrTerm, // as kMake, or a character device there (never made)
};

// Opens the regular file at `path` (from `startFd`) with `flags` (O_CREAT
// and the rest added here); an existing file of another user's is refused
// before it is opened. `why`, when given, says why a walk or a file was
// refused.
KTFileResult OpenByWalk(int startFd, const std::string& path, int flags, mode_t mode, WalkOpen how,
                        int& fd, std::string* why = nullptr) {
    fd = -1;
    const bool takeDevice = how == WalkOpen::kFileOrTerm;
    const bool make = how != WalkOpen::kExisting;
    detail::Chased where;
    detail::ChaseRules rules;
    rules.makeFolders = how == WalkOpen::kMake;
    KTFileResult r = detail::Chase(startFd, path, true, rules, where);
    if (why != nullptr)
        *why = where.why;
    if (!r.Ok())
        return r;
    if (!where.exists && !make)
        return FileResultOfErrno(ENOENT);
    const bool device = takeDevice && where.exists && S_ISCHR(where.leafStat.st_mode);
    if (where.exists && !S_ISREG(where.leafStat.st_mode) && !device)
        return NotAFile(where.leafStat.st_mode);
    if (where.exists && !device && where.leafStat.st_uid != ::geteuid()) {
        if (why != nullptr)
            *why = "is another user's file";
        return FileResultOfErrno(EACCES);
    }
    // O_NONBLOCK: a pipe put there since is not waited on; O_NOFOLLOW: nor
    // is a link followed.
    int made;
    do
        made = ::openat(where.folder.Get(), where.leaf.c_str(),
                        flags | (device || !make ? 0 : O_CREAT) | O_NOFOLLOW | O_NONBLOCK |
                            O_NOCTTY | O_CLOEXEC,
                        mode);
    while (made < 0 && errno == EINTR);
    if (made < 0) {
        r = FileResultOfErrno(errno);
        if (!where.exists && IsFolderRefusal(r.errnum))
            r.folder = where.folderText;
        return r;
    }
    struct stat st {};
    const bool known = ::fstat(made, &st) == 0;
    const bool fits =
        device ? S_ISCHR(st.st_mode) : S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (!known || !fits) {
        if (!known)
            r = FileResultOfErrno(errno);
        else if (!S_ISREG(st.st_mode) && !(device && S_ISCHR(st.st_mode)))
            r = NotAFile(st.st_mode);
        else
            r = FileResultOfErrno(EACCES);
        ::close(made);
        return r;
    }
    ::fcntl(made, F_SETFL, ::fcntl(made, F_GETFL) & ~O_NONBLOCK);
    fd = made;
    return {};
}

} // namespace

KTFileResult MakeFolders(const std::string& path, unsigned mode) {
    int fd = -1;
    const KTFileResult r = MakeFoldersOpen(path, mode, false, fd);
    if (fd >= 0)
        ::close(fd);
    return r;
}

KTFileResult MakeFoldersOpen(const std::string& path, unsigned mode, bool exactMode, int& fd) {
    fd = -1;
    if (path.empty())
        return FileResultOfErrno(ENOENT);
    detail::Chased where;
    detail::ChaseRules rules;
    rules.makeFolders = true;
    rules.folderMode = mode;
    rules.exactFolderMode = exactMode;
    const KTFileResult r = detail::Chase(AT_FDCWD, path, false, rules, where);
    if (r.Ok())
        fd = where.folder.Release();
    return r;
}

KTFileResult OpenLockFile(const std::string& path, int& fd) {
    return OpenByWalk(AT_FDCWD, path, O_RDWR, 0600, WalkOpen::kMake, fd);
}

KTFileResult OpenOwnFileAt(int folderFd, const std::string& name, int& fd, std::string* why) {
    if (why != nullptr)
        why->clear();
    return OpenByWalk(folderFd, name, O_RDONLY, 0, WalkOpen::kExisting, fd, why);
}

KTFileResult OpenAppendFile(const std::string& path, int& fd) {
    return OpenByWalk(AT_FDCWD, path, O_WRONLY | O_APPEND, 0666, WalkOpen::kMake, fd);
}

KTFileResult OpenTraceFile(const std::string& path, int& fd) {
    return OpenByWalk(AT_FDCWD, path, O_WRONLY | O_APPEND, 0644, WalkOpen::kFileOrTerm, fd);
}

KTFileResult OpenCharacterDevice(const std::string& path, int& fd, std::string* why) {
    fd = -1;
    detail::Chased where;
    detail::ChaseRules rules;
    rules.noLinkInSharedFolder = true;
    KTFileResult r = detail::Chase(AT_FDCWD, path, true, rules, where);
    if (why != nullptr)
        *why = where.why;
    if (!r.Ok())
        return r;
    if (!where.exists)
        return FileResultOfErrno(ENOENT);
    if (!S_ISCHR(where.leafStat.st_mode))
        return NotAFile(where.leafStat.st_mode);
    // O_NONBLOCK: what was put there since is not waited on; O_NOFOLLOW: nor
    // is a link followed.
    int made;
    do
        made = ::openat(where.folder.Get(), where.leaf.c_str(),
                        O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (made < 0 && errno == EINTR);
    if (made < 0)
        return FileResultOfErrno(errno);
    struct stat st {};
    const bool known = ::fstat(made, &st) == 0;
    if (!known || !S_ISCHR(st.st_mode) || st.st_rdev != where.leafStat.st_rdev) {
        // Not what the walk saw: something was put there since.
        r = !known                ? FileResultOfErrno(errno)
            : S_ISCHR(st.st_mode) ? FileResultOfErrno(EAGAIN)
                                  : NotAFile(st.st_mode);
        ::close(made);
        return r;
    }
    ::fcntl(made, F_SETFL, ::fcntl(made, F_GETFL) & ~O_NONBLOCK);
    fd = made;
    return {};
}

std::string WriteFailureText(const KTFileResult& result) {
    if (!result.folder.empty())
        return "cannot be written: its folder \"" + KUShownName(result.folder) +
               "\" takes no new file (" + result.Reason() + ")";
    return std::string("cannot be written (") + result.Reason() + ")";
}

} // namespace kvFM
