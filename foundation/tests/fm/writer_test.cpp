#include "TempFolder.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KCStFile.h"
#include "foundation/KUEndingSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kvFM;

namespace {

// The temporary files of the writer ("." "kw" and nine more) in `folder`.
int LeftoverTemporaries(const std::string& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".kw", 0) == 0)
            ++count;
    return count;
}

bool IsLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

mode_t Umask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

// What the whole-buffer write does with what it finds at the target: each
// case from a fresh folder, and never a temporary file left behind.
TEST(Writer, WhatIsFoundAtTheTarget) {
    const std::string longName(255, 'n');
    const struct {
        const char* what;
        std::function<void(const std::string& dir)> plant;
        std::string path; // below the folder
        KSWriteOptions options;
        KTErr status;
        int errnum;
        std::function<std::string(const std::string& dir)> check; // what is wrong
    } cases[] = {
        {"a new file in folders not made yet",
         [](const std::string&) {},
         "new/sub/file.txt",
         {},
         eNoErr,
         0,
         [](const std::string& dir) {
             return ModeOf(dir + "/new/sub/file.txt") == (0666 & ~Umask()) ? ""
                                                                           : "not the umask's mode";
         }},
        {"an own file keeps its mode",
         [](const std::string& dir) {
             TempFolder::Write(dir + "/kept.txt", "old");
             ::chmod((dir + "/kept.txt").c_str(), 0640);
         },
         "kept.txt",
         {},
         eNoErr,
         0,
         [](const std::string& dir) {
             return ModeOf(dir + "/kept.txt") == 0640 ? "" : "the mode is not kept";
         }},
        {"the caller's own link is written through and stays",
         [](const std::string& dir) {
             TempFolder::Write(dir + "/real.ini", "old");
             ::symlink("real.ini", (dir + "/link.ini").c_str());
         },
         "link.ini",
         {},
         eNoErr,
         0,
         [](const std::string& dir) {
             return IsLink(dir + "/link.ini") && TempFolder::Read(dir + "/real.ini") == "data"
                        ? ""
                        : "the link is not kept or its file not written";
         }},
        {"the caller's own link to a file not made yet, in a folder not made yet",
         [](const std::string& dir) {
             ::symlink("notyet/prefs.ini", (dir + "/prefs.ini").c_str());
         },
         "prefs.ini",
         {},
         eNoErr,
         0,
         [](const std::string& dir) {
             return IsLink(dir + "/prefs.ini") &&
                            TempFolder::Read(dir + "/notyet/prefs.ini") == "data"
                        ? ""
                        : "the link was replaced, or its file not made";
         }},
        {"a name of 255 bytes",
         [](const std::string&) {},
         longName,
         {},
         eNoErr,
         0,
         [](const std::string&) { return ""; }},
        {"a name of 256 bytes",
         [](const std::string&) {},
         longName + "n",
         {},
         eFMPathTooLong,
         ENAMETOOLONG,
         [](const std::string&) { return ""; }},
        {"a folder",
         [](const std::string& dir) { ::mkdir((dir + "/folder").c_str(), 0700); },
         "folder",
         {},
         eFMIsAFolder,
         EISDIR,
         [](const std::string&) { return ""; }},
        {"a named pipe",
         [](const std::string& dir) { ::mkfifo((dir + "/fifo").c_str(), 0600); },
         "fifo",
         {},
         eFMIsNotAFile,
         0,
         [](const std::string& dir) {
             struct stat st;
             return ::lstat((dir + "/fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
                        ? ""
                        : "the pipe was replaced";
         }},
        {"a file no one may write",
         [](const std::string& dir) {
             TempFolder::Write(dir + "/locked.txt", "old");
             ::chmod((dir + "/locked.txt").c_str(), 0444);
         },
         "locked.txt",
         {},
         eFMPermissionErr,
         EACCES,
         [](const std::string& dir) {
             return TempFolder::Read(dir + "/locked.txt") == "old" ? "" : "the file was replaced";
         }},
        {"a file there when told to make a new one",
         [](const std::string& dir) { TempFolder::Write(dir + "/there.txt", "old"); },
         "there.txt",
         {0666, true, true, false, true},
         eFMFileAllreadyExists,
         EEXIST,
         [](const std::string& dir) {
             return TempFolder::Read(dir + "/there.txt") == "old" ? "" : "the file was replaced";
         }},
        {"a missing folder when told not to make folders",
         [](const std::string&) {},
         "missing/file.txt",
         {0666, true, true, true, false},
         eFMFileNotFound,
         ENOENT,
         [](const std::string&) { return ""; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        c.plant(tmp.path);
        const KTFileResult r = WriteWholeFile(tmp / c.path, "data", 4, c.options);
        EXPECT_EQ(r.status, c.status) << r.Reason();
        EXPECT_EQ(r.errnum, c.errnum) << r.Reason();
        if (c.status == eNoErr) {
            EXPECT_EQ(TempFolder::Read(tmp / c.path), "data");
        }
        EXPECT_EQ(c.check(tmp.path), "");
        EXPECT_EQ(LeftoverTemporaries(tmp.path), 0);
    }
}

// Another user's link is neither written through (at the end of the path or
// on the way) nor replaced, and another user's file is not taken over nor
// its mode given to the victim's data: one refusal, "permission denied".
// Real users: the victim writes into a folder everyone may write in, where
// the other user planted links to the victim's own files and a file of
// their own.
TEST(Writer, AnotherUsersLinksAndFilesAreNeverTaken) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can be two other users here";
    TempFolder tmp;
    ::chmod(tmp.path.c_str(), 0755);
    const std::string shared = tmp / "shared";
    const std::string victimFolder = tmp / "victim";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(victimFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(victimFolder.c_str(), kVictim, kVictim), 0);
    const std::string secret = victimFolder + "/secret.wav";
    TempFolder::Write(secret, "the victim's own");
    ASSERT_EQ(::chown(secret.c_str(), kVictim, kVictim), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);

    ASSERT_EQ(RunAsUser(kOtherUser,
                        [&]() -> std::string {
                            const bool planted =
                                ::symlink(secret.c_str(), (shared + "/in_PQ5S.wav").c_str()) == 0 &&
                                ::symlink(victimFolder.c_str(), (shared + "/folder").c_str()) == 0;
                            const int fd = ::open((shared + "/enc.ini").c_str(),
                                                  O_WRONLY | O_CREAT | O_EXCL, 0666);
                            const bool made = fd >= 0 && ::fchmod(fd, 0666) == 0 &&
                                              ::write(fd, "planted", 7) == 7;
                            ::close(fd);
                            return planted && made ? "" : "cannot plant";
                        }),
              "");

    const std::string found = RunAsUser(kVictim, [&]() -> std::string {
        std::string wrong;
        for (const std::string& target :
             {shared + "/in_PQ5S.wav", shared + "/folder/new.wav", shared + "/enc.ini"}) {
            const KTFileResult r = WriteWholeFile(target, "new", 3);
            if (r.status != eFMPermissionErr || WriteFailureText(r) != "cannot be written "
                                                                       "(permission denied)")
                wrong += target + ": " + WriteFailureText(r) + "\n";
        }
        // Nor is a folder made through the other user's link.
        const KTFileResult folder = MakeFolders(shared + "/folder/made/deeper");
        if (folder.status != eFMPermissionErr)
            wrong += "folder: " + WriteFailureText(folder) + "\n";
        // The victim's own link in the same folder is followed.
        const std::string own = shared + "/own.wav";
        if (::symlink(secret.c_str(), own.c_str()) != 0 || !WriteWholeFile(own, "mine", 4).Ok() ||
            TempFolder::Read(secret) != "mine")
            wrong += "the victim's own link is not written through\n";
        ::unlink(own.c_str());
        TempFolder::Write(secret, "the victim's own");
        return wrong;
    });
    EXPECT_EQ(found, "");
    EXPECT_EQ(TempFolder::Read(secret), "the victim's own");
    EXPECT_FALSE(std::filesystem::exists(victimFolder + "/new.wav"));
    EXPECT_FALSE(std::filesystem::exists(victimFolder + "/made"));
    struct stat st;
    ASSERT_EQ(::lstat((shared + "/enc.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(TempFolder::Read(shared + "/enc.ini"), "planted");
    EXPECT_TRUE(IsLink(shared + "/in_PQ5S.wav"));
    EXPECT_EQ(LeftoverTemporaries(shared), 0);
}

// A file the user may write in a folder they may not (a preference file in
// a shared folder) is written in place, flushed, rather than refused: the
// same file, its mode kept, the new content whole. Where the folder takes a
// new file the durable replace stays (a new inode); a file the user may not
// write stays refused with the folder's reason.
TEST(Writer, AWritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    TempFolder tmp;
    ::chmod(tmp.path.c_str(), 0755);
    const std::string closed = tmp / "closed";
    ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
    const std::string prefs = closed + "/prefs.xml";
    const std::string locked = closed + "/locked.xml";
    for (const std::string& file : {prefs, locked}) {
        TempFolder::Write(file, "<Prefs old=\"a much longer text than the new one\"/>");
        ASSERT_EQ(::chown(file.c_str(), kVictim, kVictim), 0);
    }
    ASSERT_EQ(::chmod(prefs.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0440), 0);
    const std::string open = tmp / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chown(open.c_str(), kVictim, kVictim), 0);
    const std::string replaced = open + "/prefs.xml";
    TempFolder::Write(replaced, "<Prefs/>");
    ASSERT_EQ(::chown(replaced.c_str(), kVictim, kVictim), 0);
    struct stat before {
    }, beforeReplaced{};
    ASSERT_EQ(::stat(prefs.c_str(), &before), 0);
    ASSERT_EQ(::stat(replaced.c_str(), &beforeReplaced), 0);

    const std::string found = RunAsUser(kVictim, [&]() -> std::string {
        std::string wrong;
        KTFileResult r = WriteWholeFile(prefs, "<Prefs new=\"1\"/>", 16);
        if (!r.Ok())
            wrong += "in place: " + WriteFailureText(r) + "\n";
        // A stream (which may still read the file it replaces) is refused.
        KCFileStreamWriter stream;
        r = stream.Open(prefs);
        if (r.status != eFMPermissionErr)
            wrong += "stream: " + WriteFailureText(r) + "\n";
        r = WriteWholeFile(prefs, "<Prefs new=\"2\"/>", 16);
        if (!r.Ok())
            wrong += "in place again: " + WriteFailureText(r) + "\n";
        r = WriteWholeFile(locked, "new", 3);
        if (r.status != eFMPermissionErr ||
            WriteFailureText(r) != "cannot be written: its folder \"" + closed +
                                       "\" takes no new file (permission denied)")
            wrong += "read-only file: " + WriteFailureText(r) + "\n";
        r = WriteWholeFile(closed + "/new.xml", "new", 3);
        if (r.status != eFMPermissionErr)
            wrong += "new file: " + WriteFailureText(r) + "\n";
        if (!WriteWholeFile(replaced, "<Prefs new=\"3\"/>", 16).Ok())
            wrong += "replace\n";
        return wrong;
    });
    EXPECT_EQ(found, "");
    EXPECT_EQ(TempFolder::Read(prefs), "<Prefs new=\"2\"/>");
    struct stat after {
    }, afterReplaced{};
    ASSERT_EQ(::stat(prefs.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, kVictim);
    EXPECT_EQ(TempFolder::Read(locked), "<Prefs old=\"a much longer text than the new one\"/>");
    EXPECT_FALSE(std::filesystem::exists(closed + "/new.xml"));
    EXPECT_EQ(LeftoverTemporaries(closed), 0);
    EXPECT_EQ(TempFolder::Read(replaced), "<Prefs new=\"3\"/>");
    ASSERT_EQ(::stat(replaced.c_str(), &afterReplaced), 0);
    EXPECT_NE(afterReplaced.st_ino, beforeReplaced.st_ino);
}

// A file on a read-only file system says so, not "permission denied": the
// folder takes no new file beside it, whether the file is there or not.
TEST(Writer, AReadOnlyFileSystemSaysSo) {
    const std::string found = RunInPrivateTmp([]() -> std::string {
        if (::mkdir("/tmp/ro", 0755) != 0 || ::mount("tmpfs", "/tmp/ro", "tmpfs", 0, nullptr) != 0)
            return "skip";
        TempFolder::Write("/tmp/ro/old.wav", "old");
        if (::mount(nullptr, "/tmp/ro", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return "skip";
        std::string wrong;
        const struct {
            const char* path;
            const char* said;
        } cases[] = {
            {"/tmp/ro/new.wav",
             "cannot be written: its folder \"/tmp/ro\" takes no new file (read-only file system)"},
            {"/tmp/ro/old.wav",
             "cannot be written: its folder \"/tmp/ro\" takes no new file (read-only file system)"},
        };
        for (const auto& c : cases) {
            const KTFileResult r = WriteWholeFile(c.path, "new", 3);
            if (r.errnum != EROFS || WriteFailureText(r) != c.said)
                wrong += std::string(c.path) + ": " + WriteFailureText(r) + "\n";
        }
        return wrong;
    });
    if (found == "skip")
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    EXPECT_EQ(found, "");
}

// A stream writes beside the target as it goes: the target is the old file
// until the commit; an abandoned stream leaves nothing behind.
// A private file is the user's alone whatever the umask, also where a file
// an earlier version left readable by others stood.
TEST(Writer, APrivateFileIs0600) {
    TempFolder tmp;
    const int folder = ::open(tmp.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const int old = ::open((tmp / "kept").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(old, 0);
    ::fchmod(old, 0644);
    ::close(old);
    const mode_t mask = ::umask(0);
    for (const char* name : {"kept", "new"}) {
        EXPECT_TRUE(WritePrivateFileAt(folder, name, "1", 1).Ok()) << name;
        struct stat st {};
        ASSERT_EQ(::stat((tmp / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    ::umask(mask);
    ::close(folder);
}

TEST(Writer, AStreamReplacesTheTargetOnlyAtItsCommit) {
    TempFolder tmp;
    const std::string target = tmp / "out.wav";
    TempFolder::Write(target, "old");
    {
        KCFileStreamWriter out;
        ASSERT_TRUE(out.Open(target).Ok());
        ASSERT_TRUE(out.Write("RIFF....", 8).Ok());
        ASSERT_TRUE(out.Seek(4).Ok());
        ASSERT_TRUE(out.Write("WAVE", 4).Ok());
        uint64_t size = 0;
        ASSERT_TRUE(out.Size(size).Ok());
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(TempFolder::Read(target), "old");
        EXPECT_EQ(LeftoverTemporaries(tmp.path), 1);
        ASSERT_TRUE(out.Commit().Ok());
    }
    EXPECT_EQ(TempFolder::Read(target), "RIFFWAVE");
    {
        KCFileStreamWriter out;
        ASSERT_TRUE(out.Open(target).Ok());
        ASSERT_TRUE(out.Write("half", 4).Ok());
    } // abandoned
    EXPECT_EQ(TempFolder::Read(target), "RIFFWAVE");
    EXPECT_EQ(LeftoverTemporaries(tmp.path), 0);
}

// An ending signal while streams are open, on the main thread or on one of
// the writer's threads, removes their temporary files and ends the process
// by that signal; the targets stay as they were.
TEST(Writer, AnEndingSignalRemovesTheTemporaryFiles) {
    TempFolder tmp;
    const std::string target = tmp / "out.wav";
    TempFolder::Write(target, "old");
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(30);
            KCFileStreamWriter main;
            if (!main.Open(target).Ok() || !main.Write("new", 3).Ok())
                ::_exit(2);
            // A thread of its own writes too, with the ending signals
            // blocked as every thread but the main one has them.
            std::atomic<bool> open{false};
            std::thread writer([&] {
                kvEnding::BlockEndingSignalsInThisThread();
                KCFileStreamWriter other;
                if (other.Open(tmp / "other.wav").Ok())
                    open = true;
                for (;;)
                    ::pause();
            });
            while (!open)
                ::usleep(1000);
            ::kill(::getpid(), signal);
            for (;;)
                ::pause();
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(TempFolder::Read(target), "old");
        EXPECT_FALSE(std::filesystem::exists(tmp / "other.wav"));
        EXPECT_EQ(LeftoverTemporaries(tmp.path), 0);
    }
}

// The handler may run while the thread has the ending signals blocked: a
// sanitizer's runtime, for one, delivers a signal it took late, at a call
// after the program blocked them. The process still ends there, by that
// signal, and not at the next unblock after it made a file nothing removes.
TEST(Writer, AnEndingSignalTakenWhileBlockedStillEndsTheProcessAtOnce) {
    TempFolder tmp;
    const std::string target = tmp / "out.wav";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(30);
        KCFileStreamWriter first;
        if (!first.Open(target).Ok())
            ::_exit(2);
        struct sigaction installed {};
        if (::sigaction(SIGTERM, nullptr, &installed) != 0 ||
            (installed.sa_flags & SA_SIGINFO) == 0 || installed.sa_sigaction == nullptr)
            ::_exit(3);
        {
            const kvEnding::KCEndingSignalsHeld held;
            installed.sa_sigaction(SIGTERM, nullptr, nullptr); // ends the process here
            // Not reached: had it returned, this file would stay behind.
            KCFileStreamWriter second;
            (void)second.Open(tmp / "second.wav");
            ::_exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(LeftoverTemporaries(tmp.path), 0);
}

// "Rename without replacing" never replaces what is there, and moves what
// is not.
TEST(Writer, RenameWithoutReplacingNeverReplaces) {
    TempFolder tmp;
    TempFolder::Write(tmp / "a", "a");
    TempFolder::Write(tmp / "b", "b");
    const KTFileResult refused = RenameWithoutReplacing(tmp / "a", tmp / "b");
    EXPECT_EQ(refused.status, eFMFileAllreadyExists);
    EXPECT_EQ(TempFolder::Read(tmp / "b"), "b");
    EXPECT_EQ(TempFolder::Read(tmp / "a"), "a");
    EXPECT_TRUE(RenameWithoutReplacing(tmp / "a", tmp / "c").Ok());
    EXPECT_EQ(TempFolder::Read(tmp / "c"), "a");
    EXPECT_FALSE(std::filesystem::exists(tmp / "a"));
}
