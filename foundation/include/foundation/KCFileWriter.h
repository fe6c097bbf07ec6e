// The one way the programs create or replace a file: a whole buffer, or a
// stream (for files written as they go, such as WAV files). Both write a new
// file beside the target under a short temporary name, flush it to the disk
// and rename it into place; on any failure the new file goes and the target
// is left as it was. Only a whole buffer, where the folder takes no new file
// (a file the user may write in a folder they may not, such as a preference
// file kept in a shared folder), is written into the existing regular file
// in place instead: emptied, written and flushed to the disk; a failure then
// leaves it as far as it was written. A stream is refused there, as it may
// still read the file it replaces. Also here: the one "rename without replacing", the
// user's temporary folder held by a descriptor, and the words of a failed
// write.
//
// Rules every write follows:
// - A path is bytes: any byte but NUL is part of a name ('/' separates).
//   It is walked one component at a time through descriptors opened
//   without following links; ".." is the real parent, as for the kernel.
// - A link is followed only when it is the caller's own (or the
//   super-user's); a link of another user's, at the end of the path or on
//   the way, is neither written through nor replaced: "permission denied".
// - A link of the caller's own at the end of the path stays a link: the file
//   it names is written, also when that file is not made yet.
// - An existing file of another user's is never taken over: it is refused
//   ("permission denied") unless the caller may give the new file that
//   user's owner and group (the super-user), in which case it stays that
//   user's file with its mode. A file the caller may not write, or whose
//   write bits are all off, is refused too. A folder, pipe, socket or
//   device at the path is never replaced.
// - The temporary file is ".kw" and 9 characters, made with mode 0600 and
//   registered for removal on an ending signal (KUEndingSignals.h); so every
//   target name up to the system's 255 bytes can be written.
#pragma once

#include "foundation/KTErr.h"
#include "foundation/KUEndingSignals.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvFM {

namespace detail {
struct Chased;
}

// The outcome of a file call: the status and, where the system said it, the
// errno behind it (0 when none), so that a message gives the system's own
// reason ("read-only file system", not only "permission denied").
struct KTFileResult {
    KTErr status = eNoErr;
    int errnum = 0;
    // Set when the folder refused the new file (it takes no new file, or is
    // on a read-only file system): the folder's text, for the message.
    std::string folder;
    // For eFMIsNotAFile: the file type (st_mode & S_IFMT) of what stood
    // there, when it is known.
    unsigned kind = 0;

    bool Ok() const { return status == eNoErr; }
    // ErrnoReason(errnum) when there is an errno; FileKindWords(kind) for
    // something that is not a regular file; else KTErrReason(status).
    const char* Reason() const;
};

// What stands at a name, in words: "a folder", "a named pipe", "a socket",
// "a device", "a link", "a regular file"; "not a regular file" for a kind
// of 0 (not known).
const char* FileKindWords(unsigned kind);

// Reads the whole regular file `name` in the folder `folderFd` (AT_FDCWD:
// `name` is a path from the current folder) into `out`, as ReadRegularFile
// does (links followed, never waiting on a pipe, at most `maxBytes`), with
// the errno and the kind of what is not a regular file. On any failure
// `out` is empty.
KTFileResult ReadRegularFileAt(int folderFd, const std::string& name, std::string& out,
                               uint64_t maxBytes) noexcept;

// A result of the errno (status ConvertErrorPOSIX(errnum)).
KTFileResult FileResultOfErrno(int errnum);

// How a write treats what it finds.
struct KSWriteOptions {
    // Mode of a new file (umask applied when `applyUmask`).
    unsigned newFileMode = 0666;
    bool applyUmask = true;
    // An existing file keeps its permission bits (else it gets newFileMode).
    bool keepExistingMode = true;
    // False: only when nothing is at the target (eFMFileAllreadyExists).
    bool replace = true;
    // Missing folders on the way are made (mode 0777 less the umask).
    bool makeFolders = true;
};

// Makes the folder at `path` and those missing above it (`mode` less the
// umask), walking the path as a write does: a link of another user's on the
// way is refused ("permission denied"); a folder already there is taken as
// it is, and anything else there is "not a folder".
KTFileResult MakeFolders(const std::string& path, unsigned mode = 0777);
// The same, giving the folder reached open (O_PATH) as `fd`, the caller's
// to close. With `exactMode`, each folder made gets `mode` itself (fchmod on
// its descriptor), whatever the umask: 0700 for a folder of the user's
// alone.
KTFileResult MakeFoldersOpen(const std::string& path, unsigned mode, bool exactMode, int& fd);

// Writes `size` bytes as the whole content of the file at `path` (relative
// paths from the current folder).
KTFileResult WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                            const KSWriteOptions& options = {});
// The same for the file `name` (a path relative to the folder) in the folder
// open as `folderFd` (such as the temporary folder's).
KTFileResult WriteWholeFileAt(int folderFd, const std::string& name, const void* data,
                              std::size_t size, const KSWriteOptions& options = {});

// A file written as it goes: Open makes the temporary file beside the
// target, Write and Seek work on it, Commit flushes it and renames it into
// place; Abandon (and the end of an object not committed) removes it.
class KCFileStreamWriter {
public:
    KCFileStreamWriter() = default;
    ~KCFileStreamWriter();
    KCFileStreamWriter(const KCFileStreamWriter&) = delete;
    KCFileStreamWriter& operator=(const KCFileStreamWriter&) = delete;

    // Checks the target as the whole-buffer write does and makes the
    // temporary file. An open stream is abandoned first.
    KTFileResult Open(const std::string& path, const KSWriteOptions& options = {});
    KTFileResult OpenAt(int folderFd, const std::string& name, const KSWriteOptions& options = {});
    bool IsOpen() const { return fd >= 0; }

    // Writes all `size` bytes at the cursor.
    KTFileResult Write(const void* data, std::size_t size);
    KTFileResult Seek(uint64_t position);
    KTFileResult Size(uint64_t& size) const;

    // Gives the file its mode, flushes it, and renames it into place (without
    // replacing, when the options say so). On failure the temporary file is
    // removed and the target left as it was.
    KTFileResult Commit();
    // Removes the temporary file; the target is left as it was.
    void Abandon();

    // The target's text as it was given (for messages).
    const std::string& Target() const { return target; }
    // The temporary file's descriptor, for writes at offsets (pwrite(2));
    // the stream's own: never to be closed. -1 when not open.
    int Descriptor() const { return fd; }

private:
    KTFileResult OpenInPlace(detail::Chased& where, const std::string& name,
                             const KSWriteOptions& options);

    int fd = -1;
    int folderFd = -1;
    std::string target;
    std::string leaf;
    char tempName[16] = {};
    kvEnding::KCTempFileEntry entry;
    unsigned mode = 0;
    bool replace = true;
    // The target itself is written (its folder takes no new file).
    bool inPlace = false;
    bool giveOwner = false;
    unsigned ownerUid = 0;
    unsigned ownerGid = 0;
};

// Renames `from` to `to` only when nothing is at `to` (eFMFileAllreadyExists,
// errno EEXIST): renameat2 with RENAME_NOREPLACE, and where the file system
// refuses the flag, link() and unlink(); never a rename that replaces.
KTFileResult RenameWithoutReplacing(int fromFolderFd, const char* from, int toFolderFd,
                                    const char* to);
KTFileResult RenameWithoutReplacing(const std::string& from, const std::string& to);

// Opens the lock file at `path` for reading and writing (for flock(2)),
// making it (0600, empty) when missing; the path is walked as a write's is
// (another user's link refused). An existing file must be the caller's own:
// another user's is refused at once ("permission denied"), never opened, so
// that no other user can hold the lock. A folder gives eFMIsAFolder,
// anything else that is not a regular file eFMIsNotAFile with its kind; it
// is never waited on. `fd` is the caller's to close.
KTFileResult OpenLockFile(const std::string& path, int& fd);

// Opens the existing regular file `name` (a path relative to the folder open
// as `folderFd`, or AT_FDCWD) for reading, walked as a lock file is: a link
// of another user's on the way, or a file of another user's there, is
// refused ("permission denied"; `why`, when given, says which, as the end of
// a sentence that starts with the name), nothing is made, and anything that
// is not a regular file is refused with its kind, never waited on. A missing
// file is eFMFileNotFound. `fd` is the caller's to close.
KTFileResult OpenOwnFileAt(int folderFd, const std::string& name, int& fd,
                           std::string* why = nullptr);

// Reads the regular file open as `fd` from its start into `out`, at most
// `maxBytes` (eFMFileSizeTooBig for more), as ReadRegularFileAt does. On any
// failure `out` is empty.
KTFileResult ReadOpenFile(int fd, std::string& out, uint64_t maxBytes) noexcept;

// Opens the log file at `path` for appending, making it (0666 less the
// umask) when missing; the path is walked as a write's is (another user's
// link refused), and an existing file must be the caller's own regular file
// (another user's is refused: "permission denied"). `fd` is the caller's to
// close.
KTFileResult OpenAppendFile(const std::string& path, int& fd);

// Opens the diagnostics file at `path` for appending as OpenAppendFile
// does (no folder is made), and also a character device there (a terminal
// reached through /dev/stderr, /dev/null), which is never made.
KTFileResult OpenTraceFile(const std::string& path, int& fd);

// Opens the character device at `path` (a bus adapter's node) for reading
// and writing, never as the controlling terminal. The path is walked as the
// temporary folder's is: a link of another user's, or any link in a folder
// other users may write in, is refused ("permission denied", with `why`
// saying which link); anything there but a character device (a regular file,
// a named pipe) is refused with its kind (eFMIsNotAFile or eFMIsAFolder),
// never opened. `fd` is the caller's to close.
KTFileResult OpenCharacterDevice(const std::string& path, int& fd, std::string* why = nullptr);

// The end of a sentence that starts with the file's name, in the one style
// of the programs: "cannot be written (read-only file system)", or, when
// the folder refused the new file, "cannot be written: its folder \"F\"
// takes no new file (permission denied)".
std::string WriteFailureText(const KTFileResult& result);

// The user's own temporary folder, resolved once for the process and held
// open: `fd` (never to be closed) and its text. Another user can neither
// write in it nor make, move or remove anything in it; the files made here
// are 0600, so no other user can read them (the folder itself is 0700 when
// it is made here). The folder is $TMPDIR when it is such a folder (made
// when missing), else $XDG_RUNTIME_DIR when it is, else "quorl-audio-UID"
// in /tmp (made, 0700, when missing). See the definition for how the path
// is walked. A refused $TMPDIR is said once on the trace, with its reason;
// with no folder at all the result is eFMNoSuchSystemFolder.
KTFileResult UserTemporaryFolder(int& fd, std::string& text);

// The user's application-data folder: $XDG_CONFIG_HOME when it is an
// absolute path, else ".config" in the home folder; made (0700) when
// missing, walked as a write's folders are. `text` is the folder tried:
// empty, with eFMNoSuchSystemFolder, when neither names one; a folder that
// cannot be used (a regular file there, another user's link on the way)
// gives the walk's result, its errno for the message.
KTFileResult UserAppDataFolder(std::string& text);

// Makes (or, unless `exclusive`, opens the existing regular file of the
// user's) `name` in the temporary folder, mode 0600, open for reading and
// writing; `fd` is the caller's to close.
KTFileResult CreateFileInTemporaryFolder(const std::string& name, bool exclusive, int& fd);

// Makes a folder of the user's own (0700) in the temporary folder, named
// `prefix` and twelve letters or digits nobody can guess, through the
// folder's held descriptor: a name already taken (a link included) is
// passed over for another. `path` is its text (empty on failure).
KTFileResult CreateFolderInTemporaryFolder(const std::string& prefix, std::string& path);

// Writes `name` as a file of the user's alone in the folder open as
// `folderFd` (the temporary folder, say): mode 0600 whatever the umask,
// also when a file there had another mode before (one kept by an earlier
// version, say).
KTFileResult WritePrivateFileAt(int folderFd, const std::string& name, const void* data,
                                std::size_t size);

} // namespace kvFM
