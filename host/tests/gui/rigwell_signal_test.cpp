// The real program in GUI mode, ended by real signals: SIGINT and SIGTERM
// end it as closing its main window does (exit status 0, the session
// saved), whatever box is open, a box of the start included. Also its
// windows' places (the editor beside the main window, a window that opens
// in front) and a quiet terminal.
#include "../HostTestSupport.h"
#include "display_harness.h"

#include "xdrive/XDrive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kMainTitle[] = "Rigwell & Runner";
const char kEditorTitle[] = "PassThrough (raPI, PQ5S)";

// `rigwell` started in the scratch home, its standard output and error in a
// file; killed when the test leaves it running.
class WindowedRigwell {
public:
    WindowedRigwell(const std::vector<std::string>& arguments, const std::string& output,
                    const std::vector<std::string>& environment = {}) {
        std::vector<std::string> words = CommandWords(RIGWELL_PATH, arguments);
        std::vector<char*> argv = ArgumentVector(words);
        std::vector<std::string> variables = environment;
        for (char** e = environ; *e != nullptr; ++e)
            variables.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, RIGWELL_PATH, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~WindowedRigwell() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    WindowedRigwell(const WindowedRigwell&) = delete;
    WindowedRigwell& operator=(const WindowedRigwell&) = delete;

    bool Started() const { return pid > 0; }
    bool Signal(int signal) const { return pid > 0 && kill(pid, signal) == 0; }
    // The exit status (128 + the signal when one ended it), or -1 when it
    // did not end within `limit`.
    int Wait(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid > 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

private:
    pid_t pid = 0;
};

// Session preferences that exist before the start, so that the exit saves
// the session into them; `loadPrevious` also restores the session written
// here, with one plug-in that no scan finds.
void WriteSessionPrefs(const std::string& file, bool loadPrevious) {
    fs::create_directories(fs::path(file).parent_path());
    std::string text = "<RigwellPrefs>\n";
    if (loadPrevious)
        text += "  <RecentPluginInfo><FileID Value=\"/nowhere/Gone.so\"/>"
                "<ComponentType Value=\"raPI\"/><ComponentSubType Value=\"GONE\"/>"
                "<CurrentSetup Value=\"????\"/></RecentPluginInfo>\n"
                "  <SetupFlagsHeader><LoadPrevSession Value=\"true\"/>"
                "<UseVellixPlugins Value=\"false\"/></SetupFlagsHeader>\n";
    text += "</RigwellPrefs>\n";
    WriteText(file, text);
}

// Opens the File menu with a click on its title and picks its first item,
// "Preferences...", with a click.
bool PickPreferences(xdrive::Display& x, xdrive::WindowId main) {
    if (!x.Click(main, 15, 12))
        return false;
    std::vector<xdrive::WindowId> popups;
    for (int i = 0; i < 250 && popups.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        popups = x.Popups();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return !popups.empty() && x.Click(popups.back(), 40, 15);
}

// Environment in which PortAudio finds no audio device on a machine
// without sound cards: no JACK server.
const std::vector<std::string> kNoAudioDevice = {"JACK_NO_START_SERVER=1",
                                                 "JACK_DEFAULT_SERVER=kv_no_such_server"};

class RigwellSignals : public testing::Test {
protected:
    std::string Prefs() const {
        return home.Config("Quorl Audio/Preferences/Rigwell_SetupPreferences");
    }
    ScratchHome home;
};

TEST_F(RigwellSignals, ASignalEndsTheProgramWhateverBoxIsOpen) {
    REQUIRE_DISPLAY();
    xdrive::Display x;
    ASSERT_TRUE(x.Ok() && x.HasXTest());
    const std::string folder = KV_PLUGIN_FOLDER;
    struct Case {
        const char* what;
        int signal;
        std::vector<std::string> arguments;
        bool prefs;        // session preferences before the start
        bool loadPrevious; // ... which restore a plug-in that is gone
        std::vector<std::string> environment;
        // Opens the box, once the program runs; the box's title.
        std::function<bool(xdrive::WindowId main, xdrive::WindowId editor)> open;
        std::string box;
        bool prefix;
        // The session at the exit: saved (the plug-in that ran is in the
        // file), left as it was (a start cut short), or not looked at (a
        // first start makes the file).
        enum { kSaved, kLeft, kMade } session;
    };
    const Case cases[] = {
        // The start's boxes: the first start's folder chooser, and the
        // message that the last session's plug-in is gone.
        {"the first start's folder chooser",
         SIGTERM,
         {},
         false,
         false,
         {},
         nullptr,
         "Select Quorl",
         true,
         Case::kMade},
        {"the start's message box",
         SIGINT,
         {"-p", folder},
         true,
         true,
         {},
         nullptr,
         "Alert",
         false,
         Case::kLeft},
        // Boxes of the running program: the preferences dialog (a modal loop
        // of the window framework) and a message box.
        {"the preferences dialog",
         SIGINT,
         {"-pf", KV_PASSTHROUGH, "-n", "PQ5S"},
         true,
         false,
         {},
         [&](xdrive::WindowId main, xdrive::WindowId) { return PickPreferences(x, main); },
         "Plugin Runner Preferences",
         false,
         Case::kSaved},
        {"a message box",
         SIGTERM,
         {"-pf", KV_PASSTHROUGH, "-n", "PQ5S"},
         true,
         false,
         kNoAudioDevice,
         [&](xdrive::WindowId, xdrive::WindowId editor) {
             // Space in the editor, passed on to the main window: play, with
             // no device to play on.
             return x.Click(editor, 150, 100) && x.Keys({"space"});
         },
         "Alert",
         false,
         Case::kSaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.environment.empty() && fs::exists("/dev/snd")) {
            std::printf("skipped (this machine has sound cards): %s\n", c.what);
            continue;
        }
        fs::remove_all(home.Config("Quorl Audio"));
        if (c.prefs)
            WriteSessionPrefs(Prefs(), c.loadPrevious);
        const std::string before = ReadText(Prefs());
        const std::string output = home.File("output.txt");
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("-mi");
        WindowedRigwell rigwell(arguments, output, c.environment);
        ASSERT_TRUE(rigwell.Started());
        if (c.open) {
            const xdrive::WindowId main = x.WaitForWindow(kMainTitle, false, 60);
            const xdrive::WindowId editor = x.WaitForWindow(kEditorTitle, false, 60);
            ASSERT_TRUE(main != 0 && editor != 0);
            ASSERT_TRUE(c.open(main, editor));
        }
        ASSERT_NE(x.WaitForWindow(c.box, c.prefix, 60), 0u) << ReadText(output);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(rigwell.Signal(c.signal));
        EXPECT_EQ(rigwell.Wait(std::chrono::seconds(30)), 0) << ReadText(output);
        EXPECT_EQ(x.FindWindow(c.box, c.prefix), 0u);
        // Closing the main window saves the session: the plug-in that ran
        // is in the file now. A start cut short leaves the last session.
        const std::string after = ReadText(Prefs());
        if (c.session == Case::kSaved) {
            EXPECT_NE(after.find("PQ5S"), std::string::npos) << after;
        } else if (c.session == Case::kLeft) {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(ReadText(output).find("start failed"), std::string::npos) << ReadText(output);
    }
}

// The session cannot be saved at the end (its folder has turned read-only
// meanwhile): one line names the file with the system's reason, and the
// program still ends as asked.
TEST_F(RigwellSignals, ASessionThatCannotBeSavedIsToldWithTheReason) {
    REQUIRE_DISPLAY();
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    xdrive::Display x;
    ASSERT_TRUE(x.Ok());
    const std::string folder = fs::path(Prefs()).parent_path();
    fs::remove_all(home.Config("Quorl Audio"));
    Mount mount(folder, "size=256k");
    ASSERT_TRUE(mount.mounted) << std::strerror(errno);
    WriteSessionPrefs(Prefs(), false);
    const std::string before = ReadText(Prefs());
    const std::string output = home.File("output.txt");
    WindowedRigwell rigwell({"-pf", KV_PASSTHROUGH, "-n", "PQ5S", "-mi"}, output);
    ASSERT_TRUE(rigwell.Started());
    ASSERT_NE(x.WaitForWindow(kEditorTitle, false, 60), 0u) << ReadText(output);
    ASSERT_TRUE(mount.MakeReadOnly()) << std::strerror(errno);
    ASSERT_TRUE(rigwell.Signal(SIGTERM));
    EXPECT_EQ(rigwell.Wait(std::chrono::seconds(30)), 0) << ReadText(output);
    EXPECT_NE(ReadText(output).find("rigwell: " + Prefs() + ": cannot be written: its folder \"" +
                                    folder +
                                    "\" takes no new file (read-only file system); the session "
                                    "is not kept\n"),
              std::string::npos)
        << ReadText(output);
    EXPECT_EQ(ReadText(Prefs()), before);
}

// A run with a batch file that a signal ends before any line ran did not
// do its work: it says so and ends with a failure, as cancelling its first
// start's folder chooser does.
TEST_F(RigwellSignals, ASignalBeforeTheBatchFileRanIsAFailure) {
    REQUIRE_DISPLAY();
    xdrive::Display x;
    ASSERT_TRUE(x.Ok());
    const std::string batch = home.File("lines.txt");
    WriteText(batch, std::string("-c -t -s -p ") + KV_PLUGIN_FOLDER + "\n");
    fs::remove_all(home.Config("Quorl Audio"));
    const std::string output = home.File("output.txt");
    WindowedRigwell rigwell({"-b", batch, "-mi"}, output);
    ASSERT_TRUE(rigwell.Started());
    ASSERT_NE(x.WaitForWindow("Select Quorl", true, 60), 0u) << ReadText(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(rigwell.Signal(SIGTERM));
    EXPECT_EQ(rigwell.Wait(std::chrono::seconds(30)), 1) << ReadText(output);
    EXPECT_NE(ReadText(output).find("lines.txt did not run"), std::string::npos)
        << ReadText(output);
}

// A plug-in folder whose name is not UTF-8: the start that found the plug-in
// there remembers the folder, and the next start, given nothing, scans it
// again without asking and restores the session's plug-in from it.
TEST_F(RigwellSignals, AFolderNamedInAnyBytesIsNotAskedForAgain) {
    REQUIRE_DISPLAY();
    xdrive::Display x;
    ASSERT_TRUE(x.Ok());
    const std::string folder = home.scratch.MakeFolder("caf\xE9"
                                                       "dm");
    fs::copy_file(KV_PASSTHROUGH, folder + "/" + fs::path(KV_PASSTHROUGH).filename().string());
    fs::remove_all(home.Config("Quorl Audio"));
    fs::create_directories(fs::path(Prefs()).parent_path());
    WriteText(Prefs(), "<RigwellPrefs><SetupFlagsHeader><LoadPrevSession Value=\"true\"/>"
                       "</SetupFlagsHeader></RigwellPrefs>\n");
    const std::string output = home.File("output.txt");
    {
        WindowedRigwell rigwell({"-p", folder, "-n", "PQ5S", "-mi"}, output);
        ASSERT_TRUE(rigwell.Started());
        ASSERT_NE(x.WaitForWindow(kEditorTitle, false, 60), 0u) << ReadText(output);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(rigwell.Signal(SIGTERM));
        ASSERT_EQ(rigwell.Wait(std::chrono::seconds(30)), 0) << ReadText(output);
    }
    const std::string shell =
        ReadText(home.Config("Quorl Audio/Preferences/Rigwell_Preferences_5.9.7a20"));
    EXPECT_EQ(shell.find("\xEF\xBF\xBD"), std::string::npos) << shell;
    EXPECT_EQ(ReadText(Prefs()).find("\xEF\xBF\xBD"), std::string::npos) << ReadText(Prefs());

    WindowedRigwell rigwell({"-mi"}, output);
    ASSERT_TRUE(rigwell.Started());
    // The editor of the restored plug-in, or the folder chooser.
    xdrive::WindowId editor = 0;
    xdrive::WindowId chooser = 0;
    for (int i = 0; i < 600 && editor == 0 && chooser == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        editor = x.FindWindow(kEditorTitle, false);
        chooser = x.FindWindow("Select Quorl", true);
    }
    EXPECT_EQ(chooser, 0u) << "the folder was asked for again";
    EXPECT_NE(editor, 0u) << ReadText(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(rigwell.Signal(SIGTERM));
    EXPECT_EQ(rigwell.Wait(std::chrono::seconds(30)), 0) << ReadText(output);
}

// Without a desktop session bus (a virtual display, a remote login), the
// file chooser of the first start says nothing on the terminal about the
// desktop settings it cannot save.
TEST_F(RigwellSignals, TheFileChooserIsQuietWithoutASessionBus) {
    REQUIRE_DISPLAY();
    xdrive::Display x;
    ASSERT_TRUE(x.Ok());
    fs::remove_all(home.Config("Quorl Audio"));
    const std::string output = home.File("output.txt");
    // Empty values: no bus address and no settings store named, whatever the
    // test run has.
    WindowedRigwell rigwell({"-mi"}, output,
                            {"DBUS_SESSION_BUS_ADDRESS=", "GSETTINGS_BACKEND=",
                             "XDG_RUNTIME_DIR=" + home.scratch.MakeFolder("runtime")});
    ASSERT_TRUE(rigwell.Started());
    ASSERT_NE(x.WaitForWindow("Select Quorl", true, 60), 0u) << ReadText(output);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(rigwell.Signal(SIGTERM));
    EXPECT_EQ(rigwell.Wait(std::chrono::seconds(30)), 0) << ReadText(output);
    EXPECT_EQ(ReadText(output).find("dconf"), std::string::npos) << ReadText(output);
}

// The temporary files of writes that never finished, anywhere below `root`:
// hidden files named after the file they were to replace, with a random
// six-character end.
std::vector<std::string> LeftoverWriteFiles(const std::string& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string leaf = it->path().filename().string();
        const size_t dot = leaf.rfind('.');
        if (leaf.size() > 8 && leaf[0] == '.' && dot != 0 && dot + 7 == leaf.size())
            found.push_back(it->path().string());
    }
    return found;
}

// Signals that come while the program shuts down: three of the INT, TERM
// and HUP signals in any mix, or one after the main window closed, end it
// once, with the session saved; the same signal twice ends it at once.
// Neither leaves a temporary file behind.
TEST_F(RigwellSignals, SignalsDuringTheShutdownEndItOnce) {
    REQUIRE_DISPLAY();
    xdrive::Display x;
    ASSERT_TRUE(x.Ok() && x.HasXTest());
    struct Case {
        const char* what;
        int first; // 0: the main window is closed
        int second;
        int status;
        bool saved;
    };
    const Case cases[] = {
        {"INT, then TERM", SIGINT, SIGTERM, 0, true},
        {"HUP, then INT", SIGHUP, SIGINT, 0, true},
        {"TERM, then HUP", SIGTERM, SIGHUP, 0, true},
        {"the main window closed, then TERM", 0, SIGTERM, 0, true},
        {"INT twice", SIGINT, SIGINT, 128 + SIGINT, false},
        {"TERM twice", SIGTERM, SIGTERM, 128 + SIGTERM, false},
    };
    for (const Case& c : cases) {
        for (int gap : {10, 30}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(gap) + " ms apart");
            fs::remove_all(home.Config("Quorl Audio"));
            WriteSessionPrefs(Prefs(), false);
            const std::string output = home.File("output.txt");
            WindowedRigwell rigwell({"-pf", KV_PASSTHROUGH, "-n", "PQ5S", "-mi"}, output);
            ASSERT_TRUE(rigwell.Started());
            const xdrive::WindowId main = x.WaitForWindow(kMainTitle, false, 60);
            ASSERT_NE(x.WaitForWindow(kEditorTitle, false, 60), 0u) << ReadText(output);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_TRUE(c.first != 0 ? rigwell.Signal(c.first) : x.Close(main));
            std::this_thread::sleep_for(std::chrono::milliseconds(gap));
            ASSERT_TRUE(rigwell.Signal(c.second));
            const int status = rigwell.Wait(std::chrono::seconds(30));
            if (c.status == 0)
                EXPECT_EQ(status, 0) << ReadText(output);
            else // the shutdown may have ended before the second signal came
                EXPECT_TRUE(status == c.status || status == 0) << status << ReadText(output);
            if (c.saved) {
                const std::string after = ReadText(Prefs());
                EXPECT_NE(after.find("PQ5S"), std::string::npos) << after;
            }
            EXPECT_EQ(LeftoverWriteFiles(home.scratch.path), std::vector<std::string>{});
        }
    }
}

bool Overlap(const xdrive::Geometry& a, const xdrive::Geometry& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// The editor opens beside the main window, inside the screen, leaving the
// main window's menu bar free; a window opened afterwards comes in front
// of it.
TEST_F(RigwellSignals, TheEditorOpensBesideTheMainWindow) {
    REQUIRE_DISPLAY();
    xdrive::Display x;
    ASSERT_TRUE(x.Ok() && x.HasXTest());
    WindowedRigwell rigwell({"-pf", KV_PASSTHROUGH, "-n", "PQ5S", "-mi"}, home.File("out.txt"));
    const xdrive::WindowId main = x.WaitForWindow(kMainTitle, false, 60);
    const xdrive::WindowId editor = x.WaitForWindow(kEditorTitle, false, 60);
    ASSERT_TRUE(main != 0 && editor != 0);
    const auto mainPlace = x.GetGeometry(main);
    const auto editorPlace = x.GetGeometry(editor);
    const auto screen = x.GetGeometry(x.Root());
    ASSERT_TRUE(mainPlace && editorPlace && screen);
    EXPECT_FALSE(Overlap(*mainPlace, *editorPlace))
        << "main " << mainPlace->x << "," << mainPlace->y << " " << mainPlace->width << "x"
        << mainPlace->height << ", editor " << editorPlace->x << "," << editorPlace->y << " "
        << editorPlace->width << "x" << editorPlace->height;
    EXPECT_GE(editorPlace->x, 0);
    EXPECT_GE(editorPlace->y, 0);
    EXPECT_LE(editorPlace->x + editorPlace->width, screen->width);
    EXPECT_LE(editorPlace->y + editorPlace->height, screen->height);
    // The preferences dialog, opened from the main window's menu bar (which
    // the editor leaves free), comes in front of the editor.
    ASSERT_TRUE(PickPreferences(x, main));
    const xdrive::WindowId dialog = x.WaitForWindow("Plugin Runner Preferences", false, 30);
    ASSERT_NE(dialog, 0u);
    EXPECT_TRUE(x.IsAbove(dialog, editor));
    EXPECT_TRUE(x.Close(dialog));
    EXPECT_TRUE(x.Close(main));
    EXPECT_EQ(rigwell.Wait(std::chrono::seconds(30)), 0);
}

// Starting, typing into the editor, using the menus and closing leave the
// terminal quiet: no toolkit diagnostics (a window's place asked before it
// was shown, a focus that went wrong). The command-line GUI smoke test, too.
TEST_F(RigwellSignals, TheTerminalStaysQuiet) {
    REQUIRE_DISPLAY();
    xdrive::Display x;
    ASSERT_TRUE(x.Ok() && x.HasXTest());
    const std::string output = home.File("out.txt");
    {
        WindowedRigwell rigwell({"-pf", KV_PASSTHROUGH, "-n", "PQ5S", "-mi"}, output);
        const xdrive::WindowId main = x.WaitForWindow(kMainTitle, false, 60);
        const xdrive::WindowId editor = x.WaitForWindow(kEditorTitle, false, 60);
        ASSERT_TRUE(main != 0 && editor != 0);
        EXPECT_TRUE(x.Click(editor, 150, 100));
        EXPECT_TRUE(x.Keys({"x", "b", "b", "Return"}));
        // A menu opened and closed, then the keys again.
        EXPECT_TRUE(x.Click(main, 15, 12));
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_TRUE(x.Keys({"Escape"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(x.Click(editor, 150, 100));
        EXPECT_TRUE(x.Keys({"x", "b", "b"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(x.Close(main));
        EXPECT_EQ(rigwell.Wait(std::chrono::seconds(30)), 0);
    }
    EXPECT_EQ(ReadText(output).find("Debug"), std::string::npos) << ReadText(output);
    const ProcessResult smoke =
        RunProcess(RIGWELL_PATH, {"-c", "-g", "-s", "-n", "PQ5S", "-p", KV_PLUGIN_FOLDER}, "",
                   std::chrono::seconds(120));
    EXPECT_EQ(smoke.exitStatus, 0) << smoke.err;
    EXPECT_EQ(smoke.err.find("Debug"), std::string::npos) << smoke.err;
}

} // namespace
