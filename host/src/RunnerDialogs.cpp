/*
 * Builds the runner's modal preferences dialog from a table of controls, and also provides a file
 * or folder chooser for wav files, message boxes and a command posted to a window. The dialog
 * shows two check boxes filled from prefs and runs a modal loop that PreferencesDialogCallBack
 * ends. The boxes are copied back into prefs only when OK ended the loop.
 */
#include "host/gui/RunnerDialogs.h"

#include <wx/event.h>
#include <wx/window.h>

#include "foundation/kvFMDialogs.h"
#include "ui/KCCreationOptions.h"

namespace {

// One row of the dialog's control table.
struct ControlSpec {
    int32_t type;
    const char* text;
    short id;
    KURect<short> bounds;
};

// Both check boxes share id 99 and are told apart by their row. Rows 0 and 1 must be the check
// boxes, because prefs is indexed by row, and kPreferenceControlCount must match the number of
// rows.
const ControlSpec kPreferenceControls[] = {
    {kControlCheckBox, "Load last session at startup", 99, KURect<short>(10, 10, 30, 490)},
    {kControlCheckBox, "Use Vellix Plug-ins.", 99, KURect<short>(30, 10, 50, 490)},
    {kControlPushButton, "OK", kPrefButtonOK, KURect<short>(190, 500, 210, 580)},
    {kControlPushButton, "Cancel", kPrefButtonCancel, KURect<short>(190, 400, 210, 480)},
};
constexpr int kPreferenceControlCount = 4;

KTErr CreatePreferenceControls(KCWindow& window, KCControl (&controls)[kPreferenceControlCount],
                               const uint8_t prefs[2]) {
    for (int i = 0; i < kPreferenceControlCount; ++i) {
        const ControlSpec& spec = kPreferenceControls[i];
        KCControlCreationOptions options;
        options.controlType = spec.type;
        options.text = spec.text;
        options.controlID = spec.id;
        options.bounds = spec.bounds;
        options.parent = &window;
        KTErr err = KMCreateControl(options, controls[i]);
        if (err == eNoErr && spec.type == kControlCheckBox) {
            // Only the low bit of each preference sets its box.
            const uint32_t bits = prefs[i] & 1u;
            err = KMSetButtonControlState(controls[i], bits);
        }
        // Stops at the first failure; the caller disposes of all four controls either way.
        if (err != eNoErr)
            return err;
    }
    return eNoErr;
}

KTErr ReadPreferenceBoxes(KCControl (&controls)[kPreferenceControlCount], uint8_t prefs[2]) {
    uint32_t bits[2] = {0, 0};
    // Both states are read before prefs is written, so a failed read leaves prefs untouched.
    for (int i = 0; i < 2; ++i)
        if (KTErr err = KMGetButtonControlState(controls[i], bits[i]); err != eNoErr)
            return err;
    for (int i = 0; i < 2; ++i)
        prefs[i] = static_cast<uint8_t>(bits[i] & 1u);
    return eNoErr;
}

eKMMessageResult Message(int32_t kind, const std::string& line1, const std::string& line2) {
    KMMessageInfo info;
    info.kind = kind;
    info.title = line1;
    info.message = line2;
    eKMMessageResult answer = eKMOther;
    KMStandardMessage(&info, answer);
    return answer;
}

} // namespace

// Escape, Return, Cancel and closing the window all end the loop without confirming; only OK sets
// the flag at userData. The callback never claims an event.
bool PreferencesDialogCallBack(void*, KEEventTypes event, KCEventData* data, void* userData) {
    if (event == eKeyDown && data != nullptr &&
        (data->GetKeyCode() == eKeyEscape || data->GetKeyCode() == eKeyReturn)) {
        KMQuitModalEventLoop(nullptr);
    } else if (event == eCommand && data != nullptr) {
        if (data->GetCommand() == kPrefButtonOK) {
            *static_cast<uint8_t*>(userData) = 1;
            KMQuitModalEventLoop(nullptr);
        } else if (data->GetCommand() == kPrefButtonCancel) {
            KMQuitModalEventLoop(nullptr);
        }
    } else if (event == eWindowClose) {
        KMQuitModalEventLoop(nullptr);
    }
    return false;
}

void ShowPreferencesDialog(uint8_t prefs[2]) {
    uint8_t confirmed = 0;
    KCWinCreateOpts options;
    options.kind = kWinKindPlain;
    options.title = "Plugin Runner Preferences";
    options.bounds = KURect<short>(0, 0, 240, 600);
    options.flags = 0x1F;
    options.handler = &PreferencesDialogCallBack;
    options.userData = &confirmed;
    KCWindow window;
    KCControl controls[kPreferenceControlCount];
    KTErr err = KMCreateWindow(options, window);
    if (err == eNoErr)
        err = CreatePreferenceControls(window, controls, prefs);
    if (err == eNoErr)
        err = KMShowWindow(window);
    if (err == eNoErr)
        err = KMRunModalEventLoop(window);
    // A failed step, or any way out other than OK, leaves prefs as they were.
    if (err == eNoErr && confirmed != 0)
        ReadPreferenceBoxes(controls, prefs);
    for (KCControl& control : controls)
        KMDisposeControl(control);
    KMDisposeWindow(window);
}

KTErr OpenWavFileDialog(KCWindow* owner, kvFM::KCStPath& path, bool pickFolder) {
    kvFM::KCDialogCreationOptions options;
    options.flags = pickFolder ? kvFM::eDialogSelectFolder : kvFM::eDialogSelectFile;
    options.owner = owner != nullptr ? owner->windowHandle : nullptr;
    options.title = "Open";
    options.fileTypes.emplace_back("Wav audio files", "wav", KCFourCC(0x78787878u),
                                   KCFourCC(0x78787878u));
    kvFM::KCDialogReply reply;
    const KTErr err = kvFM::SelectFileSystemObjectDialog(options, reply);
    if (err != eNoErr)
        return err;
    if (!reply.chosen)
        return eUserCanceled;
    // The same path leaves path untouched; a different one clears it and takes the reply only when
    // the reply's string is not empty.
    if (!(path == reply.path)) {
        path.Clear();
        if (!reply.path.GetPathString().empty())
            path = reply.path;
    }
    return eNoErr;
}

eKMMessageResult ShowMessage(const std::string& line1, const std::string& line2) {
    return Message(0, line1, line2);
}

eKMMessageResult AskQuestion(const std::string& text, int32_t kind) {
    return Message(kind, text, std::string());
}

KTErr PostCommand(KCWindow* window, int command) {
    // Without a window the command is dropped and success is still reported.
    if (window == nullptr || window->windowHandle == nullptr)
        return eNoErr;
    // The command becomes the id of a menu event, narrowed to 16 bits.
    wxCommandEvent event(wxEVT_MENU, static_cast<int16_t>(command));
    wxQueueEvent(window->windowHandle, event.Clone());
    return eNoErr;
}
