// The main of the display tests: starts wx once for the whole run.
#include <cstdlib>

#include "display_harness.h"
#include "testsupport/WxTestMain.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/toplevel.h>

namespace display {

bool Ready() {
    return wxtest::Ready();
}

void Pump(int ms) {
    wxtest::Pump(ms);
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
    return wxtest::PumpUntil(done, ms);
}

size_t Log::Count(KEEventTypes e) const {
    size_t n = 0;
    for (const Call& c : calls)
        n += c.event == e;
    return n;
}

const Call* Log::Last(KEEventTypes e) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->event == e)
            return &*it;
    return nullptr;
}

bool Handler(void*, KEEventTypes event, KCEventData* data, void* user) {
    auto* log = static_cast<Log*>(user);
    log->calls.push_back({event, *data});
    if (log->onEvent)
        log->onEvent(event, data);
    if (event == eWindowClose)
        return log->handleClose;
    return log->answer;
}

KCWinCreateOpts Options(Log& log, KURect<short> bounds, int32_t kind, uint32_t flags) {
    KCWinCreateOpts o;
    o.flags = flags;
    o.bounds = bounds;
    o.kind = kind;
    o.handler = Handler;
    o.userData = &log;
    o.title = "test window";
    return o;
}

void Open(KCWindow& window, const KCWinCreateOpts& options) {
    ASSERT_EQ(KMCreateWindow(options, window), eNoErr);
    ASSERT_EQ(KMShowWindow(window), eNoErr);
    auto* surface = static_cast<wxWindow*>(window.deviceContext);
    ASSERT_TRUE(PumpUntil([&] { return surface->IsShownOnScreen(); }));
    Pump(100);
}

bool Focus(wxWindow* w, int ms) {
    wxWindow* top = wxGetTopLevelParent(w);
    GtkWidget* widget = top != nullptr ? top->GetHandle() : nullptr;
    GdkWindow* surface = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
    if (surface == nullptr || !GTK_IS_WINDOW(widget))
        return false;
    // The toolkit names the control as the focus as soon as it is asked to;
    // its window is active only once the server has given it the display's
    // focus and told the toolkit so.
    const auto focused = [w, widget] {
        return wxWindow::FindFocus() == w && gtk_window_is_active(GTK_WINDOW(widget));
    };
    // Asked again while it has not come: the focus can have been given to
    // another window meanwhile.
    constexpr int kEach = 500;
    for (int waited = 0; waited < ms; waited += kEach) {
        gdk_window_focus(surface, gdk_x11_get_server_time(surface));
        w->SetFocus();
        if (PumpUntil(focused, kEach))
            return true;
    }
    return false;
}

wxPoint Screen(const KCWindow& window, int x, int y) {
    KCPoint<short> global;
    KMLocalToGlobal(window, KCPoint<short>(static_cast<short>(x), static_cast<short>(y)), global);
    return wxPoint(global.x, global.y);
}

} // namespace display

int main(int argc, char** argv) {
    // The software rasterizer draws on the calling thread: no worker
    // threads live on to the leak check at exit.
    setenv("LP_NUM_THREADS", "0", 0);
    return wxtest::RunTests(
        argc, argv, [] { KMInit(nullptr); }, [] { KMDispose(); });
}
