/*
 * Keeps file-system paths as heap KTPathType objects holding absolute, '/'-separated text and
 * answers questions about them through stat and lstat. Text is split on '/', loses '.', and has
 * '..' settled against the real file system in Join, so a stored path is absolute and normalised
 * before any query sees it. CreatePathRef makes a new reference or, when out is the parent,
 * rewrites the parent in place; DisposePathRef frees it. KCStPath owns one reference, keeps a
 * status in its error field and wraps the C-style calls. KCStCachePath and
 * KCStPathAbsoluteOrRelative derive paths from the cache folder or the current folder.
 */
#include "FMInternal.h"
#include "foundation/KCStFile.h"
#include "foundation/kvFMFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvFM {

namespace detail {

// Allocates with new; the caller owns the reference and frees it with DisposePathRef.
KTPathType* NewPathRef(std::string text) {
    auto* ref = new KTPathType;
    ref->text = std::move(text);
    return ref;
}

// Maps a raw errno value to a KTErr through the generic error category.
KTErr StatusOfErrno(int err) {
    return StatusOfFSError(std::error_code(err, std::generic_category()));
}

// Text of the containing folder: "/a/b" gives "/a", while "/a" and "a" both give "/".
std::string ParentText(const std::string& text) {
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return text.substr(0, slash);
}

// Copies at most kPathStringSize - 1 bytes and always terminates, so longer text is cut; returns
// out for chaining.
char* CopyOut(const std::string& text, KTPathString& out) {
    const size_t n = std::min<size_t>(text.size(), kPathStringSize - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return out;
}

namespace {

// On this system '/' alone separates the components of a path: a backslash is an
// ordinary character of a name. The texts this project stores were made
// with '/' only, so they read as they always did.
bool IsSeparator(char c) {
    return c == '/';
}

// Splits on the separator; empty components (doubled separators) vanish.
std::vector<std::string> Split(const char* text) {
    std::vector<std::string> parts;
    std::string cur;
    for (const char* p = text; *p != '\0'; ++p) {
        if (IsSeparator(*p)) {
            if (!cur.empty())
                parts.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(*p);
        }
    }
    if (!cur.empty())
        parts.push_back(std::move(cur));
    return parts;
}

// Joins with single slashes and a leading slash when absolute: no parts give "/" if absolute,
// otherwise the empty string.
std::string JoinText(bool absolute, const std::vector<std::string>& parts) {
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    return out;
}

// Builds a normalised text: "." vanishes; ".." means what the kernel makes
// of it, never a textual step back. After a folder that is no link (a
// mount point included) ".." is the folder that holds it, so the pair goes;
// after a link the text is resolved through the file system; after a
// component that is missing or no folder (or a ".." kept before) ".." stays,
// and the kernel answers for it when the path is used. On "/" ".." is "/".
std::string Join(bool absolute, const std::vector<std::string>& parts) {
    std::vector<std::string> kept;
    bool unresolved = false; // a ".." is kept: the text is left to the kernel
    for (const auto& p : parts) {
        if (p == ".")
            continue;
        if (p != "..") {
            kept.push_back(p);
            continue;
        }
        // A relative text has no folder to look in, and once a ".." is kept the earlier components
        // no longer say where the text points, so every later ".." is kept as written.
        if (!absolute || unresolved) {
            kept.push_back(p);
            continue;
        }
        if (kept.empty())
            continue; // "/.." is "/"
        // Asks the file system about the path built so far: for /a/b/.. it tests "/a/b".
        const std::string text = JoinText(true, kept);
        struct stat st;
        // The kernel looks ".." up in the folder itself: one the user may
        // not search gives no way back either.
        if (::lstat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            ::faccessat(AT_FDCWD, text.c_str(), X_OK, AT_EACCESS) == 0) {
            // A searchable real folder is dropped, so "/a/b/.." becomes "/a".
            kept.pop_back();
            continue;
        }
        char real[PATH_MAX];
        // For a link, realpath of link + "/.." yields the folder holding the link's target, and
        // its components replace everything kept.
        if (::lstat(text.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
            ::faccessat(AT_FDCWD, text.c_str(), X_OK, AT_EACCESS) == 0 &&
            ::realpath((text + "/..").c_str(), real) != nullptr) {
            kept = Split(real);
            continue;
        }
        kept.push_back(p);
        unresolved = true;
    }
    return JoinText(absolute, kept);
}

} // namespace

// A text is absolute when its first character is '/'; an empty text gives an empty relative
// result. The length limit applies after normalisation, so a long text that shrinks can still
// pass.
KTErr BuildText(const char* text, std::string& out) {
    const auto parts = Split(text);
    out = Join(IsSeparator(text[0]), parts);
    if (out.size() > kMaxNativePath)
        return eFMPathTooLong;
    return eNoErr;
}

// Text changes only when the result fits kMaxNativePath. A leaf beginning with '/' is still placed
// below text, since Split drops the leading separator and absoluteness comes from text alone.
KTErr AppendComponents(std::string& text, const char* leaf) {
    auto parts = Split(text.c_str());
    const auto extra = Split(leaf);
    parts.insert(parts.end(), extra.begin(), extra.end());
    std::string result = Join(!text.empty() && text[0] == '/', parts);
    if (result.size() > kMaxNativePath)
        return eFMPathTooLong;
    text = std::move(result);
    return eNoErr;
}

} // namespace detail

using detail::CopyOut;

namespace {

// errno values that mean the path names nothing, unlike errors such as EACCES that leave existence
// unknown.
bool IsNotFoundErrno(int err) {
    return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == EINVAL || err == ELOOP;
}

// stat follows links, so these queries describe the target; a null or non-absolute reference fails
// without a system call.
bool StatOf(KTPathType* ref, struct stat& st) {
    return ref != nullptr && IsValid(ref) && ::stat(ref->text.c_str(), &st) == 0;
}

// Index where the last component starts; "/" is its own leaf.
size_t LeafStart(const std::string& text) {
    if (text == "/")
        return 0;
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string LeafOf(const std::string& text) {
    return text.substr(LeafStart(text));
}

// Splits on '/' without treating "." or ".." specially and skips empty components: "/a//b/" gives
// a and b.
std::vector<std::string> Components(const std::string& text) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == '/')
            ++i;
        const size_t j = text.find('/', i);
        const size_t end = j == std::string::npos ? text.size() : j;
        if (end > i)
            parts.push_back(text.substr(i, end - i));
        i = end;
    }
    return parts;
}

} // namespace

// Copies the text unchanged, without normalising; out is emptied first so every failure leaves an
// empty string.
KTErr NormalizePathString(const char* text, KTPathString& out) {
    out[0] = '\0';
    if (text == nullptr)
        return eMemNullPointer;
    const size_t len = std::strlen(text);
    // A text is never cut: one that does not fit would name another file.
    if (len > kPathStringSize - 1 || len > detail::kMaxNativePath)
        return eFMPathTooLong;
    // len + 1 copies the terminator too.
    std::memcpy(out, text, len + 1);
    return eNoErr;
}

// Only a text that normalises to an absolute path gives a reference: "a" or "." fails as
// eFMIncompletePath. On every failure out is null.
KTErr CreatePathRefFromString(const char* text, KTPathType*& out) {
    out = nullptr;
    if (text == nullptr)
        return eMemNullPointer;
    if (text[0] == '\0')
        return eFMPathTooShort;
    const size_t len = std::strlen(text);
    if (len > detail::kMaxNativePath)
        return eFMPathTooLong;
    std::string built;
    if (KTErr err = detail::BuildText(text, built))
        return err;
    if (built.empty() || built[0] != '/')
        return eFMIncompletePath;
    out = detail::NewPathRef(std::move(built));
    return eNoErr;
}

// When out already points at parent, the parent itself is rewritten; on failure that reference is
// then disposed and out nulled, while a separate out is simply nulled. A null or empty leaf copies
// the parent's text.
KTErr CreatePathRef(KTPathType* parent, const char* leaf, KTPathType*& out) {
    if (parent == nullptr)
        return eMemNullPointer;
    const bool inPlace = out == parent;
    std::string text = parent->text;
    KTErr err = eNoErr;
    if (leaf != nullptr && leaf[0] != '\0')
        err = detail::AppendComponents(text, leaf);
    if (err == eNoErr && (text.empty() || text[0] != '/'))
        err = eFMIncompletePath;
    if (err != eNoErr) {
        if (inPlace)
            DisposePathRef(out);
        else
            out = nullptr;
        return err;
    }
    if (inPlace)
        parent->text = std::move(text);
    else
        out = detail::NewPathRef(std::move(text));
    return eNoErr;
}

// Places a file's path under the user cache folder by appending its absolute text there, so
// /x/y.dat becomes the cache folder followed by /x/y.dat. If out is the input reference, the input
// is disposed and replaced.
KTErr CreatePathRefToCacheFile(KTPathType* path, KTPathType*& out) {
    if (!IsValid(path))
        return eFMIllegalPathRef;
    KTPathType* cache = nullptr;
    KTErr err = CreateSystemFolderPathRef(eUserDomain, eQuorlCacheFolder, cache);
    if (err != eNoErr)
        return err;
    // Rewrites cache in place; on failure CreatePathRef has already disposed it.
    err = CreatePathRef(cache, path->text.c_str(), cache);
    if (err != eNoErr)
        return err;
    if (out == path)
        DisposePathRef(out);
    out = cache;
    return eNoErr;
}

// Deleting null does nothing and the caller's pointer is reset, so a second dispose is harmless.
KTErr DisposePathRef(KTPathType*& ref) {
    delete ref;
    ref = nullptr;
    return eNoErr;
}

// Valid means only that the text is absolute; nothing on disk is checked.
bool IsValid(KTPathType* ref) {
    return ref != nullptr && !ref->text.empty() && ref->text[0] == '/';
}

// lstat does not follow links, so a dangling link exists; an error other than the not-found kinds,
// EACCES for one, also counts as existing.
bool DoesFileExist(KTPathType* ref) {
    if (ref == nullptr)
        return false;
    struct stat st;
    if (::lstat(ref->text.c_str(), &st) == 0)
        return true;
    return !IsNotFoundErrno(errno);
}

bool IsFolder(KTPathType* ref) {
    struct stat st;
    return StatOf(ref, st) && S_ISDIR(st.st_mode);
}

bool IsFile(KTPathType* ref) {
    struct stat st;
    return StatOf(ref, st) && !S_ISDIR(st.st_mode);
}

// Compares stored text only; two spellings of one file through links differ here, while IsSameFile
// compares device and inode.
bool IsSamePath(KTPathType* a, KTPathType* b) {
    return a != nullptr && b != nullptr && a->text == b->text;
}

bool IsSameFile(KTPathType* a, KTPathType* b) {
    struct stat sa, sb;
    return StatOf(a, sa) && StatOf(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Points into the reference's own string, valid until it changes or is disposed; null gives an
// empty literal.
const char* GetPathAsString(KTPathType* ref) {
    return ref ? ref->text.c_str() : "";
}

char* GetNativePathAsString(KTPathType* ref, KTPathString& out) {
    return CopyOut(ref ? ref->text : std::string(), out);
}

char* GetPathAsPosixString(KTPathType* ref, KTPathString& out) {
    return CopyOut(ref ? ref->text : std::string(), out);
}

char* GetLeaf(KTPathType* ref, KTPathString& out) {
    return CopyOut(ref ? LeafOf(ref->text) : std::string(), out);
}

// Splits at the last dot of the leaf: "a.tar.gz" gives base "a.tar"; ".profile" gives an empty
// base.
char* GetBase(KTPathType* ref, KTPathString& out) {
    if (ref == nullptr)
        return CopyOut(std::string(), out);
    const std::string leaf = LeafOf(ref->text);
    const size_t dot = leaf.rfind('.');
    return CopyOut(dot == std::string::npos ? leaf : leaf.substr(0, dot), out);
}

// "a.tar.gz" gives "gz"; a leaf without a dot has no extension.
char* GetExtension(KTPathType* ref, KTPathString& out) {
    if (ref == nullptr)
        return CopyOut(std::string(), out);
    const std::string leaf = LeafOf(ref->text);
    const size_t dot = leaf.rfind('.');
    return CopyOut(dot == std::string::npos ? std::string() : leaf.substr(dot + 1), out);
}

// Works on whole components: "../" once for every component of `from` that
// `to` does not share, then the rest of `to`.
KTErr GetRelativeDifference(KTPathType* from, KTPathType* to, KTPathString& out) {
    out[0] = '\0';
    if (from == nullptr || to == nullptr)
        return eMemNullPointer;
    const auto a = Components(from->text);
    const auto b = Components(to->text);
    size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common])
        ++common;
    std::string result;
    for (size_t i = common; i < a.size(); ++i)
        result += i + 1 < a.size() || common < b.size() ? "../" : "..";
    for (size_t i = common; i < b.size(); ++i) {
        result += b[i];
        if (i + 1 < b.size())
            result += '/';
    }
    CopyOut(result, out);
    return eNoErr;
}

// Follows links; a folder, or anything stat cannot read, reports eFMIsNotAFile with size 0.
KTErr GetFileSizeFromPathRef(KTPathType* ref, uint64_t& size) {
    size = 0;
    struct stat st;
    if (!StatOf(ref, st) || S_ISDIR(st.st_mode))
        return eFMIsNotAFile;
    size = static_cast<uint64_t>(st.st_size);
    return eNoErr;
}

// Seconds since the epoch from st_mtime; failure maps errno through StatusOfErrno.
KTErr GetFileLastWriteTimeFromPathRef(KTPathType* ref, int64_t& time) {
    time = 0;
    if (ref == nullptr)
        return eMemNullPointer;
    struct stat st;
    if (::stat(ref->text.c_str(), &st) != 0)
        return detail::StatusOfErrno(errno);
    time = static_cast<int64_t>(st.st_mtime);
    return eNoErr;
}

// Locked means no write bit is set for user, group or others; the calling process's own access is
// not consulted.
KTErr IsLocked(KTPathType* ref, bool& locked) {
    locked = false;
    if (ref == nullptr)
        return eMemNullPointer;
    // An entry that exists but that stat cannot follow, a dangling link say, reports stat's errno
    // below.
    if (!DoesFileExist(ref))
        return eFMFileNotFound;
    struct stat st;
    if (::stat(ref->text.c_str(), &st) != 0)
        return ConvertErrorPOSIX(errno);
    locked = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return eNoErr;
}

// Tests by really opening for writing and closing again, so the answer reflects permissions at the
// moment of the call.
bool IsWritable(KTPathType* ref) {
    KTOpenFileType* file = nullptr;
    if (OpenFile(ref, eWritePermission, file) != eNoErr)
        return false;
    CloseFile(file);
    return true;
}

// KCStPath

KCStPath::KCStPath() : KUValidatable(eFMIllegalPathRef), ref(nullptr) {}

// An empty text makes no reference and leaves error as the base set it.
KCStPath::KCStPath(const std::string& text) : KUValidatable(eFMIllegalPathRef), ref(nullptr) {
    if (!text.empty())
        error = CreatePathRefFromString(text.c_str(), ref);
}

KCStPath::KCStPath(KTPathType* folder, const std::string& leaf)
    : KUValidatable(eFMIllegalPathRef), ref(nullptr) {
    if (kvFM::IsValid(folder))
        error = CreatePathRef(folder, leaf.c_str(), ref);
}

// An invalid folder passes null, which the delegated constructor skips.
KCStPath::KCStPath(const KCStPath& folder, const std::string& leaf)
    : KCStPath(folder.IsValid() ? folder.ref : nullptr, leaf) {}

// Builds a fresh reference with an empty leaf, so each KCStPath owns its own.
KCStPath::KCStPath(const KCStPath& other) : KUValidatable(eFMIllegalPathRef), ref(nullptr) {
    if (&other != this && other.IsValid())
        error = CreatePathRef(other.ref, "", ref);
}

KCStPath::KCStPath(KEFoldersDomain domain, KESystemFolders kind)
    : KUValidatable(eFMIllegalPathRef), ref(nullptr) {
    error = CreateSystemFolderPathRef(domain, kind, ref);
}

KCStPath::~KCStPath() {
    DisposePathRef(ref);
}

KCStPath& KCStPath::operator=(const KCStPath& other) {
    return *this = other.ref;
}

// An equal text keeps the current reference and status; otherwise the old one is freed and a copy
// made. Null leaves the path cleared with eFMIllegalPathRef.
KCStPath& KCStPath::operator=(KTPathType* other) {
    if (ref != nullptr && other != nullptr && IsSamePath(ref, other))
        return *this;
    Clear();
    if (other != nullptr)
        error = CreatePathRef(other, "", ref);
    return *this;
}

// Two paths that hold no reference are equal: an empty path read back is
// the empty path that was written.
bool KCStPath::operator==(const KCStPath& other) const {
    return *this == other.ref;
}

bool KCStPath::operator==(KTPathType* other) const {
    return (ref == nullptr && other == nullptr) || IsSamePath(ref, other);
}

bool operator==(KTPathType* a, const KCStPath& b) {
    return b == a;
}

void KCStPath::Clear() {
    DisposePathRef(ref);
    error = eFMIllegalPathRef;
}

// Takes ownership of other, freeing the previous reference unless it is the same one.
void KCStPath::TakeOver(KTPathType* other) {
    if (other == ref)
        return;
    DisposePathRef(ref);
    ref = other;
    error = kvFM::IsValid(ref) ? eNoErr : eFMIllegalPathRef;
}

// Appends in place; on failure CreatePathRef disposes the reference, leaving this path empty with
// the failure status.
void KCStPath::Append(const std::string& leaf) {
    if (ref == nullptr) {
        error = eFMIllegalPathRef;
        return;
    }
    error = CreatePathRef(ref, leaf.c_str(), ref);
}

// A path that is no link keeps its reference and status; a failed resolve keeps the reference but
// stores the failure.
void KCStPath::ResolveFileSystemLink() {
    if (ref == nullptr) {
        error = eFMIllegalPathRef;
        return;
    }
    if (!kvFM::IsFileSystemLink(ref))
        return;
    KTPathType* target = nullptr;
    const KTErr err = kvFM::ResolveFileSystemLink(ref, target);
    if (err == eNoErr) {
        DisposePathRef(ref);
        ref = target;
    }
    error = err;
}

bool KCStPath::IsValidSelf() const {
    return kvFM::IsValid(ref);
}

bool KCStPath::IsFolder() const {
    return kvFM::IsFolder(ref);
}
bool KCStPath::IsFile() const {
    return kvFM::IsFile(ref);
}
bool KCStPath::IsFileSystemLink() const {
    return kvFM::IsFileSystemLink(ref);
}
bool KCStPath::IsWritable() const {
    return kvFM::IsWritable(ref);
}
bool KCStPath::IsExist() const {
    return IsValid() && DoesFileExist(ref);
}

// A path whose lock state cannot be read counts as not locked.
bool KCStPath::IsLocked() const {
    bool locked = false;
    return kvFM::IsLocked(ref, locked) == eNoErr && locked;
}

// The status of each query is stored in error even from a const method, so error must be declared
// mutable.
uint64_t KCStPath::GetFileSize() const {
    uint64_t size = 0;
    error = GetFileSizeFromPathRef(ref, size);
    return size;
}

int64_t KCStPath::GetFileLastWriteTime() const {
    int64_t time = 0;
    error = GetFileLastWriteTimeFromPathRef(ref, time);
    return time;
}

// The caller owns the copy; null when this path has no reference or copying fails.
KTPathType* KCStPath::CreatePathRefCopy() const {
    KTPathType* copy = nullptr;
    if (ref != nullptr)
        CreatePathRef(ref, "", copy);
    return copy;
}

std::string KCStPath::GetPathString() const {
    return ref ? ref->text : std::string();
}

// The whole text, however long: a text cut to a KTPathString would name
// another file or folder (the fixed-size forms above are for the C-style
// calls alone).
std::string KCStPath::GetNativePathString() const {
    return GetPathString();
}

std::string KCStPath::GetPosixPathString() const {
    return GetPathString();
}

// Goes through a fixed-size buffer, so a leaf longer than kPathStringSize - 1 is cut.
std::string KCStPath::GetLeaf() const {
    KTPathString s;
    return kvFM::GetLeaf(ref, s);
}

std::string KCStPath::GetBase() const {
    KTPathString s;
    return kvFM::GetBase(ref, s);
}

std::string KCStPath::GetExtension() const {
    KTPathString s;
    return kvFM::GetExtension(ref, s);
}

// Empty when either side has no reference; the result is cut to the KTPathString size as well.
std::string KCStPath::GetRelativeDifference(KTPathType* to) const {
    KTPathString s;
    if (kvFM::GetRelativeDifference(ref, to, s) != eNoErr)
        return std::string();
    return s;
}

std::string KCStPath::GetRelativeDifference(const KCStPath& to) const {
    return GetRelativeDifference(to.ref);
}

// Copies the file path, then rewrites that copy in place into its cache location.
KCStCachePath::KCStCachePath(const KCStPath& file) : KCStPath(file) {
    if (IsValid())
        error = CreatePathRefToCacheFile(ref, ref);
}

// A text that already forms an absolute path is kept; otherwise it is appended to the current
// folder, so "lib/x.so" under /home/u becomes /home/u/lib/x.so.
KCStPathAbsoluteOrRelative::KCStPathAbsoluteOrRelative(const std::string& text) : KCStPath(text) {
    if (IsValid() || text.empty())
        return;
    KTPathType* current = nullptr;
    error = CreateSystemFolderPathRef(eUserDomain, eCurrentFolder, current);
    if (error != eNoErr)
        return;
    const KTErr err = CreatePathRef(current, text.c_str(), current);
    // On a failed append current is already null and this path empty, so TakeOver changes nothing
    // and the append's status is stored next.
    TakeOver(current);
    if (err != eNoErr)
        error = err;
}

} // namespace kvFM
