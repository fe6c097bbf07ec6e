/*
 * A wxWidgets dialog for choosing a volume target, stepping through the loaded curve, sweeping a
 * step range and loading a curve file, all through a VolumeService it holds by reference. Build
 * lays out the controls and binds their events. Target changes, steps, sweep starts, loads and the
 * close-time restore go through the logger's LockedActions, while the sliders call the service
 * directly. Refresh pulls every shown value back from the service, so most handlers end with it.
 * Closing the window or pressing Escape restores the target's volume and only hides the dialog.
 */
#include "loggerui/VolumePage.h"

#include "busaccess/busgate/FilterLog.h"
#include "busaccess/busgate/TraceSink.h"
#include "foundation/kvFMDialogs.h"
#include "loggerui/Dialogs.h"
#include "loggerui/WxLogger.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace loggerui {

namespace {

using namespace volumeid;

// One row: a fixed 110-pixel label, a stretching to fill, and b at its natural size when given.
wxSizer* Labelled(wxWindow* parent, const char* label, wxWindow* a, wxWindow* b = nullptr) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, wxSize(110, -1)), 0,
             wxALIGN_CENTER_VERTICAL);
    row->Add(a, 1, wxEXPAND | wxRIGHT, 4);
    if (b)
        row->Add(b, 0);
    return row;
}

} // namespace

CVolumeControl_Dialog::CVolumeControl_Dialog(WxLogger& logger, VolumeService& service)
    : logger_(logger), service_(service) {
    busgate::DebugTrace("CVolumeControl_Dialog()");
}

bool CVolumeControl_Dialog::Create(wxWindow* parent) {
    // On failure nothing is built and no events are bound.
    if (!wxDialog::Create(parent, kPage, "Volume Control"))
        return false;
    SetLibraryIcon(*this);
    Build();
    // Matches the interval slider's initial 10 before RecomputeCurve applies the current step and
    // Refresh shows it.
    service_.SetInterval(10);
    service_.RecomputeCurve();
    Refresh();
    // Close and Escape both run Cancel, which hides the dialog rather than destroying it.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Cancel(); });
    CancelOnEscape(*this, [this] { Cancel(); });
    return true;
}

void CVolumeControl_Dialog::Build() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    load_ = new wxButton(this, kLoadCurve, "Load Volume Curve");
    top->Add(load_, 0, wxALL, 3);
    mode_ = new wxChoice(this, kMode);
    for (const VolumeTarget& target : kVolumeTargets)
        mode_->Append(target.text, reinterpret_cast<void*>(static_cast<intptr_t>(target.data)));
    mode_->SetSelection(0);
    top->Add(Labelled(this, "Mode: ", mode_), 0, wxEXPAND | wxALL, 3);
    current_ =
        new wxTextCtrl(this, kCurrent, "", wxDefaultPosition, wxSize(140, -1), wxTE_READONLY);
    upDown_ = new wxSpinButton(this, kUpDown, wxDefaultPosition, wxDefaultSize, wxSP_HORIZONTAL);
    top->Add(Labelled(this, "Current Volume: ", current_, upDown_), 0, wxEXPAND | wxALL, 3);

    auto* sweep = new wxStaticBoxSizer(wxVERTICAL, this, " Volume Sweep ");
    // The range 0 to 99 fits the 100-step default curve; Refresh resizes it to the loaded curve.
    start_ = new wxSlider(this, kStartSlider, 0, 0, 99);
    startEdit_ =
        new wxTextCtrl(this, kStartEdit, "", wxDefaultPosition, wxSize(90, -1), wxTE_READONLY);
    end_ = new wxSlider(this, kEndSlider, 99, 0, 99);
    endEdit_ = new wxTextCtrl(this, kEndEdit, "", wxDefaultPosition, wxSize(90, -1), wxTE_READONLY);
    // 3 to 20 is the range SetInterval clamps to; each unit is shown as 10 msec.
    interval_ = new wxSlider(this, kIntervalSlider, 10, 3, 20);
    intervalEdit_ =
        new wxTextCtrl(this, kIntervalEdit, "", wxDefaultPosition, wxSize(90, -1), wxTE_READONLY);
    for (wxSlider* slider : {start_, end_, interval_}) {
        slider->SetLineSize(1);
        slider->SetPageSize(1);
    }
    sweep->Add(Labelled(this, "Start Volume: ", start_, startEdit_), 0, wxEXPAND | wxALL, 2);
    sweep->Add(Labelled(this, "End Volume: ", end_, endEdit_), 0, wxEXPAND | wxALL, 2);
    sweep->Add(Labelled(this, "Step Interval: ", interval_, intervalEdit_), 0, wxEXPAND | wxALL, 2);
    run_ = new wxButton(this, kRunSweep, "Run Sweep");
    status_ = new wxStaticText(this, kStatus, "", wxDefaultPosition, wxSize(200, -1));
    auto* runRow = new wxBoxSizer(wxHORIZONTAL);
    runRow->Add(run_, 0, wxRIGHT, 6);
    runRow->Add(status_, 1, wxALIGN_CENTER_VERTICAL);
    sweep->Add(runRow, 0, wxEXPAND | wxALL, 2);
    top->Add(sweep, 0, wxEXPAND | wxALL, 3);
    SetSizerAndFit(top);

    // What reaches the chip runs under the library's lock.
    LockedActions& actions = logger_.Actions();
    actions.Bind(*this, mode_, wxEVT_CHOICE, [this] {
        const int target = ShownTarget();
        if (target < 0)
            return;
        service_.SelectTarget(target);
        Refresh();
    });
    // Slider handlers are bound directly, not through the locked actions.
    start_->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) {
        service_.SetStartStep(static_cast<uint16_t>(start_->GetValue()));
        Refresh();
    });
    end_->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) {
        service_.SetEndStep(static_cast<uint16_t>(end_->GetValue()));
        Refresh();
    });
    interval_->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) {
        service_.SetInterval(static_cast<uint16_t>(interval_->GetValue()));
        Refresh();
    });
    // A step and a sweep are the target's the list showed when the user
    // acted, whenever they run.
    const auto shownTarget = [this] { return ShownTarget(); };
    // shownTarget is passed alongside the action, which receives a target and switches the service
    // to it before stepping to the spin value.
    actions.Bind(*this, upDown_, wxEVT_SPIN, shownTarget, [this](int target) {
        SelectShownTarget(target);
        service_.StepTo(static_cast<uint16_t>(upDown_->GetValue()));
        Refresh();
    });
    // A sweep starts under the library's lock, once it is free; the press
    // that stops a running one acts at once (the sweep holds the lock).
    run_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // While a sweep runs, this press is handled from inside the sweep's UI yield, and RunSweep
        // ends the sweep.
        if (service_.Sweeping())
            RunSweep();
        else
            logger_.Actions().Run(*this, run_, [this, target = ShownTarget()] {
                SelectShownTarget(target);
                RunSweep();
            });
    });
    load_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { LoadCurve(); });
}

int CVolumeControl_Dialog::ShownTarget() const {
    // No selection gives -1, which SelectShownTarget ignores.
    const int i = mode_->GetSelection();
    if (i == wxNOT_FOUND)
        return -1;
    return static_cast<int>(
        reinterpret_cast<intptr_t>(mode_->GetClientData(static_cast<unsigned>(i))));
}

void CVolumeControl_Dialog::SelectShownTarget(int target) {
    // Skips an unchanged target, because SelectTarget would restore the old volume and reapply the
    // current step.
    if (target >= 0 && target != service_.Target()) {
        service_.SelectTarget(target);
        Refresh();
    }
}

void CVolumeControl_Dialog::Refresh() {
    // The highest step index, or 0 for an empty curve; 100 steps give 99.
    const int last = static_cast<int>(service_.StepCount() > 0 ? service_.StepCount() - 1 : 0);
    current_->ChangeValue(service_.CurrentText());
    for (wxSlider* slider : {start_, end_})
        if (slider->GetMax() != last)
            slider->SetRange(0, last);
    upDown_->SetRange(0, last);
    logger_.Actions().Show(upDown_, static_cast<int>(service_.CurrentStep()));
    start_->SetValue(service_.StartStep());
    end_->SetValue(service_.EndStep());
    startEdit_->ChangeValue(service_.StepText(service_.StartStep()));
    endEdit_->ChangeValue(service_.StepText(service_.EndStep()));
    interval_->SetValue(service_.Interval());
    // The interval counts 10 ms units, so 10 shows as "100 msec".
    intervalEdit_->ChangeValue(
        busgate::FormatC(32, "%u msec", static_cast<unsigned>(service_.Interval()) * 10));
}

void CVolumeControl_Dialog::RunSweep() {
    if (service_.Sweeping()) {
        // A Stop press takes this path while the outer call below is still running.
        service_.RunSweep(nullptr); // ends the running one
        return;
    }
    // Does nothing unless the bus state reports ready as exactly 1.
    if (logger_.Bus().State().ready != 1)
        return;
    // Every control that could change the target, the curve or the steps is disabled; the run
    // button stays live so it can stop the sweep.
    wxWindow* locked[] = {start_, end_, interval_, upDown_, mode_, load_};
    for (wxWindow* w : locked)
        w->Disable();
    status_->SetLabel("Running...");
    run_->SetLabel("Stop Sweep");
    // The pump shows the current step and yields to the event loop, which is how a Stop press is
    // handled mid-sweep. Yield(true) returns at once if a yield is already in progress.
    const double seconds = service_.RunSweep([this] {
        current_->ChangeValue(service_.CurrentText());
        if (wxTheApp)
            wxTheApp->Yield(true);
    });
    // Syncs the spin button to where the sweep stopped.
    upDown_->SetValue(service_.CurrentStep());
    // A negative result means no sweep ran, so the previous status stays.
    if (seconds >= 0)
        status_->SetLabel(busgate::FormatC(64, "Sweep time: %.2f sec", seconds));
    for (wxWindow* w : locked)
        w->Enable();
    run_->SetLabel("Run Sweep");
    Refresh();
}

void CVolumeControl_Dialog::LoadCurve() {
    kvFM::KCDialogCreationOptions options;
    options.title = "Load curve from file";
    options.flags = kvFM::eDialogSelectFile;
    KCFileType type;
    type.description = "Curve Files (*.txt)";
    type.extension = ".txt";
    options.fileTypes = {type};
    kvFM::KCDialogReply reply;
    // A cancelled or failed dialog leaves everything unchanged.
    if (kvFM::SelectFileSystemObjectDialog(options, reply) != eNoErr || !reply.chosen)
        return;
    // The path is copied into the action, so it stays valid whenever the action runs.
    logger_.Actions().Run(*this, load_, [this, path = reply.path.GetPosixPathString()] {
        service_.LoadCurveFile(path);
        Refresh();
    });
}

void CVolumeControl_Dialog::Cancel() {
    logger_.Actions().Run(*this, this, [this] { service_.RestoreTarget(); });
    Hide();
}

} // namespace loggerui
