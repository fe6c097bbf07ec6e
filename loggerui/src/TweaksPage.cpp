/*
 * Builds the tweaks dialog and keeps it in step with a TweaksService. The dialog holds linear
 * volume sliders and edits, the SRC ratio and preset boxes, a two-channel tone generator with a
 * phase control, and five peak meters. Control events that reach the chip go through
 * LockedActions, so the service is called under the library's lock. The service publishes a
 * TweaksState snapshot, and Refresh copies it back into the controls, leaving alone any edit the
 * user is in or whose value still waits. Each tick of the two timers asks the service for the next
 * interval, then rearms the timer with it.
 */
#include "loggerui/TweaksPage.h"

#include "busaccess/busgate/FilterLog.h"
#include "busaccess/busgate/LoggerServices.h"
#include "loggerui/Dialogs.h"
#include "loggerui/WxLogger.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cmath>
#include <cstdlib>

namespace loggerui {

namespace {

using namespace tweaksid;

// Unpacks a colour stored with red in the low byte, green in the next and blue in the third,
// ignoring the top byte. For example, 0x00FF0000 gives red 0, green 0 and blue 255.
wxColour FromColourRef(uint32_t c) {
    return wxColour(static_cast<unsigned char>(c & 0xFF), static_cast<unsigned char>(c >> 8),
                    static_cast<unsigned char>(c >> 16));
}

// The text of an edit as a number, as the C library reads one.
double NumberOf(const wxTextCtrl* edit) {
    // strtod stops at the first character it cannot use, so "440.00 Hz" reads as 440 and text with
    // no leading number reads as 0.
    return std::strtod(edit->GetValue().utf8_str().data(), nullptr);
}

// An edit the user is in, or whose value waits to be given, keeps its text.
void SetUnlessFocused(const LockedActions& actions, wxTextCtrl* edit, const std::string& text) {
    // ChangeValue sends no text event, and a text that is already shown is not written again.
    if (wxWindow::FindFocus() != edit && !actions.Pending(edit) &&
        edit->GetValue() != wxString::FromUTF8(text))
        edit->ChangeValue(wxString::FromUTF8(text));
}

// Formats one number with a printf-style format through busgate::FormatC, passing 64 as its size
// argument.
std::string Format(const char* format, double value) {
    return busgate::FormatC(64, format, value);
}

// The value stored by Append rides in the client-data pointer itself, so it is cast back rather
// than dereferenced. With no selection the result is 0.
uint32_t ItemData(const wxChoice* list) {
    const int i = list->GetSelection();
    return i == wxNOT_FOUND ? 0
                            : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(
                                  list->GetClientData(static_cast<unsigned>(i))));
}

void Append(wxChoice* list, const char* text, uint32_t data) {
    // Stores the number as the pointer value; ItemData reverses the casts.
    list->Append(text, reinterpret_cast<void*>(static_cast<uintptr_t>(data)));
}

// The SRC preset box's notes are shown once each in the process.
bool g_srcCheckedNoted = false;
bool g_srcUncheckedNoted = false;

} // namespace

// Uses a fixed starting size of 200 by 14. With wxBG_STYLE_PAINT there is no background erase, so
// OnPaint must cover the whole client area itself.
MeterBar::MeterBar(wxWindow* parent, int id)
    : wxControl(parent, id, wxDefaultPosition, wxSize(200, 14), wxBORDER_SUNKEN) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &MeterBar::OnPaint, this);
}

// Refresh(false) schedules a repaint without an erase. The dialog's Refresh compares Position()
// with the published value before it calls this.
void MeterBar::SetLevel(int position, uint32_t colourRef) {
    position_ = position;
    colour_ = colourRef;
    Refresh(false);
}

void MeterBar::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.DrawRectangle(0, 0, size.x, size.y);
    // The position uses the same 0–1030 scale as the volume sliders, and it is multiplied before
    // the division to keep integer precision. For example, a width of 200 at position 515 fills
    // 200 × 515 / 1030 = 100 pixels. Negative positions draw nothing, and values above 1030 fill
    // the bar.
    const int filled = size.x * std::clamp(position_, 0, 1030) / 1030;
    dc.SetBrush(wxBrush(FromColourRef(colour_)));
    dc.DrawRectangle(0, 0, filled, size.y);
}

// Only stores the references; the window and its controls exist after Create.
CTweaks_Dialog::CTweaks_Dialog(WxLogger& logger, TweaksService& service)
    : logger_(logger), service_(service) {}

bool CTweaks_Dialog::Create(wxWindow* parent) {
    if (!wxDialog::Create(parent, kPage, " Tweaks"))
        return false;
    SetLibraryIcon(*this);
    // The two timers share one wxEVT_TIMER handler, which tells them apart by these ids.
    meterTimer_.SetOwner(this, TweaksService::kMeterTimer);
    readyTimer_.SetOwner(this, TweaksService::kReadyTimer);
    Bind(wxEVT_TIMER, [this](wxTimerEvent& event) {
        // The service returns the next interval in milliseconds, and Arm stops the timer for a
        // negative value. So ReadyTimer returning -1 stops the polling, and a return of 1 while
        // the lock is busy retries almost at once.
        const int ms = event.GetId() == TweaksService::kMeterTimer ? service_.MeterTimer()
                                                                   : service_.ReadyTimer();
        Arm(event.GetId(), ms);
    });
    // Build must come first, because the settings, the queued actions and Refresh all touch the
    // controls it creates.
    Build();
    // Starts with the tweaks off, the volumes at 0 dB and x1.
    logger_.Settings().SetChecked(kTweaksPreset, false);
    // The initial disable and the reset of both volumes go through the same locked path as the
    // user's actions.
    logger_.Actions().Run(*this, this, [this] {
        service_.EnableTweaks(false);
        service_.StartLinearVolumes();
    });
    Refresh();
    // Closing only hides the window, so the dialog and its timers live on for the next show.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });
    return true;
}

CTweaks_Dialog::~CTweaks_Dialog() {
    LockedActions::PageGoes(*this);
}

void CTweaks_Dialog::Build() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    button_ = new wxButton(this, kButton, "Enable Tweaks");
    row->Add(button_, 0, wxALL, 3);
    row->Add(new wxStaticText(this, wxID_ANY, "NOTE: Tweaking is disabled after soft-reset."), 0,
             wxALL | wxALIGN_CENTER_VERTICAL, 3);
    top->Add(row);
    tweaksPreset_ =
        new wxCheckBox(this, kTweaksPreset, " Enable and config Tweaks at preset stage.");
    top->Add(tweaksPreset_, 0, wxALL, 3);

    // Linear volume.
    auto* linear = new wxStaticBoxSizer(wxVERTICAL, this, " Linear  Volume ");
    linearBox_ = new wxCheckBox(this, kLinearBox, " Enable Linear Volume");
    linear->Add(linearBox_, 0, wxALL, 2);
    auto* grid = new wxFlexGridSizer(3, 2, 2);
    grid->AddGrowableCol(1);
    // Both linear volume sliders span 0–1030; LinearVolumeOfSlider and LinearVolumeSlider convert
    // between a position and dB.
    mainSlider_ = new wxSlider(this, kMainSlider, 1000, 0, 1030);
    subSlider_ = new wxSlider(this, kSubSlider, 1000, 0, 1030);
    mainEdit_ = new wxTextCtrl(this, kMainEdit, "", wxDefaultPosition, wxSize(90, -1));
    subEdit_ = new wxTextCtrl(this, kSubEdit, "", wxDefaultPosition, wxSize(90, -1));
    for (auto [label, slider, edit] : {std::tuple{"Main: ", mainSlider_, mainEdit_},
                                       std::tuple{"Sub: ", subSlider_, subEdit_}}) {
        // Arrow keys move one step and page keys or clicks move ten.
        slider->SetLineSize(1);
        slider->SetPageSize(10);
        grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(slider, 1, wxEXPAND);
        grid->Add(edit);
    }
    linear->Add(grid, 0, wxEXPAND);
    top->Add(linear, 0, wxEXPAND | wxALL, 3);

    // Sample-rate converter.
    auto* src = new wxStaticBoxSizer(wxVERTICAL, this, "Sample Rate Converter (SRC)");
    srcPreset_ = new wxCheckBox(this, kSrcPreset, " Config SRC and PLL at preset stage.");
    src->Add(srcPreset_, 0, wxALL, 2);
    src->Add(new wxStaticText(this, wxID_ANY,
                              "Select the ratio between digital input/output sample rate and DSP "
                              "processing sample rate (i.e. 48KHz or 44.1KHZ): "),
             0, wxALL, 2);
    srcRatio_ = new wxChoice(this, kSrcRatio);
    // The client data is the multiplier (1, 2 or 4) that SetSrcRatio receives.
    Append(srcRatio_, "x1 (48KHz, 44.1KHz)", 1);
    Append(srcRatio_, "x2 (96KHz, 88.2KHz)", 2);
    Append(srcRatio_, "x4 (192KHz, 176.4KHZ)", 4);
    srcRatio_->SetSelection(0);
    src->Add(srcRatio_, 0, wxALL, 2);
    top->Add(src, 0, wxEXPAND | wxALL, 3);

    // Tone generator.
    auto* tone = new wxStaticBoxSizer(wxVERTICAL, this, " Tone Generator ");
    auto* toneRow = new wxBoxSizer(wxHORIZONTAL);
    toneBox_ = new wxCheckBox(this, kToneBox, " Enable Tone Generator");
    toneRow->Add(toneBox_, 0, wxALL, 2);
    toneRow->Add(new wxStaticText(this, wxID_ANY, "Sample Rate: "), 0, wxALIGN_CENTER_VERTICAL);
    sampleRate_ = new wxChoice(this, kSampleRate);
    // The client data is the rate in Hz; both 48000 and 44100 fit the uint16_t that SetSampleRate
    // takes.
    Append(sampleRate_, "48 KHz", 48000);
    Append(sampleRate_, "44.1 KHz", 44100);
    sampleRate_->SetSelection(0);
    toneRow->Add(sampleRate_);
    tone->Add(toneRow);
    auto* channels = new wxBoxSizer(wxHORIZONTAL);
    const int freqEdits[2] = {kLeftFreqEdit, kRightFreqEdit};
    const int freqSliders[2] = {kLeftFreqSlider, kRightFreqSlider};
    const int levelEdits[2] = {kLeftLevelEdit, kRightLevelEdit};
    const int levelSliders[2] = {kLeftLevelSlider, kRightLevelSlider};
    for (int c = 0; c < 2; ++c) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, this, c == 0 ? " Left " : " Right ");
        auto* g = new wxFlexGridSizer(3, 2, 2);
        // The frequency sliders span 0–100, which is the range Refresh clamps SliderOfFrequency
        // to.
        freqSliders_[c] = new wxSlider(this, freqSliders[c], 0, 0, 100);
        freqEdits_[c] = new wxTextCtrl(this, freqEdits[c], "", wxDefaultPosition, wxSize(100, -1));
        levelSliders_[c] = new wxSlider(this, levelSliders[c], 1000, 0, 1030);
        levelEdits_[c] =
            new wxTextCtrl(this, levelEdits[c], "", wxDefaultPosition, wxSize(100, -1));
        freqSliders_[c]->SetPageSize(10);
        levelSliders_[c]->SetPageSize(10);
        g->Add(new wxStaticText(this, wxID_ANY, "Freq: "));
        g->Add(freqSliders_[c]);
        g->Add(freqEdits_[c]);
        g->Add(new wxStaticText(this, wxID_ANY, "Level: "));
        g->Add(levelSliders_[c]);
        g->Add(levelEdits_[c]);
        if (c == 1) {
            // The starting maximum of 383 is replaced in Refresh by the last index of the right
            // tone table.
            phaseSlider_ = new wxSlider(this, kPhaseSlider, 0, 0, 383);
            // The phase edit is read-only, so it is left out of the focus handling below and
            // Refresh always rewrites it.
            phaseEdit_ = new wxTextCtrl(this, kPhaseEdit, "", wxDefaultPosition, wxSize(100, -1),
                                        wxTE_READONLY);
            g->Add(new wxStaticText(this, wxID_ANY, "Phase: "));
            g->Add(phaseSlider_);
            g->Add(phaseEdit_);
        }
        box->Add(g);
        channels->Add(box, 0, wxALL, 2);
    }
    tone->Add(channels);
    top->Add(tone, 0, wxEXPAND | wxALL, 3);

    // Level meters.
    auto* meters = new wxStaticBoxSizer(wxVERTICAL, this, "  Peak Level Measurements ");
    auto* meterRow = new wxBoxSizer(wxHORIZONTAL);
    levelBox_ = new wxCheckBox(this, kLevelBox, " Enable Level Measurments");
    meterRow->Add(levelBox_, 0, wxALL, 2);
    meterRow->Add(new wxStaticText(this, wxID_ANY, "Update Rate: "), 0, wxALIGN_CENTER_VERTICAL);
    updateRate_ = new wxChoice(this, kUpdateRate);
    // The client data is the interval in milliseconds; the largest, 5000, fits SetUpdateInterval's
    // uint16_t.
    for (auto [text, ms] :
         {std::pair{"10 msec", 10}, std::pair{"200 msec", 200}, std::pair{"500 msec", 500},
          std::pair{"1 sec", 1000}, std::pair{"5 sec", 5000}})
        Append(updateRate_, text, static_cast<uint32_t>(ms));
    updateRate_->SetSelection(1);
    meterRow->Add(updateRate_);
    meters->Add(meterRow);
    // Meters 0 and 1 fall in the pre-processing group and the rest in the post-processing group.
    // The group is created at i == 0 before its first use, so it is never null inside the loop.
    const char* const labels[kMeters] = {"Left:", "Right:", "Left:", "Right:", "Sub:"};
    wxStaticBoxSizer* group = nullptr;
    for (int i = 0; i < kMeters; ++i) {
        if (i == 0 || i == 2) {
            group = new wxStaticBoxSizer(wxVERTICAL, this,
                                         i == 0 ? " Pre-Processing ( After Input Mixer ) "
                                                : " Post - Processing ( Before Output Mixer ) ");
            meters->Add(group, 0, wxEXPAND | wxALL, 2);
        }
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        bars_[i] = new MeterBar(this, kMeterBars[i]);
        meterTexts_[i] = new wxTextCtrl(this, kMeterTexts[i], " --- ", wxDefaultPosition,
                                        wxSize(100, -1), wxTE_READONLY);
        line->Add(new wxStaticText(this, wxID_ANY, labels[i]), 0, wxALIGN_CENTER_VERTICAL);
        line->Add(bars_[i], 1, wxALIGN_CENTER_VERTICAL | wxALL, 2);
        line->Add(meterTexts_[i]);
        group->Add(line, 0, wxEXPAND);
    }
    top->Add(meters, 0, wxEXPAND | wxALL, 3);
    // Sizes the dialog to fit the sizer tree built above.
    SetSizerAndFit(top);

    // Actions: those that reach the chip run under the library's lock.
    LockedActions& actions = logger_.Actions();
    actions.Bind(*this, button_, wxEVT_BUTTON, [this] { service_.ToggleTweaks(); });
    // The preset boxes only change stored settings and do not reach the chip, so they are bound
    // directly rather than through LockedActions.
    tweaksPreset_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        logger_.Settings().SetChecked(kTweaksPreset, tweaksPreset_->GetValue());
    });
    srcPreset_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnSrcPreset(); });
    actions.Bind(*this, srcRatio_, wxEVT_CHOICE,
                 [this] { service_.SetSrcRatio(ItemData(srcRatio_)); });
    actions.Bind(*this, linearBox_, wxEVT_CHECKBOX,
                 [this] { service_.SetLinearBox(linearBox_->GetValue()); });
    actions.Bind(*this, toneBox_, wxEVT_CHECKBOX,
                 [this] { service_.SetToneBox(toneBox_->GetValue()); });
    actions.Bind(*this, levelBox_, wxEVT_CHECKBOX,
                 [this] { service_.SetLevelBox(levelBox_->GetValue()); });
    actions.Bind(*this, sampleRate_, wxEVT_CHOICE,
                 [this] { service_.SetSampleRate(static_cast<uint16_t>(ItemData(sampleRate_))); });
    actions.Bind(*this, updateRate_, wxEVT_CHOICE, [this] {
        service_.SetUpdateInterval(static_cast<uint16_t>(ItemData(updateRate_)));
    });
    // Sliders apply their position whenever it changed (tracking, the end
    // of a drag, keys and page clicks alike).
    for (auto [slider, channel] :
         {std::pair{mainSlider_, Channel::Left}, std::pair{subSlider_, Channel::Right}})
        actions.Bind(*this, slider, wxEVT_SLIDER, [this, slider = slider, channel = channel] {
            // The main slider drives the Left channel (mainVolume) and the sub slider the Right
            // channel (subVolume). Only a level that differs from the published one is sent, so
            // repeated events at the same position cause no chip write.
            const double level = LinearVolumeOfSlider(slider->GetValue());
            const TweaksState s = service_.Snapshot();
            if (level != (channel == Channel::Left ? s.mainVolume : s.subVolume))
                service_.SetLinearVolume(channel, level);
        });
    for (int c = 0; c < 2; ++c) {
        const Channel channel = c == 0 ? Channel::Left : Channel::Right;
        actions.Bind(*this, freqSliders_[c], wxEVT_SLIDER, [this, c, channel] {
            service_.SetFrequencySlider(channel, freqSliders_[c]->GetValue());
        });
        actions.Bind(*this, levelSliders_[c], wxEVT_SLIDER, [this, c, channel] {
            service_.SetLevelSlider(channel, levelSliders_[c]->GetValue());
        });
    }
    actions.Bind(*this, phaseSlider_, wxEVT_SLIDER,
                 [this] { service_.SetPhase(phaseSlider_->GetValue()); });
    // Each editable number field switches to its plain value on focus and hands the typed value in
    // when focus leaves. event.Skip() keeps wxWidgets' own focus handling running.
    for (wxTextCtrl* edit :
         {mainEdit_, subEdit_, freqEdits_[0], freqEdits_[1], levelEdits_[0], levelEdits_[1]}) {
        edit->Bind(wxEVT_SET_FOCUS, [this, edit](wxFocusEvent& event) {
            EditFocus(edit, true);
            event.Skip();
        });
        edit->Bind(wxEVT_KILL_FOCUS, [this, edit](wxFocusEvent& event) {
            EditFocus(edit, false);
            event.Skip();
        });
    }
}

// An edit shows its value plainly while it has the focus, and gives it
// back when it loses it. A value given back and still waiting for the lock
// is the one the edit shows again, not the one stored before it.
void CTweaks_Dialog::EditFocus(wxTextCtrl* edit, bool gained) {
    // The right-hand edits (the right frequency, the right level and the sub volume) map to
    // channel 1. An edit that is neither a volume nor a frequency edit is a level edit.
    const int c = edit == freqEdits_[1] || edit == levelEdits_[1] || edit == subEdit_ ? 1 : 0;
    const Channel channel = c == 0 ? Channel::Left : Channel::Right;
    const bool volume = edit == mainEdit_ || edit == subEdit_;
    const bool frequency = edit == freqEdits_[c];
    if (gained) {
        const TweaksState s = service_.Snapshot();
        const double stored = volume      ? (c == 0 ? s.mainVolume : s.subVolume)
                              : frequency ? (c == 0 ? s.leftFrequency : s.rightFrequency)
                                          : (c == 0 ? s.leftLevel : s.rightLevel);
        // While a value for this edit still waits for the lock, its text is the newest value, so
        // it is read back instead of the older stored one.
        const double shown = logger_.Actions().Pending(edit) ? NumberOf(edit) : stored;
        // The number is shown without a unit so it can be edited directly; for example, 440 Hz
        // shows as "440.00". Refresh adds " Hz" again once the edit is left.
        edit->ChangeValue(Format(frequency ? "%.2f" : "%.1f", shown));
        return;
    }
    // The value given is the text the edit was left with: by the time the
    // lock is free the user may be in it again, typing another.
    const double given = NumberOf(edit);
    // The action is keyed by the edit, so Pending(edit) holds until it has run, and
    // SetUnlessFocused leaves the text alone meanwhile. CallAfter defers Refresh to the window's
    // event loop, after the locked call returns.
    logger_.Actions().Run(*this, edit, [this, given, channel, volume, frequency] {
        if (volume)
            service_.SetLinearVolume(channel, given);
        else if (frequency)
            service_.SetFrequency(channel, given);
        else
            service_.SetLevel(channel, given);
        // The stored value, also when the typed one was refused.
        CallAfter([this] { Refresh(); });
    });
}

void CTweaks_Dialog::OnSrcPreset() {
    const bool checked = srcPreset_->GetValue();
    logger_.Settings().SetChecked(kSrcPreset, checked);
    busaccess::MessageService& messages = logger_.Bus().Messages();
    // Each note has its own flag, so checking and unchecking each show their note at most once.
    if (checked && !g_srcCheckedNoted) {
        g_srcCheckedNoted = true;
        messages.showInformation(kSrcVerifyNote, "SRC");
    } else if (!checked && !g_srcUncheckedNoted) {
        g_srcUncheckedNoted = true;
        messages.showInformation(kSrcAfterResetNote, "SRC");
    }
    // Checking the SRC preset also checks the tweaks preset, in both the box and the settings;
    // unchecking it leaves the tweaks preset as it is.
    if (checked) {
        tweaksPreset_->SetValue(true);
        logger_.Settings().SetChecked(kTweaksPreset, true);
    }
}

// A negative interval stops the timer, and any other value restarts it with at least 1 ms. For
// example, 0 starts at 1 ms and -1 stops.
void CTweaks_Dialog::Arm(int timer, int ms) {
    wxTimer& t = timer == TweaksService::kMeterTimer ? meterTimer_ : readyTimer_;
    if (ms < 0)
        t.Stop();
    else
        t.Start(std::max(ms, 1));
}

void CTweaks_Dialog::StopTimers() {
    meterTimer_.Stop();
    readyTimer_.Stop();
}

bool CTweaks_Dialog::TimerRunning(int timer) const {
    // Any id other than kMeterTimer selects the ready timer.
    return (timer == TweaksService::kMeterTimer ? meterTimer_ : readyTimer_).IsRunning();
}

// Reads one snapshot and writes only the controls whose shown value differs. The preset boxes
// follow the logger's settings rather than the snapshot.
void CTweaks_Dialog::Refresh() {
    const TweaksState s = service_.Snapshot();
    if (button_->GetLabel() != s.button)
        button_->SetLabel(s.button);
    button_->Enable(s.buttonEnabled);
    srcRatio_->Enable(s.srcControls);
    srcPreset_->Enable(s.srcControls);
    const bool srcChecked = logger_.IsChecked(kSrcPreset);
    if (srcPreset_->GetValue() != srcChecked)
        srcPreset_->SetValue(srcChecked);
    const bool tweaksChecked = logger_.IsChecked(kTweaksPreset);
    if (tweaksPreset_->GetValue() != tweaksChecked)
        tweaksPreset_->SetValue(tweaksChecked);

    const LockedActions& actions = logger_.Actions();
    SetUnlessFocused(actions, mainEdit_, LinearVolumeText(s.mainVolume));
    SetUnlessFocused(actions, subEdit_, LinearVolumeText(s.subVolume));
    // Sliders go through actions.Show, so LockedActions decides whether a slider can be moved.
    actions.Show(mainSlider_, LinearVolumeSlider(s.mainVolume));
    actions.Show(subSlider_, LinearVolumeSlider(s.subVolume));

    const double freqs[2] = {s.leftFrequency, s.rightFrequency};
    const double levels[2] = {s.leftLevel, s.rightLevel};
    for (int c = 0; c < 2; ++c) {
        SetUnlessFocused(actions, freqEdits_[c], Format("%.2f Hz", freqs[c]));
        SetUnlessFocused(actions, levelEdits_[c], LevelText(levels[c]));
        // SliderOfFrequency is clamped to the slider's 0–100 range before it is shown.
        actions.Show(freqSliders_[c], std::clamp(SliderOfFrequency(freqs[c]), 0, 100));
        actions.Show(levelSliders_[c], SliderOfLevel(levels[c]));
    }
    // The phase range is the last index of the right table, or 0 when the table is empty. For
    // example, a table of 384 entries gives 0–383, the same range Build starts with.
    const int last = std::max<int>(static_cast<int>(s.rightTable.size()) - 1, 0);
    if (phaseSlider_->GetMax() != last)
        phaseSlider_->SetRange(0, last);
    actions.Show(phaseSlider_, s.phase);
    phaseEdit_->ChangeValue(
        Format("%.2f Deg", PhaseDegrees(s.phase, s.sampleRate, s.rightFrequency)));

    for (int i = 0; i < kMeters; ++i) {
        const MeterView& m = s.meters[static_cast<std::size_t>(i)];
        // A meter is rewritten only when its position or its text changed.
        if (bars_[i]->Position() != m.position || meterTexts_[i]->GetValue() != m.text) {
            bars_[i]->SetLevel(m.position, m.colour);
            meterTexts_[i]->ChangeValue(m.text);
        }
    }
}

} // namespace loggerui
