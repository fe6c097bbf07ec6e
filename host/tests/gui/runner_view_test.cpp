/*
 * Exercises the plug-in runner's main view. One KCPluginRunner is created and initialised for the
 * whole suite, and each test opens a fresh KCPluginRunnerView over it and closes it afterwards.
 * Tests drive the view mostly by calling MainWindowCallBack directly with eCommand or eKeyDown
 * data. They then check the wx menu bar, the runner's state, or the windows the commands open.
 * Modal dialogs are handled by gui::WhenModal hooks registered before the command that shows them.
 * The About test instead sends a real key press through the X display's XTest extension.
 */
#include "host/gui/PluginRunnerView.h"

#include <GL/gl.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "audio/CpuMeter.h"
#include "gui_support.h"
#include "host/gui/StatisticsWindow.h"
#include "ui/GMRenderer.h"
#include "xdrive/XDrive.h"

#include <wx/timer.h>

namespace {

using gui::Pixel;
using gui::ReadPixel;

// The texts of a wx menu's items, "<id> <text>" (separators "-").
std::vector<std::string> Items(wxMenu* menu) {
    // Uses the label text without mnemonics, prefixed by the item id, so the command number and
    // text are compared in one go.
    std::vector<std::string> items;
    for (wxMenuItem* item : menu->GetMenuItems()) {
        if (item->IsSeparator())
            items.push_back("-");
        else
            items.push_back(std::to_string(item->GetId()) + " " +
                            item->GetItemLabelText().utf8_string());
    }
    return items;
}

// A null item (FindItem found nothing) and a non-checkable item both count as unchecked, not as a
// crash.
bool Checked(wxMenuItem* item) {
    return item != nullptr && item->IsCheckable() && item->IsChecked();
}

// One runner for the whole suite: the program's resources come from the
// built program.
class RunnerViewTest : public ::testing::Test {
protected:
    // Runs once for the suite. Runner state that one test changes is still there for the tests
    // that follow.
    static void SetUpTestSuite() {
        runner = new KCPluginRunner(kvFM::KCStPath(RIGWELL_PATH));
        ASSERT_EQ(runner->Init(), eNoErr);
    }
    static void TearDownTestSuite() {
        runner->Shutdown();
        delete runner;
        runner = nullptr;
    }
    // The main window's handle must be a wxFrame. Tests read its menu bar and send char-hook
    // events to it.
    void SetUp() override {
        REQUIRE_DISPLAY();
        view = std::make_unique<KCPluginRunnerView>(runner, KSRunnerViewOptions());
        ASSERT_EQ(view->Open(), eNoErr);
        ASSERT_NE(view->GetMainWindow(), nullptr);
        frame = dynamic_cast<wxFrame*>(view->GetMainWindow()->windowHandle);
        ASSERT_NE(frame, nullptr);
    }
    // Closes before the reset, then pumps the event loop briefly so pending window teardown is
    // handled before the next test opens a view.
    void TearDown() override {
        if (view) {
            view->Close();
            view.reset();
        }
        display::Pump(20);
    }
    // Calls the static callback with no window and the view as user data. It returns whether the
    // view handled the command.
    bool Command(int16_t id) {
        KCEventData data;
        data.SetCommand(id);
        return KCPluginRunnerView::MainWindowCallBack(nullptr, eCommand, &data, view.get());
    }

    static KCPluginRunner* runner;
    std::unique_ptr<KCPluginRunnerView> view;
    wxFrame* frame = nullptr;
};
KCPluginRunner* RunnerViewTest::runner = nullptr;

TEST_F(RunnerViewTest, MainWindowAndItsMenuBar) {
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Rigwell & Runner");
    EXPECT_EQ(frame->GetClientSize().GetWidth(), 800);
    // The client area must be at most 1 pixel high, with width 800.
    EXPECT_LE(frame->GetClientSize().GetHeight(), 1);
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> titles;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i)
        titles.push_back(bar->GetMenuLabelText(i).utf8_string());
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Plugins", "Input Source", "Side Chain",
                                                "Output", "Sample Rate", "HW Buffer Size",
                                                "Transport", "PortAudio", "Help"}));
    EXPECT_EQ(Items(bar->GetMenu(0)),
              (std::vector<std::string>{"101 Preferences...", "100 Toggle Statistics Window",
                                        "102 Toggle Automation Window", "103 Rescan Plugins Folder",
                                        "104 Show/Hide Plugin Window"}));
    // Menus are reached by index in the order of the titles above: 5 Sample Rate, 7 Transport, 8
    // PortAudio and 9 Help.
    EXPECT_EQ(Items(bar->GetMenu(5)),
              (std::vector<std::string>{"400 8000", "401 44100", "402 48000", "403 88200",
                                        "404 96000", "405 192000"}));
    EXPECT_EQ(Items(bar->GetMenu(7)),
              (std::vector<std::string>{"300 Toggle play", "301 Rewind", "303 Toggle bypass"}));
    const auto portAudio = bar->GetMenu(8)->GetMenuItems();
    ASSERT_EQ(portAudio.size(), 2u);
    EXPECT_EQ(portAudio[0]->GetItemLabelText().utf8_string(), "PortAudio In");
    EXPECT_EQ(portAudio[1]->GetItemLabelText().utf8_string(), "PortAudio Out");
    // No device listed (the runner asked for none): each says so instead of
    // staying blank, in an item that does nothing.
    for (wxMenuItem* item : portAudio) {
        ASSERT_NE(item->GetSubMenu(), nullptr);
        const auto devices = item->GetSubMenu()->GetMenuItems();
        ASSERT_EQ(devices.size(), 1u) << item->GetItemLabelText();
        EXPECT_EQ(devices[0]->GetItemLabelText().utf8_string(), "no device");
        EXPECT_FALSE(devices[0]->IsEnabled());
    }
    EXPECT_EQ(Items(bar->GetMenu(9)), (std::vector<std::string>{"601 About..."}));
    // No item of any menu starts checked, including the sample-rate choices.
    for (size_t i = 0; i < bar->GetMenuCount(); ++i)
        for (wxMenuItem* item : bar->GetMenu(i)->GetMenuItems())
            EXPECT_FALSE(Checked(item)) << item->GetItemLabelText();

    // Selector 2000 copies the main window pointer into a pointer-sized buffer, and 2001 fills a
    // std::string despite a size of 0. Selector 2002 returns an error, and SetInfo with 2000 is
    // refused.
    KCWindow* window = nullptr;
    EXPECT_EQ(view->GetInfo(2000, &window, sizeof window), eNoErr);
    EXPECT_EQ(window, view->GetMainWindow());
    std::string title;
    EXPECT_EQ(view->GetInfo(2001, &title, 0), eNoErr);
    EXPECT_EQ(title, "Rigwell & Runner");
    EXPECT_NE(view->GetInfo(2002, &title, 0), eNoErr);
    EXPECT_NE(view->SetInfo(2000, &window, sizeof window), eNoErr);
}

TEST_F(RunnerViewTest, PluginsMenuWithoutComponentsAndSorting) {
    // Precondition: the runner found no components, so the menu holds only its fixed items.
    ASSERT_EQ(runner->GetComponents().Count(), 0u);
    // OnMenuOpen rebuilds the Plugins menu, so it must run before the items are read.
    view->OnMenuOpen(view->GetPluginsMenu());
    auto* plugins = static_cast<wxMenu*>(view->GetPluginsMenu());
    const auto items = plugins->GetMenuItems();
    ASSERT_GE(items.size(), 5u);
    // 604 (Prev) and 603 (Next) come first, both disabled because there is nothing to step
    // through.
    EXPECT_EQ(items[0]->GetItemLabelText().utf8_string(), "Prev Plugin '[' ");
    EXPECT_EQ(items[0]->GetId(), 604);
    EXPECT_FALSE(items[0]->IsEnabled());
    EXPECT_EQ(items[1]->GetId(), 603);
    EXPECT_FALSE(items[1]->IsEnabled());
    EXPECT_TRUE(items[2]->IsSeparator());
    // Item 3 holds the sorting submenu, and Bundle (607) is checked at first.
    wxMenu* sorting = items[3]->GetSubMenu();
    ASSERT_NE(sorting, nullptr);
    EXPECT_EQ(Items(sorting),
              (std::vector<std::string>{"608 Alphabet", "607 Bundle", "606 Category", "605 None"}));
    EXPECT_TRUE(Checked(sorting->FindItem(607)));

    // The sorting commands set the mode and the next opening shows it.
    EXPECT_TRUE(Command(605));
    // Mode numbers run opposite to the ids: 605 (None) gives 3 and 608 (Alphabet) gives 0, i.e.
    // mode = 608 - id.
    EXPECT_EQ(view->GetSortMode(), 3);
    EXPECT_TRUE(Command(608));
    EXPECT_EQ(view->GetSortMode(), 0);
    view->OnMenuOpen(view->GetPluginsMenu());
    // Fetched again because reopening may have rebuilt the submenu.
    sorting = plugins->GetMenuItems()[3]->GetSubMenu();
    EXPECT_TRUE(Checked(sorting->FindItem(608)));
    EXPECT_FALSE(Checked(sorting->FindItem(607)));
}

TEST_F(RunnerViewTest, CommandsAndKeysWithoutPlugin) {
    // Next and previous without a plug-in or components do nothing.
    EXPECT_TRUE(Command(603));
    EXPECT_TRUE(Command(604));
    KCEventData key;
    key.SetKeyChar(']');
    // ']' counts as handled even with no plug-in, while an unbound key such as 'x' returns false.
    EXPECT_TRUE(KCPluginRunnerView::MainWindowCallBack(nullptr, eKeyDown, &key, view.get()));
    key.SetKeyChar('x');
    EXPECT_FALSE(KCPluginRunnerView::MainWindowCallBack(nullptr, eKeyDown, &key, view.get()));
    // Command 102 is handled with nothing loaded and loads no plug-in.
    EXPECT_TRUE(Command(102));
    EXPECT_EQ(runner->GetCurrentPlugin(), nullptr);

    // 100 toggles the statistics window; closing it only hides it.
    KCStatisticsWindow* stats = view->GetStatisticsWindow();
    EXPECT_FALSE(stats->IsShown());
    EXPECT_TRUE(Command(100));
    EXPECT_TRUE(stats->IsShown());
    static_cast<wxFrame*>(stats->GetWindow().windowHandle)->Close();
    display::Pump(20);
    EXPECT_FALSE(stats->IsShown());
    EXPECT_TRUE(Command(100));
    EXPECT_TRUE(stats->IsShown());
    EXPECT_TRUE(Command(100));
    EXPECT_FALSE(stats->IsShown());
}

TEST_F(RunnerViewTest, PreferencesWriteBothValuesBackEvenWhenCancelled) {
    uint8_t before[2] = {0, 0};
    // Captures the two one-byte runner values read through selectors 1015 and 1016 before the
    // dialog opens.
    runner->GetInfo(1015, &before[0], 1);
    runner->GetInfo(1016, &before[1], 1);
    // The dialog is closed without OK. The values written back must equal the ones it was given.
    gui::WhenModal("Plugin Runner Preferences", [](wxTopLevelWindow* top) { top->Close(); });
    EXPECT_TRUE(Command(101));
    // Filled with 9 so that a GetInfo which writes nothing fails the comparison.
    uint8_t after[2] = {9, 9};
    runner->GetInfo(1015, &after[0], 1);
    runner->GetInfo(1016, &after[1], 1);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
}

TEST_F(RunnerViewTest, AboutBoxShowsPictureAndVersionUntilEscape) {
    bool checked = false;
    bool escapeMissed = false;
    // Ends a modal loop that Escape failed to close, so the test fails instead of hanging.
    wxTimer watchdog;
    gui::WhenModal("About Plugin Runner...", [&](wxTopLevelWindow* top) {
        checked = true;
        EXPECT_EQ(top->GetClientSize(), wxSize(295, 440));
        KCWindow* record = KMGetWindowRecord(top);
        ASSERT_NE(record, nullptr);
        // The picture is opaque and covers the top; the grey shows below it,
        // and the text's box is at (5, 300).
        EXPECT_EQ(ReadPixel(*record, 10, 420), (Pixel{204, 204, 204}));
        EXPECT_NE(ReadPixel(*record, 147, 140), (Pixel{204, 204, 204}));
        // Counts near-black pixels in the 115 by 20 region starting at (5, 300). More than 20
        // means text was drawn there.
        int dark = 0;
        for (int y = 300; y < 320; ++y)
            for (int x = 5; x < 120; ++x) {
                const Pixel p = ReadPixel(*record, x, y);
                dark += p.r < 100 && p.g < 100 && p.b < 100;
            }
        EXPECT_GT(dark, 20);
        // A real Escape, with the pointer over the main window (where the
        // menu was): no window manager hands the box the keyboard here.
        xdrive::Display x;
        ASSERT_TRUE(x.Ok() && x.HasXTest());
        const xdrive::WindowId main = x.FindWindow(frame->GetTitle().utf8_string(), false);
        ASSERT_NE(main, 0u);
        EXPECT_NE(x.MoveTo(main, 10, 10), 0);
        EXPECT_TRUE(x.Keys({"Escape"}));
        // Armed only after the key was sent. 5000 ms later it checks whether the box is still
        // open.
        watchdog.StartOnce(5000);
    });
    // If the box is gone, the timer does nothing. Otherwise it records the miss and quits the
    // modal loop, so Command(601) can return.
    watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (gui::FindTopLevel("About Plugin Runner...") == nullptr)
            return;
        escapeMissed = true;
        KMQuitModalEventLoop(nullptr);
    });
    EXPECT_TRUE(Command(601));
    // Stopped so it cannot fire after this test's locals are gone.
    watchdog.Stop();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(escapeMissed) << "Escape did not close the About box";
    EXPECT_EQ(gui::FindTopLevel("About Plugin Runner..."), nullptr);
}

} // namespace

namespace {

// Sends a wxEVT_CHAR_HOOK event straight to the frame. The Unicode character is set only for codes
// below 128 and is 0 otherwise. Space (32) and Return (13) both get it.
void PressOnFrame(wxFrame* frame, int key) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = key;
    event.m_uniChar = static_cast<wxChar>(key < 128 ? key : 0);
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
}

TEST_F(RunnerViewTest, SpaceOnTheMainFrameTogglesPlayUnlessNoProcess) {
    // Skipped when audio devices cannot be listed or the default sink cannot be set up.
    if (runner->ListAudioDevices() != eNoErr || runner->InitDefaultSink() != eNoErr)
        GTEST_SKIP() << "no audio device";
    ASSERT_FALSE(runner->IsSinkRunning());
    PressOnFrame(frame, WXK_SPACE);
    EXPECT_TRUE(runner->IsSinkRunning());
    PressOnFrame(frame, WXK_RETURN); // rewinds, keeps playing
    EXPECT_TRUE(runner->IsSinkRunning());
    PressOnFrame(frame, WXK_SPACE);
    EXPECT_FALSE(runner->IsSinkRunning());

    // The old view is closed before the replacement opens, so one main window exists at a time.
    view->Close();
    // Reopened with options {false, true}. With these, space must leave the sink stopped.
    view = std::make_unique<KCPluginRunnerView>(runner, KSRunnerViewOptions{false, true});
    ASSERT_EQ(view->Open(), eNoErr);
    frame = dynamic_cast<wxFrame*>(view->GetMainWindow()->windowHandle);
    PressOnFrame(frame, WXK_SPACE);
    EXPECT_FALSE(runner->IsSinkRunning());
}

} // namespace
