#include "TempFolder.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KCStFile.h"
#include "foundation/kvFMFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvFM;

TEST(Folders, CreateDeleteMoveDuplicate) {
    TempFolder tmp;
    KCStPath deep(tmp / "a/b/c");
    EXPECT_EQ(CreateFolder(deep), eNoErr);
    EXPECT_TRUE(deep.IsFolder());
    EXPECT_EQ(CreateFolder(deep), eNoErr); // exists: fine
    TempFolder::Write(tmp / "file", "data");
    KCStPath file(tmp / "file");
    EXPECT_EQ(CreateFolder(file), eFMIsNotAFolder);
    EXPECT_EQ(CreateFolder(KCStPath(tmp / "file/below")), eFMIsNotAFolder);
    EXPECT_EQ(CreateFolder(static_cast<KTPathType*>(nullptr)), eMemNullPointer);

    // Deleting: files and empty folders only.
    EXPECT_EQ(DeleteFileSystemObject(KCStPath(tmp / "a")), eFMFileNotEmpty);
    EXPECT_EQ(DeleteFileSystemObject(deep), eNoErr);
    EXPECT_FALSE(deep.IsExist());
    EXPECT_EQ(DeleteFileSystemObject(deep), eFMDeleteFailed);

    // Moving checks its arguments in order.
    KCStPath moved(tmp / "a/moved");
    EXPECT_EQ(MoveFileSystemObject(KCStPath(tmp / "nothing"), moved), eFMFileNotFound);
    EXPECT_EQ(MoveFileSystemObject(file, KCStPath(tmp / "a")), eFMFileAllreadyExists);
    EXPECT_EQ(MoveFileSystemObject(file, KCStPath()), eFMIllegalPathRef);
    EXPECT_EQ(MoveFileSystemObject(file, moved), eNoErr);
    EXPECT_FALSE(file.IsExist());
    EXPECT_EQ(TempFolder::Read(moved.GetPathString()), "data");

    // Duplicating.
    KCStPath copy(tmp / "copy");
    EXPECT_EQ(DuplicateFile(moved, copy), eNoErr);
    EXPECT_EQ(TempFolder::Read(copy.GetPathString()), "data");
    EXPECT_EQ(DuplicateFile(moved, copy), eFMFileAllreadyExists);
    EXPECT_EQ(DuplicateFile(moved, moved), eFMSamePath);
    EXPECT_EQ(DuplicateFile(KCStPath(tmp / "a"), KCStPath(tmp / "x")), eFMIsNotAFile);
    EXPECT_EQ(DuplicateFile(KCStPath(tmp / "none"), KCStPath(tmp / "x")), eFMFileNotFound);
    EXPECT_EQ(DuplicateFile(moved, KCStPath(tmp / "no/such/folder/x")), eFMFileNotFound);
}

TEST(Folders, IterationDeliversEveryEntryOnce) {
    TempFolder tmp;
    TempFolder::Write(tmp / "one", "");
    TempFolder::Write(tmp / "two", "");
    mkdir((tmp / "sub").c_str(), 0755);

    std::vector<std::string> seen;
    {
        KCStFolderIterator it((KCStPath(tmp.path)));
        EXPECT_TRUE(it.IsValid());
        KCStPath item;
        while (it.GetNextFolderItem(item))
            seen.push_back(item.GetLeaf());
        EXPECT_EQ(it.GetError(), eFMEndOfFolder);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "sub", "two"}));

    std::vector<KCStPath> files{KCStPath("/kept")};
    EXPECT_EQ(
        KCStFolderIterator::GetFilePathVectorFromFolder(KCStPath(tmp.path), gOnlyFiles, files),
        eNoErr);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].GetPathString(), "/kept");
    for (size_t i = 1; i < files.size(); ++i)
        EXPECT_TRUE(files[i].IsFile());
    std::vector<KCStPath> all;
    EXPECT_EQ(
        KCStFolderIterator::GetFilePathVectorFromFolder(KCStPath(tmp.path), EveryThing(), all),
        eNoErr);
    EXPECT_EQ(all.size(), 3u);
}

TEST(Folders, EmptyMissingAndUnreadableFolders) {
    TempFolder tmp;
    mkdir((tmp / "empty").c_str(), 0755);
    void* it = reinterpret_cast<void*>(1);
    KTPathType* item = nullptr;
    EXPECT_EQ(FindFirstFolderItem(KCStPath(tmp / "empty").GetPathRef(), it, item), eFMEndOfFolder);
    EXPECT_EQ(it, nullptr);
    EXPECT_EQ(FindFirstFolderItem(KCStPath(tmp / "missing").GetPathRef(), it, item),
              eFMIsNotAFolder);

    KCStFolderIterator empty((KCStPath(tmp / "empty")));
    EXPECT_FALSE(empty.IsValid());
    KCStPath out;
    EXPECT_FALSE(empty.GetNextFolderItem(out));

    std::vector<KCStPath> list;
    EXPECT_EQ(
        KCStFolderIterator::GetFilePathVectorFromFolder(KCStPath(tmp / "empty"), gOnlyFiles, list),
        eNoErr);
    EXPECT_EQ(KCStFolderIterator::GetFilePathVectorFromFolder(KCStPath(tmp / "missing"), gOnlyFiles,
                                                              list),
              eNoErr);
    EXPECT_TRUE(list.empty());

    // Ending an iteration early frees it.
    ASSERT_EQ(FindFirstFolderItem(KCStPath(tmp.path).GetPathRef(), it, item), eNoErr);
    DisposePathRef(item);
    EXPECT_EQ(DisposeFolderIterator(it), eNoErr);
    EXPECT_EQ(it, nullptr);

    // A folder that cannot be read is reported, not passed off as empty.
    chmod(tmp.path.c_str(), 0755);
    mkdir((tmp / "locked").c_str(), 0755);
    TempFolder::Write(tmp / "locked/f", "");
    chmod((tmp / "locked").c_str(), 0);
    const std::string locked = tmp / "locked";
    const int outcome = RunWithoutPrivileges(tmp.path, [&] {
        std::vector<KCStPath> items;
        return KCStFolderIterator::GetFilePathVectorFromFolder(KCStPath(locked), gOnlyFiles,
                                                               items) == eFMPermissionErr &&
               items.empty();
    });
    chmod((tmp / "locked").c_str(), 0755);
    if (outcome == 3)
        GTEST_SKIP() << "the temporary folder is closed to other users";
    EXPECT_EQ(outcome, 0);
}

TEST(Shortcuts, SymbolicLinksResolveAndReplace) {
    TempFolder tmp;
    TempFolder::Write(tmp / "target.txt", "t");
    TempFolder::Write(tmp / "other.txt", "o");
    KCStPath target(tmp / "target.txt"), other(tmp / "other.txt"), link(tmp / "links/to.txt");

    KTPathType* linkRef = link.CreatePathRefCopy();
    ASSERT_EQ(CreateFileSystemLink(target.GetPathRef(), eCreateAlways, linkRef), eNoErr);
    EXPECT_TRUE(IsWinShortcut(linkRef));
    EXPECT_TRUE(link.IsFileSystemLink());
    EXPECT_FALSE(target.IsFileSystemLink());

    KCStPath resolved(link);
    resolved.ResolveFileSystemLink();
    EXPECT_EQ(resolved.GetError(), eNoErr);
    EXPECT_EQ(resolved, target);

    // Replacing an existing link; a plain file is never overwritten.
    ASSERT_EQ(CreateFileSystemLink(other.GetPathRef(), eCreateAlways, linkRef), eNoErr);
    KTPathType* dest = nullptr;
    EXPECT_EQ(ResolveFileSystemLink(linkRef, dest), eNoErr);
    EXPECT_STREQ(GetPathAsString(dest), other.GetPathString().c_str());
    DisposePathRef(dest);
    KTPathType* onFile = other.CreatePathRefCopy();
    EXPECT_EQ(CreateFileSystemLink(target.GetPathRef(), eCreateAlways, onFile),
              eFMFileAllreadyExists);
    EXPECT_EQ(TempFolder::Read(other.GetPathString()), "o");
    DisposePathRef(onFile);

    // Relative link texts are read from the link's folder.
    ASSERT_EQ(symlink("../target.txt", (tmp / "links/rel").c_str()), 0);
    KCStPath rel(tmp / "links/rel");
    rel.ResolveFileSystemLink();
    EXPECT_EQ(rel, target);

    // A broken link is no shortcut; a plain path is left as it is.
    ASSERT_EQ(symlink((tmp / "gone").c_str(), (tmp / "broken").c_str()), 0);
    KTPathType* broken = KCStPath(tmp / "broken").CreatePathRefCopy();
    EXPECT_FALSE(IsWinShortcut(broken));
    EXPECT_EQ(ResolveWinShortcut(broken, dest), eFMSymlinkBroken);
    EXPECT_EQ(ResolveFileSystemLink(broken, dest), eFMIsNoAFileSystemLink);
    DisposePathRef(broken);
    KCStPath plain(target);
    plain.ResolveFileSystemLink();
    EXPECT_EQ(plain, target);
    EXPECT_EQ(ResolveWinShortcut(KCStPath(tmp / "none").GetPathRef(), dest), eFMFileNotFound);
    DisposePathRef(linkRef);
}

TEST(SystemFolders, FollowTheXdgFolders) {
    TempFolder tmp;
    ScopedEnv home("HOME", tmp / "home");
    ScopedEnv config("XDG_CONFIG_HOME", tmp / "cfg");
    ScopedEnv temp("TMPDIR", tmp / "tmp");
    struct {
        KEFoldersDomain domain;
        KESystemFolders kind;
        std::string text; // empty: eFMNoSuchSystemFolder
    } cases[] = {
        {eUserDomain, eAppDataFolder, tmp / "cfg"},
        {eUserDomain, ePreferencesFolder, tmp / "cfg"},
        {eUserDomain, eQuorlPreferencesFolder, tmp / "cfg/Quorl Audio/Preferences"},
        {eUserDomain, eQuorlCacheFolder, tmp / "cfg/Quorl Audio/Caches"},
        {eUserDomain, eQuorlAppDataFolder, tmp / "cfg/Quorl Audio"},
        {eUserDomain, eTemporaryFolder, tmp / "tmp"},
        {eSystemDomain, eTemporaryFolder, tmp / "tmp"},
        {eUserDomain, eRootFolder, "/"},
        {eUserDomain, eDesktopFolder, tmp / "home/Desktop"},
        {eSystemDomain, eDesktopFolder, ""},
        {eUserDomain, eTrashFolder, ""},
        {eLocalDomain, eLibrariesFolder, ""},
        {eUserDomain, eAudioComponentsFolder, ""},
        {eSystemDomain, eAppDataFolder, ""},
        {static_cast<KEFoldersDomain>(9), eTemporaryFolder, ""},
        {eUserDomain, static_cast<KESystemFolders>(14), ""},
    };
    for (const auto& c : cases) {
        KCStPath p(c.domain, c.kind);
        const std::string label =
            std::string(KEFoldersDomainName(c.domain)) + " " + KESystemFoldersName(c.kind);
        if (c.text.empty()) {
            EXPECT_EQ(p.GetError(), eFMNoSuchSystemFolder) << label;
        } else {
            EXPECT_EQ(p.GetError(), eNoErr) << label;
            EXPECT_EQ(p.GetPathString(), c.text) << label;
        }
    }
    // The base application-data folder is made; the maker's folders are not.
    EXPECT_TRUE(KCStPath(tmp / "cfg").IsFolder());
    EXPECT_FALSE(KCStPath(tmp / "cfg/Quorl Audio").IsExist());
    EXPECT_STREQ(KEFoldersDomainName(static_cast<KEFoldersDomain>(5)), "Unknown Folder Domain");
    EXPECT_STREQ(KESystemFoldersName(static_cast<KESystemFolders>(-1)), "Unknown System Folder");

    // Without XDG_CONFIG_HOME the folder is ~/.config.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(KCStPath(eUserDomain, eAppDataFolder).GetPathString(), tmp / "home/.config");
}

namespace {

std::string TemporaryFolderText() {
    return KCStPath(eUserDomain, eTemporaryFolder).GetPathString();
}

// Whether the folder is one only this user may write in.
bool IsPrivateFolder(const std::string& folder) {
    struct stat st;
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0;
}

} // namespace

// The user's temporary folder is one no other user can write in: another
// user's file or link there would be read or written as this user's own.
TEST(SystemFolders, TheTemporaryFolderIsTheUsersOwn) {
    TempFolder tmp;
    ::chmod(tmp.path.c_str(), 0755); // another user reaches the shared folder
    const std::string shared = tmp / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0); // as /tmp is
    const std::string own = shared + "/quorl-audio-" + std::to_string(::geteuid());
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    {
        // $TMPDIR of the user's own is the folder; a missing one is made.
        ScopedEnv temp("TMPDIR", tmp / "mine");
        EXPECT_EQ(TemporaryFolderText(), tmp / "mine");
        EXPECT_TRUE(IsPrivateFolder(tmp / "mine"));
    }
    {
        // A shared one holds a folder of the user's, made private.
        ScopedEnv temp("TMPDIR", shared);
        EXPECT_EQ(TemporaryFolderText(), own);
        EXPECT_TRUE(IsPrivateFolder(own));
        KTOpenFileType* file = GetInvalidOpenFileRef();
        KTPathType* made = nullptr;
        ASSERT_EQ(CreateTempFile(file, made), eNoErr);
        EXPECT_EQ(KCStPath(GetPathAsString(made)).GetPathString().rfind(own + "/", 0), 0u);
        CloseFile(file);
        DeleteFileSystemObject(made);
        DisposePathRef(made);
        // $XDG_RUNTIME_DIR of the user's own comes before it.
        ScopedEnv runtime("XDG_RUNTIME_DIR", tmp / "mine");
        EXPECT_EQ(TemporaryFolderText(), tmp / "mine");
        ASSERT_EQ(::rmdir(own.c_str()), 0);
    }
    // A runtime folder others may write in is not taken either.
    {
        ScopedEnv temp("TMPDIR", shared);
        ScopedEnv runtime("XDG_RUNTIME_DIR", shared);
        EXPECT_EQ(TemporaryFolderText(), own);
        ASSERT_EQ(::rmdir(own.c_str()), 0);
    }

    // What another user leaves at the folder's name is never taken: a link
    // (to a folder of the victim's) or a folder of theirs.
    const std::string victim = tmp / "victim";
    ASSERT_EQ(::mkdir(victim.c_str(), 0700), 0);
    const bool asAnotherUser = ::geteuid() == 0;
    const struct {
        const char* what;
        bool byAnotherUser; // planted by another user where one can be
        std::function<bool()> plant;
        const char* reason;
    } planted[] = {
        {"a link", true, [&] { return ::symlink(victim.c_str(), own.c_str()) == 0; }, "is a link"},
        {"another user's folder", true, [&] { return ::mkdir(own.c_str(), 0700) == 0; },
         asAnotherUser ? "belongs to another user" : nullptr},
        {"a folder others may write in", false,
         [&] { return ::mkdir(own.c_str(), 0700) == 0 && ::chmod(own.c_str(), 0777) == 0; },
         "can be written by other users"},
    };
    for (const auto& c : planted) {
        SCOPED_TRACE(c.what);
        if (c.reason == nullptr)
            continue; // only the super-user can be another user here
        if (c.byAnotherUser) {
            const int outcome = RunWithoutPrivileges(shared, c.plant);
            if (outcome == 3)
                GTEST_SKIP() << "the temporary folder is closed to other users";
            ASSERT_EQ(outcome, 0);
        } else {
            ASSERT_TRUE(c.plant());
        }
        const std::string trace = tmp / "trace.txt";
        {
            ScopedEnv temp("TMPDIR", shared);
            ScopedEnv traced("QUORL_TRACE", trace);
            EXPECT_EQ(KCStPath(eUserDomain, eTemporaryFolder).GetError(), eFMNoSuchSystemFolder);
            KTOpenFileType* file = GetInvalidOpenFileRef();
            KTPathType* made = nullptr;
            EXPECT_EQ(CreateTempFile(file, made), eFMNoSuchSystemFolder);
            EXPECT_EQ(made, nullptr);
        }
        const std::string line = TempFolder::Read(trace);
        EXPECT_NE(line.find("\"" + own + "\" " + c.reason), std::string::npos) << line;
        EXPECT_TRUE(std::filesystem::is_empty(victim));
        struct stat st;
        ASSERT_EQ(::lstat(own.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, asAnotherUser && c.byAnotherUser ? 65534u : ::geteuid());
        std::filesystem::remove(own);
        std::filesystem::remove(trace);
    }
}

// A folder of the user's own made in the temporary folder (the simulator's
// socket folder, the benchmarks' scratch): private, under a new name each
// time, and never where a name would lead out of the folder.
TEST(SystemFolders, AFolderOfTheUsersOwnIsMadeInTheTemporaryFolder) {
    TempFolder tmp;
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv temp("TMPDIR", tmp / "mine");
    std::string first, second;
    ASSERT_TRUE(CreateFolderInTemporaryFolder("kv-made-", first).Ok());
    ASSERT_TRUE(CreateFolderInTemporaryFolder("kv-made-", second).Ok());
    EXPECT_NE(first, second);
    for (const std::string& made : {first, second}) {
        EXPECT_EQ(made.rfind(tmp / "mine" + "/kv-made-", 0), 0u) << made;
        EXPECT_EQ(made.size(), (tmp / "mine" + "/kv-made-").size() + 12) << made;
        EXPECT_TRUE(IsPrivateFolder(made)) << made;
    }
    std::string refused = "left over";
    EXPECT_FALSE(CreateFolderInTemporaryFolder("../kv-out-", refused).Ok());
    EXPECT_TRUE(refused.empty());
}

// The temporary folder is found by the one rule in every domain: $TMPDIR
// naming another user's folder that everyone may write in is refused for
// the local and the system domain as for the user's.
TEST(SystemFolders, EveryDomainRefusesAnotherUsersTemporaryFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can give a file to another user here";
    TempFolder tmp;
    ::chmod(tmp.path.c_str(), 0755);
    const std::string theirs = tmp / "theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 01777), 0);
    ScopedEnv temp("TMPDIR", theirs);
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    for (KEFoldersDomain domain : {eUserDomain, eLocalDomain, eSystemDomain}) {
        SCOPED_TRACE(KEFoldersDomainName(domain));
        const std::string found = KCStPath(domain, eTemporaryFolder).GetPathString();
        EXPECT_NE(found.rfind(theirs, 0), 0u) << found;
        EXPECT_EQ(found, TemporaryFolderText());
    }
    // Nor is a folder of the user's own made there.
    std::string made;
    ASSERT_TRUE(CreateFolderInTemporaryFolder("kv-made-", made).Ok());
    EXPECT_NE(made.rfind(theirs, 0), 0u) << made;
    EXPECT_EQ(::rmdir(made.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_empty(theirs));
}

// A folder of the user's own inside a folder where others may move files
// (writable by all, without the sticky bit) is not the user's to keep: it
// can be moved away and a link put in its place after it was looked at.
// A refused $TMPDIR is said, and the user's folder is then made in /tmp,
// never in the folder just refused.
TEST(SystemFolders, TheTemporaryFolderIsNotInAFolderOthersMayMoveFilesIn) {
    const std::string found = RunInPrivateTmp([]() -> std::string {
        std::string wrong;
        const auto expect = [&](bool ok, const std::string& what) {
            if (!ok)
                wrong += what + "\n";
        };
        const std::string open = "/tmp/open";
        const std::string mine = open + "/mine";
        const std::string own = "/tmp/quorl-audio-" + std::to_string(::geteuid());
        const std::string trace = "/tmp/trace.txt";
        if (::mkdir(open.c_str(), 0777) != 0 || ::chmod(open.c_str(), 0777) != 0 || // no sticky bit
            ::mkdir(mine.c_str(), 0700) != 0)
            return "cannot make the folders";
        {
            ScopedEnv temp("TMPDIR", mine);
            ScopedEnv runtime("XDG_RUNTIME_DIR", open + "/made-here");
            ScopedEnv traced("QUORL_TRACE", trace);
            // Neither $TMPDIR, nor a folder made in such a folder, nor a
            // runtime folder there is taken; the user's own in /tmp is.
            expect(KCStPath(eUserDomain, eTemporaryFolder).GetPathString() == own,
                   "the folder made in /tmp is taken");
            ScopedEnv safe("XDG_RUNTIME_DIR", "/tmp/safe");
            ::mkdir("/tmp/safe", 0700);
            expect(TemporaryFolderText() == "/tmp/safe", "a safe runtime folder is taken");
        }
        {
            ScopedEnv temp("TMPDIR", open);
            ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
            ScopedEnv traced("QUORL_TRACE", trace);
            expect(TemporaryFolderText() == own, "a $TMPDIR others may write in is refused");
        }
        // Nothing is made in what was refused.
        expect(!std::filesystem::exists(mine + "/quorl-audio-" + std::to_string(::geteuid())),
               "nothing is made in the refused $TMPDIR");
        expect(!std::filesystem::exists(open + "/quorl-audio-" + std::to_string(::geteuid())),
               "nothing is made in the refused shared folder");
        const std::string lines = TempFolder::Read(trace);
        expect(lines.find("Temporary folder: \"" + mine + "\" (TMPDIR) lies in \"" + open +
                          "\", in which other users may move files; it is not used.\n") !=
                   std::string::npos,
               "the refused $TMPDIR is said: " + lines);
        expect(lines.find("Temporary folder: \"" + open +
                          "\" (TMPDIR) can be written by other users; it is not used.\n") !=
                   std::string::npos,
               "the refused shared $TMPDIR is said: " + lines);
        return wrong;
    });
    if (found == "skip")
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    EXPECT_EQ(found, "");
}

// The list of a user's folders holds a dozen short lines: one at the bound
// is read, a larger one is not (the desktop is then ~/Desktop) and one line
// names it and why.
TEST(SystemFolders, AListOfTheUsersFoldersPastItsBoundIsNotRead) {
    TempFolder tmp;
    ScopedEnv home("HOME", tmp / "home");
    ScopedEnv config("XDG_CONFIG_HOME", tmp / "cfg");
    ASSERT_EQ(::mkdir((tmp / "cfg").c_str(), 0700), 0);
    const std::string list = tmp / "cfg/user-dirs.dirs";
    const std::string line = "XDG_DESKTOP_DIR=\"$HOME/Work\"\n";
    const std::size_t bound = 64 * 1024;
    const std::string trace = tmp / "trace.txt";
    ScopedEnv traced("QUORL_TRACE", trace);
    const struct {
        std::size_t size;
        std::string desktop;
    } cases[] = {{bound, tmp / "home/Work"},
                 {bound + 1, tmp / "home/Desktop"},
                 {std::size_t(64) << 20, tmp / "home/Desktop"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TempFolder::Write(list, std::string(c.size - line.size(), '\n') + line);
        EXPECT_EQ(KCStPath(eUserDomain, eDesktopFolder).GetPathString(), c.desktop);
    }
    EXPECT_EQ(TempFolder::Read(trace),
              "Desktop folder: \"" + list +
                  "\" is larger than 64 KB, more than the list of a user's folders holds; it is "
                  "not read and \"" +
                  (tmp / "home/Desktop") + "\" is used.\n");
}

namespace {

// What the victim's process takes as its temporary folder with $TMPDIR set
// to `tmpdir`, and the temporary file it makes there, from a process of its
// own (as each run of a program is).
std::string VictimsTemporaryFile(const std::string& tmpdir) {
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        std::string made = "refused";
        if (BecomeUser(kVictim)) {
            ::setenv("TMPDIR", tmpdir.c_str(), 1);
            ::unsetenv("XDG_RUNTIME_DIR");
            KTOpenFileType* file = GetInvalidOpenFileRef();
            KTPathType* path = nullptr;
            if (CreateTempFile(file, path) == eNoErr)
                made = GetPathAsString(path);
        }
        const ssize_t n = ::write(channel[1], made.data(), made.size());
        ::_exit(n == ssize_t(made.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string made;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        made.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    ::waitpid(pid, nullptr, 0);
    return made;
}

// Every entry below `folder` that belongs to the victim.
std::string VictimsFilesIn(const std::string& folder) {
    std::string found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid == kVictim)
            found += it->path().string() + " ";
    }
    return found;
}

} // namespace

// $TMPDIR naming the other user's link into the victim's folder, with a
// trailing '/' or without: refused in one line, and the victim's folder is
// then made in /tmp, never through the link. With the other user swapping
// two such links (one into the victim's folder, one into a folder of
// theirs) while the victim's programs start, nothing of the victim's is
// ever made in the other user's folder.
TEST(SystemFolders, TheOtherUsersLinkAsTmpdirIsNeverFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can be two other users here";
    const std::string found = RunInPrivateTmp([]() -> std::string {
        std::string wrong;
        const std::string victims = "/tmp/victim-65534";
        const std::string others = "/tmp/other-1";
        const std::string evil = "/tmp/evil-65534";
        const std::string spare = "/tmp/evil-spare";
        const std::string own = "/tmp/quorl-audio-65534";
        if (::mkdir(victims.c_str(), 0700) != 0 || ::chown(victims.c_str(), kVictim, kVictim) != 0)
            return "cannot make the victim's folder";
        if (RunAsUser(kOtherUser, [&]() -> std::string {
                return ::mkdir(others.c_str(), 0777) == 0 && ::chmod(others.c_str(), 0777) == 0 &&
                               ::symlink(victims.c_str(), evil.c_str()) == 0 &&
                               ::symlink(others.c_str(), spare.c_str()) == 0
                           ? ""
                           : "cannot plant";
            }) != "")
            return "the other user cannot plant the links";
        const std::string trace = "/tmp/trace.txt";
        ::setenv("QUORL_TRACE", trace.c_str(), 1);
        for (const std::string& tmpdir : {evil + "/", evil}) {
            const std::string made = VictimsTemporaryFile(tmpdir);
            if (made.rfind(own + "/KS", 0) != 0)
                wrong += "TMPDIR=" + tmpdir + ": the file is " + made + "\n";
        }
        std::ifstream lines(trace);
        const std::string told((std::istreambuf_iterator<char>(lines)), {});
        for (const std::string& tmpdir : {evil + "/", evil})
            if (told.find("Temporary folder: \"" + tmpdir + "\" (TMPDIR) is reached through \"" +
                          evil + "\", a link of another user's; it is not used.\n") ==
                std::string::npos)
                wrong += "TMPDIR=" + tmpdir + " is not said: " + told + "\n";
        if (!VictimsFilesIn(victims).empty())
            wrong += "made in the victim's folder through the link: " + VictimsFilesIn(victims);
        std::filesystem::remove_all(own);

        // The other user swaps the two links as fast as it can.
        const pid_t swapper = ::fork();
        if (swapper == 0) {
            if (!BecomeUser(kOtherUser))
                ::_exit(2);
            for (;;)
                ::renameat2(AT_FDCWD, evil.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
        }
        for (int run = 0; run < 60; ++run)
            VictimsTemporaryFile(run % 2 ? evil : evil + "/");
        ::kill(swapper, SIGKILL);
        ::waitpid(swapper, nullptr, 0);
        if (!VictimsFilesIn(others).empty())
            wrong += "made in the other user's folder: " + VictimsFilesIn(others) + "\n";
        if (!VictimsFilesIn(victims).empty())
            wrong += "made through the links: " + VictimsFilesIn(victims) + "\n";
        return wrong;
    });
    if (found == "skip")
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    EXPECT_EQ(found, "");
}

// The victim's own link in a folder anyone may write in without the sticky
// bit, swapped by the other user with a link of theirs (RENAME_EXCHANGE) as
// fast as it can while the victim writes through it: the owner and the text
// of a link come from the one entry looked at, so nothing of the victim's is
// ever written in the other user's folder.
TEST(SystemFolders, ALinkSwappedWhileItIsWalkedIsNeverFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can be two other users here";
    const std::string found = RunInPrivateTmp([]() -> std::string {
        // Both link texts are as long, so a swap is never seen as a link
        // that changed while it was read.
        const std::string open = "/tmp/open";
        const std::string victims = "/tmp/v/ok";
        const std::string evil = "/tmp/evil";
        if (::mkdir(open.c_str(), 0777) != 0 || ::chmod(open.c_str(), 0777) != 0 ||
            ::mkdir("/tmp/v", 0700) != 0 || ::mkdir(victims.c_str(), 0700) != 0 ||
            ::chown("/tmp/v", kVictim, kVictim) != 0 ||
            ::chown(victims.c_str(), kVictim, kVictim) != 0)
            return "cannot make the folders";
        if (RunAsUser(kVictim, [&]() -> std::string {
                return ::symlink(victims.c_str(), (open + "/L").c_str()) == 0 ? "" : "no link";
            }) != "")
            return "the victim cannot make its link";
        if (RunAsUser(kOtherUser, [&]() -> std::string {
                return ::mkdir(evil.c_str(), 0777) == 0 && ::chmod(evil.c_str(), 0777) == 0 &&
                               ::symlink(evil.c_str(), (open + "/A").c_str()) == 0
                           ? ""
                           : "cannot plant";
            }) != "")
            return "the other user cannot plant its link";

        const pid_t swapper = ::fork();
        if (swapper == 0) {
            if (!BecomeUser(kOtherUser))
                ::_exit(2);
            for (;;)
                ::renameat2(AT_FDCWD, (open + "/L").c_str(), AT_FDCWD, (open + "/A").c_str(),
                            RENAME_EXCHANGE);
        }
        // The victim writes for about three seconds, or until its file shows
        // up in the other user's folder.
        const std::string wrote = RunAsUser(kVictim, [&]() -> std::string {
            if (::chdir("/tmp") != 0)
                return "cannot go to /tmp";
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            int writes = 0;
            struct stat st;
            while (std::chrono::steady_clock::now() < end &&
                   ::lstat((evil + "/out.txt").c_str(), &st) != 0) {
                kvFM::WriteWholeFile("open/L/out.txt", "mine", 4);
                ++writes;
            }
            return writes > 0 ? "" : "no write was made";
        });
        ::kill(swapper, SIGKILL);
        ::waitpid(swapper, nullptr, 0);
        std::string wrong = wrote;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(evil, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            wrong += "made in the other user's folder: " + it->path().string() + "\n";
        return wrong;
    });
    if (found == "skip")
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    EXPECT_EQ(found, "");
}

// The victim's own $TMPDIR reached through the victim's own link, where the
// folder lies in a folder anyone may write in without the sticky bit: the
// real folder is checked, not the text, so it is refused as the same folder
// spelled without the link is, and nothing is made in it.
TEST(SystemFolders, TheFoldersAboveTheRealTmpdirAreChecked) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can be another user here";
    const std::string found = RunInPrivateTmp([]() -> std::string {
        std::string wrong;
        const std::string open = "/tmp/open";
        const std::string real = open + "/real";
        const std::string link = "/tmp/mine";
        if (::mkdir(open.c_str(), 0777) != 0 || ::chmod(open.c_str(), 0777) != 0 ||
            ::mkdir(real.c_str(), 0700) != 0 || ::chown(real.c_str(), kVictim, kVictim) != 0)
            return "cannot make the folders";
        if (RunAsUser(kVictim, [&]() -> std::string {
                return ::symlink(real.c_str(), link.c_str()) == 0 ? "" : "no link";
            }) != "")
            return "the victim cannot make its link";
        for (const std::string& tmpdir : {link, link + "/", real}) {
            const std::string made = VictimsTemporaryFile(tmpdir);
            if (made.rfind("/tmp/quorl-audio-65534/KS", 0) != 0)
                wrong += "TMPDIR=" + tmpdir + ": the file is " + made + "\n";
        }
        if (!std::filesystem::is_empty(real))
            wrong += "made in the folder others may move: " + VictimsFilesIn(real) + "\n";
        return wrong;
    });
    if (found == "skip")
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    EXPECT_EQ(found, "");
}

// A list of the user's folders that is a named pipe is not waited on: the
// desktop is ~/Desktop and one line says what stands there, in words. (A
// process of its own: the line is said once for a process.)
TEST(SystemFolders, AListOfTheUsersFoldersThatIsAPipeIsSaidInWords) {
    TempFolder tmp;
    const std::string found =
        ChildAnswer([] { return true; },
                    [&]() -> std::string {
                        ScopedEnv home("HOME", tmp / "home");
                        ScopedEnv config("XDG_CONFIG_HOME", tmp / "cfg");
                        ScopedEnv traced("QUORL_TRACE", tmp / "trace.txt");
                        ::mkdir((tmp / "cfg").c_str(), 0700);
                        ::mkfifo((tmp / "cfg/user-dirs.dirs").c_str(), 0600);
                        const std::string desktop =
                            KCStPath(eUserDomain, eDesktopFolder).GetPathString();
                        std::string wrong;
                        if (desktop != tmp / "home/Desktop")
                            wrong += "the desktop is " + desktop + "\n";
                        const std::string line = TempFolder::Read(tmp / "trace.txt");
                        if (line != "Desktop folder: \"" + (tmp / "cfg/user-dirs.dirs") +
                                        "\" is a named pipe, not a regular "
                                        "file; it is not read and \"" +
                                        (tmp / "home/Desktop") + "\" is used.\n")
                            wrong += "said: " + line;
                        return wrong;
                    });
    EXPECT_EQ(found, "");
}
