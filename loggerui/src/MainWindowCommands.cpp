#include "loggerui/MainWindowCommands.h"

#include "busaccess/busgate/CExport.h"
#include "loggerui/Dialogs.h"
#include "loggerui/IoPage.h"
#include "loggerui/MainCommands.h"
#include "loggerui/WxLogger.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <optional>
#include <vector>

namespace loggerui {

namespace {

constexpr int kDump = 1041;
constexpr int kErase = 1011;
constexpr int kCopy = 1061;
constexpr int kSave = 1065;
constexpr int kAeqButton = 1141;
constexpr int kGpiosButton = 1099;
constexpr int kTweaksButton = 1069;
constexpr int kVolumeButton = 1071;
constexpr int kScriptButton = 1347;

void ShowPage(wxWindow* page) {
    if (!page)
        return;
    page->Show();
    if (auto* frame = dynamic_cast<wxTopLevelWindow*>(page))
        frame->Iconize(false);
    page->Raise();
    page->SetFocus();
}

// The main window's buttons, off while an EEPROM operation runs. The
// operation keeps the windows painting but holds the user's input back;
// input that came meanwhile is dispatched while the buttons are still off,
// so none of it starts another operation.
class ButtonsOff {
public:
    explicit ButtonsOff(wxWindow& dialog) {
        Collect(dialog);
        for (wxButton* button : off_)
            button->Disable();
    }
    ~ButtonsOff() {
        DispatchOnly(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
        for (wxWeakRef<wxButton>& button : off_)
            if (button)
                button->Enable();
    }
    ButtonsOff(const ButtonsOff&) = delete;
    ButtonsOff& operator=(const ButtonsOff&) = delete;

private:
    void Collect(wxWindow& window) {
        for (wxWindow* child : window.GetChildren()) {
            auto* button = dynamic_cast<wxButton*>(child);
            if (button && button->IsEnabled())
                off_.emplace_back(button);
            Collect(*child);
        }
    }
    std::vector<wxWeakRef<wxButton>> off_;
};

uint32_t SelectedPreset(CMainDialog& dialog) {
    auto* presets = dynamic_cast<wxChoice*>(dialog.FindWindow(busgate::ctl::kPresetSelector));
    if (!presets || presets->GetSelection() == wxNOT_FOUND)
        return 0;
    return static_cast<uint32_t>(
        reinterpret_cast<intptr_t>(presets->GetClientData(presets->GetSelection())));
}

std::string PaneText(wxTextCtrl* pane) {
    return pane ? std::string(pane->GetValue().utf8_str()) : std::string();
}

// Shows a page, restored and with the focus.
void Present(wxWindow* page) {
    if (!page)
        return;
    page->Show();
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(page))
        top->Iconize(false);
    page->Raise();
    page->SetFocus();
}

template <typename Handler>
void OnButton(CMainDialog& dialog, int id, Handler handler) {
    dialog.Bind(
        wxEVT_BUTTON, [handler](wxCommandEvent&) { handler(); }, id);
}

// A command that reaches the board: it runs under the library's lock, at
// once when that is free, else once another thread lets it go (the user
// sees it start then).
template <typename Handler>
void OnBoardButton(CMainDialog& dialog, WxLogger& logger, int id, Handler handler) {
    OnButton(dialog, id, [&dialog, &logger, id, handler] {
        logger.Actions().Run(dialog, dialog.FindWindow(id), handler);
    });
}

// A command that the soft-reset reminder guards (the reminder first).
template <typename Handler>
void OnExportButton(CMainDialog& dialog, WxLogger& logger, int id, Handler handler) {
    OnButton(dialog, id, [&dialog, &logger, id, handler] {
        if (logger.ConfirmExport())
            logger.Actions().Run(dialog, dialog.FindWindow(id), handler);
    });
}

} // namespace

constexpr int kRotationDialogId = 131;

CRotationDialog::CRotationDialog(wxWindow* parent, int currentRotation)
    : wxDialog(parent, kRotationDialogId, "Speaker Rotation State") {
    SetLibraryIcon(*this);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(this, wxID_ANY, "Select speaker rotation state:"), 0, wxALL, 6);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (int i = 0; i < 4; ++i) {
        const RotationState& state = kRotationStates[static_cast<size_t>(i)];
        shown_[i] = state.result == currentRotation ? state.checkedBitmap : state.plainBitmap;
        wxBitmap picture = LibraryBitmap(shown_[i]);
        if (!picture.IsOk())
            picture = wxBitmap(90, 90);
        auto* button = new wxBitmapButton(this, state.button, picture);
        const int result = state.result;
        button->Bind(wxEVT_BUTTON, [this, result](wxCommandEvent&) { EndModal(result); });
        row->Add(button, 0, wxALL, 4);
    }
    column->Add(row, 0, wxALL, 4);
    column->Add(
        new wxStaticText(this, wxID_ANY,
                         "NOTE: Adjust 'MUTE TIME'  in the DulmDSP GUI for the best transition. "),
        0, wxALL, 6);
    SetSizerAndFit(column);
    SetEscapeId(wxID_CANCEL);
}

// The chip's resources are read, and the choice written, under the
// library's lock (at once or once it is free); the box and the dialog wait
// for the user without it.
void RunRotation(WxLogger& logger, wxWindow* owner) {
    wxWindow* button = owner->FindWindow(busgate::ctl::kSpeakersRotation);
    logger.Actions().Run(*owner, button, [&logger, owner] {
        const RotationCheck check = CheckRotationResources(logger.Bus());
        if (check != RotationCheck::Occupied && check != RotationCheck::Free)
            return;
        logger.Actions().OutsideLock([&logger, owner, check] {
            busgate::BusGate& bus = logger.Bus();
            if (check == RotationCheck::Occupied) {
                bus.Messages().showError(kRotationOccupied, kRotationCaption);
                return;
            }
            // One dialog at a time (a second click read the chip too).
            if (wxWindow::FindWindowById(kRotationDialogId))
                return;
            CRotationDialog dialog(owner, logger.Pages().rotation.current());
            const int result = dialog.ShowModal();
            if (result == wxID_CANCEL)
                return;
            // The user's choice is written once, whatever is clicked
            // meanwhile; the chip is read again first, as another owner may
            // have taken the patches while the user chose.
            logger.Actions().Run(*owner, nullptr, [&logger, owner, result] {
                busgate::BusGate& bus = logger.Bus();
                const RotationCheck now = CheckRotationResources(bus);
                if (now == RotationCheck::Occupied)
                    bus.Messages().showError(kRotationOccupied, kRotationCaption);
                if (now == RotationCheck::Free && ApplyRotation(bus, result))
                    logger.Pages().rotation.setCurrent(result);
            });
        });
    });
}

void BindMainCommands(CMainDialog& dialog, WxLogger& logger) {
    busgate::BusGate& bus = logger.Bus();
    OnButton(dialog, id::kLogButton, [&logger, &dialog] {
        const bool enable = !logger.LoggingEnabled();
        logger.SetLoggingEnabled(enable);
        if (wxWindow* button = dialog.FindWindow(id::kLogButton))
            button->SetLabel(enable ? "Disable Log" : "Enable Log");
    });
    OnButton(dialog, kCopy, [&dialog] {
        wxTextCtrl* pane = dialog.LogPane();
        pane->SelectAll();
        pane->Copy();
        pane->SetInsertionPointEnd();
    });
    OnButton(dialog, kSave, [&bus, &dialog] {
        SaveLogToFile(bus, PaneText(dialog.InfoPane()), PaneText(dialog.LogPane()));
    });
    OnExportButton(dialog, logger, id::kProgram, [&bus, &dialog] {
        std::optional<ButtonsOff> off;
        ProgramEeprom(bus, [&off, &dialog](bool enable) {
            if (!enable)
                off.emplace(dialog);
        });
    });
    OnExportButton(dialog, logger, kDump, [&bus, &dialog] {
        ButtonsOff off(dialog);
        DumpEeprom(bus);
    });
    OnBoardButton(dialog, logger, kErase, [&bus, &dialog] {
        ButtonsOff off(dialog);
        EraseEeprom(bus);
    });
    // The capture as it stands is taken under the lock; the name is asked
    // (again, with its box, until it is a function's) without it; the files
    // are made from that capture under it again.
    OnButton(dialog, id::kExportC, [&logger, &bus, &dialog] {
        if (!logger.ConfirmExport())
            return;
        logger.Actions().Run(dialog, nullptr, [&logger, &bus, &dialog] {
            logger.Actions().OutsideLock([&logger, &bus, &dialog, groups = bus.CaptureGroups()] {
                const std::optional<std::string> chosen = busgate::CExport2File::AskCFilesPath(bus);
                if (!chosen)
                    return;
                logger.Actions().Run(dialog, nullptr, [&bus, path = *chosen, groups] {
                    busgate::CExport2File::ExportCFilesTo(bus, path, groups);
                });
            });
        });
    });
    // The capture, which the bus's transfers fill, is copied under the
    // library's lock; the file dialog, the file and the box wait without it.
    OnButton(dialog, id::kExportBin, [&logger, &bus, &dialog] {
        if (!logger.ConfirmExport())
            return;
        logger.Actions().Run(dialog, dialog.FindWindow(id::kExportBin), [&logger, &bus] {
            logger.Actions().OutsideLock(
                [&bus, bytes = CaptureBytes(bus.Capture())] { ExportCaptureBin(bus, bytes); });
        });
    });
    // The question waits without the lock; the write takes it. Each
    // confirmed write runs once: a second one confirmed while the first
    // waits (another preset) comes after it, not in its place.
    const LockedRun locked = [&dialog, &logger](std::function<void()> write) {
        logger.Actions().Run(dialog, nullptr, std::move(write));
    };
    OnButton(dialog, busgate::ctl::kProgramAll, [&logger, &bus, &dialog, locked] {
        if (logger.ConfirmExport())
            ProgramAllPreset(bus, SelectedPreset(dialog), locked);
    });
    OnButton(dialog, busgate::ctl::kProgramTuningOnly, [&logger, &bus, &dialog, locked] {
        if (logger.ConfirmExport())
            ProgramTuningPreset(bus, SelectedPreset(dialog), locked);
    });
    // The preset selected when pressed is erased, once: a press for
    // another preset while the first waits comes after it, not in its place.
    OnButton(dialog, busgate::ctl::kFlashErase, [&bus, &dialog, locked] {
        locked([&bus, preset = SelectedPreset(dialog)] { EraseFlashPreset(bus, preset); });
    });
    OnButton(dialog, kAeqButton, [&logger] {
        if (wxWindow* page = logger.AeqPage()) {
            page->Show();
            page->Raise();
            page->SetFocus();
        }
    });
    OnButton(dialog, kGpiosButton, [&logger] {
        if (auto* page = static_cast<CIoCfgDialog*>(logger.IoPage())) {
            logger.Actions().Run(*page, page, [page] { page->SelectionChanged(); });
            page->Show();
            page->Raise();
            page->SetFocus();
        }
    });
    OnButton(dialog, kTweaksButton, [&logger] { ShowPage(logger.TweaksPage()); });
    OnButton(dialog, kVolumeButton, [&logger] { ShowPage(logger.VolumePage(true)); });
    OnButton(dialog, kScriptButton, [&logger] { ShowPage(logger.ScriptPage()); });
    OnButton(dialog, busgate::ctl::kSpeakersRotation,
             [&logger, &dialog] { RunRotation(logger, &dialog); });
    OnButton(dialog, busgate::ctl::kEvbConfig, [&logger] { Present(logger.EvbWindow()); });
    OnButton(dialog, busgate::ctl::kPwmAndAmp, [&logger] { Present(logger.PwrAmpPage()); });
}

} // namespace loggerui
