/*
 * Runs the dialog that edits the AEQ filter records, one list entry per channel, and sends them to
 * the chip. The dialog keeps its own copy of the records, taken from the logger's AEQ page when it
 * is built. Each edit, slider, spin or choice changes the selected record in that copy. The edit
 * then redraws the controls and goes through Commit. Commit writes the whole copy back to the page
 * and, when asked and "on-the-fly" is checked, queues a send through the logger's locked actions.
 * Export, Save and Load move the records to and from files. A loaded set replaces the copy
 * entirely.
 */
#include "loggerui/AeqPage.h"

#include "foundation/KCStFile.h"
#include "foundation/KUUtils.h"
#include "foundation/kvFMDialogs.h"
#include "loggerui/Dialogs.h"
#include "loggerui/MainCommands.h"
#include "loggerui/WxLogger.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <optional>

namespace loggerui {

namespace {

using namespace aeqid;

// Formats one double with a printf format into a 64-byte buffer; longer output is cut short by
// snprintf.
std::string Text(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Reads an edit's text as UTF-8 for the parse helpers.
std::string TextOf(wxTextCtrl* edit) {
    return std::string(edit->GetValue().utf8_str());
}

// The file dialog filters use wxWidgets' "description|pattern" form.
constexpr const char* kAeqFilter = "Enter AEQ File Name (*.aeq)|*.aeq||";
constexpr const char* kAeqCfgFilter = "Enter AEQ Config File Name (*.AeqCfg)|*.AeqCfg||";

// Builds one row: a fixed-size label, then `a` with one share of the spare width and, if given,
// `b` with two shares, so a slider gets twice the room of its edit.
wxSizer* Labelled(wxWindow* parent, const char* label, wxWindow* a, wxWindow* b = nullptr) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    row->Add(a, 1, wxEXPAND);
    if (b)
        row->Add(b, 2, wxEXPAND | wxLEFT, 4);
    return row;
}

} // namespace

// Copies the page's records; nothing reaches the page until Commit.
CAeqCfgDialog::CAeqCfgDialog(WxLogger& logger)
    : logger_(logger), records_(logger.Pages().aeq.Records()) {}

// Order matters: Build makes the controls, RefreshList fills the list, and only then can Select(0)
// select a row and show channel 0.
bool CAeqCfgDialog::Create(wxWindow* parent) {
    if (!wxDialog::Create(parent, kPage, "AEQ Filter Configuration"))
        return false;
    Build();
    RefreshList();
    Select(0);
    return true;
}

// Creates every control, lays them out and binds the handlers; it must run once, before any method
// that touches a control.
void CAeqCfgDialog::Build() {
    SetLibraryIcon(*this);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(new wxStaticText(this, wxID_ANY, "SELECT Channel:"), 0, wxALL, 2);
    list_ = new wxListBox(this, kList, wxDefaultPosition, wxSize(140, 200));
    left->Add(list_, 1, wxEXPAND | wxALL, 2);
    top->Add(left, 0, wxEXPAND);

    auto* right = new wxBoxSizer(wxVERTICAL);
    enable_ = new wxCheckBox(this, kEnable, " Enable Selected AEQ Channel");
    designed_ = new wxRadioButton(this, kDesigned, "Using EQ Filter Parameters", wxDefaultPosition,
                                  wxDefaultSize, wxRB_GROUP);
    entered_ = new wxRadioButton(this, kEntered, "Using Bi-Quad Filter Coefficients");
    rate_ = new wxChoice(this, kRate);
    for (const char* label : kAeqRateLabels)
        rate_->Append(label);
    type_ = new wxChoice(this, kType);
    for (const char* label : kAeqTypeLabels)
        type_->Append(label);
    // Each numeric edit reports a finished edit when it loses focus, not per keystroke. Skip keeps
    // the default focus handling.
    auto edit = [this](int id) {
        auto* e = new wxTextCtrl(this, id, "", wxDefaultPosition, wxDefaultSize);
        e->Bind(wxEVT_KILL_FOCUS, [this, id](wxFocusEvent& event) {
            event.Skip();
            OnEditDone(id);
        });
        return e;
    };
    freq_ = edit(kFreqEdit);
    gain_ = edit(kGainEdit);
    q_ = edit(kQEdit);
    freqSlider_ = new wxSlider(this, kFreqSlider, 0, 0, 400);
    gainSlider_ = new wxSlider(this, kGainSlider, 0, 0, 400);
    qSlider_ = new wxSlider(this, kQSlider, 0, 0, 1160);
    for (wxSlider* s : {freqSlider_, gainSlider_, qSlider_}) {
        s->SetLineSize(1);
        s->SetPageSize(10);
        // Sliders report their own id and position, so OnScroll can tell which field moved.
        s->Bind(wxEVT_SLIDER, [this, s](wxCommandEvent&) { OnScroll(s->GetId(), s->GetValue()); });
    }
    right->Add(enable_, 0, wxALL, 2);
    right->Add(designed_, 0, wxALL, 2);
    right->Add(Labelled(this, "Sample Rate: ", rate_), 0, wxEXPAND | wxALL, 2);
    right->Add(Labelled(this, "Type: ", type_), 0, wxEXPAND | wxALL, 2);
    right->Add(Labelled(this, "Freq: ", freq_, freqSlider_), 0, wxEXPAND | wxALL, 2);
    right->Add(Labelled(this, "Gain: ", gain_, gainSlider_), 0, wxEXPAND | wxALL, 2);
    right->Add(Labelled(this, "Q: ", q_, qSlider_), 0, wxEXPAND | wxALL, 2);
    right->Add(entered_, 0, wxALL, 2);
    const char* labels[5] = {"a0: ", "a1:", "a2 : ", "b1 : ", "b2 : "};
    for (int k = 0; k < 5; ++k) {
        coefficients_[k] = edit(kCoefficientEdits[k]);
        spins_[k] =
            new wxSpinButton(this, kSpins[k], wxDefaultPosition, wxDefaultSize, wxSP_HORIZONTAL);
        // The spin range covers the whole signed 24-bit span, so a spin position is stored
        // straight into the int32 mantissa by OnScroll.
        spins_[k]->SetRange(-8388608, 8388607);
        spins_[k]->Bind(wxEVT_SPIN, [this, k](wxSpinEvent& event) {
            OnScroll(kSpins[k], event.GetPosition());
        });
        // While a coefficient edit has focus it shows the value at full precision, %.15f. Losing
        // focus runs OnEditDone, which parses the text and redraws the display form.
        coefficients_[k]->Bind(wxEVT_SET_FOCUS, [this, k](wxFocusEvent& event) {
            event.Skip();
            // Indexes 0–2 are the feed-forward values, which also use the record's shift; 3 and 4
            // are b1 and b2.
            const double v = k < 3 ? FeedForwardValue(*(&Record().a0 + k), Record().shift)
                                   : FeedbackValue(k == 3 ? Record().b1 : Record().b2);
            coefficients_[k]->ChangeValue(Text("%.15f", v));
        });
        right->Add(Labelled(this, labels[k], coefficients_[k], spins_[k]), 0, wxEXPAND | wxALL, 2);
    }
    // On focus, frequency and gain drop the " Hz" / " dB" suffix that ShowParameters adds, so the
    // user edits a bare number. Q has no suffix and needs no handler.
    freq_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        freq_->ChangeValue(std::to_string(Record().frequency));
    });
    gain_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        gain_->ChangeValue(Text("%.1f", Record().gain));
    });
    auto* preset = new wxCheckBox(this, kPresetStage, " Configure AEQ at preset stage");
    onTheFly_ = new wxCheckBox(this, kOnTheFly, " Update DulmAudio device on-the-fly");
    right->Add(preset, 0, wxALL, 2);
    right->Add(onTheFly_, 0, wxALL, 2);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    for (auto [id, caption] :
         {std::pair{kExport, "Export to AEQ file"}, std::pair{kUpdateNow, "Update Now"},
          std::pair{kSave, "Save to File"}, std::pair{kLoad, "Load from File"}})
        buttons->Add(new wxButton(this, id, caption), 0, wxALL, 2);
    right->Add(buttons, 0, wxALL, 2);
    top->Add(right, 1, wxEXPAND | wxALL, 4);
    SetSizerAndFit(top);

    // GetSelection may be wxNOT_FOUND (-1); Select ignores it.
    list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { Select(list_->GetSelection()); });
    // Enabling or disabling changes the list text and which controls are live, then stores and
    // possibly sends.
    enable_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        Record().enabled = enable_->GetValue() ? 1 : 0;
        EnableControls();
        RefreshList();
        Commit(true);
    });
    // Only an enabled record in coefficient mode switches. In every other case ShowCurrent puts
    // both radios back to match the record.
    designed_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        if (Record().enabled && !Record().designed) {
            Record().designed = 1;
            ShowCurrent();
            RefreshList();
            Commit(true);
        } else {
            ShowCurrent();
        }
    });
    // Switching to entered coefficients stores the record but passes false, so nothing is sent on
    // the fly.
    entered_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        if (Record().enabled && Record().designed) {
            Record().designed = 0;
            EnableControls();
            RefreshList();
            Commit(false);
        } else {
            ShowCurrent();
        }
    });
    // Changing the type redraws all the controls, since the gain's enabled state depends on the
    // type.
    type_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        SetAeqType(Record(), static_cast<uint32_t>(type_->GetSelection()));
        ShowCurrent();
        RefreshList();
        Commit(true);
    });
    // The sample rate is applied to every record, not just the selected one. Each designed record
    // is redesigned for the new rate.
    rate_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        for (AeqRecord& r : records_) {
            r.rate = static_cast<uint32_t>(rate_->GetSelection());
            if (r.designed)
                DesignBiquad(r);
        }
        ShowCurrent();
        Commit(true);
    });
    // Only stores the checkbox in the settings; the warning appears when it is turned on.
    preset->Bind(wxEVT_CHECKBOX, [this, preset](wxCommandEvent&) {
        logger_.Settings().SetChecked(kPresetStage, preset->GetValue());
        if (preset->GetValue())
            logger_.Bus().Messages().showWarning(
                "To avoid doubly AEQ configuration, remove the aeq file from DulmDSP directory.",
                "AEQ");
    });
    // Update Now stores without the on-the-fly send, then always sends once.
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            Commit(false);
            SendFilters();
        },
        kUpdateNow);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Export(); }, kExport);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Save(); }, kSave);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Load(); }, kLoad);
    // Closing only hides the dialog, so its records and state survive until it is shown again.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });
}

// Tells LockedActions this page is going; it is the page that SendFilters hands to Run.
CAeqCfgDialog::~CAeqCfgDialog() {
    LockedActions::PageGoes(*this);
}

// Every change ends here. The page always gets the full copy, and a send happens only if `send` is
// true and on-the-fly is checked.
void CAeqCfgDialog::Commit(bool send) {
    logger_.Pages().aeq.SetRecords(records_);
    if (send && onTheFly_->GetValue())
        SendFilters();
}

// The filters go to the chip under the library's lock; a send that waits
// for it sends the records as they are when it runs, once.
void CAeqCfgDialog::SendFilters() {
    logger_.Actions().Run(*this, this, [this] { logger_.AeqSendFilters(); });
}

// Indexes outside 0..kAeqFilterCount-1 are ignored, leaving current_ and the display as they were.
void CAeqCfgDialog::Select(int index) {
    if (index < 0 || index >= kAeqFilterCount)
        return;
    current_ = index;
    list_->SetSelection(index);
    ShowCurrent();
}

// Freeze/Thaw batch the updates into one redraw.
void CAeqCfgDialog::RefreshList() {
    list_->Freeze();
    // The first call fills the list. Later calls rewrite each row in place, so the row count stays
    // kAeqFilterCount.
    if (list_->GetCount() != kAeqFilterCount) {
        list_->Clear();
        for (int i = 0; i < kAeqFilterCount; ++i)
            list_->Append(AeqListEntry(i, records_[static_cast<size_t>(i)]));
    } else {
        for (int i = 0; i < kAeqFilterCount; ++i)
            list_->SetString(static_cast<unsigned>(i),
                             AeqListEntry(i, records_[static_cast<size_t>(i)]));
    }
    // Reselects current_, since Clear drops the selection.
    list_->SetSelection(current_);
    list_->Thaw();
}

// Parameter controls are live only for an enabled designed record, and coefficient controls only
// for an enabled entered one. A disabled record has both sets off.
void CAeqCfgDialog::EnableControls() {
    const AeqRecord& r = Record();
    const bool parameters = r.enabled && r.designed;
    const bool entries = r.enabled && !r.designed;
    for (wxWindow* w :
         std::initializer_list<wxWindow*>{type_, rate_, freq_, freqSlider_, q_, qSlider_})
        w->Enable(parameters);
    // Low-pass and high-pass filters have no gain, so gain stays off for them even in designed
    // mode.
    const bool gain = parameters && r.type != kLowPass && r.type != kHighPass;
    gain_->Enable(gain);
    gainSlider_->Enable(gain);
    for (int k = 0; k < 5; ++k) {
        coefficients_[k]->Enable(entries);
        spins_[k]->Enable(entries);
    }
}

// Writes the record into the parameter controls with ChangeValue, which sends no text event, so
// showing never feeds back into an edit.
void CAeqCfgDialog::ShowParameters() {
    const AeqRecord& r = Record();
    // A type or rate outside the choice's entries leaves that choice's selection as it was.
    if (r.type < kAeqTypeCount)
        type_->SetSelection(static_cast<int>(r.type));
    if (r.rate <= 1)
        rate_->SetSelection(static_cast<int>(r.rate));
    freq_->ChangeValue(std::to_string(r.frequency) + " Hz");
    gain_->ChangeValue(Text("%.1f dB", r.gain));
    q_->ChangeValue(Text("%.2f", r.q));
    freqSlider_->SetValue(PositionFromFrequency(r.frequency));
    gainSlider_->SetValue(PositionFromGain(r.gain));
    qSlider_->SetValue(PositionFromQ(r.q));
}

// When `usable` is false, every box shows kAeqOutOfRange, but the spins still take the stored
// mantissas.
void CAeqCfgDialog::ShowCoefficients(bool usable) {
    const AeqRecord& r = Record();
    const int32_t mantissas[5] = {r.a0, r.a1, r.a2, r.b1, r.b2};
    for (int k = 0; k < 5; ++k) {
        coefficients_[k]->ChangeValue(usable ? AeqCoefficientText(r, k) : kAeqOutOfRange);
        spins_[k]->SetValue(mantissas[k]);
    }
}

// Syncs every control to the selected record. A designed record is redesigned first, and
// DesignBiquad's result decides whether its coefficients can be shown.
void CAeqCfgDialog::ShowCurrent() {
    AeqRecord& r = Record();
    enable_->SetValue(r.enabled != 0);
    designed_->SetValue(r.designed != 0);
    entered_->SetValue(r.designed == 0);
    EnableControls();
    ShowParameters();
    const bool usable = r.designed ? DesignBiquad(r) : true;
    ShowCoefficients(usable);
}

// Parses the edit that lost focus. If parsing fails, the record is unchanged and the redraw puts
// the old value back; Commit then stores without sending.
void CAeqCfgDialog::OnEditDone(int id) {
    AeqRecord& r = Record();
    bool changed = false;
    if (id == kFreqEdit) {
        // Parse succeeded: store it and mark the record changed.
        if (auto f = ParseAeqFrequency(TextOf(freq_)))
            r.frequency = *f, changed = true;
    } else if (id == kGainEdit) {
        if (auto g = ParseAeqGain(TextOf(gain_)))
            r.gain = *g, changed = true;
    } else if (id == kQEdit) {
        if (auto q = ParseAeqQ(TextOf(q_)))
            r.q = *q, changed = true;
    } else {
        // A coefficient edit: SetAeqCoefficient's result decides whether Commit sends.
        for (int k = 0; k < 5; ++k)
            if (id == kCoefficientEdits[k])
                changed = SetAeqCoefficient(r, k, TextOf(coefficients_[k]));
        // Redraws the coefficients in display form, replacing the %.15f text shown while editing.
        ShowCoefficients(true);
        Commit(changed);
        return;
    }
    // A parameter changed, so the redraw redesigns a designed record from the new values.
    ShowParameters();
    ShowCoefficients(r.designed ? DesignBiquad(r) : true);
    Commit(changed);
}

// Handles slider moves and spin clicks. A position that maps to the value already stored returns
// early, with no redraw, store or send.
void CAeqCfgDialog::OnScroll(int id, int position) {
    AeqRecord& r = Record();
    if (id == kFreqSlider) {
        const uint16_t f = FrequencyFromPosition(position);
        // For example, two nearby slider positions that map to the same frequency send nothing the
        // second time.
        if (f == r.frequency)
            return;
        r.frequency = f;
    } else if (id == kGainSlider) {
        const float g = GainFromPosition(position);
        if (g == r.gain)
            return;
        r.gain = g;
    } else if (id == kQSlider) {
        const float q = QFromPosition(position);
        if (q == r.q)
            return;
        r.q = q;
    } else {
        // A spin writes its position into the matching mantissa: k 0–2 go to a0..a2, k 3 to b1, k
        // 4 to b2.
        for (int k = 0; k < 5; ++k) {
            if (id != kSpins[k])
                continue;
            int32_t* m = k < 3 ? &r.a0 + k : (k == 3 ? &r.b1 : &r.b2);
            if (*m == position)
                return;
            *m = position;
        }
        // The coefficients were set directly, so no design runs; the values are shown as entered.
        ShowCoefficients(true);
        Commit(true);
        return;
    }
    ShowParameters();
    ShowCoefficients(r.designed ? DesignBiquad(r) : true);
    Commit(true);
}

// Checks the records for a refusal first; a refusal stops the export before any file dialog opens.
void CAeqCfgDialog::Export() {
    busaccess::MessageService& messages = logger_.Bus().Messages();
    if (std::optional<std::string> refusal = AeqExportRefusal(records_)) {
        messages.showError(*refusal, "Export to AEQ file");
        return;
    }
    // The proposed file name comes from the chip firmware version and the records.
    const std::string name = AeqProposedName(logger_.Bus().State().chipFirmwareVersion, records_);
    const std::optional<std::string> path =
        AskFilePath(true, FileDialogOptions("Export to AEQ File", name, ".aeq", kAeqFilter));
    if (!path)
        return;
    // WriteFileReplacing reports failure as false, which is shown as an error naming the file.
    if (!WriteFileReplacing(*path, AeqFileText(records_)))
        messages.showError("Fail to open <" + KUShownName(*path) + "> file for write.",
                           "Export to AEQ file");
}

// Saves all records as AeqCfg bytes. Cancelling the file dialog does nothing.
void CAeqCfgDialog::Save() {
    const std::optional<std::string> path = AskFilePath(
        true, FileDialogOptions("Save to File", "DulmLogger.AeqCfg", ".AeqCfg", kAeqCfgFilter));
    if (path && !WriteFileReplacing(*path, AeqCfgBytes(records_)))
        logger_.Bus().Messages().showError(
            "Fail to open <" + KUShownName(*path) + "> file for write.", "Save to file");
}

// Loads an AeqCfg file. On failure LoadAeqCfgFile fills `refusal`, which is shown, and the current
// records are kept.
void CAeqCfgDialog::Load() {
    const std::optional<std::string> path = AskFilePath(
        false, FileDialogOptions("Load from File", "DulmLogger.AeqCfg", ".AeqCfg", kAeqCfgFilter));
    if (!path)
        return;
    std::string refusal;
    const std::optional<AeqRecords> records = LoadAeqCfgFile(*path, refusal);
    if (!records) {
        logger_.Bus().Messages().showError(refusal, "Load from file");
        return;
    }
    // Replaces every record at once, then redraws the selected channel and the whole list.
    records_ = *records;
    ShowCurrent();
    RefreshList();
    // Stores the loaded set in the page without an on-the-fly send.
    Commit(false);
}

} // namespace loggerui
