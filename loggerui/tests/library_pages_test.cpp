// libbusgate_c.so loaded by a wx application against the u2c-sim daemon:
// the evaluation-board page's connect and preset hooks, the PWM page's
// preset stage on a QZ625x chip, and the real message boxes of the
// S/PDIF box, answered in their modal loops.
#include "BoxAnswerer.h"
#include "LoadedBusgate.h"
#include "WxTestApp.h"
#include "busaccess/busgate/busgate_api.h"
#include "sim/SimDaemon.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

// The boxes the library shows.
#include <wx/generic/msgdlgg.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string TextOf(int id) {
    auto* pane = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(id));
    return pane ? pane->GetValue().utf8_string() : std::string();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BusgateLibraryPages, HooksPresetStageAndTheModalBoxesThroughTheRealLibrary) {
    REQUIRE_DISPLAY();
    u2csim::SimDaemon daemon(U2C_SIM_PATH,
                             {"--chip-version", "0x7000", "--chip-subversion", "0x0704", "--straps",
                              "0x020000", "--amplifier", "--spdif-tx", "--spdif-rx", "0x13",
                              "--register-y", "0xFFA7=0x30"});
    ASSERT_TRUE(daemon.ready());
    setenv("TEROVAN_U2C_SOCKET", daemon.socketPath().c_str(), 1);
    wxtest::EditorAndBusgate rig;
    auto& [host, busgate, status, handle] = rig;
    ASSERT_TRUE(busgate.Loaded()) << dlerror();
    ASSERT_NE(handle, 0u);

    // The QX410x board's page, its connect hook run with the reset.
    ASSERT_TRUE(wxtest::PumpUntil([] {
        return wxWindow::FindWindowById(106) && wxWindow::FindWindowById(145) &&
               TextOf(1003).find("nRESET HIGH") != std::string::npos;
    }));
    EXPECT_EQ(wxWindow::FindWindowById(106)->GetLabel(), "QX410x EVB Configuration");
    EXPECT_NE(TextOf(1003).find("[EVB] --> Set DulmAudio nRESET LOW. \n "), std::string::npos);

    // A preset from the plug-in's thread: SSI, Software Reset, Set Speaker
    // Type; the PWM page's configuration goes out at the preset stage.
    std::atomic<bool> sent{false};
    std::thread plugin([&] {
        const uint8_t groups[][3] = {{0x80, 0xC4, 0x02}, {0x00, 0xC5, 0x00}, {0x00, 0xC2, 0x01}};
        for (const auto& group : groups)
            EXPECT_EQ(busgate.transmit(handle, &status, 0x73, group, 3), 3);
        sent = true;
    });
    const bool logged = wxtest::PumpUntil(
        [&] {
            return sent && TextOf(1003).find(" # Audio PWM and Power Amplifier Initialization.") !=
                               std::string::npos;
        },
        10000);
    plugin.join();
    ASSERT_TRUE(logged) << TextOf(1003);
    EXPECT_NE(TextOf(1003).find("[EVB] --> Mute analog amplifiers (2W and Headphone). \n "),
              std::string::npos);
    // 0xFFA0 := 0x8C13 last among the PWM control writes.
    const std::string frames = ReadFile(daemon.logPath());
    const size_t control = frames.rfind("FF AD A0");
    ASSERT_NE(control, std::string::npos);
    EXPECT_NE(frames.find("00 8C 13", control), std::string::npos);

    // The S/PDIF box with the chip ready: the question, then the steps.
    auto* spdif = dynamic_cast<wxCheckBox*>(wxWindow::FindWindowById(1079));
    ASSERT_NE(spdif, nullptr);
    wxtest::BoxAnswerer answers({wxID_YES, wxID_OK});
    spdif->SetValue(true);
    wxCommandEvent click(wxEVT_CHECKBOX, 1079);
    click.SetEventObject(spdif);
    click.SetInt(1);
    spdif->ProcessWindowEvent(click);
    EXPECT_TRUE(answers.Done());
    EXPECT_EQ(answers.captions,
              (std::vector<std::string>{
                  "S/PDIF Enable/Disable",
                  "S/PDIF Enable - Set S/PDIF RX as I2S Master; set QX410x as I2S Slave"}));
    EXPECT_TRUE(spdif->GetValue());

    busgate.close(handle, &status);
    host->Destroy();
    wxtest::Pump(20);
    unsetenv("TEROVAN_U2C_SOCKET");
}

// A control's event as the user's action sends it.
void Send(wxWindow* control, wxEventType type, int value = 0) {
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(value);
    control->ProcessWindowEvent(event);
}

void Check(int id) {
    auto* box = dynamic_cast<wxCheckBox*>(wxWindow::FindWindowById(id));
    ASSERT_NE(box, nullptr) << id;
    box->SetValue(true);
    Send(box, wxEVT_CHECKBOX, 1);
}

// A value typed into one of the page's edits: taken when the edit loses the
// focus.
void Type(int id, const char* text) {
    auto* edit = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(id));
    ASSERT_NE(edit, nullptr) << id;
    edit->ChangeValue(text);
    wxFocusEvent lost(wxEVT_KILL_FOCUS, id);
    lost.SetEventObject(edit);
    edit->ProcessWindowEvent(lost);
}

// "Enable Tweaks" against the simulated chip with the code images shipped
// for it (sim/tweaks): the code loads without a box and runs; the SRC ratio
// chosen goes to the chip at the preset stage; the linear volume's patch
// check passes; the tone generator plays the levels set, and the level
// meters show them, the main outputs after the linear volume.
TEST(BusgateLibraryPages, TweaksRunOnTheSimulatedChipWithItsOwnImages) {
    REQUIRE_DISPLAY();
    u2csim::SimDaemon daemon(U2C_SIM_PATH,
                             {"--chip-version", "0x7000", "--chip-subversion", "0x0704"});
    ASSERT_TRUE(daemon.ready());
    setenv("TEROVAN_U2C_SOCKET", daemon.socketPath().c_str(), 1);
    setenv("QUORL_TWEAKS_DIR", SIM_TWEAKS_DIR, 1);
    {
        wxtest::EditorAndBusgate rig;
        auto& [host, busgate, status, handle] = rig;
        ASSERT_TRUE(busgate.Loaded()) << dlerror();
        ASSERT_NE(handle, 0u);
        wxWindow* button = nullptr;
        ASSERT_TRUE(wxtest::PumpUntil([&] {
            button = wxWindow::FindWindowById(1161);
            return button != nullptr && TextOf(1005).find("Chip Firmware Ver") != std::string::npos;
        }));
        // Only the SRC box's note may come up (answered); no error box.
        wxtest::BoxAnswerer boxes({wxID_OK, wxID_OK, wxID_OK});

        Send(button, wxEVT_BUTTON);
        EXPECT_EQ(button->GetLabel(), "Disable Tweaks");

        // x2 at the preset stage: the SRC box, then a setup sequence from
        // the plug-in's thread.
        auto* ratio = dynamic_cast<wxChoice*>(wxWindow::FindWindowById(1267));
        ASSERT_NE(ratio, nullptr);
        EXPECT_TRUE(ratio->IsEnabled());
        ratio->SetSelection(1);
        Send(ratio, wxEVT_CHOICE, 1);
        Check(1165);
        std::atomic<bool> setup{false};
        std::thread plugin([&] {
            const uint8_t start[3] = {0x00, 0xA5, 0x00};
            const uint8_t done[3] = {0x00, 0xAC, 0x00};
            EXPECT_EQ(busgate.transmit(handle, &status, 0x73, start, 3), 3);
            EXPECT_EQ(busgate.transmit(handle, &status, 0x73, done, 3), 3);
            setup = true;
        });
        const bool running = wxtest::PumpUntil(
            [&] {
                return setup &&
                       TextOf(1003).find("[TWEAKS] --> Tweaks is running.") != std::string::npos;
            },
            10000);
        plugin.join();
        EXPECT_TRUE(running) << TextOf(1003);
        EXPECT_NE(TextOf(1003).find("[TWEAKS.SRC] --> Set Tweaks to x2 sample ratio."),
                  std::string::npos);
        // Y 0x414 := 1 on the bus.
        const std::string frames = ReadFile(daemon.logPath());
        const size_t ratioWrite = frames.rfind("04 A8 14");
        ASSERT_NE(ratioWrite, std::string::npos);
        EXPECT_NE(frames.find("00 00 01", ratioWrite), std::string::npos);

        // The linear volume: its patch check passes, the main output at -6 dB.
        Check(1253);
        Type(1257, "-6");
        // Tones at -12 dBFS (left) and -3 dBFS (right), the meters every 10 ms.
        Type(1225, "-12");
        Type(1229, "-3");
        Check(1215);
        auto* rate = dynamic_cast<wxChoice*>(wxWindow::FindWindowById(1291));
        ASSERT_NE(rate, nullptr);
        rate->SetSelection(0);
        Send(rate, wxEVT_CHOICE, 0);
        Check(1163);
        // Pre left, pre right, post left, post right, post sub.
        const std::vector<std::string> expected = {"-12.0 dBFS", "-3.0 dBFS", "-18.0 dBFS",
                                                   "-9.0 dBFS", "-3.0 dBFS"};
        auto meters = [] {
            std::vector<std::string> texts;
            for (int id : {1287, 1187, 1275, 1279, 1283})
                texts.push_back(TextOf(id));
            return texts;
        };
        EXPECT_TRUE(wxtest::PumpUntil([&] { return meters() == expected; }, 10000))
            << ::testing::PrintToString(meters());
        EXPECT_EQ(boxes.captions, std::vector<std::string>{"SRC"})
            << ::testing::PrintToString(boxes.texts);

        busgate.close(handle, &status);
        host->Destroy();
        wxtest::Pump(20);
    }
    unsetenv("TEROVAN_U2C_SOCKET");
    unsetenv("QUORL_TWEAKS_DIR");
}

} // namespace
