// The writer family's reach: every folder made, every appended and lock
// file, the registry of temporary files on every thread and across fork(),
// and the names in its texts.
#include "TempFolder.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KCStFile.h"
#include "foundation/KUEndingSignals.h"
#include "foundation/KUTrace.h"
#include "foundation/kvFMFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kvFM;

namespace {

int LeftoverTemporaries(const std::string& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".kw", 0) == 0)
            ++count;
    return count;
}

// A folder everyone may write in (sticky, as /tmp), a folder of the
// victim's alone with a file of theirs, and what the other user planted in
// the shared folder: "lnk", a link to the victim's folder, "file", a link
// to the victim's file, and "theirs", a file of their own, 0666.
struct SharedFolders {
    TempFolder tmp;
    std::string shared = tmp / "shared";
    std::string victim = tmp / "victim";
    std::string secret = victim + "/secret.log";

    bool Plant() {
        ::chmod(tmp.path.c_str(), 0755);
        if (::mkdir(shared.c_str(), 0777) != 0 || ::chmod(shared.c_str(), 01777) != 0 ||
            ::mkdir(victim.c_str(), 0700) != 0 || ::chown(victim.c_str(), kVictim, kVictim) != 0)
            return false;
        TempFolder::Write(secret, "the victim's own\n");
        if (::chown(secret.c_str(), kVictim, kVictim) != 0 || ::chmod(secret.c_str(), 0600) != 0)
            return false;
        return RunAsUser(kOtherUser, [&]() -> std::string {
                   const bool linked = ::symlink(victim.c_str(), (shared + "/lnk").c_str()) == 0 &&
                                       ::symlink(secret.c_str(), (shared + "/file").c_str()) == 0;
                   const int fd =
                       ::open((shared + "/theirs").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                   const bool made =
                       fd >= 0 && ::fchmod(fd, 0666) == 0 && ::write(fd, "planted\n", 8) == 8;
                   ::close(fd);
                   return linked && made ? "" : "cannot plant";
               }) == "";
    }
};

} // namespace

// What the kernel says of a name ending in "." or "..": the thing before it
// must be a folder. A regular file there is "not a folder" and stays as it
// was; a folder is "is a folder". The same for a link whose text ends so.
TEST(WritersReach, ANameEndingInDotsNamesAFolder) {
    TempFolder tmp;
    TempFolder::Write(tmp / "regular", "kept");
    ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("regular/.", (tmp / "dotlink").c_str()), 0);
    const struct {
        const char* name;
        int errnum;
    } cases[] = {{"regular/.", ENOTDIR},
                 {"regular/..", ENOTDIR},
                 {"dotlink", ENOTDIR},
                 {"folder/.", EISDIR},
                 {"missing/.", ENOENT}};
    for (const auto& c : cases) {
        const KTFileResult r = WriteWholeFile(tmp / c.name, "new", 3);
        EXPECT_EQ(r.errnum, c.errnum) << c.name << ": " << WriteFailureText(r);
    }
    EXPECT_EQ(TempFolder::Read(tmp / "regular"), "kept");
    EXPECT_FALSE(std::filesystem::exists(tmp / "missing"));
    EXPECT_EQ(LeftoverTemporaries(tmp.path), 0);
}

// The diagnostics file (QUORL_TRACE) is opened as every appended file: not
// through another user's link, not another user's file; the user's own file
// is made and appended to, and a character device is taken as it is.
TEST(WritersReach, TheTraceFileIsNeverAnotherUsersLinkOrFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can be two other users here";
    SharedFolders folders;
    ASSERT_TRUE(folders.Plant());
    const std::string found = RunAsUser(kVictim, [&]() -> std::string {
        std::string wrong;
        for (const std::string& name : {folders.shared + "/file", folders.shared + "/theirs",
                                        folders.shared + "/lnk/secret.log"}) {
            ::setenv("QUORL_TRACE", name.c_str(), 1);
            KUTraceLine("a trace line");
            int fd = -1;
            const KTFileResult r = OpenTraceFile(name, fd);
            if (r.errnum != EACCES)
                wrong += name + ": " + WriteFailureText(r) + "\n";
            if (fd >= 0)
                ::close(fd);
        }
        const std::string own = folders.victim + "/own.log";
        ::setenv("QUORL_TRACE", own.c_str(), 1);
        KUTraceLine("mine");
        if (TempFolder::Read(own) != "mine\n")
            wrong += "the user's own trace file is not written\n";
        int fd = -1;
        if (!OpenTraceFile("/dev/null", fd).Ok())
            wrong += "/dev/null is not taken\n";
        if (fd >= 0)
            ::close(fd);
        ::unsetenv("QUORL_TRACE");
        return wrong;
    });
    EXPECT_EQ(found, "");
    EXPECT_EQ(TempFolder::Read(folders.secret), "the victim's own\n");
    EXPECT_EQ(TempFolder::Read(folders.shared + "/theirs"), "planted\n");
}

// A lock file is the user's own: one that another user made (and may hold
// a lock on for as long as they want) is refused at once, never opened.
TEST(WritersReach, ALockFileOfAnotherUsersIsRefusedAtOnce) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can be two other users here";
    SharedFolders folders;
    ASSERT_TRUE(folders.Plant());
    const std::string found = RunAsUser(kVictim, [&]() -> std::string {
        std::string wrong;
        int fd = -1;
        const KTFileResult theirs = OpenLockFile(folders.shared + "/theirs", fd);
        if (theirs.errnum != EACCES || fd >= 0)
            wrong += "another user's lock file: " + WriteFailureText(theirs) + "\n";
        if (fd >= 0)
            ::close(fd);
        const KTFileResult mine = OpenLockFile(folders.shared + "/Team.presets.lock", fd);
        if (!mine.Ok())
            wrong += "the user's own lock file: " + WriteFailureText(mine) + "\n";
        if (fd >= 0)
            ::close(fd);
        return wrong;
    });
    EXPECT_EQ(found, "");
}

// No folder is made through another user's link: not the configuration
// folder (XDG_CONFIG_HOME), not a folder asked for, not the folder of a new
// temporary file or of a new link.
TEST(WritersReach, NoFolderIsMadeThroughAnotherUsersLink) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can be two other users here";
    SharedFolders folders;
    ASSERT_TRUE(folders.Plant());
    const std::string through = folders.shared + "/lnk";
    const std::string found = RunAsUser(kVictim, [&]() -> std::string {
        std::string wrong;
        ::setenv("XDG_CONFIG_HOME", (through + "/cfg").c_str(), 1);
        KTPathType* prefs = nullptr;
        if (CreateSystemFolderPathRef(eUserDomain, eQuorlPreferencesFolder, prefs) == eNoErr)
            wrong += "the preferences folder is given through the link\n";
        DisposePathRef(prefs);
        if (CreateFolder(KCStPath(through + "/made")) == eNoErr)
            wrong += "CreateFolder made a folder through the link\n";
        KTOpenFileType* file = GetInvalidOpenFileRef();
        KTPathType* made = nullptr;
        KCStPath tempFolder(through + "/temp");
        if (CreateTempFile(tempFolder.GetPathRef(), file, made) == eNoErr) {
            wrong += "CreateTempFile made a file through the link\n";
            CloseFile(file);
        }
        DisposePathRef(made);
        KCStPath target(folders.victim + "/secret.log");
        KCStPath link(through + "/linkfolder/link");
        KTPathType* linkRef = link.GetPathRef();
        if (CreateFileSystemLink(target.GetPathRef(), eCreateNew, linkRef) == eNoErr)
            wrong += "CreateFileSystemLink made a link through the link\n";
        return wrong;
    });
    EXPECT_EQ(found, "");
    for (const char* leaf : {"cfg", "made", "temp", "linkfolder"})
        EXPECT_FALSE(std::filesystem::exists(folders.victim + "/" + leaf)) << leaf;
}

// The user's own configuration folder, made here, is the user's alone
// whatever the umask.
TEST(WritersReach, TheUsersConfigurationFolderIsMade0700) {
    TempFolder tmp;
    ScopedEnv config("XDG_CONFIG_HOME", (tmp / "cfg").c_str());
    const mode_t mask = ::umask(0);
    KTPathType* prefs = nullptr;
    EXPECT_EQ(CreateSystemFolderPathRef(eUserDomain, eAppDataFolder, prefs), eNoErr);
    DisposePathRef(prefs);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// When the umask cannot be read (no /proc), a new file gets the strictest:
// no right for anyone else.
TEST(WritersReach, AnUnreadUmaskIsTheStrictest) {
    TempFolder tmp;
    const std::string target = tmp / "new.wav";
    const std::string found = ChildAnswer(
        [] {
            return ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", "/proc", "tmpfs", 0, "mode=0700") == 0;
        },
        [&]() -> std::string {
            ::umask(022);
            const KTFileResult r = WriteWholeFile(target, "new", 3);
            struct stat st {};
            if (!r.Ok() || ::stat(target.c_str(), &st) != 0)
                return "not written: " + WriteFailureText(r);
            return (st.st_mode & 07777) == 0600 ? "" : "mode " + std::to_string(st.st_mode & 07777);
        });
    if (found == "skip")
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    EXPECT_EQ(found, "");
}

// One thread writes files in a loop with the ending signals blocked, as
// every thread but the main one has them; the main thread takes the ending
// signal at any moment. No temporary file is ever left, and the process
// ends by that signal.
TEST(WritersReach, AnEndingSignalOnAnotherThreadLeavesNoTemporaryFile) {
    TempFolder tmp;
    std::mt19937 random(12345);
    int left = 0;
    for (int run = 0; run < 200 && left == 0; ++run) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(30);
            ::close(ready[0]);
            kvEnding::InstallEndingSignalHandler();
            std::thread writer([&] {
                kvEnding::BlockEndingSignalsInThisThread();
                bool told = false;
                for (int i = 0;; ++i) {
                    (void)WriteWholeFile(tmp / ("out" + std::to_string(i % 4)), "data", 4);
                    if (!told)
                        told = ::write(ready[1], "r", 1) == 1;
                }
            });
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::usleep(random() % 2000);
        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        left = LeftoverTemporaries(tmp.path);
        EXPECT_EQ(left, 0) << "run " << run;
    }
}

// A child made by fork() shares the registry's slots, not the files: its end
// removes none of its parent's temporary files.
TEST(WritersReach, AForkedChildRemovesNoneOfItsParentsFiles) {
    TempFolder tmp;
    KCFileStreamWriter out;
    ASSERT_TRUE(out.Open(tmp / "out.wav").Ok());
    ASSERT_TRUE(out.Write("data", 4).Ok());
    const pid_t pid = ::fork();
    if (pid == 0)
        std::exit(0); // the end of the process runs the removal
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(LeftoverTemporaries(tmp.path), 1);
    const KTFileResult committed = out.Commit();
    EXPECT_TRUE(committed.Ok()) << WriteFailureText(committed);
    EXPECT_EQ(TempFolder::Read(tmp / "out.wav"), "data");
}

// More files written at once than the registry holds: the next is refused
// as "busy", not as a lack of descriptors the system never reported.
TEST(WritersReach, AFullRegistryIsBusy) {
    TempFolder tmp;
    std::vector<std::unique_ptr<KCFileStreamWriter>> open;
    KTFileResult last;
    for (int i = 0; i <= kvEnding::kTempSlots && last.Ok(); ++i) {
        open.push_back(std::make_unique<KCFileStreamWriter>());
        last = open.back()->Open(tmp / ("f" + std::to_string(i)));
    }
    EXPECT_EQ(last.status, eFMBusyErr) << WriteFailureText(last);
    EXPECT_EQ(WriteFailureText(last), "cannot be written (busy)");
    open.clear();
    EXPECT_EQ(LeftoverTemporaries(tmp.path), 0);
}

// Every name in the family's texts is shown by the one rule: a control byte
// (an escape sequence that would clear the terminal) and a byte that is not
// UTF-8 are written as "\xNN".
TEST(WritersReach, NamesInTheFamilysTextsAreShownEscaped) {
    KTFileResult refused = FileResultOfErrno(EACCES);
    refused.folder = "/tmp/\xe9\x1b[2J";
    EXPECT_EQ(WriteFailureText(refused),
              "cannot be written: its folder \"/tmp/\\xE9\\x1B[2J\" takes no new file "
              "(permission denied)");
}
