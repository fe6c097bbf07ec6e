#include "host/gui/ScanProgressWindow.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <thread>

#include "foundation/kvFMDialogs.h"
#include "gui_support.h"
#include "host/PluginRunner.h"
#include "hosting/ShellPreferences.h"
#include "testsupport/ScopedEnv.h"

namespace {

using namespace std::chrono_literals;

std::string Text(KCControl& control) {
    std::string text;
    EXPECT_EQ(KMGetControlText(control, text), eNoErr);
    return text;
}

// A folder of files that are not plug-ins (three unless named), removed at
// the end.
class ScanFolder {
public:
    explicit ScanFolder(std::filesystem::path where = std::filesystem::temp_directory_path() /
                                                      ("scan_progress_" +
                                                       std::to_string(::getpid())),
                        std::initializer_list<const char*> leaves = {"a.txt", "b.txt", "c.txt"})
        : path(std::move(where)) {
        std::filesystem::create_directories(path);
        for (const char* leaf : leaves)
            std::ofstream(path / leaf) << "not a plug-in";
    }
    ~ScanFolder() { std::filesystem::remove_all(path); }
    const std::filesystem::path path;
};

// A scratch home beside a scan folder, removed at the end: the program's
// preferences and registry live in it, so the machine's own offer no
// folder.
struct ScratchHome {
    explicit ScratchHome(const ScanFolder& beside)
        : path(beside.path.string() + "_home"),
          config("XDG_CONFIG_HOME", (path / "config").string()),
          registry("QUORL_REGISTRY_DIR", (path / "registry").string()) {}
    ~ScratchHome() { std::filesystem::remove_all(path); }
    const std::filesystem::path path;
    const ScopedEnv config;
    const ScopedEnv registry;
};

// Scans `folder` reporting to `progress`; `after` runs after each report
// with the item's number. The window's shown state at each report.
std::vector<bool> Scan(const ScanFolder& folder, KCScanProgressWindow& progress,
                       const std::function<void(size_t)>& after = nullptr) {
    std::vector<bool> shown;
    KCPluginDiskScanner scanner;
    scanner.SetFolder(kvFM::KCStPath(folder.path.string()));
    const KTScanProgressObserver show = progress.Observer();
    scanner.SetProgressObserver([&](const kvFM::KCStPath& f, size_t item, size_t count) {
        show(f, item, count);
        shown.push_back(progress.IsShown());
        if (after)
            after(item);
    });
    KCQuorlComponentInfoList list;
    EXPECT_EQ(scanner.CreateList(list), eNoErr);
    EXPECT_EQ(list.Count(), 0u);
    return shown;
}

TEST(ScanProgressWindow, ShowsEachFileOfARealScanAndGoesWithDispose) {
    REQUIRE_DISPLAY();
    ScanFolder folder;
    KCScanProgressWindow progress;
    progress.Init(0ms);
    EXPECT_EQ(gui::FindTopLevel(KCScanProgressWindow::kTitle), nullptr); // until the first file

    // Each file takes longer than the window waits between two paints.
    std::vector<std::string> seen;
    EXPECT_EQ(Scan(folder, progress,
                   [&](size_t) {
                       seen.push_back(Text(progress.GetCountLine()));
                       std::this_thread::sleep_for(KCScanProgressWindow::kPaintEvery + 10ms);
                   }),
              (std::vector<bool>{true, true, true}));
    EXPECT_EQ(seen, (std::vector<std::string>{"file 1 of 3", "file 2 of 3", "file 3 of 3"}));
    EXPECT_EQ(Text(progress.GetFolderLine()),
              kvFM::KCStPath(folder.path.string()).GetNativePathString());
    auto* frame = static_cast<wxTopLevelWindow*>(progress.GetWindow().windowHandle);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(gui::FindTopLevel(KCScanProgressWindow::kTitle), frame);
    EXPECT_TRUE(frame->IsShown());

    // Closing it during a scan does nothing.
    frame->Close();
    display::Pump(20);
    EXPECT_EQ(KMGetWindowRecord(frame), &progress.GetWindow());

    progress.Dispose();
    EXPECT_FALSE(progress.IsShown());
    EXPECT_EQ(gui::FindTopLevel(KCScanProgressWindow::kTitle), nullptr);
    progress.Update(kvFM::KCStPath(folder.path.string()), 1, 1); // after Dispose: nothing
    EXPECT_EQ(gui::FindTopLevel(KCScanProgressWindow::kTitle), nullptr);
}

// A shown window paints the file being scanned at most every kPaintEvery:
// painting waits for the display, and a paint for each file made a scan of
// a large folder many times slower.
TEST(ScanProgressWindow, AShownWindowPaintsAFileAtMostEveryFewMilliseconds) {
    REQUIRE_DISPLAY();
    const kvFM::KCStPath folder("/plugins");
    KCScanProgressWindow progress;
    progress.Init(0ms);
    progress.Update(folder, 1, 5);
    ASSERT_TRUE(progress.IsShown());
    EXPECT_EQ(Text(progress.GetCountLine()), "file 1 of 5");
    // A file due to be painted, then the next at once: not painted. "At
    // once" is judged from outside: on a loaded machine a paint (which
    // waits for the display) can itself outlast kPaintEvery, and then the
    // next file is due; such a pair is tried again.
    int atOnce = 0;
    for (int pair = 0; pair < 20 && atOnce < 3; ++pair) {
        std::this_thread::sleep_for(KCScanProgressWindow::kPaintEvery + 20ms);
        const auto start = std::chrono::steady_clock::now();
        progress.Update(folder, 3, 5);
        EXPECT_EQ(Text(progress.GetCountLine()), "file 3 of 5") << "a file due was not painted";
        progress.Update(folder, 4, 5);
        if (std::chrono::steady_clock::now() - start >= KCScanProgressWindow::kPaintEvery)
            continue;
        ++atOnce;
        EXPECT_EQ(Text(progress.GetCountLine()), "file 3 of 5") << "painted at once";
    }
    EXPECT_GT(atOnce, 0) << "no two files were reported within "
                         << KCScanProgressWindow::kPaintEvery.count() << " ms in 20 tries";
    progress.Dispose();
}

// A scan that ends before the window is due makes no window at all; one
// that runs longer shows it from its first report after that time.
TEST(ScanProgressWindow, ShowsOnlyOnceTheScanHasRunAWhile) {
    REQUIRE_DISPLAY();
    ScanFolder folder;
    {
        KCScanProgressWindow quick;
        quick.Init(); // the program's own delay
        EXPECT_EQ(Scan(folder, quick), (std::vector<bool>{false, false, false}));
        EXPECT_EQ(gui::FindTopLevel(KCScanProgressWindow::kTitle), nullptr);
        EXPECT_EQ(quick.GetWindow().windowHandle, nullptr);
        quick.Dispose();
    }
    KCScanProgressWindow slow;
    slow.Init(300ms);
    // The second file takes longer than the delay.
    EXPECT_EQ(Scan(folder, slow,
                   [](size_t item) {
                       if (item == 2)
                           std::this_thread::sleep_for(400ms);
                   }),
              (std::vector<bool>{false, false, true}));
    EXPECT_EQ(Text(slow.GetCountLine()), "file 3 of 3");
    EXPECT_NE(gui::FindTopLevel(KCScanProgressWindow::kTitle), nullptr);
    slow.Dispose();
    EXPECT_EQ(gui::FindTopLevel(KCScanProgressWindow::kTitle), nullptr);
}

// The scanner with preferences goes on to the remembered folder when the
// given one holds no plug-in, with no dialog between: both folders are one
// scan, and a scan that runs longer than the delay shows the window, though
// each folder alone would end before it.
TEST(ScanProgressWindow, AScanOfTwoFoldersInARowShowsOnceTheWholeScanRanAWhile) {
    REQUIRE_DISPLAY();
    ScanFolder given; // three files, none a plug-in
    const ScratchHome home(given);
    const ScanFolder remembered(home.path / "remembered", {"d.txt", "e.txt", "f.txt"});
    const std::string prefsName = "ScanProgressPrefs";
    {
        KCShellPreferences prefs(prefsName);
        prefs.SetPluginFolderLocation(remembered.path.string());
        ASSERT_EQ(prefs.Write(), eNoErr);
    }
    KCPluginDiskScannerWithPrefs scanner;
    scanner.SetPrefsFileName(prefsName);
    scanner.SetFolder(kvFM::KCStPath(given.path.string()));
    KCScanProgressWindow progress;
    progress.Init(300ms);
    // Each file takes 120 ms: each folder ends within the delay, the two
    // take more than twice as long.
    std::vector<std::string> folders;
    std::vector<bool> shown;
    const KTScanProgressObserver show = progress.Observer();
    scanner.SetProgressObserver([&](const kvFM::KCStPath& f, size_t item, size_t count) {
        show(f, item, count);
        folders.push_back(f.GetPathString());
        shown.push_back(progress.IsShown());
        std::this_thread::sleep_for(120ms);
    });
    KCQuorlComponentInfoList list;
    scanner.CreateList(list);
    EXPECT_EQ(list.Count(), 0u);
    ASSERT_EQ(folders.size(), 6u);
    EXPECT_EQ(kvFM::KCStPath(folders.back()), kvFM::KCStPath(remembered.path.string()));
    EXPECT_EQ(shown, (std::vector<bool>{false, false, false, true, true, true}));
    progress.Dispose();
}

// A user who takes a while to choose in the folder dialog: each answer of
// the script comes after `pause`.
class UnhurriedDialogs : public kvFM::KCScriptedDialogService {
public:
    explicit UnhurriedDialogs(std::chrono::milliseconds pause)
        : pause(pause), previous(kvFM::SetDialogService(this)) {}
    ~UnhurriedDialogs() override { kvFM::SetDialogService(previous); }
    KTErr SelectFileSystemObject(const kvFM::KCDialogCreationOptions& options,
                                 kvFM::KCDialogReply& reply) override {
        std::this_thread::sleep_for(pause);
        return KCScriptedDialogService::SelectFileSystemObject(options, reply);
    }

private:
    std::chrono::milliseconds pause;
    kvFM::KCDialogService* previous;
};

// The windowed scanner asks for another folder when the first gave no
// plug-in. The time the user spends in that dialog is no scan: a quick scan
// of the chosen folder (one plug-in) shows no window, as a quick scan of the
// first folder showed none.
TEST(ScanProgressWindow, TheTimeInTheFolderDialogDoesNotCountAsScanning) {
    REQUIRE_DISPLAY();
    ScanFolder empty; // three files, none a plug-in
    const ScratchHome home(empty);
    const ScanFolder plugins(home.path / "plugins", {});
    std::filesystem::copy_file(KV_PASSTHROUGH, plugins.path / "PassThrough.so");
    KCPluginRunner runner{kvFM::KCStPath(RIGWELL_PATH)};
    ASSERT_EQ(runner.Init(), eNoErr);
    UnhurriedDialogs dialogs(2 * KCScanProgressWindow::kShowAfter);
    dialogs.Push(plugins.path.string());

    KCPluginDiskScannerWithGUI scanner(runner.GetResources());
    scanner.SetFolder(kvFM::KCStPath(empty.path.string()));
    // Whether the window shows as each plug-in of the chosen folder is
    // found.
    std::vector<bool> shownAtFound;
    scanner.SetComponentFoundHook(
        [](void* user, const QuorlComponentInfo&, KTResContainerType*) {
            static_cast<std::vector<bool>*>(user)->push_back(
                gui::FindTopLevel(KCScanProgressWindow::kTitle) != nullptr);
        },
        &shownAtFound);
    KCScanProgressWindowPtr progress = WatchScan(scanner); // as the program's scan does
    ASSERT_NE(progress, nullptr);
    KCQuorlComponentInfoList list;
    EXPECT_EQ(scanner.CreateList(list), eNoErr);
    EXPECT_EQ(dialogs.shown.size(), 1u);
    ASSERT_NE(list.Count(), 0u);
    EXPECT_EQ(shownAtFound, std::vector<bool>(list.Count(), false));
    EXPECT_FALSE(progress->IsShown());
    EXPECT_EQ(gui::FindTopLevel(KCScanProgressWindow::kTitle), nullptr);
    progress.reset();
    runner.Shutdown();
}

} // namespace
