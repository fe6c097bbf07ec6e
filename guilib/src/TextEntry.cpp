// The in-place edit field: a wx text control on the editor's drawing
// surface, in a holder with a native window of its own (the surface draws
// over whatever is drawn into its own window, so a field drawn there would
// not show). Its ends are handed to the owner after the event that caused
// them (the control is never removed inside its own handler).
#include "guilib/TextEntry.h"

#include "ui/KCWindow.h"
#include "ui/KMWindowManager.h"

#include <wx/app.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <algorithm>

struct CTextEntryField::State {
    wxWeakRef<wxTextCtrl> edit;
    wxWeakRef<wxWindow> holder;
    wxWeakRef<wxWindow> surface;
    // The line under (or over) the field that says why a text was refused.
    wxWeakRef<wxStaticText> why;
    // The field's own place on the surface, without that line.
    wxRect fieldRect;
    EndHandler onEnd;
    // Counts the fields opened: an end posted for a field that is gone
    // by the time it runs is dropped.
    uint64_t generation = 0;
    bool ending = false;
    // Made with the first field (a timer needs the running toolkit).
    std::unique_ptr<wxTimer> flash;
};

namespace {

const wxColour kRefused(255, 170, 170);

} // namespace

CTextEntryField::CTextEntryField() : state_(std::make_shared<State>()) {}

CTextEntryField::~CTextEntryField() {
    Close();
}

bool CTextEntryField::Open(KCWindow& window, const KURect<short>& rect, const std::string& text,
                           EndHandler onEnd) {
    Close();
    auto* surface = static_cast<wxWindow*>(window.deviceContext);
    if (!wxTheApp || !surface)
        return false;
    State& s = *state_;
    if (!s.flash) {
        s.flash = std::make_unique<wxTimer>();
        std::weak_ptr<State> weak = state_;
        s.flash->Bind(wxEVT_TIMER, [weak](wxTimerEvent&) {
            if (auto st = weak.lock(); st && st->edit) {
                st->edit->SetBackgroundColour(wxNullColour);
                st->edit->Refresh();
            }
        });
    }
    ++s.generation;
    s.onEnd = std::move(onEnd);
    s.ending = false;
    const wxSize size(rect.Width(), rect.Height());
    auto* holder =
        new wxWindow(surface, wxID_ANY, wxPoint(rect.left, rect.top), size, wxBORDER_NONE);
    KMGiveNativeWindow(holder);
    auto* edit = new wxTextCtrl(holder, wxID_ANY, wxString::FromUTF8(text), wxPoint(0, 0), size,
                                wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB | wxBORDER_SIMPLE);
    s.holder = holder;
    s.fieldRect = wxRect(wxPoint(rect.left, rect.top), size);
    s.why = nullptr;
    edit->SetFont(wxSystemSettings::GetFont(wxSYS_ANSI_VAR_FONT));
    s.edit = edit;
    s.surface = surface;
    std::weak_ptr<State> weak = state_;
    const uint64_t generation = s.generation;
    // The end goes to the owner once the event is handled.
    auto end = [weak, generation](EEnd how) {
        auto st = weak.lock();
        if (!st || st->generation != generation || st->ending)
            return;
        st->ending = true;
        wxTheApp->CallAfter([weak, generation, how] {
            auto later = weak.lock();
            if (!later || later->generation != generation)
                return;
            later->ending = false;
            if (later->onEnd)
                later->onEnd(how);
        });
    };
    edit->Bind(wxEVT_KEY_DOWN, [end](wxKeyEvent& e) {
        switch (e.GetKeyCode()) {
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
        case WXK_TAB:
        case WXK_NUMPAD_TAB:
            end(eApply);
            return;
        case WXK_ESCAPE:
            end(eCancel);
            return;
        default:
            e.Skip();
        }
    });
    // Return as the single-line control reports it.
    edit->Bind(wxEVT_TEXT_ENTER, [end](wxCommandEvent&) { end(eApply); });
    // The keyboard focus going to another window ends the field. The
    // editor's own surface takes it on every press (the double click that
    // opened the field among them): a click there reaches the editor, which
    // ends the field itself, so the field takes the focus back.
    edit->Bind(wxEVT_KILL_FOCUS, [end, weak, generation, surface](wxFocusEvent& e) {
        e.Skip();
        if (e.GetWindow() != surface) {
            end(eLeave);
            return;
        }
        wxTheApp->CallAfter([weak, generation] {
            auto st = weak.lock();
            if (st && st->generation == generation && st->edit)
                st->edit->SetFocus();
        });
    });
    edit->SelectAll();
    edit->Show();
    edit->SetFocus();
    edit->SelectAll();
    return true;
}

void CTextEntryField::Close() {
    State& s = *state_;
    ++s.generation; // ends still on their way are dropped
    s.ending = false;
    if (s.flash)
        s.flash->Stop();
    wxTextCtrl* edit = s.edit.get();
    wxWindow* holder = s.holder.get();
    s.edit = nullptr;
    s.holder = nullptr;
    if (!edit)
        return;
    if (!holder)
        holder = edit;
    holder->Hide();
    // The drawing surface takes the keys again.
    if (s.surface)
        s.surface->SetFocus();
    if (wxTheApp)
        wxTheApp->ScheduleForDestruction(holder);
    else
        delete holder;
}

bool CTextEntryField::IsOpen() const {
    return state_->edit != nullptr;
}

std::string CTextEntryField::GetText() const {
    return state_->edit ? state_->edit->GetValue().utf8_string() : std::string();
}

namespace {

// Shows `text` as one line beside the field: under it, or over it when the
// surface has no room below; the holder grows to take the line, and stays
// inside the surface.
void ShowWhy(wxWindow& holder, wxTextCtrl& edit, wxWeakRef<wxStaticText>& why, const wxRect& field,
             const wxSize& surface, const std::string& text) {
    if (!why) {
        why = new wxStaticText(&holder, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                               wxST_NO_AUTORESIZE);
        why->SetFont(edit.GetFont());
        why->SetBackgroundColour(wxColour(255, 255, 225));
        why->SetForegroundColour(*wxBLACK);
    }
    why->SetLabelText(wxString::FromUTF8(text));
    const wxSize extent = why->GetTextExtent(why->GetLabel());
    const int lineHeight = extent.y + 4;
    const int width = std::min(std::max(field.width, extent.x + 8), std::max(surface.x, 1));
    const bool below = field.GetBottom() + 1 + lineHeight <= surface.y || field.y < lineHeight;
    wxRect whole(field.x, below ? field.y : field.y - lineHeight, width, field.height + lineHeight);
    whole.x = std::max(0, std::min(whole.x, surface.x - whole.width));
    holder.SetSize(whole);
    const int fieldX = field.x - whole.x;
    edit.SetSize(fieldX, below ? 0 : lineHeight, field.width, field.height);
    why->SetSize(0, below ? field.height : 0, width, lineHeight);
    why->Show();
    why->Refresh();
}

} // namespace

void CTextEntryField::Refuse(bool focus, const std::string& why) {
    State& s = *state_;
    if (!s.edit)
        return;
    s.ending = false;
    if (!why.empty() && s.holder && s.surface)
        ShowWhy(*s.holder, *s.edit, s.why, s.fieldRect, s.surface->GetClientSize(), why);
    s.edit->SetBackgroundColour(kRefused);
    s.edit->Refresh();
    if (focus)
        s.edit->SetFocus();
    s.edit->SelectAll();
    if (s.flash)
        s.flash->StartOnce(600);
}

bool CTextEntryField::IsShowingRefusal() const {
    return state_->edit && state_->flash && state_->flash->IsRunning();
}
