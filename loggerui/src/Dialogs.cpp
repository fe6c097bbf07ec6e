/*
 * Builds the logger's main window and its soft-reset reminder, and provides shared window helpers.
 * LibraryBitmap loads PNG pictures from the resources of the module this code was loaded from, and
 * SetLibraryIcon uses it for window icons. The event-loop helpers dispatch pending events, making
 * a loop when none is running. The main window lays out its panes and buttons, shows a lamp
 * picture, and owns numbered one-shot timers whose ticks go to WxLogger::OnTimer by number. The
 * reminder records whether the user confirmed or cancelled, and whether to stop reminding.
 */
#include "loggerui/Dialogs.h"

#include "busaccess/busgate/LoggerServices.h"
#include "foundation/ElfRes.h"
#include "loggerui/WxLogger.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <dlfcn.h>
#include <memory>

namespace loggerui {

namespace {

namespace ctl = busgate::ctl;

// Bitmap numbers of the lamps, in the order of enum Lamp.
constexpr int kLampBitmaps[] = {124, 125, 126, 144};
// Resource number of the window icon, used by SetLibraryIcon.
constexpr int kIcon = 1001;
constexpr int kReminderPicture = 149;

// One button: its window id and its UTF-8 caption.
struct ButtonSpec {
    int id;
    const char* caption;
};

// Button tables are laid out in order by AddButtons.
const ButtonSpec kLogButtons[] = {{id::kClear, "Clear"},
                                  {1061, "Copy to Clipboard"},
                                  {1065, "Save to File..."},
                                  {id::kLogButton, "Disable Log"}};
const ButtonSpec kEepromButtons[] = {{id::kProgram, "Program"}, {1041, "Dump"}, {1011, "Erase"}};
const ButtonSpec kExportButtons[] = {{id::kExportC, "C/C++..."}, {id::kExportBin, "BIN..."}};
const ButtonSpec kFlashButtons[] = {{ctl::kProgramAll, "Program All"},
                                    {ctl::kFlashErase, "Erase"},
                                    {ctl::kProgramTuningOnly, "Program Tuning Only"}};
const ButtonSpec kExtendedButtons[] = {{ctl::kEvbConfig, "EVB Config..."},
                                       {ctl::kPwmAndAmp, "PWM and AMP"},
                                       {ctl::kSpeakersRotation, "Speakers Rotation..."},
                                       {1099, "GPIOs"},
                                       {1141, "AEQ"},
                                       {1069, "Tweaks..."},
                                       {1071, "Volume Sweep..."},
                                       {1347, "Script Helper..."}};

// The file this code was loaded from: the library, or a test program.
std::string ThisModule() {
    // dladdr on a function in this module gives the file that contains it. On failure, or with no
    // file name, the result is empty and LibraryBitmap returns empty bitmaps.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&LibraryBitmap), &info) || !info.dli_fname)
        return {};
    return info.dli_fname;
}

// Makes a captioned box; the controls inside are parented to its static box.
wxStaticBoxSizer* Group(wxWindow* parent, const char* caption, int orient = wxVERTICAL) {
    return new wxStaticBoxSizer(orient, parent, wxString::FromUTF8(caption));
}

// Takes the array by reference so N is known and every entry gets a button.
template <std::size_t N>
void AddButtons(wxWindow* parent, wxSizer* sizer, const ButtonSpec (&buttons)[N]) {
    for (const ButtonSpec& b : buttons)
        sizer->Add(new wxButton(parent, b.id, wxString::FromUTF8(b.caption)), 0, wxALL | wxEXPAND,
                   2);
}

// Makes a multi-line, read-only rich text pane with a vertical scroll bar.
wxTextCtrl* NewPane(wxWindow* parent, int id, wxSize size) {
    auto* pane = new wxTextCtrl(parent, id, " ", wxDefaultPosition, size,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxVSCROLL);
    return pane;
}

} // namespace

// Returns an empty wxBitmap when the module is unknown, the file won't open, the PNG resource
// isn't there or the data won't decode; callers check IsOk.
wxBitmap LibraryBitmap(int number) {
    // The module path is found once and cached for later calls. The image itself is reopened on
    // every call.
    static const std::string module = ThisModule();
    std::unique_ptr<kvElfRes::Image> image;
    if (module.empty() || kvElfRes::Image::OpenFile(module, image) != 0)
        return wxBitmap();
    const kvElfRes::ResourceView* view = image->Find(
        kvElfRes::ResName::Name("PNG"), kvElfRes::ResName::Number(static_cast<uint16_t>(number)));
    const uint8_t* data = view ? image->Data(*view) : nullptr;
    if (!data)
        return wxBitmap();
    // Registers the PNG handler on first use only, so repeated calls add no duplicates.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    // Reads view->size bytes straight from the image's resource data.
    wxMemoryInputStream stream(data, view->size);
    wxImage picture;
    if (!picture.LoadFile(stream, wxBITMAP_TYPE_PNG))
        return wxBitmap();
    return wxBitmap(picture);
}

// A window whose icon can't be loaded keeps its current icon.
void SetLibraryIcon(wxTopLevelWindow& window) {
    const wxBitmap icon = LibraryBitmap(kIcon);
    if (!icon.IsOk())
        return;
    wxIcon wxicon;
    wxicon.CopyFromBitmap(icon);
    window.SetIcon(wxicon);
}

namespace {

// Runs `use` with the running event loop or, when none runs, a loop made
// for the purpose; false when there is neither.
template <class Use>
bool WithEventLoop(Use use) {
    if (!wxTheApp)
        return false;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopBase> made;
    if (!loop) {
        made.reset(wxTheApp->GetTraits()->CreateEventLoop());
        loop = made.get();
    }
    if (!loop)
        return false;
    use(*loop);
    return true;
}

} // namespace

// Dispatches only pending events in the given wxEVT_CATEGORY_* set. It does nothing when there is
// no app.
void DispatchOnly(long categories) {
    WithEventLoop([categories](wxEventLoopBase& loop) { loop.YieldFor(categories); });
}

// Waits up to `most` milliseconds and dispatches at most one event. The result says whether a loop
// was available, not whether an event came.
bool DispatchNextWithin(unsigned long most) {
    return WithEventLoop([most](wxEventLoopBase& loop) { loop.DispatchTimeout(most); });
}

// Binds the key hook so Escape runs `action` and is consumed.
void CancelOnEscape(wxWindow& window, std::function<void()> action) {
    window.Bind(wxEVT_CHAR_HOOK, [action = std::move(action)](wxKeyEvent& event) {
        // Other keys are skipped so they still reach the focused control.
        if (event.GetKeyCode() == WXK_ESCAPE)
            action();
        else
            event.Skip();
    });
}

// ---- main window

CMainDialog::CMainDialog(wxWindow* parent, WxLogger& logger)
    : wxDialog(parent, wxID_ANY, "DulmLogger (Ver x.x.x.x)", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX),
      logger_(logger) {
    // lamps_ is filled in Lamp order, so ShowLamp can index it by the enum value.
    for (std::size_t i = 0; i < lamps_.size(); ++i)
        lamps_[i] = LibraryBitmap(kLampBitmaps[i]);
    // Timer numbers start at 1 and each timer's event id is its own index. Index 0 is never used,
    // and the timer methods reject it.
    for (int t = 1; t < static_cast<int>(timers_.size()); ++t)
        timers_[t].SetOwner(this, t);
    // One handler serves all timers and tells them apart by event id.
    Bind(wxEVT_TIMER, &CMainDialog::OnTimer, this);
    Build();
    // The close box and Escape hide the window (it has no Cancel button).
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { logger_.OnMainCancel(); });
    CancelOnEscape(*this, [this] { logger_.OnMainCancel(); });
}

// Stops every timer so none fires into a destroyed window.
CMainDialog::~CMainDialog() {
    for (wxTimer& timer : timers_)
        timer.Stop();
}

// Lays out the traffic pane on the left, taking the stretch, and a fixed-width column of board
// information and button groups on the right.
void CMainDialog::Build() {
    auto* top = new wxBoxSizer(wxHORIZONTAL);

    // Left: the traffic pane with its controls.
    paneColumn_ = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer* logGroup = Group(this, "I2C Command Logger ");
    // The pane is parented to the group's static box, as wxStaticBoxSizer contents should be.
    logPane_ = NewPane(logGroup->GetStaticBox(), id::kLogPane, wxSize(520, 380));
    logGroup->Add(logPane_, 1, wxALL | wxEXPAND, 2);
    auto* box =
        new wxCheckBox(logGroup->GetStaticBox(), ctl::kClearLogOnStart,
                       "Clear log window on Configuration Start (A5) and Soft Reset (C5) commands");
    logGroup->Add(box, 0, wxALL, 2);
    auto* logButtons = new wxBoxSizer(wxHORIZONTAL);
    AddButtons(logGroup->GetStaticBox(), logButtons, kLogButtons);
    logGroup->Add(logButtons, 0, wxALL, 0);
    paneColumn_->Add(logGroup, 1, wxALL | wxEXPAND, 4);
    top->Add(paneColumn_, 1, wxEXPAND);

    // Right: board information, lamp, exports and pages.
    auto* side = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer* info = Group(this, "   Board and Chip Info   ");
    infoPane_ = NewPane(info->GetStaticBox(), id::kInfoPane, wxSize(300, 150));
    info->Add(infoPane_, 1, wxALL | wxEXPAND, 2);
    auto* lampRow = new wxBoxSizer(wxHORIZONTAL);
    // The lamp starts on the first picture in Lamp order.
    lamp_ = new wxStaticBitmap(info->GetStaticBox(), id::kLamp, lamps_[0], wxDefaultPosition,
                               wxSize(20, 20));
    lampRow->Add(lamp_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    note_ = new wxStaticText(info->GetStaticBox(), id::kNote,
                             " NOTE:\n    Issue Soft Reset before exporting");
    note_->Enable(false); // until the chip reports its marker
    lampRow->Add(note_, 1, wxALL, 2);
    info->Add(lampRow, 0, wxEXPAND);
    side->Add(info, 1, wxALL | wxEXPAND, 4);

    wxStaticBoxSizer* eeprom = Group(this, " I2C EEPROM Device  ", wxHORIZONTAL);
    AddButtons(eeprom->GetStaticBox(), eeprom, kEepromButtons);
    side->Add(eeprom, 0, wxALL | wxEXPAND, 4);

    wxStaticBoxSizer* files = Group(this, " File Export ", wxHORIZONTAL);
    AddButtons(files->GetStaticBox(), files, kExportButtons);
    files->Add(new wxStaticText(files->GetStaticBox(), wxID_ANY, "Preset Size: "), 0,
               wxALL | wxALIGN_CENTER_VERTICAL, 2);
    files->Add(new wxTextCtrl(files->GetStaticBox(), id::kPresetSize, wxEmptyString,
                              wxDefaultPosition, wxSize(110, -1), wxTE_READONLY),
               1, wxALL, 2);
    side->Add(files, 0, wxALL | wxEXPAND, 4);

    wxStaticBoxSizer* flash = Group(this, " MK340 Flash", wxHORIZONTAL);
    flash->Add(new wxChoice(flash->GetStaticBox(), ctl::kPresetSelector), 0, wxALL, 2);
    AddButtons(flash->GetStaticBox(), flash, kFlashButtons);
    side->Add(flash, 0, wxALL | wxEXPAND, 4);

    wxStaticBoxSizer* extended = Group(this, " DulmAudio Chip Extended Settings");
    // Two columns with 2-pixel gaps: the eight extended buttons fill four rows.
    auto* grid = new wxGridSizer(2, 2, 2);
    AddButtons(extended->GetStaticBox(), grid, kExtendedButtons);
    extended->Add(grid, 0, wxEXPAND);
    side->Add(extended, 0, wxALL | wxEXPAND, 4);

    top->Add(side, 0, wxEXPAND);
    SetSizerAndFit(top);
}

// Remembers the shown lamp in shown_ and swaps the picture; the enum value is the index into
// lamps_.
void CMainDialog::ShowLamp(Lamp lamp) {
    shown_ = lamp;
    lamp_->SetBitmap(lamps_[static_cast<int>(lamp)]);
}

// Starts or restarts timer `timer` once. A time of zero or less becomes 1 ms, and numbers outside
// 1..size-1 are ignored.
void CMainDialog::StartTimer(int timer, int milliseconds) {
    if (timer > 0 && timer < static_cast<int>(timers_.size()))
        timers_[timer].StartOnce(milliseconds > 0 ? milliseconds : 1);
}

// Stopping an out-of-range or zero timer number does nothing.
void CMainDialog::StopTimer(int timer) {
    if (timer > 0 && timer < static_cast<int>(timers_.size()))
        timers_[timer].Stop();
}

// Reports false for any number outside 1..size-1.
bool CMainDialog::TimerRunning(int timer) const {
    return timer > 0 && timer < static_cast<int>(timers_.size()) && timers_[timer].IsRunning();
}

// Passes the timer number from the event id to the logger.
void CMainDialog::OnTimer(wxTimerEvent& event) {
    logger_.OnTimer(event.GetId());
}

// ---- reminder

CHintFigureDialog::CHintFigureDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Reminder", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
    // Lays out the question with the information icon, the reminder picture, the "don't remind"
    // box, then OK and Cancel.
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* question = new wxBoxSizer(wxHORIZONTAL);
    question->Add(
        new wxStaticBitmap(this, id::kReminderIcon,
                           wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)),
        0, wxALL, 6);
    question->Add(new wxStaticText(this, id::kReminderQuestion,
                                   "Do Soft-Reset first to reduce code size. Are you sure?"),
                  1, wxALL | wxALIGN_CENTER_VERTICAL, 6);
    top->Add(question, 0, wxEXPAND);
    top->Add(new wxStaticBitmap(this, id::kReminderPicture, LibraryBitmap(kReminderPicture),
                                wxDefaultPosition, wxSize(440, 161)),
             0, wxALL | wxALIGN_CENTER, 6);
    box_ = new wxCheckBox(this, id::kDontRemind, "Don't remind me before next start.");
    top->Add(box_, 0, wxALL, 6);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, id::kReminderOk, "OK"), 0, wxALL, 4);
    buttons->Add(new wxButton(this, id::kReminderCancel, "Cancel"), 0, wxALL, 4);
    top->Add(buttons, 0, wxALIGN_RIGHT);
    SetSizerAndFit(top);
    // Escape presses Cancel and Enter presses OK, so both go through the bound handlers.
    SetEscapeId(id::kReminderCancel);
    SetAffirmativeId(id::kReminderOk);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Confirm(); }, id::kReminderOk);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Cancel(); }, id::kReminderCancel);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Cancel(); });
}

// Hides the dialog, marks it confirmed and takes the checkbox state into dontRemind.
void CHintFigureDialog::Confirm() {
    Hide();
    result = kConfirmed;
    dontRemind = box_->GetValue();
}

// Cancelling marks the result cancelled and leaves dontRemind untouched.
void CHintFigureDialog::Cancel() {
    Hide();
    result = kCancelled;
    // Unchecks the box so a cancelled choice isn't shown checked next time.
    box_->SetValue(false);
}

} // namespace loggerui
