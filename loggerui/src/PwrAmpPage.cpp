/*
 * Builds the PWM and power amplifier page, whose controls mirror the shared PwmModel in
 * logger_.Pages().pwm, and watches the amplifier's fault status on a timer. Each control handler
 * edits the model with a read-modify-write and then sends the matching write to the bus; the
 * handlers are bound through LockedActions, so an action may wait for the library's lock.
 * ShowSettings copies the model back onto the controls, leaving alone any control whose action is
 * still pending. The gain field updates the model on every keystroke but reaches the bus only
 * through GainEdited, once the field loses focus. The fault watch rearms itself every 100 ms while
 * the bus is ready and stops, with a blank lamp, when it is not.
 */
#include "loggerui/PwrAmpPage.h"

#include "loggerui/Dialogs.h"
#include "loggerui/PwrAmp.h"
#include "loggerui/WxLogger.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <iterator>

namespace loggerui {

namespace {

using namespace pwmid;

// Pause between fault polls, and also the retry delay when OnTimer cannot take the lock at once.
constexpr int kWatchMs = 100;
// Bitmap ids loaded into lamps_ by Create; they are indexed by kBlank, kRed and kGreen, so the two
// orders must match.
constexpr int kLampBitmaps[3] = {124, 125, 126}; // blank, red, green
constexpr int kBlank = 0, kRed = 1, kGreen = 2;
// The swap boxes and their bits of the power control word.
constexpr int kSwapIds[3] = {kSwap12, kSwap1AB, kSwap2AB};
// Bit numbers passed to PwmSetPowerBit, index-aligned with kSwapIds and the swap texts: swaps_[1]
// ("Swap PWM1A with PWM1B") writes bit 12. The two output boxes use bits 0 and 1.
constexpr int kSwapBits[3] = {11, 12, 13};
// Radio ids in the order of the model's outputMode value: button i stores s.outputMode = i, so 0
// is automatic, 1 is 2.0 and 2 is 2.1. kModeTexts follows the same order.
constexpr int kModeIds[3] = {kModeAutomatic, kMode20, kMode21};
const char* const kModeTexts[3] = {
    "Automatic selection - according to the SPEAKER TYPE selected in DulmDSP configuration (will "
    "be updated on next Soft Reset)",
    "2.0 mode: \nPWM1 drives PWM1A and PWM1B pins (BTL-R) \nPWM2 drives PWM2A and PWM2B pins "
    "(BTL-L)\nPWM3 Not used",
    "2.1 mode: \nPWM1 drives PWM1A pin (SE-R)\nPWM2 drives PWM1B pin (SE-L)\nPWM3 drives PWM2A "
    "and PWM2B pins (BTL-SUB)"};

} // namespace

// Only the logger is stored; no window or control exists until Create runs.
CPwrAmpDialog::CPwrAmpDialog(WxLogger& logger) : logger_(logger) {}

// Returns false, with nothing built, when the base dialog cannot be created.
bool CPwrAmpDialog::Create(wxWindow* parent) {
    if (!wxDialog::Create(parent, kPage, "PWM and Power Amplifier Configuration"))
        return false;
    SetLibraryIcon(*this);
    for (size_t i = 0; i < lamps_.size(); ++i)
        lamps_[i] = LibraryBitmap(kLampBitmaps[i]);
    // The lamps must already be loaded here, because Build creates faultLamp_ showing
    // lamps_[kGreen].
    Build();
    timer_.SetOwner(this, 1);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); });
    // Closing only hides the page, so the same instance, with its controls and timer, can be shown
    // again.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });
    ShowSettings();
    ShowLamp(kGreen);
    return true;
}

CPwrAmpDialog::~CPwrAmpDialog() {
    LockedActions::PageGoes(*this);
    // Stopping the timer here means no further OnTimer runs against a dialog that is being
    // destroyed.
    timer_.Stop();
}

void CPwrAmpDialog::Build() {
    busgate::BusGate& bus = logger_.Bus();
    PwmModel& model = logger_.Pages().pwm;
    // Copies the whole settings struct, applies one edit and stores it back, so each handler
    // changes only its own field.
    auto change = [&model](auto edit) {
        PwmSettings s = model.Get();
        edit(s);
        model.Set(s);
    };
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* pwm = new wxStaticBoxSizer(wxVERTICAL, this, "PWM Configuration");
    wxWindow* box = pwm->GetStaticBox();
    module_ = new wxCheckBox(box, kModule, "Enable PWM module");
    outputs1_ = new wxCheckBox(box, kOutputs1, "Enable PWM1A / PWM1B outputs");
    outputs2_ = new wxCheckBox(box, kOutputs2, "Enable PWM2A / PWM2B outputs");
    const char* swapTexts[3] = {"Swap PWM1 with PWM2 (left/right)",
                                "Swap PWM1A with PWM1B pins (polarity)",
                                "Swap PWM2A with PWM2B pins (polarity)"};
    for (wxCheckBox* b : {module_, outputs1_, outputs2_})
        pwm->Add(b, 0, wxALL, 2);
    for (int i = 0; i < 3; ++i) {
        swaps_[i] = new wxCheckBox(box, kSwapIds[i], swapTexts[i]);
        pwm->Add(swaps_[i], 0, wxALL, 2);
    }
    upscaler_ = new wxCheckBox(box, kUpscaler, "Enable Up-Scaler");
    pwm->Add(upscaler_, 0, wxALL, 2);
    auto* gainRow = new wxBoxSizer(wxHORIZONTAL);
    gainLabel_ = new wxStaticText(box, kGainLabel, "Up-scaler gain [dB]:");
    gain_ = new wxTextCtrl(box, kGain, "0");
    gainRow->Add(gainLabel_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    gainRow->Add(gain_, 1);
    pwm->Add(gainRow, 0, wxEXPAND | wxALL, 2);
    auto* modulationLabel = new wxStaticText(box, wxID_ANY, "Select Output Modulation:");
    modulations_[0] = new wxRadioButton(box, kModulationAD, "AD mode (Traditional)",
                                        wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    modulations_[1] = new wxRadioButton(box, kModulationBD, "BD mode");
    // Neither seen nor changed by the user.
    for (wxWindow* hidden :
         {static_cast<wxWindow*>(modulationLabel), static_cast<wxWindow*>(modulations_[0]),
          static_cast<wxWindow*>(modulations_[1])}) {
        pwm->Add(hidden, 0, wxALL, 2);
        hidden->Hide();
    }
    pwm->Add(new wxStaticText(box, wxID_ANY, "Select Output Mode:"), 0, wxALL, 2);
    for (int i = 0; i < 3; ++i) {
        modes_[i] = new wxRadioButton(box, kModeIds[i], kModeTexts[i], wxDefaultPosition,
                                      wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        pwm->Add(modes_[i], 0, wxALL, 2);
    }
    pwm->Add(new wxStaticText(box, wxID_ANY,
                              "Note:\n- PWM1 and PWM2 are driven from SDO3\n- PWM3 is driven "
                              "from SDO2"),
             0, wxALL, 2);
    top->Add(pwm, 0, wxEXPAND | wxALL, 4);

    auto* amp = new wxStaticBoxSizer(wxVERTICAL, this, " Power Amplifier Configuration ");
    box = amp->GetStaticBox();
    amplifier_ = new wxCheckBox(box, kAmplifier, "Enable Amplifier module");
    faultEvent_ = new wxCheckBox(box, kFaultEvent, "Enable FAULTB to generate event on EVENT pin");
    auto* faultRow = new wxBoxSizer(wxHORIZONTAL);
    faultLamp_ = new wxStaticBitmap(box, kFaultLamp, lamps_[kGreen]);
    faultText_ = new wxStaticText(box, kFaultText, kFaultNoEvent);
    faultRow->Add(faultLamp_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    faultRow->Add(faultText_, 1, wxALIGN_CENTER_VERTICAL);
    auto* clear = new wxButton(box, kClearFault, "Clear FAULTB event status");
    presetStage_ = new wxCheckBox(box, kPresetStage, " Config PWM and Amplifier at preset stage");
    amp->Add(amplifier_, 0, wxALL, 2);
    amp->Add(faultEvent_, 0, wxALL, 2);
    amp->Add(faultRow, 0, wxEXPAND | wxALL, 2);
    amp->Add(clear, 0, wxALL, 2);
    amp->Add(presetStage_, 0, wxALL, 2);
    presetStage_->Hide();
    top->Add(amp, 0, wxEXPAND | wxALL, 4);
    SetSizerAndFit(top);

    LockedActions& actions = logger_.Actions();
    // Switching the module off clears both outputs in the model only; ShowSettings then unchecks
    // and disables those boxes. No power-bit writes are sent for the outputs here.
    actions.Bind(*this, module_, wxEVT_CHECKBOX, [this, &bus, change] {
        const bool on = module_->GetValue();
        change([on](PwmSettings& s) {
            s.module = on;
            if (!on)
                s.outputs1 = s.outputs2 = false;
        });
        ShowSettings();
        PwmSetModule(bus, on);
    });
    actions.Bind(*this, outputs1_, wxEVT_CHECKBOX, [this, &bus, change] {
        const bool on = outputs1_->GetValue();
        change([on](PwmSettings& s) { s.outputs1 = on; });
        PwmSetPowerBit(bus, 0, on);
    });
    actions.Bind(*this, outputs2_, wxEVT_CHECKBOX, [this, &bus, change] {
        const bool on = outputs2_->GetValue();
        change([on](PwmSettings& s) { s.outputs2 = on; });
        PwmSetPowerBit(bus, 1, on);
    });
    for (int i = 0; i < 3; ++i)
        actions.Bind(*this, swaps_[i], wxEVT_CHECKBOX, [this, i, &bus, change] {
            const bool on = swaps_[i]->GetValue();
            change([i, on](PwmSettings& s) {
                bool* fields[3] = {&s.swap12, &s.swap1AB, &s.swap2AB};
                *fields[i] = on;
            });
            PwmSetPowerBit(bus, kSwapBits[i], on);
        });
    for (int i = 0; i < 3; ++i)
        actions.Bind(*this, modes_[i], wxEVT_RADIOBUTTON, [i, &bus, change] {
            change([i](PwmSettings& s) { s.outputMode = i; });
            PwmSetOutputMode(bus, i);
        });
    for (int i = 0; i < 2; ++i)
        actions.Bind(*this, modulations_[i], wxEVT_RADIOBUTTON, [i, &bus, change] {
            change([i](PwmSettings& s) { s.modulation = i; });
            PwmSetModulation(bus, i);
        });
    actions.Bind(*this, faultEvent_, wxEVT_CHECKBOX, [this, &bus, change] {
        const bool on = faultEvent_->GetValue();
        change([on](PwmSettings& s) { s.faultEvent = on; });
        PwmSetFaultEvent(bus, on);
    });
    // Polls at once after the clear, so the lamp and text change without waiting up to 100 ms;
    // this also rearms the watch.
    actions.Bind(*this, clear, wxEVT_BUTTON, [this, &bus] {
        PwmClearFault(bus);
        PollFaultNow();
    });
    actions.Bind(*this, amplifier_, wxEVT_CHECKBOX, [this, &bus, change] {
        const bool on = amplifier_->GetValue();
        change([on](PwmSettings& s) { s.amplifier = on; });
        // Whatever PwmSetAmplifier leaves in selection2 is stored back in the io model, keeping it
        // in step with the IO page.
        uint32_t selection2 = logger_.Pages().io.Selection2();
        PwmSetAmplifier(bus, on, selection2);
        logger_.Pages().io.SetSelection2(selection2);
    });
    actions.Bind(*this, upscaler_, wxEVT_CHECKBOX, [this, &bus, change] {
        const bool on = upscaler_->GetValue();
        change([on](PwmSettings& s) { s.upscaler = on; });
        ShowSettings();
        PwmSetUpscaler(bus, on);
    });
    // The preset stage reads the gain as typed, whether the edit was left
    // or not.
    gain_->Bind(wxEVT_TEXT, [this, change](wxCommandEvent&) {
        const float gain = ParseUpscalerGain(gain_->GetValue().utf8_string());
        change([gain](PwmSettings& s) { s.gain = gain; });
    });
    gain_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        // Skip lets wx finish its own focus handling.
        event.Skip();
        // The text the edit was left with: the user may be typing anew by
        // the time the lock is free.
        logger_.Actions().Run(*this, gain_,
                              [this, text = gain_->GetValue().utf8_string()] { GainEdited(text); });
    });
    // This hidden box writes the logger setting directly rather than through the locked actions.
    presetStage_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        logger_.Settings().SetChecked(busgate::ctl::kConfigPwrAmpAtPreset,
                                      presetStage_->GetValue());
    });
}

// Parses the text, stores the gain in the model and rewrites the field in its fixed form. The gain
// is sent to the bus only while the up-scaler is on; otherwise it waits in the model.
void CPwrAmpDialog::GainEdited(const std::string& text) {
    const float gain = ParseUpscalerGain(text);
    PwmSettings s = logger_.Pages().pwm.Get();
    s.gain = gain;
    logger_.Pages().pwm.Set(s);
    // An edit the user is in again keeps what is being typed.
    if (wxWindow::FindFocus() != gain_)
        gain_->ChangeValue(UpscalerGainText(gain));
    if (s.upscaler)
        PwmLoadGain(logger_.Bus(), gain);
}

void CPwrAmpDialog::ShowSettings() {
    const PwmSettings s = logger_.Pages().pwm.Get();
    // A control whose action waits for the library's lock keeps the user's
    // value.
    const LockedActions& actions = logger_.Actions();
    actions.Show(module_, s.module);
    actions.Show(outputs1_, s.outputs1);
    actions.Show(outputs2_, s.outputs2);
    // Both output boxes can be used only while the module is on.
    outputs1_->Enable(s.module);
    outputs2_->Enable(s.module);
    actions.Show(swaps_[0], s.swap12);
    actions.Show(swaps_[1], s.swap1AB);
    actions.Show(swaps_[2], s.swap2AB);
    actions.Show(faultEvent_, s.faultEvent);
    actions.Show(presetStage_, logger_.IsChecked(busgate::ctl::kConfigPwrAmpAtPreset));
    auto radioWaits = [&actions](const auto& radios) {
        return std::any_of(std::begin(radios), std::end(radios),
                           [&actions](const wxWindow* r) { return actions.Pending(r); });
    };
    // An outputMode outside 0..2 leaves the radios as they are rather than indexing past modes_.
    if (s.outputMode >= 0 && s.outputMode < 3 && !radioWaits(modes_))
        modes_[s.outputMode]->SetValue(true);
    // Any nonzero modulation value is shown as BD.
    if (!radioWaits(modulations_))
        modulations_[s.modulation == 0 ? 0 : 1]->SetValue(true);
    actions.Show(amplifier_, s.amplifier);
    actions.Show(upscaler_, s.upscaler);
    gain_->Enable(s.upscaler);
    gainLabel_->Enable(s.upscaler);
    // The text stays as typed until the edit is left; a gain shown once in
    // its fixed form is shown so again.
    if (!actions.Pending(gain_) && ParseUpscalerGain(gain_->GetValue().utf8_string()) != s.gain)
        gain_->ChangeValue(UpscalerGainText(s.gain));
}

void CPwrAmpDialog::StartWatch(int milliseconds) {
    // One-shot timer: zero or negative delays become 1 ms, so the watch always restarts.
    timer_.StartOnce(milliseconds > 0 ? milliseconds : 1);
}

void CPwrAmpDialog::ShowLamp(int lamp) {
    // The lamp is recorded even when its bitmap failed to load; in that case the previous picture
    // stays on screen.
    shownLamp_ = lamp;
    if (lamps_[static_cast<size_t>(lamp)].IsOk())
        faultLamp_->SetBitmap(lamps_[static_cast<size_t>(lamp)]);
}

void CPwrAmpDialog::OnTimer() {
    busgate::LoggerLock& lock = logger_.Bus().Lock();
    // The watch never waits for the lock, nor runs inside a section this
    // thread holds further up its stack.
    if (lock.HeldByThisThread() || !lock.TryLock()) {
        timer_.StartOnce(kWatchMs);
        return;
    }
    PollFaultNow();
    lock.Unlock();
}

void CPwrAmpDialog::PollFaultNow() {
    // Bus not ready: the text reads unknown, the lamp goes blank and the watch stops until
    // StartWatch runs or the clear button polls again.
    if (logger_.Bus().State().ready != 1) {
        faultText_->SetLabel(kFaultUnknown);
        ShowLamp(kBlank);
        timer_.Stop();
        return;
    }
    // The timer is rearmed before polling, so the watch continues even when PollFault returns
    // nothing. In that case the lamp and text keep their last values.
    timer_.StartOnce(kWatchMs);
    if (const std::optional<FaultStatus> status = PollFault(logger_.Bus())) {
        ShowLamp(status->event ? kRed : kGreen);
        faultText_->SetLabel(wxString::FromUTF8(status->text));
    }
}

} // namespace loggerui
