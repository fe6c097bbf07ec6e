// The toolkit's wait cursor behind CScopedWaitCursor.
#include "plugin/EditorWindows.h"
#include "plugin/WaitCursor.h"

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/utils.h>

namespace {

bool GuiRunning() {
    return wxTheApp != nullptr && wxThread::IsMain();
}

bool Begin() {
    if (!GuiRunning())
        return false;
    // The toolkit keeps the cursor in force and counts nested waits.
    wxBeginBusyCursor();
    return true;
}

void End() {
    wxEndBusyCursor();
}

bool Shown() {
    return GuiRunning() && wxIsBusy();
}

const SWaitCursorHooks kHooks{Begin, End, Shown};

} // namespace

const SWaitCursorHooks* WxWaitCursorHooks() {
    return &kHooks;
}
