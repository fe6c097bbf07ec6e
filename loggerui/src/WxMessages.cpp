/*
 * Shows wx generic message boxes for the library's messages and questions, and decides on which
 * thread and when each box appears. Tell sends each notice one of three ways. Off the GUI thread
 * it is queued to the application with CallAfter. On the GUI thread with an outside hook, a
 * closure goes to that hook. Otherwise Show runs it modally at once. Queued closures hold only a
 * weak pointer, so a service destroyed before they run shows nothing. Questions block only on the
 * GUI thread; asked elsewhere, they are traced and get a fixed cautious answer.
 */
#include "loggerui/WxMessages.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

// The generic box builds on what the header above declares.
#include <wx/generic/msgdlgg.h>

namespace loggerui {

namespace {

// A question asked off the GUI thread cannot wait for the user there.
bool AskedOffTheGuiThread(const std::string& text, const std::string& caption, const char* answer) {
    // On the GUI thread the caller may show the box itself, so nothing is answered here.
    if (wxThread::IsMain())
        return false;
    // For example, caption "Save", text "Keep?" and answer "No" trace "Save: Keep? (answered No:
    // not the GUI thread)".
    busaccess::WriteTraceLine(caption + ": " + text + " (answered " + answer +
                              ": not the GUI thread)");
    return true;
}

} // namespace

WxMessageService::WxMessageService(std::function<wxWindow*()> owner, Outside outside)
    : owner_(std::move(owner)), outside_(std::move(outside)) {}

int WxMessageService::Show(const std::string& text, const std::string& caption, long style) {
    // An empty owner function leaves the box without a parent.
    wxWindow* owner = owner_ ? owner_() : nullptr;
    // A hidden owner is dropped so the modal box is never tied to a window the user cannot see.
    if (owner && !owner->IsShownOnScreen())
        owner = nullptr;
    // The generic dialog is the class the tests' BoxAnswerer finds by dynamic_cast; wxCENTRE is
    // added to every style, and texts arrive as UTF-8.
    wxGenericMessageDialog box(owner, wxString::FromUTF8(text), wxString::FromUTF8(caption),
                               style | wxCENTRE);
    // Blocks in a nested event loop and returns the wxID_ of the button that ended it.
    return box.ShowModal();
}

void WxMessageService::Later(const std::string& text, const std::string& caption, long style) {
    // Without an application object there is no loop to queue into, so the notice is dropped.
    if (!wxTheApp)
        return;
    // If no shared_ptr owns the service, this weak pointer is empty and the queued box never
    // appears.
    std::weak_ptr<WxMessageService> self = weak_from_this();
    // CallAfter runs the closure on the GUI thread in a later event dispatch, so the calling
    // thread never blocks.
    wxTheApp->CallAfter([self, text, caption, style] {
        if (std::shared_ptr<WxMessageService> service = self.lock())
            service->Show(text, caption, style);
    });
}

void WxMessageService::Tell(const std::string& text, const std::string& caption, long style) {
    // Off the GUI thread a modal box cannot run, so the notice is always deferred.
    if (!wxThread::IsMain())
        return Later(text, caption, style);
    // With no outside hook the box is shown at once, and its button id is discarded.
    if (!outside_)
        return static_cast<void>(Show(text, caption, style));
    std::weak_ptr<WxMessageService> self = weak_from_this();
    // The hook decides when the closure runs; it may outlive the service, hence the lock.
    outside_([self, text, caption, style] {
        if (std::shared_ptr<WxMessageService> service = self.lock())
            service->Show(text, caption, style);
    });
}

// Each of the four notices offers only OK and differs only in its icon, and all go through Tell.
void WxMessageService::showInformation(const std::string& text, const std::string& caption) {
    Tell(text, caption, wxOK | wxICON_INFORMATION);
}

void WxMessageService::showError(const std::string& text, const std::string& caption) {
    Tell(text, caption, wxOK | wxICON_ERROR);
}

void WxMessageService::showWarning(const std::string& text, const std::string& caption) {
    Tell(text, caption, wxOK | wxICON_WARNING);
}

void WxMessageService::showPlain(const std::string& text, const std::string& caption) {
    Tell(text, caption, wxOK | wxICON_NONE);
}

// Any result but wxID_YES, including a box closed another way, counts as No.
bool WxMessageService::askYesNo(const std::string& text, const std::string& caption) {
    if (AskedOffTheGuiThread(text, caption, "No"))
        return false;
    return Show(text, caption, wxYES_NO | wxICON_QUESTION) == wxID_YES;
}

busaccess::MessageService::Answer WxMessageService::askYesNoCancel(const std::string& text,
                                                                   const std::string& caption) {
    if (AskedOffTheGuiThread(text, caption, "Cancel"))
        return Answer::Cancel;
    // Every id other than Yes and No maps to Cancel.
    switch (Show(text, caption, wxYES_NO | wxCANCEL | wxICON_QUESTION)) {
    case wxID_YES:
        return Answer::Yes;
    case wxID_NO:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

} // namespace loggerui
