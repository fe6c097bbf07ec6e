#include "foundation/kvWxFront.h"

#include <wx/toplevel.h>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace kvWx {

void ShowInFront(wxWindow* window) {
    if (window == nullptr)
        return;
    auto* top = wxDynamicCast(window, wxTopLevelWindow);
    GtkWidget* widget = top != nullptr ? top->GetHandle() : nullptr;
    if (widget == nullptr || !GTK_IS_WINDOW(widget)) {
        window->Show(true);
        window->Raise();
        return;
    }
    guint32 now = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // The window exists on the display before it is mapped, so that it is
    // mapped with the time of now as its last user time.
    gtk_widget_realize(widget);
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
        now = gdk_x11_get_server_time(surface);
        gdk_x11_window_set_user_time(surface, now);
    }
#endif
    top->Show(true);
    if (top->IsIconized())
        top->Iconize(false);
    gtk_window_present_with_time(GTK_WINDOW(widget), now);
}

} // namespace kvWx
