/*
 * Builds the EVB configuration dialog for either board kind and keeps it in step with an
 * EvbBoardPage. Build lays out the shared straps, reset and status groups around a section for the
 * board in use. Each control's handler passes the new value to the page and then calls TakeState,
 * which copies the page's settings, volume view and timer request back into the controls. Most
 * handlers go through the logger's LockedActions, but the S/PDIF box is bound directly. A one-shot
 * timer drives the page's status refresh and is re-armed with whatever delay the page returns.
 */
#include "loggerui/EvbPage.h"

#include "loggerui/Dialogs.h"
#include "loggerui/EvbPages.h"
#include "loggerui/WxLogger.h"

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace loggerui {

namespace {

using namespace evbid;

// The SDI0 radios, in the order of the sources.
constexpr int kSourceIds[4] = {evbid::kSdiExternal, evbid::kSdiUsb, evbid::kSdiOptical,
                               evbid::kSdiRca};
// Captions for the radios, indexed like kSourceIds; the index is what SelectSource receives and
// what TakeState later reads back from sdi0.
const char* const kSourceTexts[4] = {"External source or disable", "USB Audio (48KHz sample rate)",
                                     "S/PDIF optical receiver", "S/PDIF RCA receiver"};

// Callers parent the group's controls to GetStaticBox() so they sit inside the frame.
wxStaticBoxSizer* Group(wxWindow* parent, const char* caption) {
    return new wxStaticBoxSizer(wxVERTICAL, parent, wxString::FromUTF8(caption));
}

wxStaticText* Note(wxWindow* parent, const char* text) {
    return new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text));
}

} // namespace

// Only references are stored, and the handlers bound in Build use page_, so the page must outlive
// the dialog; nothing is built until Create.
CEvbCfgDialog::CEvbCfgDialog(WxLogger& logger, EvbBoardPage& page) : logger_(logger), page_(page) {}

// Order: window with the board's page ID and title, then the controls, then the timer and close
// bindings, and last the page's current state.
bool CEvbCfgDialog::Create(wxWindow* parent) {
    const bool qx = page_.IsQX410x();
    if (!wxDialog::Create(parent, qx ? kQX410xPage : kQZ625xPage,
                          qx ? "QX410x EVB Configuration" : "QZ625x EVB Configuration"))
        return false;
    SetLibraryIcon(*this);
    Build();
    // The timer is owned by the dialog with ID 1, so its events reach the wxEVT_TIMER handler
    // bound next.
    timer_.SetOwner(this, 1);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnStatusTimer(); });
    // Closing only hides the dialog, so it survives to be shown again; the timer keeps running and
    // StatusTimer learns through IsShown whether the pane is visible.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });
    // TakeState also starts the timer if the page already holds a timer request.
    TakeState();
    return true;
}

CEvbCfgDialog::~CEvbCfgDialog() {
    LockedActions::PageGoes(*this);
    // Stopped in the destructor so no further timer event reaches the dialog once it is being
    // destroyed.
    timer_.Stop();
}

void CEvbCfgDialog::Build() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    if (page_.IsQX410x())
        BuildQX410x(column);
    else
        BuildQZ625x(column);

    wxStaticBoxSizer* straps = Group(this, " STRAPs and HW Reset ");
    // The straps and reset boxes share one handler that sends both values; the page keeps straps
    // only while reset is on.
    straps_ = new wxCheckBox(straps->GetStaticBox(), kStraps,
                             page_.IsQX410x() ? " Auto control I2CMS and REF"
                                              : " Auto-control I2CMS and REF straps");
    reset_ = new wxCheckBox(straps->GetStaticBox(), kReset, " Enable HW reset on DSP Connect");
    straps->Add(straps_, 0, wxALL, 2);
    straps->Add(reset_, 0, wxALL, 2);
    column->Add(straps, 0, wxEXPAND | wxALL, 4);
    LockedActions& actions = logger_.Actions();
    // Example: reset unchecked with straps checked stores straps false, so TakeState clears the
    // straps box again.
    auto resetOrStraps = [this] {
        page_.ResetOrStrapsClicked(reset_->GetValue(), straps_->GetValue());
        TakeState();
    };
    actions.Bind(*this, straps_, wxEVT_CHECKBOX, resetOrStraps);
    actions.Bind(*this, reset_, wxEVT_CHECKBOX, resetOrStraps);

    wxStaticBoxSizer* status = Group(this, "Status");
    // Growth factor 1 below gives this pane any spare height in the column.
    status_ =
        new wxTextCtrl(status->GetStaticBox(), kStatus, " ", wxDefaultPosition, wxSize(360, 200),
                       wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxVSCROLL);
    status->Add(status_, 1, wxEXPAND | wxALL, 2);
    column->Add(status, 1, wxEXPAND | wxALL, 4);
    // Only the QX410x page reads statusAutoUpdate in StatusTimer, so the focus bindings are made
    // only for it.
    if (page_.IsQX410x()) {
        // While the user reads or selects in the pane it is not refreshed.
        status_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
            page_.SetStatusAutoUpdate(false);
            // Skip lets the control's default focus handling still run.
            event.Skip();
        });
        status_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
            page_.SetStatusAutoUpdate(true);
            event.Skip();
        });
    }
    SetSizerAndFit(column);
}

void CEvbCfgDialog::BuildQX410x(wxSizer* column) {
    wxStaticBoxSizer* spdif = Group(this, "S/PDIF");
    spdif_ = new wxCheckBox(spdif->GetStaticBox(), kSpdif, " Enable");
    spdif->Add(spdif_, 0, wxALL, 2);
    spdif->Add(Note(spdif->GetStaticBox(),
                    "- S/PDIF RX works as I2S master,\n- S/PDIF TX works as I2S slave."),
               0, wxALL, 2);
    column->Add(spdif, 0, wxEXPAND | wxALL, 4);

    wxStaticBoxSizer* sources = Group(this, "  SDI0 Source Selection  ");
    // The first radio carries wxRB_GROUP so the four exclude each other; each handler captures its
    // own index i.
    for (int i = 0; i < 4; ++i) {
        sources_[i] = new wxRadioButton(sources->GetStaticBox(), kSourceIds[i], kSourceTexts[i],
                                        wxDefaultPosition, wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        sources->Add(sources_[i], 0, wxALL, 2);
        logger_.Actions().Bind(*this, sources_[i], wxEVT_RADIOBUTTON, [this, i] {
            page_.SelectSource(i);
            TakeState();
        });
    }
    column->Add(sources, 0, wxEXPAND | wxALL, 4);

    wxStaticBoxSizer* amp = Group(this, " 25W I2S High-Power Amplifier");
    amplifier_ = new wxCheckBox(amp->GetStaticBox(), kAmplifier, " Enable and Init");
    amp->Add(amplifier_, 0, wxALL, 2);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(Note(amp->GetStaticBox(), "Volume:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    // Starts at 48, which the page reads as 0.0 dBFS (24 - 0.5 * 48); the range 0..255 matches the
    // clamp in VolumeChanged.
    volume_ = new wxSlider(amp->GetStaticBox(), kVolume, 48, 0, 255, wxDefaultPosition,
                           wxSize(200, -1), wxSL_HORIZONTAL | wxSL_AUTOTICKS);
    volume_->SetLineSize(1);
    // Paging and ticks both step 16 positions, so the 0..255 range shows 16 tick intervals.
    volume_->SetPageSize(16);
    volume_->SetTickFreq(16);
    row->Add(volume_, 1, wxEXPAND);
    // The label keeps its place while hidden and whatever it reads, so the
    // slider never runs under it.
    volumeLabel_ = new wxStaticText(amp->GetStaticBox(), kVolumeLabel, "-100 dB", wxDefaultPosition,
                                    wxDefaultSize, wxST_NO_AUTORESIZE);
    // Width is that of "-100.0 dBFS", the reading at position 248, plus 8 pixels, so changing
    // labels do not resize the row.
    volumeLabel_->SetMinSize(
        wxSize(volumeLabel_->GetTextExtent("-100.0 dBFS").x + 8, volumeLabel_->GetBestSize().y));
    row->Add(volumeLabel_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 4);
    amp->Add(row, 0, wxEXPAND | wxALL, 2);
    column->Add(amp, 0, wxEXPAND | wxALL, 4);

    wxStaticBoxSizer* analog = Group(this, " 2W Amplifier and Headphones");
    muteAtPreset_ =
        new wxCheckBox(analog->GetStaticBox(), kMuteAtPreset,
                       "- MUTE before preset start (0xC5) \n- UNMUTE after preset complete (0xAC)");
    analog->Add(muteAtPreset_, 0, wxALL, 2);
    column->Add(analog, 0, wxEXPAND | wxALL, 4);

    LockedActions& actions = logger_.Actions();
    // Its question and notes are boxes: the lock is not held while they
    // wait for the user.
    spdif_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { SpdifClicked(); });
    // Both handlers re-read the state because the page changes the slider's enabled state and the
    // label.
    actions.Bind(*this, amplifier_, wxEVT_CHECKBOX, [this] {
        page_.AmplifierClicked(amplifier_->GetValue());
        TakeState();
    });
    actions.Bind(*this, volume_, wxEVT_SLIDER, [this] {
        page_.VolumeChanged(volume_->GetValue());
        TakeState();
    });
    // No TakeState here; the page's Change still calls the notifier.
    actions.Bind(*this, muteAtPreset_, wxEVT_CHECKBOX,
                 [this] { page_.MuteAtPresetClicked(muteAtPreset_->GetValue()); });
}

// The QZ625x section shows its fixed routing as a note and adds a high-power box in place of the
// source radios and amplifier controls.
void CEvbCfgDialog::BuildQZ625x(wxSizer* column) {
    wxStaticBoxSizer* spdif = Group(this, "S/PDIF and ADC");
    spdif_ = new wxCheckBox(spdif->GetStaticBox(), kSpdif, " Enable");
    spdif->Add(spdif_, 0, wxALL, 2);
    spdif->Add(Note(spdif->GetStaticBox(), "- S/PDIF RX works as I2S master\n- S/PDIF TX works "
                                           "as I2S slave\n- ADC works as I2S slave"),
               0, wxALL, 2);
    column->Add(spdif, 0, wxEXPAND | wxALL, 4);
    wxStaticBoxSizer* routing = Group(this, "  Input Routing   ");
    routing->Add(Note(routing->GetStaticBox(),
                      "SDI0 <- Audio USB (48KHz sample rate)\nSDI1 <- S/PDIF RX\nSDI2 <- Not "
                      "used (use external I2S)\nSDI3 <- ADC\n"),
                 0, wxALL, 2);
    column->Add(routing, 0, wxEXPAND | wxALL, 4);
    // Placed directly on the dialog, not inside a group box.
    highPower_ = new wxCheckBox(this, kHighPower, " Enable High Power Supply");
    column->Add(highPower_, 0, wxALL, 6);

    LockedActions& actions = logger_.Actions();
    // Its question and notes are boxes: the lock is not held while they
    // wait for the user.
    spdif_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { SpdifClicked(); });
    actions.Bind(*this, highPower_, wxEVT_CHECKBOX,
                 [this] { page_.HighPowerClicked(highPower_->GetValue()); });
}

void CEvbCfgDialog::SpdifClicked() {
    // The page hands its bridge-close step back here, so only that step runs through LockedActions
    // for this box, while the question and notes run outside it.
    page_.SpdifClicked(spdif_->GetValue(), [this](std::function<void()> close) {
        logger_.Actions().Run(*this, spdif_, std::move(close));
    });
    TakeState();
}

void CEvbCfgDialog::TakeState() {
    // A negative request leaves the timer as it is; zero becomes 1, so the refresh runs almost at
    // once, and 100 gives StartOnce(100).
    const int arm = page_.TakeTimerRequest();
    if (arm >= 0)
        timer_.StartOnce(arm > 0 ? arm : 1);
    const EvbSettings s = page_.Settings();
    // A control whose action waits for the library's lock keeps the user's
    // value.
    const LockedActions& actions = logger_.Actions();
    actions.Show(spdif_, s.spdif);
    actions.Show(straps_, s.straps);
    actions.Show(reset_, s.reset);
    actions.Show(highPower_, s.highPower);
    // The remaining controls exist only on the QX410x page.
    if (!page_.IsQX410x())
        return;
    // The stored source selects a radio only when it is in 0..3 and no radio's action is still
    // pending, so a click in progress is not overwritten.
    if (s.sdi0 >= 0 && s.sdi0 < 4 &&
        std::none_of(std::begin(sources_), std::end(sources_),
                     [&actions](const wxWindow* r) { return actions.Pending(r); }))
        sources_[s.sdi0]->SetValue(true);
    actions.Show(muteAtPreset_, s.muteAtPreset);
    actions.Show(amplifier_, s.amplifier);
    actions.Show(volume_, s.volume);
    const EvbVolumeView v = page_.Volume();
    // The slider and its label follow the page's volume view, which enables them only once the
    // amplifier is initialised.
    volume_->Enable(v.sliderEnabled);
    volumeLabel_->SetLabel(wxString::FromUTF8(v.label));
    volumeLabel_->Show(v.labelShown);
}

void CEvbCfgDialog::OnStatusTimer() {
    // The page returns the next delay; 0 ends the cycle, for example while the bus is closed.
    const int next = page_.StatusTimer(IsShown());
    if (next > 0)
        timer_.StartOnce(next);
}

} // namespace loggerui
