/*
 * Resolves a path one name at a time from a starting folder (or from "/" for an absolute path),
 * opening each folder with an O_PATH descriptor and each entry without following links, so that
 * each check and each next step use the same inode. Links are read and their text is put in front
 * of the names still to walk, after checks on the link's owner and on who may write its folder.
 * Missing folders can be made on the way when the rules ask. On success the caller's Chased holds
 * the final folder's descriptor, every folder's stat and text from the start down, and the leaf's
 * name, existence and stat; the caller may preset its folderText as the start's text.
 */
#include "Chase.h"
#include "foundation/KUUtils.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace kvFM::detail {

// Closes the descriptor held, if any, then owns `other`; a negative value leaves it holding none.
void UniqueFd::Reset(int other) {
    if (fd >= 0)
        ::close(fd);
    fd = other;
}

namespace {

// The most links one walk follows, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// Empty names and "." are dropped, ".." is kept: "a//./b/" gives "a", "b". With atFront the parts
// go before the rest, in their own order.
void SplitInto(const std::string& text, std::deque<std::string>& out, bool atFront) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string::npos ? text.size() : slash;
        std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (atFront)
        out.insert(out.begin(), parts.begin(), parts.end());
    else
        out.insert(out.end(), parts.begin(), parts.end());
}

// Join("/", "x") is "/x", and Join(".", "x") is just "x".
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".")
        return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Whether a path (or a link's text) ends in "." or "..": what it names must
// be a folder, as the kernel has it ("file/." is "not a folder").
bool EndsInDots(const std::string& text) {
    const std::size_t slash = text.rfind('/');
    const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    return last == "." || last == "..";
}

// Gives the folder just made at `name` in `at` the mode itself.
int SetMadeFolderMode(int at, const char* name, unsigned mode) {
    // Reopened without following a link, so a link put at that name after the mkdirat is not
    // followed; this sets the bits mkdirat's mode lost to the umask.
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// Stores the reason text the caller can show with the error.
KTFileResult Refused(int errnum, Chased& out, std::string why) {
    out.why = std::move(why);
    return FileResultOfErrno(errnum);
}

// One folder of the walk: its descriptor, what fstat said and its text.
struct Step {
    UniqueFd fd;
    struct stat st {};
    std::string text;
};

// The descriptor is kept in `step` even when fstat then fails.
KTFileResult OpenStep(int at, const char* name, const std::string& text, Step& step) {
    int fd;
    do
        fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return FileResultOfErrno(errno);
    step.fd.Reset(fd);
    step.text = text;
    if (::fstat(fd, &step.st) != 0)
        return FileResultOfErrno(errno);
    return {};
}

} // namespace

KTFileResult Chase(int startFd, const std::string& path, bool toLeafAsked, const ChaseRules& rules,
                   Chased& out) {
    if (path.empty())
        return FileResultOfErrno(ENOENT);
    // A leaf named "." or "..", by the path or by the last link, is a
    // folder to be: the walk goes on as one to a folder, and what it finds
    // there is "not a folder" or "is a folder".
    bool toLeaf = toLeafAsked;
    bool dots = false;
    if (toLeaf && EndsInDots(path)) {
        toLeaf = false;
        dots = true;
    }
    // A name asked as a file but written with a trailing slash is refused as a folder.
    if (toLeaf && path.back() == '/')
        return FileResultOfErrno(EISDIR);
    std::deque<std::string> todo;
    SplitInto(path, todo, false);
    // A path such as "/" or "//" has no names left for the leaf.
    if (toLeaf && todo.empty())
        return FileResultOfErrno(EISDIR);

    std::vector<Step> steps(1);
    const std::string baseText = out.folderText.empty() ? "." : out.folderText;
    // An absolute path ignores startFd.
    KTFileResult r = path[0] == '/' ? OpenStep(AT_FDCWD, "/", "/", steps[0])
                                    : OpenStep(startFd, ".", baseText, steps[0]);
    if (!r.Ok())
        return r;
    const uid_t me = ::geteuid();
    int links = 0;
    while (!todo.empty()) {
        const std::string name = std::move(todo.front());
        todo.pop_front();
        const bool last = todo.empty();
        Step& here = steps.back();
        // Each step was opened as an entry of the one before, so dropping the last one gives the
        // folder above it.
        if (name == "..") {
            if (last && toLeaf)
                return FileResultOfErrno(EISDIR);
            if (steps.size() > 1) {
                steps.pop_back();
                continue;
            }
            // Above the starting folder: the kernel's own parent.
            Step up;
            // Above the start the texts grow: "." becomes "..", then "../..".
            r = OpenStep(here.fd.Get(), "..", here.text == "/" ? "/" : Join(here.text, ".."), up);
            if (!r.Ok())
                return r;
            steps[0] = std::move(up);
            continue;
        }
        // The entry is opened once, without following a link: its owner, its
        // kind and a link's text all come from that one inode.
        UniqueFd entry;
        struct stat st {};
        const auto openEntry = [&] {
            int fd;
            do
                fd = ::openat(here.fd.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            while (fd < 0 && errno == EINTR);
            entry.Reset(fd);
            return fd >= 0 && ::fstat(fd, &st) == 0;
        };
        if (!openEntry()) {
            const int err = errno;
            // A missing leaf is not an error: the walk ends with exists false.
            if (err == ENOENT && last && toLeaf) {
                out.exists = false;
                out.leaf = name;
                break;
            }
            // Only a missing name is made, only when the rules ask, and never for a final "." or
            // "..".
            if (err != ENOENT || !rules.makeFolders || (dots && last))
                return FileResultOfErrno(err);
            const bool madeHere = ::mkdirat(here.fd.Get(), name.c_str(),
                                            static_cast<mode_t>(rules.folderMode & 07777)) == 0;
            // EEXIST means someone else made it meanwhile; the walk then opens theirs.
            if (!madeHere && errno != EEXIST) {
                KTFileResult made = FileResultOfErrno(errno);
                // Permission and read-only failures also name the folder in which the folder could
                // not be made.
                if (made.errnum == EACCES || made.errnum == EPERM || made.errnum == EROFS)
                    made.folder = here.text;
                return made;
            }
            if (madeHere && rules.exactFolderMode) {
                if (const int modeErr =
                        SetMadeFolderMode(here.fd.Get(), name.c_str(), rules.folderMode))
                    return FileResultOfErrno(modeErr);
            }
            if (!openEntry())
                return FileResultOfErrno(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            const std::string linkText = Join(here.text, name);
            // Only links owned by the effective user or by root are followed.
            if (st.st_uid != me && st.st_uid != 0)
                return Refused(EACCES, out,
                               "is reached through \"" + KUShownName(linkText) +
                                   "\", a link of another user's");
            // A group- or world-writable folder could have had the link put there by another user.
            if (rules.noLinkInSharedFolder && (here.st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                return Refused(EACCES, out,
                               "is reached through \"" + KUShownName(linkText) +
                                   "\", a link in \"" + KUShownName(here.text) +
                                   "\", in which other users may write");
            if (++links > kMaxLinks)
                return FileResultOfErrno(ELOOP);
            // One byte more than the stated size (256 when it states 0), so a read that fills the
            // buffer means the link grew.
            std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1,
                               '\0');
            // An empty name with an O_PATH descriptor of the link reads that link itself.
            const ssize_t n = ::readlinkat(entry.Get(), "", target.data(), target.size());
            if (n < 0)
                return FileResultOfErrno(errno);
            if (static_cast<std::size_t>(n) >= target.size())
                return FileResultOfErrno(EAGAIN); // the link changed while it was read
            target.resize(static_cast<std::size_t>(n));
            if (target.empty())
                return FileResultOfErrno(ENOENT);
            if (toLeaf && last && target.back() == '/')
                return FileResultOfErrno(EISDIR);
            if (toLeaf && last && EndsInDots(target)) {
                toLeaf = false;
                dots = true;
            }
            SplitInto(target, todo, true);
            // An absolute target drops every folder walked so far and starts again at "/".
            if (target[0] == '/') {
                steps.resize(1);
                r = OpenStep(AT_FDCWD, "/", "/", steps[0]);
                if (!r.Ok())
                    return r;
            }
            if (toLeaf && todo.empty())
                return FileResultOfErrno(EISDIR); // a link to "/"
            continue;
        }
        // The leaf is found; it was opened without following, and a link at the leaf was followed
        // above, so leafStat is never a link's.
        if (last && toLeaf) {
            out.exists = true;
            out.leaf = name;
            out.leafStat = st;
            break;
        }
        if (!S_ISDIR(st.st_mode))
            return FileResultOfErrno(ENOTDIR);
        Step next;
        next.st = st;
        next.text = Join(here.text, name);
        // The entry's descriptor becomes the next folder's, without opening it again.
        next.fd = std::move(entry);
        steps.push_back(std::move(next));
    }
    // Set when the path or a link's text ends in "." or ".."; the walk still had to check that
    // each folder exists.
    if (dots)
        return FileResultOfErrno(EISDIR); // a folder where a file was asked for
    out.above.clear();
    out.aboveText.clear();
    // The stat and text of each folder from the start down; the last is the folder handed out.
    for (const Step& step : steps) {
        out.above.push_back(step.st);
        out.aboveText.push_back(step.text);
    }
    out.folderText = steps.back().text;
    out.folder = std::move(steps.back().fd);
    return {};
}

} // namespace kvFM::detail
