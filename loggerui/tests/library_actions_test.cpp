// The logger's windows used while another thread's transfers to a board
// that fell silent hold the library's lock: libbusgate_c.so loaded by a wx
// application, against the u2c-sim daemon behind a proxy that silences it.
#include "LoadedBusgate.h"
#include "WxTestApp.h"
#include "busaccess/busgate/busgate_api.h"
#include "sim/CutProxy.h"
#include "sim/SimDaemon.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

wxTextCtrl* PaneById(int id) {
    return dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(id));
}

std::string TextOf(wxTextCtrl* pane) {
    return pane ? pane->GetValue().utf8_string() : std::string();
}

// This thread's time on a processor and queued for one so far (the
// kernel's count: /proc's schedstat).
std::chrono::steady_clock::duration ThreadBusy() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long running = 0, queued = 0;
    in >> running >> queued;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(running + queued));
}

// The board fell silent and another thread's transfers hold the library's
// lock, a bridge's time-out each, back to back (as the plug-in's
// connection does on its monitor thread).
struct HeldBySilentBoard {
    u2csim::SimDaemon daemon{U2C_SIM_PATH,
                             {"--chip-version", "0x7000", "--chip-subversion", "0x0704", "--straps",
                              "0x020000", "--amplifier", "--spdif-tx", "--spdif-rx", "0x13",
                              "--register-y", "0xFFA7=0x30"}};
    u2csim::CutProxy plug{daemon.socketPath() + ".plug", daemon.socketPath()};
    std::atomic<bool> stop{false};
    std::atomic<int> begun{0};
    std::thread bus;

    // Starts the transfers and returns once the second has begun.
    bool Hold(wxtest::LoadedBusgate& busgate, busgate_handle handle) {
        plug.Silence(true);
        bus = std::thread([this, &busgate, handle] {
            const uint8_t version[3] = {0x00, 0xB7, 0x00};
            busgate_status own{};
            while (!stop) {
                ++begun;
                busgate.transmit(handle, &own, 0x73, version, 3);
            }
        });
        return wxtest::PumpUntil([&] { return begun.load() >= 2; });
    }
    void Release() {
        stop = true;
        plug.Silence(false);
        if (bus.joinable())
            bus.join();
    }
    ~HeldBySilentBoard() { Release(); }
};

// The longest time this thread slept (neither ran nor was queued to run)
// within one dispatch of its events.
struct SleepMeter {
    std::chrono::steady_clock::duration longest{};
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration lastBusy = ThreadBusy();
    bool operator()() {
        const auto now = std::chrono::steady_clock::now();
        const auto busy = ThreadBusy();
        longest = std::max(longest, (now - last) - (busy - lastBusy));
        last = now;
        lastBusy = busy;
        return false;
    }
    long long Ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    }
};

// A real click in the middle of `control`.
void ClickOn(wxUIActionSimulator& pointer, wxWindow* control, SleepMeter& meter) {
    pointer.MouseMove(control->GetScreenRect().GetPosition() + control->GetSize() / 2);
    wxtest::PumpUntil(std::ref(meter), 30);
    pointer.MouseClick();
    wxtest::PumpUntil(std::ref(meter), 30);
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The writes to the board in the simulator's traffic other than the other
// thread's version requests.
int BoardWrites(const std::string& frames) {
    std::istringstream lines(frames);
    int writes = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find(" OUT C6 ") != std::string::npos &&
            line.find("73 03 00 00 00 00 B7 00") == std::string::npos)
            ++writes;
    return writes;
}

} // namespace

// One control of each logger window moved by the user while another
// thread's transfers to a board that fell silent hold the library's lock:
// the GUI thread does not sleep in them, and the move is made once the
// lock is let go.
TEST(BusgateLibraryWindows, EveryWindowsControlsWaitNotForAnotherThreadsTransfers) {
    REQUIRE_DISPLAY();
    struct Case {
        const char* what;
        int page;    // the window's id
        int control; // the control's id in it
        // What the log pane or the board's traffic shows once it was made.
        const char* logged;
    };
    const Case cases[] = {
        {"the EVB page's amplifier box", 106, 1083, "[EVB] --> Configure the 25W Amplifier."},
        {"the PWM page's module box", 145, 1309, nullptr},
        {"the IO page's pin list", 117, 1117, nullptr},
        {"the AEQ page's Update Now", 139, 1143, nullptr},
        {"the main window's GPIOs button", 0, 1099, nullptr},
        {"the tweaks page's linear volume box", 142, 1253, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldBySilentBoard held;
        ASSERT_TRUE(held.daemon.ready());
        std::string error;
        ASSERT_TRUE(held.plug.Start(error)) << error;
        setenv("TEROVAN_U2C_SOCKET", held.plug.Path().c_str(), 1);
        setenv("QUORL_TWEAKS_DIR", SIM_TWEAKS_DIR, 1);
        wxFrame* host = wxtest::ShowEditorFrame();
        {
            wxtest::LoadedBusgate busgate;
            ASSERT_TRUE(busgate.Loaded()) << dlerror();
            busgate_status status{};
            const busgate_handle handle = busgate.Open(status);
            ASSERT_NE(handle, 0u);
            wxWindow* page = nullptr;
            wxWindow* control = nullptr;
            ASSERT_TRUE(wxtest::PumpUntil([&] {
                page = c.page ? wxWindow::FindWindowById(c.page)
                              : wxGetTopLevelParent(wxWindow::FindWindowById(1003));
                control = page ? page->FindWindow(c.control) : nullptr;
                return control != nullptr &&
                       TextOf(PaneById(1005)).find("Chip Firmware Ver") != std::string::npos;
            })) << "page "
                << page << " control " << control << "\n"
                << TextOf(PaneById(1005)) << "\n"
                << TextOf(PaneById(1003));
            page->Show();
            page->Raise();
            ASSERT_TRUE(wxtest::PumpUntil([&] { return control->IsShownOnScreen(); }));
            wxtest::Pump(200);
            const std::size_t logBefore = TextOf(PaneById(1003)).size();

            ASSERT_TRUE(held.Hold(busgate, handle));
            wxtest::Pump(100);
            const std::size_t framesBefore = FileText(held.daemon.logPath()).size();
            SleepMeter meter;
            wxUIActionSimulator pointer;
            ClickOn(pointer, control, meter);
            wxtest::PumpUntil(std::ref(meter), 300);
            held.Release();
            std::printf("[ measure  ] %s moved during another thread's transfers to a silent "
                        "board: the GUI thread slept %lld ms in one dispatch at most\n",
                        c.what, meter.Ms());
            EXPECT_LT(meter.Ms(), 150) << "the move waited for the other thread's transfers";
            // Made once the lock is free.
            EXPECT_TRUE(wxtest::PumpUntil([&] {
                if (c.logged)
                    return TextOf(PaneById(1003)).find(c.logged, logBefore) != std::string::npos;
                return BoardWrites(FileText(held.daemon.logPath()).substr(framesBefore)) > 0;
            })) << "the move was lost: log\n"
                << TextOf(PaneById(1003)).substr(logBefore) << "\nframes\n"
                << FileText(held.daemon.logPath()).substr(framesBefore);
            busgate.close(handle, &status);
        }
        host->Destroy();
        wxtest::Pump(20);
    }
    unsetenv("TEROVAN_U2C_SOCKET");
    unsetenv("QUORL_TWEAKS_DIR");
}

// The tweaks page goes while a volume typed into
// its main edit waits for the library's lock that another thread's
// transfers to a silent board hold, and with its sub edit focused: the
// focus-out the toolkit sends while it destroys the edit acts on nothing,
// and the request is dropped untouched once the lock is let go.
TEST(BusgateLibraryWindows, ATweaksPageGoneWithARequestWaitingAndAnEditFocusedLeavesNothing) {
    REQUIRE_DISPLAY();
    HeldBySilentBoard held;
    ASSERT_TRUE(held.daemon.ready());
    std::string error;
    ASSERT_TRUE(held.plug.Start(error)) << error;
    setenv("TEROVAN_U2C_SOCKET", held.plug.Path().c_str(), 1);
    wxFrame* host = wxtest::ShowEditorFrame();
    wxtest::LoadedBusgate busgate;
    ASSERT_TRUE(busgate.Loaded()) << dlerror();
    busgate_status status{};
    const busgate_handle handle = busgate.Open(status);
    ASSERT_NE(handle, 0u);
    wxTextCtrl *mainEdit = nullptr, *subEdit = nullptr;
    ASSERT_TRUE(wxtest::PumpUntil([&] {
        mainEdit = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(1257));
        subEdit = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(1263));
        return mainEdit != nullptr && subEdit != nullptr;
    }));
    wxWindow* page = wxGetTopLevelParent(mainEdit);
    page->Show();
    page->Raise();
    ASSERT_TRUE(wxtest::PumpUntil([&] { return mainEdit->IsShownOnScreen(); }));
    wxWeakRef<wxWindow> pageRef(page);

    ASSERT_TRUE(held.Hold(busgate, handle));
    SleepMeter meter;
    wxUIActionSimulator pointer;
    ClickOn(pointer, mainEdit, meter);
    pointer.Char('a', wxMOD_CONTROL);
    pointer.Text("-30");
    EXPECT_TRUE(wxtest::PumpUntil([&] { return TextOf(mainEdit) == "-30"; }));
    ClickOn(pointer, subEdit, meter);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return wxWindow::FindFocus() == subEdit; }));
    page->Destroy();
    EXPECT_TRUE(wxtest::PumpUntil([&] { return pageRef.get() == nullptr; }))
        << "the page did not go";
    held.Release();
    wxtest::Pump(300);
    busgate.close(handle, &status);
    host->Destroy();
    wxtest::Pump(20);
    unsetenv("TEROVAN_U2C_SOCKET");
}
