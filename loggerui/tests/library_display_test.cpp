// libbusgate_c.so loaded with dlopen by a wx application whose editor
// frame it finds, against the u2c-sim daemon in a separate process.
#include "HeldLibrary.h"
#include "LoadedBusgate.h"
#include "WxTestApp.h"
#include "busaccess/busgate/busgate_api.h"
#include "sim/CutProxy.h"
#include "sim/SimDaemon.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using wxtest::PaneById;
using wxtest::TextOf;
using wxtest::ThreadBusy;

wxColour ColourAt(wxTextCtrl* pane, size_t position) {
    wxTextAttr attr;
    pane->GetStyle(static_cast<long>(position), attr);
    return attr.GetTextColour();
}

// The library opened on another thread (as the plug-in's connection opens
// it, on its monitor thread) against a board that takes the link and never
// answers: the open holds the library's lock while it probes the board, each
// probe waiting out the bridge's time-out, and hands the logger's windows to
// this thread to make meanwhile. Their making never waits for that lock:
// every dispatch of this thread stays short while the open runs, and the
// tweaks page's start (the tweaks off) is made once the open has let go.
TEST(BusgateLibraryWindows, TheWindowsOfAnOpenOnAnotherThreadWaitNotForItsProbeOfASilentBoard) {
    using Steady = std::chrono::steady_clock;
    REQUIRE_DISPLAY();
    u2csim::SimDaemon daemon(U2C_SIM_PATH, {});
    ASSERT_TRUE(daemon.ready());
    u2csim::CutProxy plug(daemon.socketPath() + ".plug", daemon.socketPath());
    std::string error;
    ASSERT_TRUE(plug.Start(error)) << error;
    plug.Silence(true);
    setenv("TEROVAN_U2C_SOCKET", plug.Path().c_str(), 1);

    wxFrame* host = wxtest::ShowEditorFrame();
    // The toolkit's first text drawn (its fonts loaded, on a thread of
    // its own that the GUI thread waits for) before the measure.
    new wxTextCtrl(host, wxID_ANY, "warm");
    ASSERT_TRUE(wxtest::PumpUntil([&] { return host->IsShownOnScreen(); }));
    wxtest::Pump(200);
    wxtest::LoadedBusgate busgate;
    ASSERT_TRUE(busgate.Loaded()) << dlerror();
    busgate_status status{};
    std::atomic<busgate_handle> handle{1};
    std::atomic<bool> opened{false};
    const auto start = Steady::now();
    std::thread monitor([&] {
        handle = busgate.Open(status);
        opened = true;
    });
    // The longest pass of this thread's event dispatch while the open runs,
    // and the longest time this thread slept inside one (neither ran nor
    // was queued to run: it waited for something). Making the windows the
    // first time costs a second of work under the sanitizers (the fonts
    // loaded), which is no wait.
    Steady::duration longest{}, longestAsleep{};
    auto last = Steady::now();
    auto lastBusy = ThreadBusy();
    const bool ended = wxtest::PumpUntil(
        [&] {
            const auto now = Steady::now();
            const auto busy = ThreadBusy();
            longest = std::max(longest, now - last);
            longestAsleep = std::max(longestAsleep, (now - last) - (busy - lastBusy));
            last = now;
            lastBusy = busy;
            return opened.load();
        },
        30000);
    monitor.join();
    ASSERT_TRUE(ended) << "the open never ended";
    const auto openMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
    auto ms = [](Steady::duration d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf("[ measure  ] the open against the silent board took %lld ms; the GUI thread's "
                "longest dispatch meanwhile %lld ms, asleep %lld ms of one at most\n",
                static_cast<long long>(openMs), ms(longest), ms(longestAsleep));
    EXPECT_EQ(handle.load(), 0u) << "a board that never answers was opened";
    // The open waits for the board a second or more, the windows are made
    // meanwhile, and this thread waits for nothing in one dispatch.
    EXPECT_GE(openMs, 1000);
    EXPECT_LT(ms(longestAsleep), 200) << "the windows' making waited for the open";
    ASSERT_NE(wxWindow::FindWindowById(1003), nullptr) << "the logger's window was not made";
    EXPECT_TRUE(wxtest::PumpUntil([] {
        return TextOf(PaneById(1003)).find("[TWEAKS] --> Disable Tweaks") != std::string::npos;
    })) << "the tweaks page's start was never made: "
        << TextOf(PaneById(1003));

    busgate.close(0, &status);
    host->Destroy();
    wxtest::Pump(20);
    unsetenv("TEROVAN_U2C_SOCKET");
}

// The user presses the tweaks page's "Enable Tweaks" while another thread's
// transfers to a board that fell silent hold the
// library's lock, each up to the bridge's time-out (as the plug-in's
// connection does on its monitor thread): the GUI thread does not sleep in
// them until the lock is let go, and nothing the user did is lost, nor
// comes out of its order.
TEST(BusgateLibraryWindows, TheTweaksPagesButtonWaitsNotForAnotherThreadsTransfers) {
    REQUIRE_DISPLAY();
    // A chip whose firmware has tweaks code, and its image.
    u2csim::SimDaemon daemon(U2C_SIM_PATH,
                             {"--chip-version", "0x6000", "--chip-subversion", "0x0606"});
    ASSERT_TRUE(daemon.ready());
    u2csim::CutProxy plug(daemon.socketPath() + ".plug", daemon.socketPath());
    std::string error;
    ASSERT_TRUE(plug.Start(error)) << error;
    setenv("TEROVAN_U2C_SOCKET", plug.Path().c_str(), 1);
    const fs::path dir =
        fs::temp_directory_path() / ("loggerui_tweaks_page." + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        std::ofstream image(dir / "tweaks-0606.txt");
        for (int i = 0; i < 180; ++i)
            image << "000000\n";
    }
    setenv("QUORL_TWEAKS_DIR", dir.c_str(), 1);

    wxFrame* host = wxtest::ShowEditorFrame();
    wxtest::LoadedBusgate busgate;
    ASSERT_TRUE(busgate.Loaded()) << dlerror();
    busgate_status status{};
    const busgate_handle handle = busgate.Open(status);
    ASSERT_NE(handle, 0u);
    // The tweaks page, shown as "Tweaks..." does.
    wxWindow* button = nullptr;
    ASSERT_TRUE(wxtest::PumpUntil([&] {
        for (wxWindow* top : wxTopLevelWindows)
            if (top->GetLabel() == " Tweaks")
                button = top->FindWindow(1161); // Enable/Disable Tweaks
        return button != nullptr;
    }));
    wxGetTopLevelParent(button)->Show();
    wxGetTopLevelParent(button)->Raise();
    ASSERT_TRUE(wxtest::PumpUntil([&] { return button->IsShownOnScreen(); }));
    ASSERT_TRUE(wxtest::PumpUntil([] {
        return TextOf(PaneById(1003)).find("[TWEAKS] --> Disable Tweaks") != std::string::npos;
    }));

    // The board falls silent; another thread's transfers then hold the
    // lock a second each, back to back. Pressed inside a transfer of that
    // thread.
    wxtest::SilentBoardTransfers held(plug, busgate, handle);
    ASSERT_TRUE(held.Hold());
    wxtest::Pump(100);
    wxUIActionSimulator pointer;
    wxtest::SleepMeter measure;
    pointer.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
    wxtest::PumpUntil(std::ref(measure), 20);
    pointer.MouseClick();
    wxtest::PumpUntil(std::ref(measure), 300);
    held.Release();
    const long long asleepMs = measure.Ms();
    std::printf("[ measure  ] the tweaks page's button pressed during another thread's "
                "transfers to a silent board: the GUI thread slept %lld ms in one dispatch at "
                "most\n",
                asleepMs);
    EXPECT_LT(asleepMs, 200) << "the press waited for the other thread's transfers";
    // The press is made once the lock is free.
    EXPECT_TRUE(wxtest::PumpUntil([&] {
        return TextOf(PaneById(1003)).find("[TWEAKS] --> Load and enable Tweaks") !=
               std::string::npos;
    })) << "the press was lost: "
        << TextOf(PaneById(1003));

    busgate.close(handle, &status);
    host->Destroy();
    wxtest::Pump(20);
    unsetenv("TEROVAN_U2C_SOCKET");
    unsetenv("QUORL_TWEAKS_DIR");
    fs::remove_all(dir);
}

// A value typed into the tweaks page's main volume edit while another
// thread's transfers to a board that fell silent hold the library's lock is
// kept when the edit merely gains and loses the focus again before the lock
// is let go: the edit then shows, and gives back, what the user typed, not
// the volume stored before it. The page then goes with the sub edit
// focused: its losing the focus then must not act on the page being
// destroyed.
TEST(BusgateLibraryWindows, TheTweaksPagesEditKeepsAValueTypedDuringAnotherThreadsTransfers) {
    REQUIRE_DISPLAY();
    u2csim::SimDaemon daemon(U2C_SIM_PATH,
                             {"--chip-version", "0x6000", "--chip-subversion", "0x0606"});
    ASSERT_TRUE(daemon.ready());
    u2csim::CutProxy plug(daemon.socketPath() + ".plug", daemon.socketPath());
    std::string error;
    ASSERT_TRUE(plug.Start(error)) << error;
    setenv("TEROVAN_U2C_SOCKET", plug.Path().c_str(), 1);

    wxFrame* host = wxtest::ShowEditorFrame();
    wxtest::LoadedBusgate busgate;
    ASSERT_TRUE(busgate.Loaded()) << dlerror();
    busgate_status status{};
    const busgate_handle handle = busgate.Open(status);
    ASSERT_NE(handle, 0u);
    wxTextCtrl *mainEdit = nullptr, *subEdit = nullptr;
    ASSERT_TRUE(wxtest::PumpUntil([&] {
        for (wxWindow* top : wxTopLevelWindows)
            if (top->GetLabel() == " Tweaks") {
                mainEdit = dynamic_cast<wxTextCtrl*>(top->FindWindow(1257));
                subEdit = dynamic_cast<wxTextCtrl*>(top->FindWindow(1263));
            }
        return mainEdit != nullptr && subEdit != nullptr;
    }));
    wxWindow* page = wxGetTopLevelParent(mainEdit);
    page->Show();
    page->Raise();
    ASSERT_TRUE(wxtest::PumpUntil([&] { return mainEdit->IsShownOnScreen(); }));
    ASSERT_TRUE(wxtest::PumpUntil([&] { return TextOf(mainEdit) == "0.0 dB"; }))
        << TextOf(mainEdit);

    wxtest::SilentBoardTransfers held(plug, busgate, handle);
    ASSERT_TRUE(held.Hold());
    wxUIActionSimulator pointer;
    auto click = [&](wxWindow* control) {
        pointer.MouseMove(control->GetScreenRect().GetPosition() + control->GetSize() / 2);
        wxtest::Pump(20);
        pointer.MouseClick();
        EXPECT_TRUE(wxtest::PumpUntil([&] { return wxWindow::FindFocus() == control; }));
    };
    // -20 typed, the focus to the sub edit, back to the main edit and away.
    click(mainEdit);
    pointer.Char('a', wxMOD_CONTROL);
    pointer.Text("-20");
    EXPECT_TRUE(wxtest::PumpUntil([&] { return TextOf(mainEdit) == "-20"; })) << TextOf(mainEdit);
    click(subEdit);
    click(mainEdit);
    const std::string shownOnReturn = TextOf(mainEdit);
    click(subEdit);
    held.Release();
    EXPECT_EQ(shownOnReturn, "-20.0") << "the edit, focused again, showed the volume stored before";
    EXPECT_TRUE(wxtest::PumpUntil([&] { return TextOf(mainEdit) == "-20.0 dB"; }))
        << "the typed volume was lost: the edit shows " << TextOf(mainEdit);

    busgate.close(handle, &status);
    host->Destroy();
    wxtest::Pump(20);
    unsetenv("TEROVAN_U2C_SOCKET");
}

TEST(BusgateLibraryWindows, ShowsTrafficFromAnotherThreadInTheHostsLogger) {
    REQUIRE_DISPLAY();
    const fs::path dir =
        fs::temp_directory_path() / ("loggerui_library." + std::to_string(getpid()));
    fs::create_directories(dir);
    u2csim::SimDaemon daemon(U2C_SIM_PATH,
                             {"--chip-version", "0x6000", "--chip-subversion", "0x0606"});
    ASSERT_TRUE(daemon.ready());
    setenv("TEROVAN_U2C_SOCKET", daemon.socketPath().c_str(), 1);
    setenv("QUORL_TRACE", (dir / "trace.txt").c_str(), 1);
    {
        std::ofstream image(dir / "tweaks-0606.txt");
        for (int i = 0; i < 180; ++i)
            image << "000000\n";
    }
    setenv("QUORL_TWEAKS_DIR", dir.c_str(), 1);

    wxtest::EditorAndBusgate rig;
    auto& [host, busgate, status, handle] = rig;
    ASSERT_TRUE(busgate.Loaded()) << dlerror();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(host->GetTitle(), "Quorl Audio DulmDSP (By Terovan)");

    std::atomic<bool> sent{false};
    std::thread bus([&] {
        const uint8_t version[3] = {0x00, 0xB7, 0x00};
        uint8_t reply[3] = {};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(busgate.transmit(handle, &status, 0x73, version, 3), 3);
            EXPECT_EQ(busgate.receive(handle, &status, 0x73, sizeof reply, reply, 3), 3);
        }
        const uint8_t raw[2] = {0x12, 0x34};
        EXPECT_EQ(busgate.transmit(handle, &status, 0x2A, raw, 2), -1); // nobody answers
        sent = true;
    });
    wxTextCtrl* log = nullptr;
    const bool shown = wxtest::PumpUntil(
        [&] {
            log = PaneById(1003);
            return sent && TextOf(log).find("I2C Transaction Failed") != std::string::npos;
        },
        10000);
    bus.join();
    ASSERT_TRUE(shown) << TextOf(log);

    // The logger window belongs to the host's frame.
    EXPECT_EQ(wxGetTopLevelParent(log)->GetParent(), host);
    EXPECT_EQ(wxGetTopLevelParent(log)->GetLabel(), "Terovan DulmLogger 3.5.0.7");
    const std::string text = TextOf(log);
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        at = text.find("// Get Firmware Version", at);
        ASSERT_NE(at, std::string::npos) << i << "\n" << text;
        ++at;
    }
    const size_t failed = text.find("==> I2C Transaction Failed");
    EXPECT_GT(failed, at);
    EXPECT_EQ(ColourAt(log, failed + 2), wxColour(255, 0, 0));

    const std::string info = TextOf(PaneById(1005));
    for (const char* line : {"* Board Type: QX41xx Evaluation Board", "* Chip I2C address 0x73",
                             "* Chip Firmware Ver: A2 (0x0606)"}) {
        const size_t found = info.find(line);
        ASSERT_NE(found, std::string::npos) << line << "\n" << info;
        EXPECT_EQ(ColourAt(PaneById(1005), found + 2), wxColour(0, 128, 0)) << line;
    }

    // Tweaks enabled at the Setup Completed of a capture: the daemon's chip
    // runs the downloaded code and reports its signature.
    auto* preset = dynamic_cast<wxCheckBox*>(wxWindow::FindWindowById(1341));
    ASSERT_NE(preset, nullptr);
    preset->SetValue(true);
    wxCommandEvent checked(wxEVT_CHECKBOX, 1341);
    checked.SetEventObject(preset);
    checked.SetInt(1);
    preset->ProcessWindowEvent(checked);
    std::atomic<bool> setup{false};
    std::thread preset_stage([&] {
        const uint8_t start[3] = {0x00, 0xA5, 0x00};
        const uint8_t done[3] = {0x00, 0xAC, 0x00};
        EXPECT_EQ(busgate.transmit(handle, &status, 0x73, start, 3), 3);
        EXPECT_EQ(busgate.transmit(handle, &status, 0x73, done, 3), 3);
        setup = true;
    });
    const bool running = wxtest::PumpUntil(
        [&] {
            return setup &&
                   TextOf(log).find("[TWEAKS] --> Tweaks is running.") != std::string::npos;
        },
        10000);
    preset_stage.join();
    EXPECT_TRUE(running) << TextOf(log);
    wxWindow* button = wxWindow::FindWindowById(1161);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return button->GetLabel() == "Disable Tweaks"; }));

    busgate.close(handle, &status);
    host->Destroy();
    wxtest::Pump(20);
    EXPECT_EQ(PaneById(1003), nullptr);
    unsetenv("TEROVAN_U2C_SOCKET");
    unsetenv("QUORL_TRACE");
    unsetenv("QUORL_TWEAKS_DIR");
    fs::remove_all(dir);
}

} // namespace
