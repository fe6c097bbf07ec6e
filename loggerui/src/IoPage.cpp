/*
 * Builds a dialog that shows and edits the settings of one I/O pin at a time, working on the pin
 * images held in the logger's io page. Selecting a pin stores its row in row_, reads the input
 * value from the bus into a copy of the images and then redraws the lists from ViewOf for that
 * row. After every redraw the images are written back to the chip. Choosing a function or setting
 * changes a copy of the images, stores it and runs the same refresh. Handlers that touch the bus
 * are bound through LockedActions. FillPins fills the pin rows for the current chip type and must
 * run before a pin can be shown.
 */
#include "loggerui/IoPage.h"

#include "loggerui/Dialogs.h"
#include "loggerui/IoConfig.h"
#include "loggerui/WxLogger.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace loggerui {

namespace {

using namespace ioid;

// Replaces the list's items. Each item's data goes in as pointer-sized client data, and a negative
// selected index leaves nothing selected.
void Fill(wxChoice* list, const std::vector<PinView::Item>& items, int selected) {
    list->Clear();
    for (const PinView::Item& item : items)
        list->Append(item.text, reinterpret_cast<void*>(static_cast<uintptr_t>(item.data)));
    if (selected >= 0)
        list->SetSelection(selected);
}

// Reads back the data Fill stored. With nothing selected it gives 0, so a 0 result cannot tell "no
// selection" from an item whose data is 0.
uint32_t SelectedData(wxChoice* list) {
    const int i = list->GetSelection();
    return i == wxNOT_FOUND ? 0
                            : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(
                                  list->GetClientData(static_cast<unsigned>(i))));
}

} // namespace

CIoCfgDialog::CIoCfgDialog(WxLogger& logger) : logger_(logger) {}

bool CIoCfgDialog::Create(wxWindow* parent) {
    if (!wxDialog::Create(parent, kPage, "I/O Configuration"))
        return false;
    SetLibraryIcon(*this);
    auto* column = new wxStaticBoxSizer(wxVERTICAL, this, " I/O Settings");
    pins_ = new wxListBox(this, kPins, wxDefaultPosition, wxSize(180, 160));
    function_ = new wxChoice(this, kFunction);
    firstLabel_ = new wxStaticText(this, kFirstLabel, "Reference:");
    first_ = new wxChoice(this, kFirst);
    secondLabel_ = new wxStaticText(this, kSecondLabel, "Divider Value:");
    second_ = new wxChoice(this, kSecond);
    input_ = new wxTextCtrl(this, kInput, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    auto* preset = new wxCheckBox(this, kPresetStage, " Config I/O at preset stage");
    preset->SetValue(logger_.IsChecked(kPresetStage));
    auto* update = new wxButton(this, kUpdateNow, "Update Now");
    update->Hide();
    auto* load = new wxButton(this, kLoad, "Load Current Setting");
    column->Add(pins_, 1, wxEXPAND | wxALL, 2);
    column->Add(new wxStaticText(this, wxID_ANY, "Function:"), 0, wxALL, 2);
    column->Add(function_, 0, wxEXPAND | wxALL, 2);
    // The two setting lists keep their place while hidden: the pin list
    // keeps its rows whichever function is chosen.
    column->Add(firstLabel_, 0, wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 2);
    column->Add(first_, 0, wxEXPAND | wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 2);
    column->Add(secondLabel_, 0, wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 2);
    column->Add(second_, 0, wxEXPAND | wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 2);
    column->Add(new wxStaticText(this, wxID_ANY, "Input Value: "), 0, wxALL, 2);
    column->Add(input_, 0, wxEXPAND | wxALL, 2);
    column->Add(preset, 0, wxALL, 2);
    column->Add(update, 0, wxALL, 2);
    column->Add(load, 0, wxALL, 2);
    SetSizerAndFit(column);

    // What reads or writes the chip runs under the library's lock.
    LockedActions& actions = logger_.Actions();
    // A new pin selection rereads the input, redraws and rewrites the chip, all under the lock.
    actions.Bind(*this, pins_, wxEVT_LISTBOX, [this] { SelectionChanged(); });
    // A function or setting is the pin's the list selects when the user
    // chooses it, whenever the choice runs (a pin selected after it waits
    // for the lock too).
    const auto selectedRow = [this] { return SelectedRow(); };
    actions.Bind(*this, function_, wxEVT_CHOICE, selectedRow, [this](int row) {
        // A function list with nothing selected leaves the images as they are.
        if (function_->GetSelection() == wxNOT_FOUND)
            return;
        const int function = static_cast<int>(SelectedData(function_));
        Change([&](IoImages& m) { ChooseFunction(m, row, function); });
    });
    for (wxChoice* list : {first_, second_})
        actions.Bind(*this, list, wxEVT_CHOICE, selectedRow, [this, list](int row) {
            // An empty setting list gives item 0, which is still passed to ChooseSetting.
            const uint32_t item = SelectedData(list);
            Change([&](IoImages& m) { ChooseSetting(m, row, item); });
        });
    // Only the stored settings change here and the bus is not touched, so this handler is not
    // bound through the locked actions.
    preset->Bind(wxEVT_CHECKBOX, [this, preset](wxCommandEvent&) {
        logger_.Settings().SetChecked(kPresetStage, preset->GetValue());
    });
    actions.Bind(*this, update, wxEVT_BUTTON, [this] {
        // Writes the stored images to the chip. SelectionChanged then rereads the input and writes
        // them once more through Refresh.
        ApplyIoImages(logger_.Bus(), logger_.Pages().io.Images());
        SelectionChanged();
    });
    actions.Bind(*this, load, wxEVT_BUTTON, [this] {
        // Reads the chip's current setting into a copy of the images, stores that copy, and
        // redraws from it.
        IoImages m = logger_.Pages().io.Images();
        LoadIoImages(logger_.Bus(), m, logger_.IsChecked(busgate::ctl::kConfigPwrAmpAtPreset));
        logger_.Pages().io.SetImages(m);
        SelectionChanged();
    });
    // Closing only hides the dialog, so its controls and row_ are kept for the next time it is
    // shown.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });
    return true;
}

// Pins are listed in PinRowsFor order, and each entry keeps its row number as client data. The
// first entry is selected so that row_ follows it. With no rows, row_ keeps its old value.
void CIoCfgDialog::FillPins() {
    pins_->Clear();
    for (int row : PinRowsFor(logger_.Pages().io.Images().chipType))
        pins_->Append(PinEntry(row), reinterpret_cast<void*>(static_cast<intptr_t>(row)));
    if (pins_->GetCount() > 0)
        pins_->SetSelection(0);
    TakeSelectedRow();
    ShowPin();
}

// Falls back to row_ when the list has no selection, so the last pin taken stays current.
int CIoCfgDialog::SelectedRow() const {
    const int selected = pins_->GetSelection();
    if (selected == wxNOT_FOUND)
        return row_;
    return static_cast<int>(
        reinterpret_cast<intptr_t>(pins_->GetClientData(static_cast<unsigned>(selected))));
}

void CIoCfgDialog::TakeSelectedRow() {
    row_ = SelectedRow();
}

// If the input cannot be read, the stored images stay as they were, but the view is still redrawn
// and written to the chip.
void CIoCfgDialog::SelectionChanged() {
    TakeSelectedRow();
    IoImages m = logger_.Pages().io.Images();
    if (ReadIoInput(logger_.Bus(), m))
        logger_.Pages().io.SetImages(m);
    Refresh();
}

// Works as copy, change, store, then refresh. Every function or setting change therefore also
// rereads the input and rewrites the chip.
void CIoCfgDialog::Change(const std::function<void(IoImages&)>& change) {
    IoImages m = logger_.Pages().io.Images();
    change(m);
    logger_.Pages().io.SetImages(m);
    SelectionChanged();
}

// Redraws the pin first, then writes the whole stored image set to the bus.
void CIoCfgDialog::Refresh() {
    ShowPin();
    ApplyIoImages(logger_.Bus(), logger_.Pages().io.Images());
}

// The lists are shown or hidden before their labels and items change. Layout then recomputes the
// sizer, which keeps the hidden rows' space.
void CIoCfgDialog::ShowPin() {
    const IoImages m = logger_.Pages().io.Images();
    const PinView view = ViewOf(m, row_);
    Fill(function_, view.functions, view.functionSelected);
    firstLabel_->Show(view.firstShown);
    first_->Show(view.firstShown);
    secondLabel_->Show(view.secondShown);
    second_->Show(view.secondShown);
    firstLabel_->SetLabel(view.firstLabel);
    secondLabel_->SetLabel(view.secondLabel);
    Fill(first_, view.first, view.firstSelected);
    Fill(second_, view.second, view.secondSelected);
    input_->ChangeValue(view.input);
    Layout();
    // Scrolls the pin list so the selected pin stays in view after the redraw.
    if (pins_->GetSelection() != wxNOT_FOUND)
        pins_->EnsureVisible(pins_->GetSelection());
}

} // namespace loggerui
