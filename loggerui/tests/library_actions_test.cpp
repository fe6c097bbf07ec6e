// The logger's windows used while another thread's transfers to a board
// that fell silent hold the library's lock: libbusgate_c.so loaded by a wx
// application, against the u2c-sim daemon behind a proxy that silences it.
#include "BoxAnswerer.h"
#include "HeldLibrary.h"
#include "LoadedBusgate.h"
#include "WxTestApp.h"
#include "busaccess/busgate/BridgePresets.h"
#include "busaccess/busgate/LoggerServices.h"
#include "busaccess/busgate/busgate_api.h"
#include "sim/CutProxy.h"
#include "sim/SimDaemon.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
// The boxes the library shows.
#include <wx/generic/msgdlgg.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using wxtest::PaneById;
using wxtest::SleepMeter;
using wxtest::TextOf;

// The board fell silent and another thread's transfers hold the library's
// lock (as the plug-in's connection does on its monitor thread).
struct HeldBySilentBoard {
    u2csim::SimDaemon daemon{U2C_SIM_PATH,
                             {"--chip-version", "0x7000", "--chip-subversion", "0x0704", "--straps",
                              "0x020000", "--amplifier", "--spdif-tx", "--spdif-rx", "0x13",
                              "--register-y", "0xFFA7=0x30"}};
    u2csim::CutProxy plug{daemon.socketPath() + ".plug", daemon.socketPath()};
    std::optional<wxtest::SilentBoardTransfers> transfers;

    bool Hold(wxtest::LoadedBusgate& busgate, busgate_handle handle) {
        transfers.emplace(plug, busgate, handle);
        return transfers->Hold();
    }
    void Release() { transfers.reset(); }
};

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the log pane's `text` shows a transfer to the chip other than
// the other thread's version requests.
bool LogsAChipTransfer(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if ((line.find("I2C W 0x") != std::string::npos ||
             line.find("I2C R 0x") != std::string::npos) &&
            line.find("0xB7") == std::string::npos)
            return true;
    return false;
}

// The editor's frame and the library opened in it against the simulated
// chip of an evaluation board, behind a proxy that can silence it.
struct Rig {
    HeldBySilentBoard held;
    wxFrame* host = nullptr;
    std::unique_ptr<wxtest::LoadedBusgate> busgate;
    busgate_status status{};
    busgate_handle handle = 0;

    // The library open and its chip found; false (with the test's failure)
    // otherwise.
    bool Start() {
        std::string error;
        if (!held.daemon.ready() || !held.plug.Start(error)) {
            ADD_FAILURE() << "no simulator: " << error;
            return false;
        }
        setenv("TEROVAN_U2C_SOCKET", held.plug.Path().c_str(), 1);
        setenv("QUORL_TWEAKS_DIR", SIM_TWEAKS_DIR, 1);
        host = wxtest::ShowEditorFrame();
        busgate = std::make_unique<wxtest::LoadedBusgate>();
        if (!busgate->Loaded()) {
            ADD_FAILURE() << dlerror();
            return false;
        }
        handle = busgate->Open(status);
        if (handle == 0) {
            // What the library said of it: its status and its windows' logs.
            ADD_FAILURE() << "the library was not opened: status " << status.code << " \""
                          << status.text << "\", log: " << TextOf(PaneById(1003)) << " | "
                          << TextOf(PaneById(1005));
            return false;
        }
        if (!wxtest::PumpUntil([] {
                return TextOf(PaneById(1005)).find("Chip Firmware Ver") != std::string::npos;
            })) {
            ADD_FAILURE() << "no chip: " << TextOf(PaneById(1005));
            return false;
        }
        return true;
    }
    // The window `page` (0: the logger's main window) shown, and its
    // control `id` on the screen; null when either never came.
    wxWindow* ShownControl(int page, int id) {
        wxWindow* window = nullptr;
        wxWindow* control = nullptr;
        if (!wxtest::PumpUntil([&] {
                window = page ? wxWindow::FindWindowById(page)
                              : wxGetTopLevelParent(wxWindow::FindWindowById(1003));
                control = window ? window->FindWindow(id) : nullptr;
                return control != nullptr;
            }))
            return nullptr;
        window->Show();
        window->Raise();
        if (!wxtest::PumpUntil([&] { return control->IsShownOnScreen(); }))
            return nullptr;
        wxtest::Pump(200);
        return control;
    }
    void Hold() { ASSERT_TRUE(held.Hold(*busgate, handle)); }
    std::string Frames() const { return FileText(held.daemon.logPath()); }
    ~Rig() {
        held.Release();
        if (busgate && handle)
            busgate->close(handle, &status);
        if (host)
            host->Destroy();
        wxtest::Pump(20);
        unsetenv("TEROVAN_U2C_SOCKET");
        unsetenv("QUORL_TWEAKS_DIR");
    }
};

// A real click on `control`, at `across` of its width and half its height.
void ClickAt(wxUIActionSimulator& pointer, wxWindow* control, double across, SleepMeter& meter) {
    const wxRect r = control->GetScreenRect();
    pointer.MouseMove(r.x + static_cast<int>(r.width * across), r.y + r.height / 2);
    wxtest::PumpUntil(std::ref(meter), 30);
    pointer.MouseClick();
    wxtest::PumpUntil(std::ref(meter), 30);
}

// The amplifier's volume writes in the simulator's traffic: the value of
// each.
std::vector<std::string> AmplifierVolumeWrites(const std::string& frames) {
    std::istringstream lines(frames);
    std::vector<std::string> values;
    const std::string write = " OUT C6 00 00 00 00 1B 02 00 00 00 07 ";
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t at = line.find(write); at != std::string::npos)
            values.push_back(line.substr(at + write.size(), 2));
    return values;
}

} // namespace

// The windows' tests: a rig started afresh by each (or each case), the
// pointer and keys, and the GUI thread's sleep measured.
class BusgateLibraryWindows : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_DISPLAY(); }
    // A new rig, its library open and chip found (the one before gone
    // first); false with the test's failure.
    bool Start() {
        rig_.reset();
        rig_.emplace();
        meter = SleepMeter{};
        return rig_->Start();
    }
    Rig& rig() { return *rig_; }
    // Control `id` of window `page`, shown (see Rig::ShownControl), as a
    // `Control`; null, with the test's failure, when it is not.
    template <typename Control>
    Control* Shown(int page, int id) {
        auto* control = dynamic_cast<Control*>(rig_->ShownControl(page, id));
        if (!control)
            ADD_FAILURE() << "control " << id << " of window " << page << " not shown";
        return control;
    }

    wxUIActionSimulator pointer;
    SleepMeter meter;

private:
    std::optional<Rig> rig_;
};

// One control of each logger window moved by the user while another
// thread's transfers to a board that fell silent hold the library's lock:
// the GUI thread does not sleep in them, and the move is made once the
// lock is let go.
TEST_F(BusgateLibraryWindows, EveryWindowsControlsWaitNotForAnotherThreadsTransfers) {
    struct Case {
        const char* what;
        int opener;    // a main window's button that makes and shows the page (or 0)
        int page;      // the window's id (0: the main window)
        int control;   // the control moved
        double across; // where it is clicked
        // What the log pane shows once it was made (null: a transfer to
        // the chip).
        const char* logged;
        // What shows it was made instead, if not the log (a sweep's
        // transfers are not logged: its time shown once it ran).
        std::function<bool()> made = nullptr;
    };
    const Case cases[] = {
        {"the EVB page's amplifier box", 0, 106, 1083, 0.5,
         "[EVB] --> Configure the 25W Amplifier."},
        {"the PWM page's module box", 0, 145, 1309, 0.5, nullptr},
        {"the IO page's pin list", 0, 117, 1117, 0.5, nullptr},
        {"the AEQ page's Update Now", 0, 139, 1143, 0.5, nullptr},
        {"the volume page's step up", 1071, 143, 1259, 0.85, nullptr},
        {"the main window's GPIOs button", 0, 0, 1099, 0.5, nullptr},
        {"the volume page's Run Sweep", 1071, 143, 1242, 0.5, nullptr,
         [] {
             wxWindow* status = wxWindow::FindWindowById(1303);
             return status && status->GetLabel().StartsWith("Sweep time:");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Start());
        if (c.opener) {
            wxWindow* opener = rig().ShownControl(0, c.opener);
            ASSERT_NE(opener, nullptr);
            ClickAt(pointer, opener, 0.5, meter);
        }
        wxWindow* control = rig().ShownControl(c.page, c.control);
        ASSERT_NE(control, nullptr);
        const std::size_t logBefore = TextOf(PaneById(1003)).size();

        rig().Hold();
        wxtest::Pump(100);
        const std::size_t framesBefore = rig().Frames().size();
        meter = SleepMeter{};
        ClickAt(pointer, control, c.across, meter);
        wxtest::PumpUntil(std::ref(meter), 300);
        rig().held.Release();
        std::printf("[ measure  ] %s moved during another thread's transfers to a silent "
                    "board: the GUI thread slept %lld ms in one dispatch at most\n",
                    c.what, meter.Ms());
        EXPECT_LT(meter.Ms(), 150) << "the move waited for the other thread's transfers";
        // Made once the lock is free.
        EXPECT_TRUE(wxtest::PumpUntil([&] {
            if (c.made)
                return c.made();
            if (c.logged)
                return TextOf(PaneById(1003)).find(c.logged, logBefore) != std::string::npos;
            return LogsAChipTransfer(TextOf(PaneById(1003)).substr(logBefore));
        })) << "the move was lost: log\n"
            << TextOf(PaneById(1003)).substr(logBefore) << "\nframes\n"
            << rig().Frames().substr(framesBefore);
    }
}

// The evaluation board's amplifier volume slider dragged through several
// positions while another thread's transfers to a silent board hold the
// library's lock: the GUI thread does not wait for them, and once the lock
// is free the amplifier gets one volume, the one the drag ended at.
TEST_F(BusgateLibraryWindows,
       ASliderDraggedDuringAnotherThreadsTransfersWritesItsLastPositionOnce) {
    ASSERT_TRUE(Start());
    // The amplifier on (the board's page keeps it from an earlier open).
    auto* amplifier = Shown<wxCheckBox>(106, 1083);
    ASSERT_FALSE(HasFailure());
    if (!amplifier->GetValue())
        ClickAt(pointer, amplifier, 0.5, meter);
    auto* slider = Shown<wxSlider>(106, 1075);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wxtest::PumpUntil([&] { return slider->IsEnabled(); }))
        << "the amplifier was not configured: " << TextOf(PaneById(1003));
    wxtest::Pump(200);
    int moves = 0;
    slider->Bind(wxEVT_SLIDER, [&moves](wxCommandEvent& event) {
        ++moves;
        event.Skip();
    });

    rig().Hold();
    wxtest::Pump(100);
    const std::size_t framesBefore = rig().Frames().size();
    meter = SleepMeter{};
    const wxRect r = slider->GetScreenRect();
    auto at = [&r](double across) {
        return wxPoint(r.x + static_cast<int>(r.width * across), r.y + r.height / 2);
    };
    pointer.MouseMove(at(0.2));
    wxtest::PumpUntil(std::ref(meter), 30);
    pointer.MouseDown();
    for (double across : {0.3, 0.4, 0.5, 0.6}) {
        wxtest::PumpUntil(std::ref(meter), 30);
        pointer.MouseMove(at(across));
    }
    wxtest::PumpUntil(std::ref(meter), 30);
    pointer.MouseUp();
    wxtest::PumpUntil(std::ref(meter), 300);
    const int last = slider->GetValue();
    rig().held.Release();
    std::printf("[ measure  ] the amplifier's volume dragged (%d moves) during another thread's "
                "transfers to a silent board: the GUI thread slept %lld ms in one dispatch at "
                "most\n",
                moves, meter.Ms());
    EXPECT_LT(meter.Ms(), 150) << "the drag waited for the other thread's transfers";
    EXPECT_GE(moves, 3) << "the drag went through fewer positions than it should";
    ASSERT_TRUE(wxtest::PumpUntil([&] {
        return !AmplifierVolumeWrites(rig().Frames().substr(framesBefore)).empty();
    })) << "the drag never reached the amplifier";
    wxtest::Pump(500);
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", last);
    EXPECT_EQ(AmplifierVolumeWrites(rig().Frames().substr(framesBefore)),
              std::vector<std::string>{expected})
        << "the drag ended at " << last;
}

// The tweaks page goes while a volume typed into its main edit waits for
// the library's lock that another thread's transfers to a silent board
// hold, and with its sub edit focused: the focus-out the toolkit sends
// while it destroys the edit acts on nothing, and the request is dropped
// untouched once the lock is let go.
TEST_F(BusgateLibraryWindows, ATweaksPageGoneWithARequestWaitingAndAnEditFocusedLeavesNothing) {
    ASSERT_TRUE(Start());
    auto* mainEdit = Shown<wxTextCtrl>(142, 1257);
    auto* subEdit = Shown<wxTextCtrl>(142, 1263);
    ASSERT_FALSE(HasFailure());
    wxWeakRef<wxWindow> page(wxGetTopLevelParent(mainEdit));

    rig().Hold();
    ClickAt(pointer, mainEdit, 0.5, meter);
    pointer.Char('a', wxMOD_CONTROL);
    pointer.Text("-30");
    EXPECT_TRUE(wxtest::PumpUntil([&] { return TextOf(mainEdit) == "-30"; }));
    ClickAt(pointer, subEdit, 0.5, meter);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return wxWindow::FindFocus() == subEdit; }));
    page->Destroy();
    EXPECT_TRUE(wxtest::PumpUntil([&] { return page.get() == nullptr; })) << "the page did not go";
    rig().held.Release();
    wxtest::Pump(300);
}

// The evaluation board's SDI0 source radios clicked External, USB and
// External again while another thread's transfers to a silent board hold
// the library's lock: once the lock is free, the board's source is the one
// the user chose last, and the radios show it. (The radios are one choice:
// each click is a new choice, not a later value of the first radio touched.)
TEST_F(BusgateLibraryWindows, RadiosClickedDuringAnotherThreadsTransfersEndAtTheLastChoice) {
    ASSERT_TRUE(Start());
    auto* external = Shown<wxRadioButton>(106, 1093);
    auto* usb = Shown<wxRadioButton>(106, 1091);
    auto* amplifier = Shown<wxCheckBox>(106, 1083);
    ASSERT_FALSE(HasFailure());
    if (external->GetValue()) {
        ClickAt(pointer, usb, 0.1, meter);
        ASSERT_TRUE(wxtest::PumpUntil([&] { return usb->GetValue(); }));
    }
    const std::size_t logBefore = TextOf(PaneById(1003)).size();

    rig().Hold();
    wxtest::Pump(100);
    ClickAt(pointer, external, 0.1, meter);
    ClickAt(pointer, usb, 0.1, meter);
    ClickAt(pointer, external, 0.1, meter);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return external->GetValue(); }));
    // A later request, which runs after those: the amplifier configured
    // (it is on once the clicks' value is read: one click from off, two
    // from on).
    ClickAt(pointer, amplifier, 0.5, meter);
    if (!amplifier->GetValue())
        ClickAt(pointer, amplifier, 0.5, meter);
    rig().held.Release();
    ASSERT_TRUE(wxtest::PumpUntil([&] {
        return TextOf(PaneById(1003)).find("[EVB] --> Configure the 25W Amplifier.", logBefore) !=
               std::string::npos;
    })) << "the requests never ran: "
        << TextOf(PaneById(1003)).substr(logBefore);
    EXPECT_TRUE(external->GetValue()) << "the source chosen last was undone by an earlier click";
    EXPECT_FALSE(usb->GetValue());
}

// A volume typed into the tweaks page's main edit and given (the edit left)
// while another thread's transfers to a silent board hold the library's
// lock, then the edit entered again and a new value being typed when the
// lock is let go: the chip gets the value given, not the text half typed.
TEST_F(BusgateLibraryWindows, AnEditEnteredAgainGivesTheValueWaitingNotTheTextBeingTyped) {
    ASSERT_TRUE(Start());
    auto* mainEdit = Shown<wxTextCtrl>(142, 1257);
    auto* subEdit = Shown<wxTextCtrl>(142, 1263);
    auto* slider = Shown<wxSlider>(142, 1255);
    ASSERT_FALSE(HasFailure());
    auto focus = [&](wxTextCtrl* edit) {
        ClickAt(pointer, edit, 0.5, meter);
        EXPECT_TRUE(wxtest::PumpUntil([&] { return wxWindow::FindFocus() == edit; }));
    };
    auto type = [&](const char* text) {
        focus(mainEdit);
        pointer.Char('a', wxMOD_CONTROL);
        pointer.Text(text);
        EXPECT_TRUE(wxtest::PumpUntil([&] { return TextOf(mainEdit) == text; }))
            << TextOf(mainEdit);
    };
    // Where -20 dB puts the slider, the lock free.
    const int before = slider->GetValue();
    type("-20");
    focus(subEdit);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return slider->GetValue() != before; }));
    const int at20 = slider->GetValue();
    type("0");
    focus(subEdit);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return slider->GetValue() == before; }));

    rig().Hold();
    type("-20");
    focus(subEdit);
    type("-3");
    rig().held.Release();
    ASSERT_TRUE(wxtest::PumpUntil([&] { return slider->GetValue() != before; }))
        << "the volume given was lost";
    EXPECT_EQ(slider->GetValue(), at20) << "the text being typed went to the chip";
    focus(subEdit);
}

namespace {

// The function the I/O page's function list shows chosen (its item data).
int ShownFunction(wxChoice* functions) {
    const int i = functions->GetSelection();
    return i == wxNOT_FOUND ? -1
                            : static_cast<int>(reinterpret_cast<intptr_t>(
                                  functions->GetClientData(static_cast<unsigned>(i))));
}

// A real click on the entry `row` of `list` (found where the list says it
// is); false when the list never selected it.
bool ClickEntry(wxUIActionSimulator& pointer, wxListBox* list, int row, SleepMeter& meter) {
    list->EnsureVisible(row);
    wxtest::PumpUntil(std::ref(meter), 30);
    int top = -1, bottom = -1;
    for (int y = 0; y < list->GetClientSize().y; ++y)
        if (list->HitTest(wxPoint(10, y)) == row) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    if (top < 0)
        return false;
    pointer.MouseMove(list->ClientToScreen(wxPoint(10, (top + bottom) / 2)));
    wxtest::PumpUntil(std::ref(meter), 30);
    pointer.MouseClick();
    return wxtest::PumpUntil([&] { return list->GetSelection() == row; });
}

} // namespace

// On the I/O page, while another thread's transfers to a silent board hold
// the library's lock: pin 1 selected, another function chosen with the keys,
// then pin 2 selected. Once the lock is free the function is pin 1's, and
// pins 0 and 2 keep theirs (the function's request runs before the pin
// list's latest one, and took the pin selected when it ran).
TEST_F(BusgateLibraryWindows, AFunctionChosenWhileTheLockIsHeldIsThePinsSelectedThen) {
    ASSERT_TRUE(Start());
    auto* pins = Shown<wxListBox>(117, 1117);
    auto* functions = Shown<wxChoice>(117, 1119);
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(pins->GetCount(), 3u);
    // Each pin's function as the page shows it, the lock free.
    auto functionOf = [&](int row) {
        EXPECT_TRUE(ClickEntry(pointer, pins, row, meter)) << "pin " << row;
        wxtest::Pump(300);
        return ShownFunction(functions);
    };
    // Pin 0 last: its list is the one shown while the lock is held.
    int before[3] = {};
    for (int row : {1, 2, 0})
        before[row] = functionOf(row);
    ASSERT_GE(functions->GetCount(), 2u) << "pin 0 has one function only";
    // The key moves pin 0's list (shown while the lock is held) off its
    // choice.
    const int selected = functions->GetSelection();
    const int key = selected + 1 < static_cast<int>(functions->GetCount()) ? WXK_DOWN : WXK_UP;
    const int chosen = static_cast<int>(reinterpret_cast<intptr_t>(functions->GetClientData(
        static_cast<unsigned>(key == WXK_DOWN ? selected + 1 : selected - 1))));
    ASSERT_NE(chosen, before[1]) << "the function chosen is pin 1's already";

    rig().Hold();
    wxtest::Pump(100);
    ASSERT_TRUE(ClickEntry(pointer, pins, 1, meter));
    functions->SetFocus();
    ASSERT_TRUE(wxtest::PumpUntil([&] { return functions->HasFocus(); }));
    pointer.Char(key);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return ShownFunction(functions) == chosen; }))
        << "the key chose nothing";
    ASSERT_TRUE(ClickEntry(pointer, pins, 2, meter));
    wxtest::PumpUntil(std::ref(meter), 100);
    rig().held.Release();

    // The page shows pin 2 once the requests ran.
    const int expected[3] = {before[0], chosen, before[2]};
    for (int row : {2, 1, 0})
        EXPECT_EQ(functionOf(row), expected[row]) << "pin " << row;
}

// The bridge's erase of the flash area starting at `start` (its length the
// preset area's) in the simulator's traffic: how many were made.
size_t ErasesOf(const std::string& frames, uint32_t start) {
    char erase[40];
    std::snprintf(erase, sizeof erase, "D4 %02X %02X %02X %02X 00 40 00 00", start & 0xFF,
                  (start >> 8) & 0xFF, (start >> 16) & 0xFF, start >> 24);
    size_t count = 0;
    for (size_t at = frames.find(erase); at != std::string::npos; at = frames.find(erase, at + 1))
        ++count;
    return count;
}

// Flash Erase pressed while another thread's transfers hold the library's
// lock erases the preset selected when it was pressed, once, not the one
// selected by the time the lock comes free.
TEST_F(BusgateLibraryWindows, AFlashErasePressedWhileTheLockIsHeldErasesThePresetSelectedThen) {
    ASSERT_TRUE(Start());
    auto* presets = Shown<wxChoice>(0, busgate::ctl::kPresetSelector);
    wxWindow* erase = rig().ShownControl(0, busgate::ctl::kFlashErase);
    ASSERT_FALSE(HasFailure());
    ASSERT_NE(erase, nullptr);
    ASSERT_GE(presets->GetCount(), 2u);
    auto areaOf = [&](int item) {
        return item == wxNOT_FOUND ? 0u
                                   : static_cast<uint32_t>(reinterpret_cast<intptr_t>(
                                         presets->GetClientData(static_cast<unsigned>(item))));
    };
    const int pressedWith = presets->GetSelection();
    const int key = pressedWith + 1 < static_cast<int>(presets->GetCount()) ? WXK_DOWN : WXK_UP;

    rig().Hold();
    wxtest::Pump(100);
    ClickAt(pointer, erase, 0.5, meter);
    presets->SetFocus();
    ASSERT_TRUE(wxtest::PumpUntil([&] { return presets->HasFocus(); }));
    pointer.Char(key);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return presets->GetSelection() != pressedWith; }))
        << "the key chose no other preset";
    const uint32_t pressedArea = areaOf(pressedWith);
    const uint32_t laterArea = areaOf(presets->GetSelection());
    ASSERT_NE(pressedArea, laterArea);
    wxtest::PumpUntil(std::ref(meter), 100);
    EXPECT_EQ(ErasesOf(rig().Frames(), busgate::PresetAreaStart(pressedArea)), 0u)
        << "erased while the lock was held";

    wxtest::BoxAnswerer boxes({wxID_OK});
    rig().held.Release();
    EXPECT_TRUE(wxtest::PumpUntil([&] { return boxes.Done(); })) << "no result box";
    const std::string frames = rig().Frames();
    EXPECT_EQ(ErasesOf(frames, busgate::PresetAreaStart(pressedArea)), 1u)
        << "the preset selected when Flash Erase was pressed";
    EXPECT_EQ(ErasesOf(frames, busgate::PresetAreaStart(laterArea)), 0u)
        << "the preset selected later was erased";
}

// A box a board command raises (the main window's Flash Erase: its result)
// waits for the user without the library's lock: another thread's transfer
// is made while it is up (as the plug-in's connection goes on meanwhile).
TEST_F(BusgateLibraryWindows, ABoxACommandRaisesWaitsForTheUserWithoutTheLibrarysLock) {
    ASSERT_TRUE(Start());
    wxWindow* erase = rig().ShownControl(0, 1049);
    ASSERT_NE(erase, nullptr);

    // Inside the box's modal loop: once it is up, another thread transfers;
    // the box is answered once that ended, or after a bound.
    std::string shown;
    // Tried until one is made (on a loaded machine a transfer may miss the
    // board's answer) or the box is gone.
    std::atomic<bool> transferred{false}, closed{false};
    std::atomic<int> missed{0};
    bool transferredWhileUp = false;
    std::thread other;
    std::chrono::steady_clock::time_point up;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* box = dynamic_cast<wxGenericMessageDialog*>(window);
            if (!box || !box->IsModal())
                continue;
            if (!other.joinable()) {
                shown = box->GetTitle().utf8_string() + ": " + box->GetMessage().utf8_string();
                up = std::chrono::steady_clock::now();
                other = std::thread([&] {
                    const uint8_t version[3] = {0x00, 0xB7, 0x00};
                    busgate_status own{};
                    while (!transferred && !closed) {
                        if (rig().busgate->transmit(rig().handle, &own, 0x73, version, 3) == 3)
                            transferred = true;
                        else
                            ++missed;
                    }
                });
            }
            if (transferred || std::chrono::steady_clock::now() - up > std::chrono::seconds(20)) {
                transferredWhileUp = transferred;
                closed = true;
                box->EndModal(wxID_OK);
                watch.Stop();
            }
            return;
        }
    });
    watch.Start(20);
    ClickAt(pointer, erase, 0.5, meter);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !watch.IsRunning(); })) << "no box came";
    watch.Stop();
    closed = true;
    if (other.joinable())
        other.join();
    EXPECT_TRUE(shown == "Erase MK340 preset: Erase completed successfully." ||
                shown == "Erase MK340 preset: Fail to erase MK340 preset.")
        << shown;
    EXPECT_TRUE(transferredWhileUp) << "the box waited for the user under the library's lock ("
                                    << missed << " transfers missed)";
}
