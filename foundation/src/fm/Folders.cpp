/*
 * Makes, removes, moves and copies file system objects, lists folders, makes and reads symbolic
 * links, and names system folders from the environment and XDG settings. Statuses come from errno
 * through detail::StatusOfErrno or ConvertErrorPOSIX. A listing is a heap FolderIteration behind a
 * void* handle, freed by EndIteration at the end, on a failure or on dispose. KCStFolderIterator
 * wraps that handle and keeps one item read ahead. SystemFolderText names each folder and gives
 * empty text where there is none.
 */
#include "FMInternal.h"
#include "core/Chase.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KCStFile.h"
#include "foundation/KUTrace.h"
#include "foundation/KUUtils.h"
#include "foundation/kvFMFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kvFM {

namespace {

// Joins without doubling the root's slash: ("/", "tmp") gives "/tmp" and ("/a", "tmp") gives
// "/a/tmp"; a trailing slash elsewhere stays, so "/a/" gives "/a//tmp".
std::string Below(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool Lstat(const std::string& text, struct stat& st) {
    return ::lstat(text.c_str(), &st) == 0;
}

// Makes the folder and those missing above it by the writer's walk (no link
// of another user's followed).
KTErr CreateFolderText(const std::string& text) {
    // An errno carried in the result wins over its status.
    const KTFileResult made = MakeFolders(text);
    return made.errnum != 0 ? detail::StatusOfErrno(made.errnum) : made.status;
}

// `dir` is closed by EndIteration; `folder` is the listed folder's text, under which each item's
// path is built.
struct FolderIteration {
    DIR* dir;
    std::string folder;
};

// The next entry other than "." and "..": 0 with `name` set, eFMEndOfFolder
// at the end, or the failure's status.
KTErr NextEntry(FolderIteration& it, std::string& name) {
    for (;;) {
        // readdir returns null both at the end and on failure; only the cleared errno tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(it.dir);
        if (entry == nullptr)
            return errno == 0 ? eFMEndOfFolder : detail::StatusOfErrno(errno);
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        name = entry->d_name;
        return eNoErr;
    }
}

// Accepts a null handle and always leaves the handle null, so ending twice does nothing.
void EndIteration(void*& iterator) {
    auto* it = static_cast<FolderIteration*>(iterator);
    if (it != nullptr) {
        ::closedir(it->dir);
        delete it;
    }
    iterator = nullptr;
}

} // namespace

KTErr CreateFolder(KTPathType* path) {
    if (path == nullptr)
        return eMemNullPointer;
    if (!IsValid(path))
        return eFMIllegalPathRef;
    return CreateFolderText(path->text);
}

KTErr CreateFolder(const KCStPath& path) {
    return CreateFolder(path.GetPathRef());
}

// Because lstat is used, this removes the object itself, never a link's target: a folder by rmdir,
// so only when empty, and anything else by unlink. Any lstat failure, a missing object included,
// gives eFMDeleteFailed.
KTErr DeleteFileSystemObject(KTPathType* path) {
    if (path == nullptr)
        return eMemNullPointer;
    struct stat st;
    if (!Lstat(path->text, st))
        return eFMDeleteFailed;
    const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path->text.c_str()) : ::unlink(path->text.c_str());
    if (rc != 0)
        return detail::StatusOfErrno(errno == EEXIST ? ENOTEMPTY : errno);
    return eNoErr;
}

KTErr DeleteFileSystemObject(const KCStPath& path) {
    return DeleteFileSystemObject(path.GetPathRef());
}

// Existence is checked before the destination's validity: a missing source gives eFMFileNotFound,
// an existing destination eFMFileAllreadyExists.
KTErr MoveFileSystemObject(KTPathType* from, KTPathType* to) {
    if (from == nullptr || !DoesFileExist(from))
        return eFMFileNotFound;
    if (to != nullptr && DoesFileExist(to))
        return eFMFileAllreadyExists;
    if (!IsValid(to))
        return eFMIllegalPathRef;
    // Never replaces an object that appeared at `to` in the meantime.
    const KTFileResult moved = RenameWithoutReplacing(from->text, to->text);
    return moved.Ok() ? eNoErr : detail::StatusOfErrno(moved.errnum);
}

KTErr MoveFileSystemObject(const KCStPath& from, const KCStPath& to) {
    return MoveFileSystemObject(from.GetPathRef(), to.GetPathRef());
}

// Copies a regular file to a new path. The checks run in order: missing source, not a file, same
// path or file, null destination, existing destination, invalid destination. Once opened, the
// source is closed on every path, and the copy is committed only when every read and write
// succeeded.
KTErr DuplicateFile(KTPathType* from, KTPathType* to) {
    if (from == nullptr || !DoesFileExist(from))
        return eFMFileNotFound;
    if (!IsFile(from))
        return eFMIsNotAFile;
    if (IsSamePath(from, to) || IsSameFile(from, to))
        return eFMSamePath;
    if (to == nullptr)
        return eMemNullPointer;
    if (DoesFileExist(to))
        return eFMFileAllreadyExists;
    if (!IsValid(to))
        return eFMIllegalPathRef;

    // The source is opened as every file is: a pipe or device is refused
    // instead of being waited on.
    KTOpenFileType* in = GetInvalidOpenFileRef();
    if (KTErr err = OpenFile(from, eReadPermission, in))
        return err;
    struct stat st;
    KTErr err = ::stat(from->text.c_str(), &st) == 0 ? eNoErr : ConvertErrorPOSIX(errno);
    // The copy is made under a temporary name and moved into place: a
    // failed copy leaves no half file behind.
    KCFileStreamWriter out;
    if (err == eNoErr) {
        KSWriteOptions options;
        // The copy keeps exactly the source's permission bits, taken by stat through links, with
        // no umask, and is opened with replace and makeFolders off.
        options.newFileMode = st.st_mode & 07777;
        options.applyUmask = false;
        options.replace = false;
        options.makeFolders = false;
        err = out.Open(to->text, options).status;
    }
    char buffer[1 << 16];
    while (err == eNoErr) {
        unsigned long got = 0;
        if ((err = ReadFromFile(in, buffer, sizeof buffer, got)) != eNoErr || got == 0)
            break;
        err = out.Write(buffer, got).status;
    }
    if (err == eNoErr)
        err = out.Commit().status;
    CloseFile(in);
    return err;
}

KTErr DuplicateFile(const KCStPath& from, const KCStPath& to) {
    return DuplicateFile(from.GetPathRef(), to.GetPathRef());
}

// On any failure `iterator` and `item` stay null; an empty folder gives eFMEndOfFolder with the
// iteration already freed. Each item is the folder's text joined with the entry's name.
KTErr FindFirstFolderItem(KTPathType* folder, void*& iterator, KTPathType*& item) {
    iterator = nullptr;
    item = nullptr;
    if (!IsFolder(folder))
        return eFMIsNotAFolder;
    DIR* dir = ::opendir(folder->text.c_str());
    if (dir == nullptr)
        return detail::StatusOfErrno(errno);
    auto* it = new FolderIteration{dir, folder->text};
    void* handle = it;
    std::string name;
    const KTErr err = NextEntry(*it, name);
    if (err != eNoErr) {
        EndIteration(handle);
        return err;
    }
    iterator = handle;
    item = detail::NewPathRef(Below(it->folder, name));
    return eNoErr;
}

// At the end or on a failure the iteration is freed and `iterator` nulled, so later calls give
// eFMEndOfFolder.
KTErr FindNextFolderItem(void*& iterator, KTPathType*& item) {
    item = nullptr;
    if (iterator == nullptr)
        return eFMEndOfFolder;
    auto* it = static_cast<FolderIteration*>(iterator);
    std::string name;
    const KTErr err = NextEntry(*it, name);
    if (err != eNoErr) {
        EndIteration(iterator);
        return err;
    }
    item = detail::NewPathRef(Below(it->folder, name));
    return eNoErr;
}

KTErr DisposeFolderIterator(void*& iterator) {
    EndIteration(iterator);
    return eNoErr;
}

// Does nothing here and always reports success.
KTErr SetFileTypeInfo(KTPathType*, const KCFileType&) {
    return eNoErr;
}

KTErr SetFileTypeInfo(const KCStPath&, const KCFileType&) {
    return eNoErr;
}

// Keeps every item that is not a folder, so pipes and devices pass as well as regular files.
bool OnlyFiles::operator()(const KCStPath& item) const {
    return !item.IsFolder();
}

OnlyFiles gOnlyFiles;

// The first item is read at once into `current`; an empty folder leaves `error` at eFMEndOfFolder.
KCStFolderIterator::KCStFolderIterator(const KCStPath& folder) : iterator(nullptr) {
    KTPathType* first = nullptr;
    error = FindFirstFolderItem(folder.GetPathRef(), iterator, first);
    if (error == eNoErr)
        current.TakeOver(first);
}

KCStFolderIterator::~KCStFolderIterator() {
    error = DisposeFolderIterator(iterator);
}

// Hands out the item read ahead, then reads the next. For a folder holding a and b: construction
// reads a; the first call gives a and reads b; the second gives b, meets the end and still returns
// true; the third returns false.
bool KCStFolderIterator::GetNextFolderItem(KCStPath& out) {
    if (error != eNoErr)
        return false;
    out = current;
    KTPathType* next = nullptr;
    error = FindNextFolderItem(iterator, next);
    if (error == eNoErr)
        current.TakeOver(next);
    return true;
}

// Appends to `out` without clearing it; a path that is not a folder appends nothing and gives
// eNoErr.
KTErr KCStFolderIterator::GetFilePathVectorFromFolder(const KCStPath& folder,
                                                      const FileFilterFunctor& filter,
                                                      std::vector<KCStPath>& out) {
    if (!folder.IsFolder())
        return eNoErr;
    KCStFolderIterator it(folder);
    // An empty folder appends nothing; a folder that cannot be read (or
    // fails in the middle) is reported, not passed off as empty.
    if (it.GetError() != eNoErr && it.GetError() != eFMEndOfFolder)
        return it.GetError();
    KCStPath item;
    while (it.GetNextFolderItem(item)) {
        if (filter(item))
            out.push_back(item);
    }
    return it.GetError() == eFMEndOfFolder ? eNoErr : it.GetError();
}

// Shortcuts: symbolic links.

KTErr ResolveWinShortcut(KTPathType* link, KTPathType*& target) {
    target = nullptr;
    if (link == nullptr)
        return eMemNullPointer;
    if (!IsValid(link))
        return eFMIllegalPathRef;
    struct stat st;
    if (!Lstat(link->text, st))
        return errno == ENOENT || errno == ENOTDIR ? eFMFileNotFound : ConvertErrorPOSIX(errno);
    if (!S_ISLNK(st.st_mode))
        return eFMIsNoAFileSystemLink;
    // The buffer is one byte longer than lstat's size, or 256 bytes when that size is 0.
    std::string dest(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(link->text.c_str(), dest.data(), dest.size());
    if (n < 0)
        return ConvertErrorPOSIX(errno);
    if (static_cast<size_t>(n) >= dest.size())
        return eFMPathTooLong; // the link changed while it was read
    dest.resize(static_cast<size_t>(n));
    if (dest.empty())
        return eFMSymlinkBroken;
    if (dest[0] != '/')
        dest = Below(detail::ParentText(link->text), dest);
    struct stat tst;
    if (::stat(link->text.c_str(), &tst) != 0)
        return errno == ELOOP ? eFMTooManySymlinks : eFMSymlinkBroken;
    return CreatePathRefFromString(dest.c_str(), target);
}

// True only for a link whose target exists; a broken link or any other object gives false.
bool IsWinShortcut(KTPathType* path) {
    KTPathType* target = nullptr;
    const bool ok = ResolveWinShortcut(path, target) == eNoErr;
    DisposePathRef(target);
    return ok;
}

bool IsFileSystemLink(KTPathType* path) {
    return IsWinShortcut(path);
}

// A broken link fails IsWinShortcut and so is reported as eFMIsNoAFileSystemLink.
KTErr ResolveFileSystemLink(KTPathType* link, KTPathType*& target) {
    target = nullptr;
    if (!IsWinShortcut(link))
        return eFMIsNoAFileSystemLink;
    return ResolveWinShortcut(link, target);
}

// Makes `link` a symbolic link holding the target's text; the create flags are unused. Trailing
// slashes are trimmed before the last name is taken, so /a/b/ gives b, while / leaves nothing and
// is refused. Any existing object other than a link gives eFMFileAllreadyExists.
KTErr CreateFileSystemLink(KTPathType* target, KECreateFlags, KTPathType*& link) {
    if (target == nullptr || link == nullptr)
        return eMemNullPointer;
    if (!IsValid(target) || !IsValid(link))
        return eFMIllegalPathRef;
    // The link's folder is walked (and made) as a write's; the link is made
    // and replaced in that folder, held by its descriptor.
    const std::string parent = detail::ParentText(link->text);
    const std::string::size_type slash = link->text.find_last_not_of('/');
    const std::string trimmed = link->text.substr(0, slash + 1);
    const std::string leaf = trimmed.substr(trimmed.rfind('/') + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return eFMIllegalPathRef;
    int folder = -1;
    if (KTErr err = MakeFoldersOpen(parent, 0777, false, folder).status)
        return err;
    const detail::UniqueFd held(folder);
    struct stat st;
    // When nothing can be examined at the name, the link is made directly.
    if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (::symlinkat(target->text.c_str(), folder, leaf.c_str()) != 0)
            return ConvertErrorPOSIX(errno);
        return eNoErr;
    }
    if (!S_ISLNK(st.st_mode))
        return eFMFileAllreadyExists;
    // Replace an existing link in one step: a new link beside it, renamed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".KSLink%d.%d", static_cast<int>(::getpid()), attempt);
        const std::string temp = leaf + suffix;
        if (::symlinkat(target->text.c_str(), folder, temp.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return ConvertErrorPOSIX(errno);
        }
        if (::renameat(folder, temp.c_str(), folder, leaf.c_str()) != 0) {
            const KTErr err = ConvertErrorPOSIX(errno);
            ::unlinkat(folder, temp.c_str(), 0);
            return err;
        }
        return eNoErr;
    }
    return eFMCreateFailed;
}

// System folders

namespace {

bool IsAbsolute(const char* text) {
    return text != nullptr && text[0] == '/';
}

// HOME only when it is absolute, else the password entry's home when that is absolute, else empty
// text.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (IsAbsolute(home))
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && IsAbsolute(pw->pw_dir))
        return pw->pw_dir;
    return std::string();
}

std::string UserConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (IsAbsolute(config))
        return config;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : Below(home, ".config");
}

// The first entry of an absolute XDG_CONFIG_DIRS, so /etc/a:/etc/b gives /etc/a.
std::string CommonConfigFolder() {
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    if (IsAbsolute(dirs)) {
        const std::string all = dirs;
        return all.substr(0, all.find(':'));
    }
    return "/etc/xdg";
}

// The most "user-dirs.dirs" may hold: a dozen lines "XDG_..._DIR=" of a
// path each (4 KB at the longest) and a few comments, under 1 KB as the
// system writes it. A larger file is not read.
constexpr uint64_t kMaxUserDirsBytes = 64 * 1024;

// XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop.
std::string UserDesktopFolder() {
    const std::string home = HomeFolder();
    if (home.empty())
        return std::string();
    const std::string file = Below(UserConfigFolder(), "user-dirs.dirs");
    std::string text;
    const KTFileResult read = ReadRegularFileAt(AT_FDCWD, file, text, kMaxUserDirsBytes);
    // A missing file passes in silence; other failures are traced once and leave the text empty,
    // so the loop below finds nothing.
    if (!read.Ok() && read.status != eFMFileNotFound) {
        {
            std::string why;
            if (read.status == eFMFileSizeTooBig)
                why = "is larger than " + std::to_string(kMaxUserDirsBytes / 1024) +
                      " KB, more than the list of a user's folders holds";
            else if (read.status == eFMIsNotAFile || read.status == eFMIsAFolder)
                why = std::string("is ") + FileKindWords(read.kind) + ", not a regular file";
            else
                why = std::string("cannot be read (") + read.Reason() + ")";
            KUTraceLineOnce("Desktop folder: \"" + KUShownName(file) + "\" " + why +
                            "; it is not read and \"" + KUShownName(Below(home, "Desktop")) +
                            "\" is used.");
        }
    }
    std::istringstream dirs(text);
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_DESKTOP_DIR=\"";
        // Only a line of the exact form XDG_DESKTOP_DIR="..." counts; an empty line fails the
        // first test before back() is reached.
        if (line.compare(0, key.size(), key) != 0 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // A leading $HOME becomes the home folder, so "$HOME/Desk" gives home + "/Desk"; a value
        // still not absolute is skipped.
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return Below(home, "Desktop");
}

// The application-data folder of the domain, made when missing.
std::string AppDataFolder(KEFoldersDomain domain) {
    // The user domain uses UserAppDataFolder and the local domain the first common config folder;
    // any other domain gives empty text.
    std::string folder;
    if (domain == eUserDomain)
        return UserAppDataFolder(folder).Ok() ? folder : std::string();
    if (domain == eLocalDomain)
        folder = CommonConfigFolder();
    if (folder.empty())
        return folder;
    // Walked (and made when missing) as a write's folders are.
    int fd = -1;
    const KTFileResult made = MakeFoldersOpen(folder, 0777, false, fd);
    if (fd >= 0)
        ::close(fd);
    return made.Ok() ? folder : std::string();
}

// Doubles the buffer from 256 bytes while getcwd reports ERANGE; the last try has 131072 bytes.
// c_str() drops the unused NUL padding.
std::string CurrentFolder() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr)
            return buffer.c_str();
        if (errno != ERANGE || buffer.size() > (1u << 16))
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

// The temporary folder's text, in every domain: the user's own, by the one
// rule of the writers (see UserTemporaryFolder), so that no other user's
// folder named by TMPDIR is taken. Empty when there is none.
std::string UserTemporaryFolderText() {
    int fd = -1;
    std::string text;
    return UserTemporaryFolder(fd, text).Ok() ? text : std::string();
}

// The folder's text: empty when the system cannot name it.
std::string SystemFolderText(KEFoldersDomain domain, KESystemFolders kind) {
    // Only the local and user domains have data folders; temporary, current, root and system
    // folders ignore the domain. Kinds without a case give empty text.
    const bool knownDomain = domain == eLocalDomain || domain == eUserDomain;
    switch (kind) {
    case eSystemFolder:
        return "/usr/lib";
    case eDesktopFolder:
        // There is no desktop shared by all users here.
        return domain == eUserDomain ? UserDesktopFolder() : std::string();
    case ePreferencesFolder:
    case eCacheFolder:
    case eAppDataFolder:
        return knownDomain ? AppDataFolder(domain) : std::string();
    case eQuorlPreferencesFolder:
    case eQuorlCacheFolder:
    case eQuorlAppDataFolder: {
        if (!knownDomain)
            return std::string();
        const std::string base = AppDataFolder(domain);
        if (base.empty())
            return base;
        if (kind == eQuorlPreferencesFolder)
            return Below(base, "Quorl Audio/Preferences");
        if (kind == eQuorlCacheFolder)
            return Below(base, "Quorl Audio/Caches");
        return Below(base, "Quorl Audio");
    }
    case eTemporaryFolder:
        return UserTemporaryFolderText();
    case eCurrentFolder:
        return CurrentFolder();
    case eRootFolder:
        return "/";
    default:
        return std::string();
    }
}

} // namespace

// Gives eFMNoSuchSystemFolder when there is neither an absolute XDG_CONFIG_HOME nor a home folder;
// otherwise the folder's descriptor is closed and only the text and result are returned.
KTFileResult UserAppDataFolder(std::string& text) {
    text = UserConfigFolder();
    if (text.empty()) {
        KTFileResult none;
        none.status = eFMNoSuchSystemFolder;
        return none;
    }
    // The user's own folders made here are 0700, whatever the umask.
    int fd = -1;
    const KTFileResult made = MakeFoldersOpen(text, 0700, true, fd);
    if (fd >= 0)
        ::close(fd);
    return made;
}

// Any other domain, or a folder the system cannot name, gives eFMNoSuchSystemFolder with `out`
// null.
KTErr CreateSystemFolderPathRef(KEFoldersDomain domain, KESystemFolders kind, KTPathType*& out) {
    out = nullptr;
    if (domain != eSystemDomain && domain != eLocalDomain && domain != eUserDomain)
        return eFMNoSuchSystemFolder;
    const std::string text = SystemFolderText(domain, kind);
    if (text.empty())
        return eFMNoSuchSystemFolder;
    return CreatePathRefFromString(text.c_str(), out);
}

const char* KEFoldersDomainName(KEFoldersDomain domain) {
    switch (domain) {
    case eSystemDomain:
        return "eSystemDomain";
    case eLocalDomain:
        return "eLocalDomain";
    case eUserDomain:
        return "eUserDomain";
    }
    return "Unknown Folder Domain";
}

// Names are found by the enum's value, so the table must follow the enum's order; values outside 0
// to 13 get the unknown name.
const char* KESystemFoldersName(KESystemFolders kind) {
    static const char* const names[] = {
        "eSystemFolder",           "eDesktopFolder",     "ePreferencesFolder",
        "eQuorlPreferencesFolder", "eTemporaryFolder",   "eTrashFolder",
        "eCurrentFolder",          "eRootFolder",        "eLibrariesFolder",
        "eAudioComponentsFolder",  "eCacheFolder",       "eQuorlCacheFolder",
        "eAppDataFolder",          "eQuorlAppDataFolder"};
    const int i = static_cast<int>(kind);
    return i >= 0 && i < 14 ? names[i] : "Unknown System Folder";
}

} // namespace kvFM
