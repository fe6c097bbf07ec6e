/*
 * Drives the runner's modal dialogs and message helpers without a person at the screen. A hook
 * registered through gui::WhenModal runs while the titled dialog is modal. It inspects the dialog
 * through the window record, whose deviceContext holds the controls, and ends it with a button
 * event, a key event or Close. The file-dialog and message tests swap in a scripted or recording
 * service and put the previous one back afterwards, so later tests see the original service.
 */
#include "host/gui/RunnerDialogs.h"

#include <wx/checkbox.h>

#include "foundation/kvFMDialogs.h"
#include "gui_support.h"

namespace {

const char* const kTitle = "Plugin Runner Preferences";

// The check boxes of the dialog, in creation order.
std::vector<wxCheckBox*> CheckBoxes(wxTopLevelWindow* top) {
    std::vector<wxCheckBox*> boxes;
    auto* record = KMGetWindowRecord(top);
    // The record's deviceContext is used as the parent of the controls. Only its direct children
    // are searched, so a check box nested deeper would not be found.
    auto* surface = static_cast<wxWindow*>(record->deviceContext);
    for (wxWindow* child : surface->GetChildren())
        if (auto* box = dynamic_cast<wxCheckBox*>(child))
            boxes.push_back(box);
    return boxes;
}

// Finds the control by id in the dialog's record and sends it the same wxEVT_BUTTON command a real
// click produces, so the dialog's handler for that button runs.
void Click(wxTopLevelWindow* top, short id) {
    KCControl button;
    ASSERT_EQ(KMGetControlByID(*KMGetWindowRecord(top), id, button), eNoErr);
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button.windowHandle);
    button.windowHandle->ProcessWindowEvent(event);
    button.windowHandle = nullptr; // the dialog owns it
}

// Sends a synthetic key-down straight to the drawing surface, so no keyboard focus is involved.
void PressKey(wxTopLevelWindow* top, int key) {
    auto* surface = static_cast<wxWindow*>(KMGetWindowRecord(top)->deviceContext);
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = key;
    event.SetEventObject(surface);
    surface->ProcessWindowEvent(event);
}

// How the dialog is ended after both boxes were flipped.
enum class End { OK, Cancel, Escape, Return, Close };

// Parameterised over the five endings. Every instance runs the same scenario and differs only in
// how the dialog is dismissed.
class PreferencesDialogTest : public ::testing::TestWithParam<End> {
protected:
    void SetUp() override { REQUIRE_DISPLAY(); }
};

TEST_P(PreferencesDialogTest, OnlyOKAppliesTheBoxes) {
    const End end = GetParam();
    // The starting values are the opposite of what the hook sets, so any write-back shows. OK must
    // give {0, 1}, and every other ending must leave {1, 0}.
    uint8_t prefs[2] = {1, 0};
    // Set only after the hook has run its checks, which proves the dialog really appeared before
    // ShowPreferencesDialog returned.
    bool checked = false;
    // Registered before the blocking call. The callback runs inside ShowPreferencesDialog's modal
    // loop.
    gui::WhenModal(kTitle, [&](wxTopLevelWindow* top) {
        EXPECT_EQ(top->GetClientSize(), wxSize(600, 240));
        auto boxes = CheckBoxes(top);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0]->GetLabel().utf8_string(), "Load last session at startup");
        EXPECT_EQ(boxes[1]->GetLabel().utf8_string(), "Use Vellix Plug-ins.");
        // The boxes start from prefs[0] and prefs[1].
        EXPECT_TRUE(boxes[0]->GetValue());
        EXPECT_FALSE(boxes[1]->GetValue());
        boxes[0]->SetValue(false);
        boxes[1]->SetValue(true);
        checked = true;
        switch (end) {
        case End::OK:
            Click(top, kPrefButtonOK);
            break;
        case End::Cancel:
            Click(top, kPrefButtonCancel);
            break;
        case End::Escape:
            PressKey(top, WXK_ESCAPE);
            break;
        case End::Return:
            // Return counts as a cancelling ending: the expectations below require it to leave
            // prefs untouched.
            PressKey(top, WXK_RETURN);
            break;
        case End::Close:
            top->Close();
            break;
        }
    });
    ShowPreferencesDialog(prefs);
    EXPECT_TRUE(checked);
    if (end == End::OK) {
        EXPECT_EQ(prefs[0], 0);
        EXPECT_EQ(prefs[1], 1);
    } else {
        EXPECT_EQ(prefs[0], 1);
        EXPECT_EQ(prefs[1], 0);
    }
    // Whatever the ending, the dialog must be gone once the call returns.
    EXPECT_EQ(gui::FindTopLevel(kTitle), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Endings, PreferencesDialogTest,
                         ::testing::Values(End::OK, End::Cancel, End::Escape, End::Return,
                                           End::Close));

class ScriptedDialogs : public ::testing::Test {
protected:
    // SetDialogService returns the service it replaces, which is kept so TearDown can restore it.
    void SetUp() override { previous = kvFM::SetDialogService(&script); }
    void TearDown() override { kvFM::SetDialogService(previous); }
    kvFM::KCScriptedDialogService script;
    kvFM::KCDialogService* previous = nullptr;
};

TEST_F(ScriptedDialogs, WavFileDialogOptionsChoiceAndCancel) {
    kvFM::KCStPath path("/tmp/old.wav");
    // Queues one reply. Each OpenWavFileDialog call uses the next queued reply, and each shown
    // dialog's options are recorded in order in script.shown.
    script.Push("/tmp/new.wav");
    // With false as the last argument, a file is selected through a single "Wav audio files"
    // filter on the wav extension.
    EXPECT_EQ(OpenWavFileDialog(nullptr, path, false), eNoErr);
    EXPECT_EQ(path.GetPathString(), "/tmp/new.wav");
    ASSERT_EQ(script.shown.size(), 1u);
    const auto& shown = script.shown[0].options;
    EXPECT_EQ(shown.flags, kvFM::eDialogSelectFile);
    EXPECT_EQ(shown.title, "Open");
    ASSERT_EQ(shown.fileTypes.size(), 1u);
    EXPECT_EQ(shown.fileTypes[0].description, "Wav audio files");
    EXPECT_EQ(shown.fileTypes[0].extension, "wav");

    // With true, a folder is requested instead. A cancel yields eUserCanceled and leaves the path
    // as it was.
    script.PushCancel();
    EXPECT_EQ(OpenWavFileDialog(nullptr, path, true), eUserCanceled);
    EXPECT_EQ(script.shown[1].options.flags, kvFM::eDialogSelectFolder);
    EXPECT_EQ(path.GetPathString(), "/tmp/new.wav");

    // A failure code from the service is passed through unchanged (-1002 comes back as -1002), and
    // the path again keeps its value.
    script.PushFailure(-1002);
    EXPECT_EQ(OpenWavFileDialog(nullptr, path, false), -1002);
    EXPECT_EQ(path.GetPathString(), "/tmp/new.wav");
}

// A message service that records what it was asked and answers Yes.
class RecordingMessages : public KMMessageService {
public:
    // Records the kind, joins caption and text with '|' so one string checks both, and always
    // answers Yes.
    KTErr Show(KCWindow*, int32_t k, const std::string& caption, const std::string& t,
               eKMMessageResult& answer) override {
        kind = k;
        text = caption + "|" + t;
        answer = eKMYes;
        return eNoErr;
    }
    // Stays -1 until Show is first called.
    int32_t kind = -1;
    std::string text;
};

TEST(RunnerMessages, MessageAndQuestionGoThroughTheMessageService) {
    RecordingMessages messages;
    KMMessageService* previous = KMSetMessageService(&messages);
    // ShowMessage uses caption Alert and kind 0, joining its two strings with a newline.
    // AskQuestion passes its second argument as the kind, with an empty second line.
    EXPECT_EQ(ShowMessage("first", "second"), eKMYes);
    EXPECT_EQ(messages.kind, 0);
    EXPECT_EQ(messages.text, "Alert|first\nsecond");
    EXPECT_EQ(AskQuestion("Continue?", 2), eKMYes);
    EXPECT_EQ(messages.kind, 2);
    EXPECT_EQ(messages.text, "Alert|Continue?\n");
    KMSetMessageService(previous);
}

TEST(RunnerMessages, PostCommandReachesTheWindowAsMenuCommand) {
    REQUIRE_DISPLAY();
    // A null window is accepted and still returns eNoErr.
    EXPECT_EQ(PostCommand(nullptr, 100), eNoErr);
    display::Log log;
    KCWindow window;
    ASSERT_EQ(
        KMCreateWindow(display::Options(log, KURect<short>(0, 0, 50, 80), kWinKindPlain), window),
        eNoErr);
    EXPECT_EQ(PostCommand(&window, 104), eNoErr);
    EXPECT_EQ(PostCommand(&window, 40000), eNoErr); // beyond 16 bits signed
    // Commands arrive through the event loop, so it is pumped until two eCommand calls are logged
    // or the 2000 limit passes.
    display::PumpUntil([&] { return log.Count(eCommand) >= 2; }, 2000);
    std::vector<short> commands;
    for (const display::Call& call : log.calls)
        if (call.event == eCommand)
            commands.push_back(call.data.GetCommand());
    // 40000 cast to int16_t wraps to 40000 - 65536 = -25536, and that is the value the window
    // receives.
    EXPECT_EQ(commands, (std::vector<short>{104, static_cast<int16_t>(40000)}));
    KMDisposeWindow(window);
}

} // namespace
