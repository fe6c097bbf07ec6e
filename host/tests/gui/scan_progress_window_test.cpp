#include "host/gui/ScanProgressWindow.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gui_support.h"

namespace {

using namespace std::chrono_literals;

std::string Text(KCControl& control) {
    std::string text;
    EXPECT_EQ(KMGetControlText(control, text), eNoErr);
    return text;
}

// A folder of three files that are not plug-ins, removed at the end.
class ScanFolder {
public:
    ScanFolder()
        : path(std::filesystem::temp_directory_path() /
               ("scan_progress_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
        for (const char* leaf : {"a.txt", "b.txt", "c.txt"})
            std::ofstream(path / leaf) << "not a plug-in";
    }
    ~ScanFolder() { std::filesystem::remove_all(path); }
    const std::filesystem::path path;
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

    std::vector<std::string> seen;
    EXPECT_EQ(
        Scan(folder, progress, [&](size_t) { seen.push_back(Text(progress.GetCountLine())); }),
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

} // namespace
