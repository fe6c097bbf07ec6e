#include "KMScreenPlaces.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <wx/window.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

// Every change of place the X server tells of: a window configured (moved,
// resized, restacked), reparented by the window manager, mapped or
// unmapped. The toolkit keeps each window's position and size from these
// events; a window moved from outside (by the window manager) may come to
// a place the program asked for earlier, which the toolkit's own figures
// do not show as a change, so each such event counts here.
class KCPlaceEvents {
public:
    ~KCPlaceEvents() {
        // The library that holds the filter may be unloaded while the
        // toolkit stays.
        if (installed_)
            gdk_window_remove_filter(nullptr, &KCPlaceEvents::Filter, this);
    }
    // Starts counting on the first call; false when the display is not an
    // X display (nothing is kept then).
    bool Watch() {
        if (!installed_ && !refused_) {
            GdkDisplay* display = gdk_display_get_default();
            if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
                gdk_window_add_filter(nullptr, &KCPlaceEvents::Filter, this);
                installed_ = true;
            } else {
                refused_ = true;
            }
        }
        return installed_;
    }
    uint64_t Count() const { return count_; }

private:
    static GdkFilterReturn Filter(GdkXEvent* native, GdkEvent*, gpointer self) {
        switch (static_cast<const XEvent*>(native)->type) {
        case ConfigureNotify:
        case ReparentNotify:
        case GravityNotify:
        case MapNotify:
        case UnmapNotify:
            ++static_cast<KCPlaceEvents*>(self)->count_;
            break;
        default:
            break;
        }
        return GDK_FILTER_CONTINUE;
    }
    uint64_t count_ = 0;
    bool installed_ = false;
    bool refused_ = false;
};

KCPlaceEvents& PlaceEvents() {
    static KCPlaceEvents events;
    return events;
}

// What a window's place follows: the count of place events, and the
// position, size and client size of the window and of each window it sits
// in, up to its top-level window, as the toolkit holds them (reading them
// asks the server nothing). A program's own move or resize changes these
// at once; the server's events change the count.
void PlaceKey(const wxWindow* w, std::vector<int64_t>& key) {
    key.clear();
    key.push_back(static_cast<int64_t>(PlaceEvents().Count()));
    for (; w != nullptr; w = w->IsTopLevel() ? nullptr : w->GetParent()) {
        const wxPoint at = w->GetPosition();
        const wxSize size = w->GetSize(), client = w->GetClientSize();
        key.insert(key.end(), {at.x, at.y, size.x, size.y, client.x, client.y});
    }
}

struct Place {
    std::vector<int64_t> key;
    wxPoint clientOrigin;
    wxPoint screenPosition;
};

std::unordered_map<const wxWindow*, Place>& Places() {
    static std::unordered_map<const wxWindow*, Place> places;
    return places;
}

// The window's place, asked of the server when its key changed.
const Place& PlaceOf(const wxWindow* w) {
    static std::vector<int64_t> key; // the GUI thread's scratch
    static Place unkept;
    if (!PlaceEvents().Watch()) {
        unkept.clientOrigin = w->ClientToScreen(wxPoint(0, 0));
        unkept.screenPosition = w->GetScreenPosition();
        return unkept;
    }
    PlaceKey(w, key);
    auto [it, added] = Places().try_emplace(w);
    if (added) {
        // Forgotten with the window: another one made at its address later
        // starts afresh.
        const_cast<wxWindow*>(w)->Bind(wxEVT_DESTROY, [w](wxWindowDestroyEvent& e) {
            if (e.GetEventObject() == w)
                Places().erase(w);
            e.Skip();
        });
    }
    Place& place = it->second;
    if (added || place.key != key) {
        place.clientOrigin = w->ClientToScreen(wxPoint(0, 0));
        place.screenPosition = w->GetScreenPosition();
        place.key = key;
    }
    return place;
}

} // namespace

namespace KMPlaces {

wxPoint ClientOrigin(const wxWindow* w) {
    return PlaceOf(w).clientOrigin;
}

wxPoint ScreenPosition(const wxWindow* w) {
    return PlaceOf(w).screenPosition;
}

bool Key(const wxWindow* w, std::vector<int64_t>& key) {
    key.clear();
    if (!PlaceEvents().Watch())
        return false;
    PlaceKey(w, key);
    return true;
}

} // namespace KMPlaces
