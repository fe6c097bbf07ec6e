// A batch run and the plug-in folder it keeps in the shell preferences, with
// the real program: the file is written only when the folder to keep
// changes (not once per line), a signal that ends the run leaves no
// temporary file of a write behind, and a folder that cannot be kept is
// named once.
#include "HostTestSupport.h"

#include "foundation/KUUtils.h"
#include "hosting/ShellPreferences.h"
#include "registry/KVRegistry.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

const char kPrefsName[] = "Rigwell_Preferences_5.9.7a20";
const std::string kFolder = KV_PLUGIN_FOLDER;

// The renames onto one file of a folder, counted from the kernel's own
// notices while the object lives.
class RenameCounter {
public:
    RenameCounter(const std::string& folder, std::string leaf)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), leaf(std::move(leaf)) {
        // The creations of the temporary files come between the renames:
        // the kernel would merge renames that follow each other unread.
        if (fd >= 0)
            inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CREATE);
    }
    ~RenameCounter() {
        if (fd >= 0)
            close(fd);
    }
    RenameCounter(const RenameCounter&) = delete;
    RenameCounter& operator=(const RenameCounter&) = delete;

    int Count() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && leaf == event->name)
                    ++renames;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return renames;
    }

private:
    int fd;
    std::string leaf;
    int renames = 0;
};

// A program started with its output thrown away, and its end.
class Started {
public:
    explicit Started(const std::vector<std::string>& words) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> copy = words;
        std::vector<char*> argv = ArgumentVector(copy);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Started() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // The wait status once the program ended (-1 when it did not within a
    // minute).
    int WaitForEnd() {
        int status = -1;
        for (int i = 0; i < 6000; ++i) {
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid) {
                pid = -1;
                return status;
            }
            usleep(10000);
        }
        return -1;
    }

    pid_t pid = -1;
};

class BatchPrefs : public testing::Test {
protected:
    std::string PrefsFolder() const { return home.Config("Quorl Audio/Preferences"); }
    std::string PrefsFile() const { return PrefsFolder() + "/" + kPrefsName; }

    void Remember(const std::string& folder) {
        KCShellPreferences prefs(kPrefsName);
        prefs.SetPluginFolderLocation(folder);
        ASSERT_EQ(prefs.Write(), eNoErr);
    }
    // The plug-in folder the installer names, for a run that remembers none.
    void Register(const std::string& folder) {
        KVHKEY key = nullptr;
        ASSERT_EQ(KVRegCreateKey(KV_HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorl", &key), KV_REG_SUCCESS);
        ASSERT_EQ(KVRegSetString(key, "Location", folder), KV_REG_SUCCESS);
        KVRegCloseKey(key);
    }
    // A batch file of `count` lines that take the remembered plug-in
    // folder, scanning it once each.
    std::string Batch(int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "-c -s\n";
        const std::string file = home.File("batch.txt");
        WriteText(file, text);
        return file;
    }
    // What a batch's first line without -p says of the folder it scans.
    static std::string RememberedFolderTold(const std::string& batch, int line = 1) {
        return "rigwell: " + batch + ": line " + std::to_string(line) +
               ": no -p: the plug-ins of the remembered folder \"" + kFolder + "\"\n";
    }
    // What a write left in the preferences folder beside its files.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> left;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(PrefsFolder(), error))
            if (entry.path().filename().string().front() == '.')
                left.push_back(entry.path().filename().string());
        return left;
    }

    ScratchHome home;
};

// The preferences are written when the folder to keep changes, once; a
// batch file's lines, each of which scans again, write nothing more.
TEST_F(BatchPrefs, APlugInFolderIsWrittenOnlyWhenItChanges) {
    const std::string nothing = home.scratch.MakeFolder("no-plugins");
    struct Case {
        const char* what;
        std::function<void()> before;
        int renames;
    };
    const Case cases[] = {
        {"the folder is remembered already", [&] { Remember(kFolder); }, 0},
        {"the installer's folder replaces one with no plug-in",
         [&] {
             Remember(nothing);
             Register(kFolder);
         },
         1},
    };
    const std::string batch = Batch(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(PrefsFolder());
        c.before();
        RenameCounter renames(PrefsFolder(), kPrefsName);
        const ProcessResult result =
            RunProcess(RIGWELL_PATH, {"-c", "-s", "-b", batch}, "", std::chrono::seconds(120));
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        EXPECT_EQ(renames.Count(), c.renames) << "renames of the preferences in a 200-line batch";
        KCShellPreferences prefs(kPrefsName);
        std::string kept;
        ASSERT_EQ(prefs.Read(), eNoErr);
        EXPECT_TRUE(prefs.GetPluginFolderLocation(kept));
        EXPECT_EQ(kept, kFolder);
    }
}

// A line without -p scans the folder remembered from an earlier start with
// windows, whatever -p the command line gave: the first such line names it,
// and the next one only when the folder changed.
TEST_F(BatchPrefs, ALineWithoutAPlugInFolderNamesTheRememberedOne) {
    Remember(kFolder);
    const std::string batch = home.File("lines.txt");
    WriteText(batch, "-c -s\n-c -s -p " + kFolder + "\n-c -s\n");
    const ProcessResult result = RunProcess(RIGWELL_PATH, {"-c", "-s", "-p", kFolder, "-b", batch},
                                            "", std::chrono::seconds(120));
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err, RememberedFolderTold(batch, 1));
}

// The temporary files that writes of the preferences make in a folder, as
// the kernel tells of them while the object lives.
class WriteWatch {
public:
    explicit WriteWatch(std::string folder)
        : fd(inotify_init1(IN_CLOEXEC)), folder(std::move(folder)) {
        if (fd >= 0)
            inotify_add_watch(fd, this->folder.c_str(), IN_CREATE);
    }
    ~WriteWatch() {
        if (fd >= 0)
            close(fd);
    }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    // Stops `pid` (SIGSTOP) as soon as a write makes its temporary file:
    // true when it stopped with that file still there, inside its write.
    // Otherwise it goes on (false).
    bool StopInsideAWrite(pid_t pid) {
        // The writer's temporary files: ".kw" and nine characters.
        const std::string prefix = ".kw";
        alignas(inotify_event) char buffer[16 * 1024];
        for (pollfd ready{fd, POLLIN, 0}; poll(&ready, 1, 60000) > 0;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (event->len == 0 || std::string(event->name).rfind(prefix, 0) != 0)
                    continue;
                siginfo_t info{};
                if (kill(pid, SIGSTOP) != 0 ||
                    waitid(P_PID, id_t(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
                    info.si_code != CLD_STOPPED)
                    return false;
                struct stat st {};
                if (::stat((folder + "/" + event->name).c_str(), &st) == 0)
                    return true;
                kill(pid, SIGCONT);
                return false;
            }
        }
        return false;
    }

private:
    int fd;
    std::string folder;
};

// Signals that end a batch run, alone or in pairs, in the middle of its
// write of the preferences (the run is stopped with the write's temporary
// file made, the first signal sent, the run continued and the second
// sent): the run ends by the first one, no temporary file is left and the
// preferences are as they were. A file size limit of 0 ends the run by
// SIGXFSZ inside the very write.
TEST_F(BatchPrefs, ASignalLeavesNoTemporaryFileBehind) {
    const std::string nothing = home.scratch.MakeFolder("no-plugins");
    const std::string batch = Batch(20000);
    // What else the preferences hold is written back with the folder: a few
    // MB of it make the write last long enough to be stopped in.
    const std::string prefsText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ShellPrefs>\n"
                                  "\t<PluginFolderLocation>" +
                                  nothing + "</PluginFolderLocation>\n\t<Kept>" +
                                  std::string(4 << 20, 'k') + "</Kept>\n</ShellPrefs>\n";
    struct Case {
        std::vector<int> signals; // the first while stopped; none: the size limit
        int endedBy;
    };
    const Case cases[] = {
        {{SIGTERM}, SIGTERM},       {{SIGINT, SIGTERM}, SIGINT},
        {{SIGHUP, SIGHUP}, SIGHUP}, {{SIGPWR}, SIGPWR},
        {{SIGIO}, SIGIO},           {{}, SIGXFSZ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endedBy);
        const std::vector<std::string> run = {RIGWELL_PATH, "-c", "-s", "-b", batch};
        std::vector<std::string> words = run;
        if (c.signals.empty()) {
            words = {"/bin/sh", "-c", "ulimit -c 0; ulimit -f 0; exec \"$0\" \"$@\""};
            words.insert(words.end(), run.begin(), run.end());
        }
        int status = -1;
        bool stopped = c.signals.empty();
        // A run whose write ended before it was stopped is tried again.
        for (int attempt = 0; attempt < 5 && status == -1; ++attempt) {
            fs::remove_all(PrefsFolder());
            fs::create_directories(PrefsFolder());
            WriteText(PrefsFile(), prefsText);
            Register(kFolder);
            WriteWatch watch(PrefsFolder());
            Started rigwell(words);
            ASSERT_GT(rigwell.pid, 0);
            if (!c.signals.empty()) {
                stopped = watch.StopInsideAWrite(rigwell.pid);
                if (!stopped)
                    continue;
                ASSERT_EQ(kill(rigwell.pid, c.signals.front()), 0);
                ASSERT_EQ(kill(rigwell.pid, SIGCONT), 0);
                for (size_t i = 1; i < c.signals.size(); ++i)
                    ASSERT_EQ(kill(rigwell.pid, c.signals[i]), 0);
            }
            status = rigwell.WaitForEnd();
        }
        ASSERT_TRUE(stopped) << "no run was stopped inside its write";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endedBy) << status;
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
        EXPECT_EQ(ReadText(PrefsFile()), prefsText) << "the preferences were not kept";
    }
}

// Runs `words` as the user "nobody" when the tests run as root (whose
// rights pass over a folder's mode), else as they stand.
ProcessResult RunWithoutPrivileges(std::vector<std::string> words) {
    if (geteuid() == 0)
        words.insert(words.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    const std::string program = geteuid() == 0 ? "/usr/bin/setpriv" : words.front();
    if (geteuid() != 0)
        words.erase(words.begin());
    return RunProcess(program, words, "", std::chrono::seconds(120));
}

// A plug-in folder that the preferences cannot keep (their folder takes no
// new file, and their file may not be written in place) is named once in
// the run, not once per line; the run's work is done all the same.
TEST_F(BatchPrefs, AFolderThatCannotBeKeptIsNamedOnce) {
    const std::string nothing = home.scratch.MakeFolder("no-plugins");
    Remember(nothing);
    Register(kFolder);
    const std::string batch = Batch(3);
    if (geteuid() == 0) {
        // Everything the run reads and writes becomes the user's own.
        for (const auto& entry : fs::recursive_directory_iterator(home.scratch.path))
            ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
        ASSERT_EQ(chown(home.scratch.path.c_str(), 65534, 65534), 0);
    }
    fs::permissions(PrefsFile(), fs::perms(0444));
    fs::permissions(PrefsFolder(), fs::perms(0555));
    const ProcessResult result = RunWithoutPrivileges({RIGWELL_PATH, "-c", "-s", "-b", batch});
    fs::permissions(PrefsFolder(), fs::perms(0755));
    fs::permissions(PrefsFile(), fs::perms(0644));
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "rigwell: " + PrefsFile() + ": cannot be written: its folder \"" +
                              PrefsFolder() +
                              "\" takes no new file (permission denied); the plug-in folder \"" +
                              kFolder + "\" is not kept\n" + RememberedFolderTold(batch));
    KCShellPreferences prefs(kPrefsName);
    std::string kept;
    ASSERT_EQ(prefs.Read(), eNoErr);
    EXPECT_TRUE(prefs.GetPluginFolderLocation(kept));
    EXPECT_EQ(kept, nothing);
}

// The folder of the user's settings cannot be used at all (the settings'
// base folder is a regular file): the line names that folder with the
// system's reason, not an empty name.
TEST_F(BatchPrefs, ASettingsFolderThatCannotBeUsedIsNamedWithItsReason) {
    Register(kFolder);
    const std::string batch = Batch(1);
    const std::string base = home.File("config\x1b");
    WriteText(base, "");
    const ProcessResult result =
        RunProcess("/usr/bin/env", {"XDG_CONFIG_HOME=" + base, RIGWELL_PATH, "-c", "-b", batch}, "",
                   std::chrono::seconds(120));
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("rigwell: " + KUShownName(base)), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(": the folder for the settings cannot be used (not a folder); the "
                              "plug-in folder \"" +
                              kFolder + "\" is not kept\n"),
              std::string::npos)
        << result.err;
}

// Nothing given and nothing can be remembered, as the settings' base
// folder is a regular file: the line that ends the run says so, naming that
// folder, rather than that nothing was remembered.
TEST_F(BatchPrefs, NoFolderForTheSettingsIsSaidWhenNoPluginFolderIsKnown) {
    const std::string base = home.File("config");
    WriteText(base, "");
    const ProcessResult result =
        RunProcess("/usr/bin/env", {"XDG_CONFIG_HOME=" + base, RIGWELL_PATH, "-c", "-s", "-t"}, "",
                   std::chrono::seconds(120));
    EXPECT_NE(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("rigwell: no plug-in folder: none was given (-p FOLDER) and none "
                              "can be remembered: the folder for the settings cannot be used "
                              "(not a folder): \"" +
                              base),
              std::string::npos)
        << result.err;
}

// A preferences folder that takes no new file, or no more bytes: the line
// gives the system's reason as the write met it, in the one form of every
// write failure, and the file stays as it was.
TEST_F(BatchPrefs, AFolderNotKeptIsToldInTheSystemsWords) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const std::string nothing = home.scratch.MakeFolder("no-plugins");
    Register(kFolder);
    const std::string batch = Batch(2);
    struct Case {
        const char* name;
        bool readOnly;
        std::string said;
    };
    const Case cases[] = {
        {"read-only", true,
         ": its folder \"" + PrefsFolder() + "\" takes no new file (read-only file system)"},
        {"full", false, " (no space left on the device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mount mount(PrefsFolder(), "size=64k");
        ASSERT_TRUE(mount.mounted) << std::strerror(errno);
        Remember(nothing);
        const std::string before = ReadText(PrefsFile());
        if (c.readOnly) {
            ASSERT_TRUE(mount.MakeReadOnly()) << std::strerror(errno);
        } else {
            // Every byte of the folder's file system taken.
            const int fd = open((PrefsFolder() + "/filler").c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            const std::string block(4096, 'x');
            while (write(fd, block.data(), block.size()) > 0) {
            }
            close(fd);
        }
        const ProcessResult result =
            RunProcess(RIGWELL_PATH, {"-c", "-s", "-b", batch}, "", std::chrono::seconds(120));
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        EXPECT_EQ(result.err, "rigwell: " + PrefsFile() + ": cannot be written" + c.said +
                                  "; the plug-in folder \"" + kFolder + "\" is not kept\n" +
                                  RememberedFolderTold(batch));
        EXPECT_EQ(ReadText(PrefsFile()), before);
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    }
}

} // namespace
