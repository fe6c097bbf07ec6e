/*
 * Hands out open files as POSIX descriptors carried in the bits of a KTOpenFileType pointer, with
 * -1 as the invalid handle, and reads, writes, sizes and seeks through them. Every open goes
 * through OpenWith. It opens the path without waiting, keeps it only if it is a regular file, sets
 * it back to blocking mode and locks it with flock, shared for reading and exclusive otherwise.
 * ReadOpenFile reads whole files by pread into a growing buffer, and temporary files get random
 * names in a folder held by its descriptor. The KCStFile classes wrap these calls and record each
 * status in `error`.
 */
#include "FMInternal.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KCStFile.h"
#include "foundation/KUException.h"
#include "foundation/kvFMFolders.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvFM {

namespace {

// No memory lies behind a handle: the descriptor sits in the pointer's bits, and RefOf undoes this
// exactly.
int FdOf(KTOpenFileType* ref) {
    return static_cast<int>(reinterpret_cast<intptr_t>(ref));
}

KTOpenFileType* RefOf(int fd) {
    return reinterpret_cast<KTOpenFileType*>(static_cast<intptr_t>(fd));
}

// Any other permission gives -1, which OpenWith turns into an O_PATH open and CreateAFile refuses
// as an invalid parameter.
int AccessFlags(KEPermitions permission) {
    switch (permission) {
    case eReadPermission:
        return O_RDONLY;
    case eWritePermission:
        return O_WRONLY;
    case eReadWritePermission:
        return O_RDWR;
    default:
        return -1;
    }
}

// The sharing of the permission table: readers share, writers are alone.
// A file already held against the request is a sharing violation, which
// the error table gives as eGenericErr.
KTErr LockForSharing(int fd, KEPermitions permission) {
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting; flock
    // locks are advisory, so only others that also lock are kept out.
    const int op = (permission == eReadPermission ? LOCK_SH : LOCK_EX) | LOCK_NB;
    while (::flock(fd, op) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? eGenericErr : ConvertErrorPOSIX(errno);
    }
    return eNoErr;
}

// Opens `text` with `flags` without waiting on it (O_NONBLOCK keeps a pipe
// without a partner from blocking) and keeps it only when it is a regular
// file: a folder gives `folderError`, a named pipe, socket or device
// eFMIsNotAFile.
KTErr OpenRegular(const std::string& text, int flags, KTErr folderError, int& fdOut,
                  struct stat& st) {
    fdOut = -1;
    int fd;
    // Retries an open interrupted by a signal; the 0666 mode matters only with O_CREAT and is
    // narrowed by the umask.
    do
        fd = ::open(text.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        // ENXIO: a pipe without a reader, a socket or a missing device.
        return errno == ENXIO ? eFMIsNotAFile : ConvertErrorPOSIX(errno);
    KTErr err = eNoErr;
    // The type is taken from the opened descriptor, not the name, so the object checked is the one
    // kept.
    if (::fstat(fd, &st) != 0)
        err = ConvertErrorPOSIX(errno);
    else if (S_ISDIR(st.st_mode))
        err = folderError;
    else if (!S_ISREG(st.st_mode))
        err = eFMIsNotAFile;
    if (err != eNoErr) {
        ::close(fd);
        return err;
    }
    fdOut = fd;
    return eNoErr;
}

// Opens with the permission's access and sharing. Only regular files are
// opened: a folder is refused as before, and a named pipe, socket or device
// gives eFMIsNotAFile. The opening itself never waits; O_NONBLOCK is
// dropped again once the object has been found to be a regular file.
KTErr OpenWith(const std::string& text, int extraFlags, KEPermitions permission, int& fdOut) {
    fdOut = -1;
    const int access = AccessFlags(permission);
    // An unknown permission opens with O_PATH alone: extraFlags are not applied, and the
    // descriptor is neither made blocking nor locked.
    const int flags = access < 0 ? O_PATH : access | extraFlags;
    int fd;
    struct stat st;
    if (KTErr err = OpenRegular(text, flags, ConvertErrorPOSIX(EISDIR), fd, st))
        return err;
    KTErr err = eNoErr;
    // O_NONBLOCK is cleared before locking so later reads and writes wait as usual; if either step
    // fails the descriptor is closed.
    if (access >= 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = ConvertErrorPOSIX(errno);
    else if (access >= 0)
        err = LockForSharing(fd, permission);
    if (err != eNoErr) {
        ::close(fd);
        return err;
    }
    fdOut = fd;
    return eNoErr;
}

KTErr MoveToEnd(int fd) {
    return ::lseek(fd, 0, SEEK_END) < 0 ? ConvertErrorPOSIX(errno) : eNoErr;
}

} // namespace

KTOpenFileType* GetInvalidOpenFileRef() {
    return RefOf(-1);
}

// Only -1 counts as invalid; whether the descriptor is still open is not checked.
bool IsValidOpenFileRef(KTOpenFileType* ref) {
    return ref != GetInvalidOpenFileRef();
}

// Opens an existing file under the permission's lock; on failure `out` stays invalid. A read-write
// handle starts at offset 0, a write-only one at the end.
KTErr OpenFile(KTPathType* path, KEPermitions permission, KTOpenFileType*& out) {
    out = GetInvalidOpenFileRef();
    if (path == nullptr)
        return eMemNullPointer;
    int fd;
    if (KTErr err = OpenWith(path->text, 0, permission, fd))
        return err;
    if (permission == eWritePermission) {
        if (KTErr err = MoveToEnd(fd)) {
            ::close(fd);
            return err;
        }
    }
    out = RefOf(fd);
    return eNoErr;
}

// Makes the missing parent folders, then opens or creates and locks the file. eCreateNew adds
// O_EXCL, so an existing file fails with the EEXIST status; only eCreateAlways empties the file,
// and only when it is opened for writing.
KTErr CreateAFile(KTPathType* path, KECreateFlags flags, KEPermitions permission,
                  KTOpenFileType*& out) {
    out = GetInvalidOpenFileRef();
    if (path == nullptr)
        return eMemNullPointer;
    KTPathType parent{detail::ParentText(path->text)};
    if (KTErr err = CreateFolder(&parent))
        return err;
    int createFlags;
    switch (flags) {
    case eOpenOrCreate:
    case eCreateAlways:
        createFlags = O_CREAT;
        break;
    case eCreateNew:
        createFlags = O_CREAT | O_EXCL;
        break;
    default:
        return ConvertErrorWIN(87); // invalid parameter
    }
    if (AccessFlags(permission) < 0)
        return ConvertErrorWIN(87);
    int fd;
    if (KTErr err = OpenWith(path->text, createFlags, permission, fd))
        return err;
    // Truncate only once the file is ours, never under another holder.
    if (flags == eCreateAlways && permission != eReadPermission && ::ftruncate(fd, 0) != 0) {
        // errno is saved because close() may overwrite it.
        const int err = errno;
        ::close(fd);
        return ConvertErrorPOSIX(err);
    }
    if (permission == eWritePermission) {
        if (KTErr err = MoveToEnd(fd)) {
            ::close(fd);
            return err;
        }
    }
    out = RefOf(fd);
    return eNoErr;
}

// The caller's handle is reset before closing, so it is invalid whether or not close() succeeds,
// and a second CloseFile gives eFMIllegalOpenFileRef.
KTErr CloseFile(KTOpenFileType*& ref) {
    if (!IsValidOpenFileRef(ref))
        return eFMIllegalOpenFileRef;
    const int fd = FdOf(ref);
    ref = GetInvalidOpenFileRef();
    // close() releases the descriptor even when it reports an error.
    if (::close(fd) != 0 && errno != EINTR)
        return ConvertErrorPOSIX(errno);
    return eNoErr;
}

// Reads until `count` bytes are in or the file ends, so `done` below `count` means the end was
// reached. `done` is set only on success; a zero count reads nothing and allows a null buffer.
KTErr ReadFromFile(KTOpenFileType* ref, void* buffer, unsigned long count, unsigned long& done) {
    if (!IsValidOpenFileRef(ref))
        return eFMIllegalOpenFileRef;
    if (count > kMaxTransferPerCall)
        return eFMWrongParameters;
    if (buffer == nullptr && count > 0)
        return eMemNullPointer;
    auto* p = static_cast<char*>(buffer);
    unsigned long total = 0;
    while (total < count) {
        const ssize_t n = ::read(FdOf(ref), p + total, count - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ConvertErrorPOSIX(errno);
        }
        // End of file is not an error: the bytes read so far are returned.
        if (n == 0)
            break;
        total += static_cast<unsigned long>(n);
    }
    done = total;
    return eNoErr;
}

// Writes every byte or fails: a partial write is continued where it stopped, so on eNoErr `done`
// equals `count`.
KTErr WriteToFile(KTOpenFileType* ref, const void* buffer, unsigned long count,
                  unsigned long& done) {
    if (!IsValidOpenFileRef(ref))
        return eFMIllegalOpenFileRef;
    if (count > kMaxTransferPerCall)
        return eFMWrongParameters;
    if (buffer == nullptr && count > 0)
        return eMemNullPointer;
    const auto* p = static_cast<const char*>(buffer);
    unsigned long total = 0;
    while (total < count) {
        const ssize_t n = ::write(FdOf(ref), p + total, count - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ConvertErrorPOSIX(errno);
        }
        // A write of zero bytes would repeat forever, so it ends the call as a failure.
        if (n == 0)
            return eFMWriteFailed;
        total += static_cast<unsigned long>(n);
    }
    done = total;
    return eNoErr;
}

KTErr GetFileSizeFromOpenFileRef(KTOpenFileType* ref, uint64_t& size) {
    if (!IsValidOpenFileRef(ref))
        return eFMIllegalOpenFileRef;
    struct stat st;
    if (::fstat(FdOf(ref), &st) != 0)
        return ConvertErrorPOSIX(errno);
    size = static_cast<uint64_t>(st.st_size);
    return eNoErr;
}

// Cuts or extends the file to `size`, filling any extension with zero bytes, and puts the cursor
// there: size 100 on a 40-byte file appends 60 zero bytes and leaves the cursor at 100.
KTErr SetFileSize(KTOpenFileType* ref, uint64_t size) {
    if (!IsValidOpenFileRef(ref))
        return eFMIllegalOpenFileRef;
    // off_t is signed, so larger sizes would turn negative; they are refused.
    if (size > static_cast<uint64_t>(INT64_MAX))
        return eFMWrongParameters;
    const auto where = static_cast<off_t>(size);
    if (::ftruncate(FdOf(ref), where) != 0)
        return ConvertErrorPOSIX(errno);
    if (::lseek(FdOf(ref), where, SEEK_SET) < 0)
        return ConvertErrorPOSIX(errno);
    return eNoErr;
}

// The mode is checked before the handle, so an unknown mode gives eGenericErr even for an invalid
// handle. With eFromCurrent, position UINT64_MAX becomes -1 and steps one byte back.
KTErr SetFileCursor(KTOpenFileType* ref, uint64_t position, KEPositionMode mode) {
    int whence;
    switch (mode) {
    case eFromStart:
        whence = SEEK_SET;
        break;
    case eFromCurrent:
        whence = SEEK_CUR;
        break;
    case eFromEnd:
        whence = SEEK_END;
        break;
    default:
        return eGenericErr;
    }
    if (!IsValidOpenFileRef(ref))
        return eFMIllegalOpenFileRef;
    // Relative moves may go backwards: the offset is taken as signed.
    if (::lseek(FdOf(ref), static_cast<off_t>(static_cast<int64_t>(position)), whence) < 0)
        return ConvertErrorPOSIX(errno);
    return eNoErr;
}

KTErr GetFileCursor(KTOpenFileType* ref, uint64_t& position) {
    if (!IsValidOpenFileRef(ref))
        return eFMIllegalOpenFileRef;
    const off_t where = ::lseek(FdOf(ref), 0, SEEK_CUR);
    if (where < 0)
        return ConvertErrorPOSIX(errno);
    position = static_cast<uint64_t>(where);
    return eNoErr;
}

void RemovePendingWriteFiles() noexcept {
    kvEnding::RemoveRegisteredTempFiles();
}

// Checks the arguments and hands the whole buffer to WriteWholeFile with the mode options;
// `result` keeps that call's full outcome and its status is also returned. A size above SIZE_MAX,
// possible where size_t has 32 bits, is refused.
KTErr WriteFileAtomically(KTPathType* path, const void* data, uint64_t size, KTFileResult& result,
                          unsigned newFileMode, bool applyUmask, bool keepExistingMode) {
    result = {};
    if (path == nullptr || (data == nullptr && size > 0))
        return result.status = eMemNullPointer;
    if (!IsValid(path))
        return result.status = eFMIllegalPathRef;
    if (size > SIZE_MAX)
        return result.status = eFMFileSizeTooBig;
    KSWriteOptions options;
    options.newFileMode = newFileMode;
    options.applyUmask = applyUmask;
    options.keepExistingMode = keepExistingMode;
    result = WriteWholeFile(path->text, data, static_cast<std::size_t>(size), options);
    return result.status;
}

KTErr WriteFileAtomically(KTPathType* path, const void* data, uint64_t size, unsigned newFileMode,
                          bool applyUmask, bool keepExistingMode) {
    KTFileResult result;
    return WriteFileAtomically(path, data, size, result, newFileMode, applyUmask, keepExistingMode);
}

namespace {

// A new file by a random name in the folder held open as `folder` (named
// `text`), locked for sharing: no other process can take the name in
// between, nor swap the folder.
KTErr NewFileIn(int folder, const std::string& text, KTOpenFileType*& file, KTPathType*& path) {
    // Up to 100 names are tried, each KS followed by six hex digits from three random bytes; when
    // getrandom falls short the attempt number is used instead, so successive attempts still
    // differ.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[3] = {};
        if (::getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random))
            random[0] = static_cast<unsigned char>(attempt), random[1] = 0x5a;
        char name[16];
        std::snprintf(name, sizeof name, "KS%02x%02x%02x", random[0], random[1], random[2]);
        // O_EXCL fails on any existing name, a symbolic link included, so the file is new; EEXIST
        // moves on to the next name, and other errors end the search.
        const int fd =
            ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return ConvertErrorPOSIX(errno);
        // The new file is locked exclusively; if that fails it is closed and its name removed.
        if (KTErr err = LockForSharing(fd, eReadWritePermission)) {
            ::close(fd);
            ::unlinkat(folder, name, 0);
            return err;
        }
        // Joins without doubling the root's slash: "/" gives "/KS000000", while "/tmp" gives
        // "/tmp/KS000000".
        path = detail::NewPathRef(text == "/" ? "/" + std::string(name) : text + "/" + name);
        file = RefOf(fd);
        return eNoErr;
    }
    return eFMCreateFailed;
}

} // namespace

// Makes a locked read-write file in the user's temporary folder; on failure `file` stays invalid
// and `path` null.
KTErr CreateTempFile(KTOpenFileType*& file, KTPathType*& path) {
    file = GetInvalidOpenFileRef();
    path = nullptr;
    int folder = -1;
    std::string text;
    if (KTErr err = UserTemporaryFolder(folder, text).status)
        return err;
    return NewFileIn(folder, text, file, path);
}

KTErr CreateTempFile(KTPathType* folder, KTOpenFileType*& file, KTPathType*& path) {
    file = GetInvalidOpenFileRef();
    path = nullptr;
    if (folder == nullptr)
        return eMemNullPointer;
    // The folder is walked (and made) as a write's and held by its
    // descriptor while the file is made in it.
    int held = -1;
    if (KTErr err = MakeFoldersOpen(folder->text, 0777, false, held).status)
        return err;
    // The folder descriptor is closed whatever the result; the new file stays open without it.
    const KTErr err = NewFileIn(held, folder->text, file, path);
    ::close(held);
    return err;
}

// Reads a regular file named relative to folderFd, at most maxBytes of it; AT_FDCWD means the
// current folder, and an absolute name ignores folderFd. An empty name gives the ENOENT result. A
// name that fails with ENXIO is examined by fstatat, following links, to report its kind.
KTFileResult ReadRegularFileAt(int folderFd, const std::string& name, std::string& out,
                               uint64_t maxBytes) noexcept {
    out.clear();
    KTFileResult r;
    if (name.empty())
        return FileResultOfErrno(ENOENT);
    // O_NONBLOCK: a pipe without a writer is not waited on.
    int fd;
    do
        fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        // ENXIO: a socket, a pipe without a reader or a missing device.
        if (err == ENXIO && ::fstatat(folderFd, name.c_str(), &st, 0) == 0 &&
            !S_ISREG(st.st_mode)) {
            r.status = eFMIsNotAFile;
            r.kind = st.st_mode & S_IFMT;
            return r;
        }
        return FileResultOfErrno(err);
    }
    r = ReadOpenFile(fd, out, maxBytes);
    ::close(fd);
    return r;
}

// Reads the whole regular file by pread from offset 0, so the descriptor's cursor is neither used
// nor moved. Folders, other non-regular files and sizes above maxBytes are refused first. The
// buffer starts one byte past the size seen and grows while it is filled, up to maxBytes + 1
// bytes.
KTFileResult ReadOpenFile(int fd, std::string& out, uint64_t maxBytes) noexcept {
    out.clear();
    KTFileResult r;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r = FileResultOfErrno(errno);
    } else if (S_ISDIR(st.st_mode)) {
        r.status = eFMIsAFolder;
        r.kind = S_IFDIR;
    } else if (!S_ISREG(st.st_mode)) {
        r.status = eFMIsNotAFile;
        r.kind = st.st_mode & S_IFMT;
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        r.status = eFMFileSizeTooBig;
    }
    if (r.Ok()) {
        try {
            // One byte more than the file's size shows a file that grew
            // while it was read.
            out.resize(static_cast<std::size_t>(st.st_size) + 1);
            std::size_t done = 0;
            while (done < out.size()) {
                const ssize_t n =
                    ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    r = FileResultOfErrno(errno);
                    break;
                }
                if (n == 0)
                    break;
                done += static_cast<std::size_t>(n);
                // With maxBytes 100 and a 10-byte file that grew, the full 11-byte buffer becomes
                // min(100, 21) + 1 = 22 bytes; once 101 bytes are in, it is not grown again and
                // the loop ends.
                if (done == out.size() && done <= maxBytes)
                    out.resize(std::min<uint64_t>(maxBytes, out.size() * 2 - 1) + 1);
            }
            if (r.Ok() && done > maxBytes)
                r.status = eFMFileSizeTooBig;
            out.resize(done);
        } catch (...) {
            // Allocation failures become a status, keeping the noexcept promise.
            r.status = KUCurrentExceptionStatus();
        }
    }
    // On failure `out` is emptied and its memory released, so no partial content is returned.
    if (!r.Ok())
        std::string().swap(out);
    return r;
}

KTErr ReadRegularFile(const std::string& path, std::string& out, uint64_t maxBytes) noexcept {
    return ReadRegularFileAt(AT_FDCWD, path, out, maxBytes).status;
}

// KCStFile

KCStFile::KCStFile() : KUValidatable(eNoErr), file(GetInvalidOpenFileRef()) {}

KCStFile::KCStFile(const KCStPath& path, KEPermitions permission)
    : KUValidatable(eNoErr), file(GetInvalidOpenFileRef()) {
    error = OpenFile(path.GetPathRef(), permission, file);
}

// Closes only a valid handle; a failed or default object does nothing here.
KCStFile::~KCStFile() {
    if (IsValidOpenFileRef(file))
        error = CloseFile(file);
}

bool KCStFile::IsValidSelf() const {
    return IsValidOpenFileRef(file);
}

// Returns 0 on failure as for an empty file; `error` tells the two apart.
uint64_t KCStFile::GetFileSize() {
    uint64_t size = 0;
    error = GetFileSizeFromOpenFileRef(file, size);
    return error == eNoErr ? size : 0;
}

uint64_t KCStFile::GetCursor() {
    uint64_t position = 0;
    error = GetFileCursor(file, position);
    return error == eNoErr ? position : 0;
}

KTErr KCStFile::SetCursor(uint64_t position, KEPositionMode mode) {
    return error = SetFileCursor(file, position, mode);
}

KTErr KCStFile::base_Read(void* buffer, unsigned long count, unsigned long& done) {
    return error = ReadFromFile(file, buffer, count, done);
}

KTErr KCStFile::base_Write(const void* buffer, unsigned long count, unsigned long& done) {
    return error = WriteToFile(file, buffer, count, done);
}

KTErr KCStFile::base_WriteFromString(const std::string& text) {
    unsigned long done = 0;
    return base_Write(text.data(), text.size(), done);
}

KCStFileRead::KCStFileRead(const KCStPath& path) : KCStFile(path, eReadPermission) {}

KTErr KCStFileRead::Read(void* buffer, unsigned long count, unsigned long& done) {
    return base_Read(buffer, count, done);
}

KTErr KCStFileRead::ReadToKCMemObj(KCMemObj& block) {
    return base_ReadToKCMemObj(block);
}

// Appends from the current cursor, sized by the whole file: with text "ab", a 10-byte file and the
// cursor at 4, text grows to 12, six bytes are read and it is cut back to 8. On failure text keeps
// its earlier length.
KTErr KCStFileRead::ReadToStdString(std::string& text) {
    uint64_t size = 0;
    if ((error = GetFileSizeFromOpenFileRef(file, size)) != eNoErr)
        return error;
    if (size > kMaxTransferPerCall)
        return error = eFMFileSizeTooBig;
    const size_t before = text.size();
    text.resize(before + size);
    unsigned long done = 0;
    base_Read(text.data() + before, static_cast<unsigned long>(size), done);
    // Keep only what was read (less when the cursor was not at the start):
    // never hand back NUL padding as the file's content.
    text.resize(error == eNoErr ? before + done : before);
    return error;
}

KCStFileCreate::KCStFileCreate(const KCStPath& path, KECreateFlags flags, KEPermitions permission)
    : KCStFile() {
    error = CreateAFile(path.GetPathRef(), flags, permission, file);
}

KTErr KCStFileCreate::Write(const void* buffer, unsigned long count, unsigned long& done) {
    return base_Write(buffer, count, done);
}

KTErr KCStFileCreate::WriteFromMemObj(const KCMemObj& block) {
    return base_WriteFromMemObj(block);
}

KTErr KCStFileCreate::WriteFromFromString(const std::string& text) {
    return base_WriteFromString(text);
}

KCStFileWrite::KCStFileWrite(const KCStPath& path) : KCStFile(path, eWritePermission) {}

KTErr KCStFileWrite::Write(const void* buffer, unsigned long count, unsigned long& done) {
    return base_Write(buffer, count, done);
}

KTErr KCStFileWrite::WriteFromMemObj(const KCMemObj& block) {
    return base_WriteFromMemObj(block);
}

KTErr KCStFileWrite::WriteFromFromString(const std::string& text) {
    return base_WriteFromString(text);
}

KCStFileReadCodeSegment::KCStFileReadCodeSegment(const KCStPath& path)
    : KCStFile(KCStPath(path), eReadPermission) {}

KTErr KCStFileReadCodeSegment::ReadCodeSegment(KCMemObj& block) {
    return error = kvFM::ReadCodeSegment(file, block);
}

} // namespace kvFM
