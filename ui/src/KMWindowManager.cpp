// Windows, capture, coordinates and message loops over wxWidgets.
#include "ui/KMWindowManager.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include <GL/glx.h>
#include <gtk/gtk.h>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/settings.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "KMNative.h"
#include "KMScreenPlaces.h"
#include "KMWindows.h"
#include "foundation/KCStPath.h"
#include "foundation/KUException.h"
#include "foundation/kvWxFront.h"
#include "ui/GMRenderer.h"
#include "ui/KCDispatcherWX.h"

namespace {

// The module handle last given to KMInit and the two window class names derived from its file;
// `initialised` is what KMInit checks to skip repeated calls, and KMDispose puts every field back
// to these defaults by assigning a fresh value.
struct ClassState {
    void* instance = nullptr;
    bool initialised = false;
    std::string plainName;
    std::string openGLName;
    bool plainRegistered = false;
    bool openGLRegistered = false;
};

ClassState& Classes() {
    static ClassState state;
    return state;
}

// Takes the path from the link map of the object `instance` names. The main program's link map has
// an empty name, so for it, for a null instance, or when the lookup fails, the executable's path
// is read from /proc/self/exe instead. The result is an empty string if that read fails too.
std::string ModulePath(void* instance) {
    if (instance != nullptr) {
        link_map* map = nullptr;
        if (dlinfo(instance, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name &&
            map->l_name[0] != '\0')
            return map->l_name;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

// --- records of native windows --------------------------------------------

std::unordered_map<const wxWindow*, KCWindow*>& Records() {
    // Maps each native window to its record, without owning either. A top-level record has two
    // entries, its frame and its drawing surface; a child record has one, since both are the same
    // window. Entries go when a window's destructor calls NativeWindowGone or when DetachRecord
    // unlinks a record.
    static std::unordered_map<const wxWindow*, KCWindow*> map;
    return map;
}

// Held weakly, so a window destroyed while it holds the capture reads as null here rather than as
// a stale pointer.
wxWeakRef<wxWindow>& CapturedWindow() {
    static wxWeakRef<wxWindow> window;
    return window;
}

// KMCreateWindow stores the drawing surface (a KMPanel or KMCanvas) in `deviceContext`; it is null
// once the window is disposed of or its surface is destroyed.
wxWindow* Surface(const KCWindow& w) {
    return static_cast<wxWindow*>(w.deviceContext);
}

// False for null, for a window in deletion, and for one already queued for deletion by the
// application; such windows get no focus and no enable changes.
bool Alive(const wxWindow* w) {
    return w != nullptr && !w->IsBeingDeleted() &&
           !(wxTheApp != nullptr && wxTheApp->IsScheduledForDestruction(const_cast<wxWindow*>(w)));
}

// --- positions on the screen -----------------------------------------------

// True when the toolkit knows where the window is on the screen: it and
// every window it sits in have their native windows (a window gets them
// when it is first shown). Before that, asking the toolkit only makes it
// complain; the positions given at creation are what holds.
bool IsPlaced(const wxWindow* w) {
    // The walk stops at the top-level window: the windows that own it do not affect where it is.
    for (; w != nullptr; w = w->IsTopLevel() ? nullptr : w->GetParent()) {
        GtkWidget* widget = w->GetHandle();
        if (widget == nullptr || !gtk_widget_get_realized(widget))
            return false;
    }
    return true;
}

// The screen position of a window's client-area origin.
wxPoint ClientOriginOnScreen(const wxWindow* w) {
    // Once placed, the answer comes from KMPlaces, which asks the server only after something may
    // have moved the window.
    if (IsPlaced(w))
        return KMPlaces::ClientOrigin(w);
    // An unshown top-level window: its position plus the whole height difference between outer and
    // client size, taken as decoration above the client area. A frame at (100,50), 400x330 with a
    // 300-high client area, gives (100,80).
    if (w->IsTopLevel())
        return w->GetPosition() + wxPoint(0, w->GetSize().y - w->GetClientSize().y);
    // A child: its parent's client origin plus its own position within that client area, worked
    // out recursively up to the top level.
    return ClientOriginOnScreen(w->GetParent()) + w->GetPosition();
}

// A window's outer rectangle on the screen.
wxRect ScreenRectOf(const wxWindow* w) {
    // Placed windows use the position the server reported, with the toolkit's size.
    if (IsPlaced(w))
        return wxRect(KMPlaces::ScreenPosition(w), w->GetSize());
    if (w->IsTopLevel())
        return w->GetRect();
    // An unplaced child is placed from its parent's client origin, as in ClientOriginOnScreen.
    return wxRect(ClientOriginOnScreen(w->GetParent()) + w->GetPosition(), w->GetSize());
}

// --- event routing ---------------------------------------------------------

// The top-level windows of the process shown now: the program's and those
// of the libraries it loaded.
std::vector<const wxWindow*> ShownTopWindows() {
    // wxTopLevelWindows lists every top-level window of the process, so this includes those the
    // loaded libraries made.
    std::vector<const wxWindow*> shown;
    for (const wxWindow* top : wxTopLevelWindows)
        if (top->IsShown())
            shown.push_back(top);
    return shown;
}

// Whether the focus may go back to `window` after a handler of an event
// that came to a window of `sourceTop`: within that top-level window, or
// within the active one.
bool FocusMayReturnTo(wxWindow* window, const wxWindow* sourceTop) {
    // wxGetTopLevelParent gives the window itself when it is already top-level, and null when it
    // has no top-level ancestor.
    wxWindow* top = wxGetTopLevelParent(window);
    if (top == nullptr)
        return false;
    if (top == sourceTop)
        return true;
    auto* topLevel = wxDynamicCast(top, wxTopLevelWindow);
    return topLevel != nullptr && topLevel->IsActive();
}

// Whether a top-level window is shown now that `before` does not hold.
bool OpenedSince(const std::vector<const wxWindow*>& before) {
    for (const wxWindow* top : wxTopLevelWindows)
        if (top->IsShown() && std::find(before.begin(), before.end(), top) == before.end())
            return true;
    return false;
}

// Hands a translated message to the record's dispatcher. Windows without a record, and messages
// the dispatcher does not handle, are skipped so the toolkit's own handling runs. With
// `restoreFocus`, the focus and the set of shown top-level windows are taken before the handler,
// so the focus can be put back afterwards.
void Route(wxWindow* source, wxEvent& event, KSNativeMessage message, bool restoreFocus) {
    KCWindow* record = KMGetWindowRecord(source);
    if (record == nullptr) {
        event.Skip();
        return;
    }
    // Weak, so a handler that destroys the focused window leaves this null instead of dangling.
    wxWeakRef<wxWindow> focus(restoreFocus ? wxWindow::FindFocus() : nullptr);
    // The handler may close the window the event came to: its top-level
    // window is taken now, and held weakly.
    const wxWeakRef<wxWindow> sourceTop(focus ? wxGetTopLevelParent(source) : nullptr);
    // The snapshot is taken only when the focus will be restored; OpenedSince compares against it
    // afterwards.
    const std::vector<const wxWindow*> shown =
        restoreFocus && focus ? ShownTopWindows() : std::vector<const wxWindow*>();
    // The handler may run nested loops, open windows, or dispose of the source window and its
    // record.
    const bool handled = KMNative::WindowEventHandler(record, message);
    // The focus goes back to the window that had it, unless the handler
    // opened another window (the window manager gives that one the focus once
    // it is mapped, so the focus may not have moved yet), and never into a
    // top-level window that is neither the one the event came to nor the
    // active one (a modal box): the toolkit would record a focus there that
    // the window manager never gives it.
    if (restoreFocus && focus) {
        // Nothing is done when the focus is still where it was.
        wxWindow* now = wxWindow::FindFocus();
        if (now != focus.get() && Alive(focus.get()) && !OpenedSince(shown) &&
            FocusMayReturnTo(focus.get(), sourceTop.get()))
            focus->SetFocus();
    }
    // Skipping lets an unhandled event reach the toolkit's default handling and any parent
    // handlers.
    if (!handled)
        event.Skip();
}

void BindSurface(wxWindow* surface) {
    // A wxPaintDC is made in every paint handler as wxWidgets expects; the bounding box of the
    // update region becomes the message's rectangle.
    surface->Bind(wxEVT_PAINT, [surface](wxPaintEvent& e) {
        wxPaintDC dc(surface);
        KSNativeMessage m;
        m.message = eNMPaint;
        m.rect = KMNative::RectOf(surface->GetUpdateRegion().GetBox());
        Route(surface, e, m, true);
    });
    // One handler serves every mouse event type bound below.
    auto mouse = [surface](wxMouseEvent& e) {
        KSNativeMessage m;
        // Events TranslateMouse declines go on to the toolkit untouched.
        if (!KMNative::TranslateMouse(e, m)) {
            e.Skip();
            return;
        }
        // A wheel event left by a child window arrives here with the child's
        // coordinates.
        auto* origin = wxDynamicCast(e.GetEventObject(), wxWindow);
        if (origin != nullptr && origin != surface) {
            // The position is moved from the child's client coordinates to the surface's through
            // screen coordinates. With the child's origin at (210,140), the surface's at (200,100)
            // and the event at (5,5), the message gets (15,45).
            const wxPoint p =
                e.GetPosition() + ClientOriginOnScreen(origin) - ClientOriginOnScreen(surface);
            m.point = KCPoint<short>(static_cast<short>(p.x), static_cast<short>(p.y));
        }
        // A right press gives the surface the keyboard focus before the handler runs.
        if (m.message == eNMRightDown)
            surface->SetFocus();
        Route(surface, e, m, true);
    };
    for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN,
                      wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
                      wxEVT_MIDDLE_DCLICK, wxEVT_MOTION, wxEVT_MOUSEWHEEL})
        surface->Bind(type, mouse);
    // Key down and key up share a translation; the flag tells which one it is.
    surface->Bind(wxEVT_KEY_DOWN, [surface](wxKeyEvent& e) {
        KSNativeMessage m;
        KMNative::TranslateKey(e, true, m);
        Route(surface, e, m, true);
    });
    surface->Bind(wxEVT_KEY_UP, [surface](wxKeyEvent& e) {
        KSNativeMessage m;
        KMNative::TranslateKey(e, false, m);
        Route(surface, e, m, true);
    });
    // Commands from buttons and check boxes inside the surface. The focus is not restored for
    // them, and the modifier state is read at the time of handling.
    auto command = [surface](wxCommandEvent& e) {
        KSNativeMessage m;
        m.message = eNMCommand;
        m.id = e.GetId();
        KMNative::FillModifiers(wxGetMouseState(), m);
        Route(surface, e, m, false);
        // This overrides any Skip that Route set for an unhandled command.
        e.Skip(false); // a child's command goes to its own window only
    };
    surface->Bind(wxEVT_BUTTON, command);
    surface->Bind(wxEVT_CHECKBOX, command);
    // The remembered capture is dropped only when it names this surface; the record is then told
    // through eNMCancelMode.
    surface->Bind(wxEVT_MOUSE_CAPTURE_LOST, [surface](wxMouseCaptureLostEvent& e) {
        if (CapturedWindow().get() == surface)
            CapturedWindow().Release();
        KSNativeMessage m;
        m.message = eNMCancelMode;
        Route(surface, e, m, true);
        e.Skip(false); // a lost capture must always count as processed
    });
}

// Frame events go to the record the frame belongs to; BindSurface covers the drawing surface
// inside it.
void BindFrame(wxFrame* frame) {
    // The close request becomes eNMClose. If the dispatcher does not handle it, WindowEventHandler
    // posts a quit to the innermost loop.
    frame->Bind(wxEVT_CLOSE_WINDOW, [frame](wxCloseEvent& e) {
        KSNativeMessage m;
        m.message = eNMClose;
        KCWindow* record = KMGetWindowRecord(frame);
        if (record == nullptr) {
            e.Skip();
            return;
        }
        KMNative::WindowEventHandler(record, m);
        // When the close cannot be vetoed, the frame is destroyed here whatever the handler did.
        if (e.CanVeto())
            e.Veto(); // the window stays; its handler disposes of it
        else
            frame->Destroy();
    });
    // The message's param carries 1 for activation and 0 for deactivation.
    frame->Bind(wxEVT_ACTIVATE, [frame](wxActivateEvent& e) {
        KSNativeMessage m;
        m.message = eNMActivate;
        m.param = e.GetActive() ? 1 : 0;
        Route(frame, e, m, true);
    });
    // Menu commands are not skipped again after Route, so an unhandled one still propagates.
    frame->Bind(wxEVT_MENU, [frame](wxCommandEvent& e) {
        KSNativeMessage m;
        m.message = eNMCommand;
        m.id = e.GetId();
        KMNative::FillModifiers(wxGetMouseState(), m);
        Route(frame, e, m, false);
    });
    // While KMWindows tracks a popup menu, menu-open events are left to the toolkit; otherwise the
    // opening menu goes to the record as eNMInitMenuPopup.
    frame->Bind(wxEVT_MENU_OPEN, [frame](wxMenuEvent& e) {
        if (KMWindows::TrackingPopup()) {
            e.Skip();
            return;
        }
        KSNativeMessage m;
        m.message = eNMInitMenuPopup;
        m.pointer = e.GetMenu();
        Route(frame, e, m, true);
    });
}

// --- loops -----------------------------------------------------------------

struct LoopState {
    // The running loops, innermost last. Each is owned by the RunLoop call that runs it, and is
    // listed only while that call runs.
    std::vector<wxEventLoopBase*> loops;
    // Set by a quit that comes when no loop is running; the next RunLoop consumes it and returns
    // at once, once.
    bool quitPending = false;
};

LoopState& Loops() {
    static LoopState state;
    return state;
}

// For example, a KMQuitAppEventLoop before any loop runs sets the pending flag, and the next
// RunLoop clears it and returns eNoErr without running.
KTErr RunLoop() {
    LoopState& state = Loops();
    // Once a quit is requested, no new loop starts: every later RunLoop returns at once.
    if (KMIsQuitRequested())
        return eNoErr;
    if (state.quitPending) {
        state.quitPending = false;
        return eNoErr;
    }
    if (wxTheApp == nullptr)
        return eGenericSystemError;
    // The loop is made by the application's traits and deleted when this call returns.
    std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
    if (!loop)
        return eGenericSystemError;
    // Listed before Run so that PostQuit and EndAllLoops can reach it from handlers running inside
    // it.
    state.loops.push_back(loop.get());
    loop->Run();
    state.loops.pop_back();
    return eNoErr;
}

// Ends only the innermost loop, and only if it is running; otherwise the quit is kept for the next
// RunLoop.
void PostQuit() {
    LoopState& state = Loops();
    if (!state.loops.empty() && state.loops.back()->IsRunning())
        state.loops.back()->ScheduleExit(0);
    else
        state.quitPending = true;
}

} // namespace

// KMRequestQuit sets its flag before calling this, so none of the ending loops can be replaced by
// a new one.
void KMWindows::EndAllLoops() {
    // Every listed loop is inside its run, the enclosing ones included: each
    // returns once the loops inside it have.
    for (wxEventLoopBase* loop : Loops().loops)
        loop->ScheduleExit(0);
}

namespace {

// Tells a record of an enable change of its window; windows without a record are left alone.
void SendEnableState(wxWindow* window, bool enabled) {
    KCWindow* record = KMGetWindowRecord(window);
    if (record == nullptr)
        return;
    KSNativeMessage m;
    m.message = eNMEnable;
    m.param = enabled ? 1 : 0;
    KMNative::WindowEventHandler(record, m);
}

} // namespace

// ---------------------------------------------------------------------------
// Native windows of records

KMFrame::KMFrame(wxWindow* parent, const wxString& title, const wxPoint& pos, long style)
    : wxFrame(parent, wxID_ANY, title, pos, wxDefaultSize, style) {
    // Binding in the constructor means every KMFrame routes close, activation and menu events.
    BindFrame(this);
}

// The record's pointers to this frame are cleared before wxWidgets destroys its children.
KMFrame::~KMFrame() {
    KMWindows::ForgetMenuBarOf(this);
    KMWindows::NativeWindowGone(this);
}

// wxWANTS_CHARS makes keys such as Tab and Enter arrive as key events instead of being used for
// navigation.
KMPanel::KMPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, wxID_ANY, pos, size, wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    BindSurface(this);
}

// The map entry and the record's pointers are cleared so nothing reaches a deleted window through
// them.
KMPanel::~KMPanel() {
    KMWindows::NativeWindowGone(this);
}

// The canvas is made with the given GL attributes; KMCreateWindow picks them.
KMCanvas::KMCanvas(wxWindow* parent, const wxGLAttributes& attrs, const wxPoint& pos,
                   const wxSize& size)
    : wxGLCanvas(parent, attrs, wxID_ANY, pos, size, wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS) {
    SetBackgroundStyle(wxBG_STYLE_PAINT); // no background: the contents are drawn with OpenGL
    BindSurface(this);
}

KMCanvas::~KMCanvas() {
    KMWindows::NativeWindowGone(this);
}

// Removes the window's map entry and clears whatever the record holds of it. When the outer window
// goes, the surface pointer is cleared too, since the surface lives inside it.
void KMWindows::NativeWindowGone(wxWindow* window) {
    auto& records = Records();
    auto it = records.find(window);
    if (it == records.end())
        return;
    KCWindow* record = it->second;
    records.erase(it);
    if (record->windowHandle == window) {
        record->windowHandle = nullptr;
        record->deviceContext = nullptr;
    } else if (record->deviceContext == window) {
        record->deviceContext = nullptr;
    }
}

// Exposes Alive for the other KMWindows code.
bool KMWindows::IsAlive(const wxWindow* window) {
    return Alive(window);
}

// Erases every entry that points at the record, the outer window and the surface alike.
void KMNative::DetachRecord(KCWindow* record) {
    auto& records = Records();
    for (auto it = records.begin(); it != records.end();)
        it = it->second == record ? records.erase(it) : std::next(it);
}

// Null for windows that belong to no record, such as the toolkit's own dialogs.
KCWindow* KMGetWindowRecord(wxWindow* native) {
    auto& records = Records();
    auto it = records.find(native);
    return it == records.end() ? nullptr : it->second;
}

// Unhandled is also what a missing record or dispatcher gives. An unhandled eNMClose ends the
// innermost loop, so closing a window whose dispatcher ignores eNMClose ends the loop it was run
// from.
bool KMNative::WindowEventHandler(KCWindow* record, const KSNativeMessage& message) {
    KCEventMessage wrapped(message);
    const bool handled = record != nullptr && record->dispatcher != nullptr &&
                         record->dispatcher->HandleEvent(wrapped);
    if (message.message == eNMClose && !handled)
        PostQuit();
    return handled;
}

// ---------------------------------------------------------------------------
// Process-wide state

bool KMHasDisplay() {
    // An empty DISPLAY or WAYLAND_DISPLAY counts as unset.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wxTheApp != nullptr && wxTheApp->IsGUI() &&
           ((display && *display) || (wayland && *wayland));
}

// A repeated call with the same instance does nothing. Another instance first disposes of the
// current state, then derives both class names from the leaf of that module's path.
KTErr KMInit(void* instance) {
    ClassState& s = Classes();
    if (s.initialised && s.instance == instance)
        return eNoErr;
    if (s.initialised)
        KMDispose();
    // The names are built before any field changes, so an exception from the path handling leaves
    // the state as KMDispose left it and returns the exception's status.
    try {
        const std::string leaf = kvFM::KCStPath(ModulePath(instance)).GetLeaf();
        std::string plainName = leaf + " Generic Window Class";
        std::string openGLName = leaf + " Generic openGL Window Class";
        s.instance = instance;
        s.initialised = true;
        s.plainName = std::move(plainName);
        s.plainRegistered = true;
        s.openGLName = std::move(openGLName);
        s.openGLRegistered = true;
        return eNoErr;
    } catch (...) {
        return KUCurrentExceptionStatus();
    }
}

KTErr KMDispose() {
    ClassState& s = Classes();
    s = ClassState();
    return eNoErr;
}

// Returns a reference into the shared state; both names are empty until KMInit succeeds.
const std::string& KMGetWindowClassName(bool openGL) {
    return openGL ? Classes().openGLName : Classes().plainName;
}

// ---------------------------------------------------------------------------
// Windows

namespace {

// The attributes of the probed configuration (probing first when needed);
// while the probe runs, those of the configuration its own window is made
// on. False (the toolkit's default) when there is none.
bool ChosenConfigAttributes(wxGLAttributes& attrs) {
    // Zero means there is no chosen configuration.
    int id = 0;
    // Outside a probe, the chosen configuration is used only after the renderer information has
    // been obtained.
    if (GMProbing()) {
        id = GMProbeWindowFBConfigID();
    } else {
        KCRendererInfo info;
        if (GMGetRendererInfo(info) == eNoErr)
            id = GMChosenFBConfigID();
    }
    if (id == 0)
        return false;
    // The list holds exactly one requirement: the framebuffer configuration with that GLX id.
    attrs.Reset();
    attrs.AddAttribute(GLX_FBCONFIG_ID);
    attrs.AddAttribute(id);
    attrs.EndList();
    return true;
}

} // namespace

// Realising the widget creates its GdkWindow, and gdk_window_ensure_native then gives it an X
// window of its own. The result is false for widgets that draw into their parent.
bool KMGiveNativeWindow(wxWindow* child) {
    GtkWidget* widget = child != nullptr ? child->GetHandle() : nullptr;
    // A widget without a window of its own draws into its parent's.
    if (widget == nullptr || !gtk_widget_get_has_window(widget))
        return false;
    gtk_widget_realize(widget);
    GdkWindow* own = gtk_widget_get_window(widget);
    return own != nullptr && gdk_window_ensure_native(own);
}

// The event handler is installed before any check, so it stays installed even when creation fails.
KTErr KMCreateWindow(const KCWinCreateOpts& options, KCWindow& window) {
    window.dispatcher->InstallEventHandler(&window, options.userData, options.handler);
    if (options.kind != kWinKindPlain && options.kind != kWinKindOpenGL)
        return eGenericSystemError;
    // A record holds one native window: a second one would be orphaned.
    if (!KMHasDisplay() || window.windowHandle != nullptr)
        return eGenericSystemError;

    // A minimise or maximise box also brings the system menu and the close box.
    const uint32_t flags = options.flags;
    long style = 0;
    if (flags & kWinFlagSystemMenu)
        style |= wxSYSTEM_MENU | wxCLOSE_BOX;
    if (flags & kWinFlagMinimiseBox)
        style |= wxMINIMIZE_BOX | wxSYSTEM_MENU | wxCLOSE_BOX;
    if (flags & kWinFlagMaximiseBox)
        style |= wxMAXIMIZE_BOX | wxSYSTEM_MENU | wxCLOSE_BOX;
    if (flags & kWinFlagCaption)
        style |= wxCAPTION;

    const KURect<short>& b = options.bounds;
    const wxPoint pos(b.left, b.top);
    // Inverted bounds give a zero width or height instead of a negative one.
    const wxSize size(std::max(0, int(b.Width())), std::max(0, int(b.Height())));
    const bool child = (flags & kWinFlagChild) != 0;

    wxGLAttributes attrs;
    if (options.kind == kWinKindOpenGL && ChosenConfigAttributes(attrs)) {
        // made on the configuration every drawing window uses
    } else {
        attrs.PlatformDefaults().Defaults().EndList();
    }
    // When the display cannot do the chosen attributes, plain RGBA with double buffering is tried
    // before giving up.
    if (options.kind == kWinKindOpenGL && !wxGLCanvas::IsDisplaySupported(attrs)) {
        attrs.Reset();
        attrs.PlatformDefaults().RGBA().DoubleBuffer().EndList();
        if (!wxGLCanvas::IsDisplaySupported(attrs))
            return eGenericSystemError;
    }

    wxWindow* outer = nullptr;
    wxWindow* surface = nullptr;
    if (child) {
        // A child sits in the parent record's drawing surface, so its position is relative to that
        // client area.
        wxWindow* parent = options.parent ? Surface(*options.parent) : nullptr;
        if (parent == nullptr)
            return eGenericSystemError;
        if (options.kind == kWinKindOpenGL)
            surface = new KMCanvas(parent, attrs, pos, size);
        else
            surface = new KMPanel(parent, pos, size);
        outer = surface;
    } else {
        wxWindow* parent = nullptr;
        // A top-level window gets as parent the top-level window above the given record's outer
        // window, or none.
        if (options.parent && options.parent->windowHandle)
            parent = wxGetTopLevelParent(options.parent->windowHandle);
        auto* frame = new KMFrame(parent, wxString::FromUTF8(options.title), pos, style);
        if (options.kind == kWinKindOpenGL)
            surface = new KMCanvas(frame, attrs, wxPoint(0, 0), size);
        else
            surface = new KMPanel(frame, wxPoint(0, 0), size);
        // The client size is set last, so the client area has the size of the bounds: bounds of
        // 640x480 give a 640x480 client area, and a frame larger by its decoration.
        frame->SetClientSize(size);
        outer = frame;
    }
    // For a child, outer and surface are the same window, so both lines set one entry.
    Records()[outer] = &window;
    Records()[surface] = &window;
    window.windowHandle = outer;
    window.deviceContext = surface;
    window.bounds = options.bounds;
    // The line height of the surface's font; a value below 1 fails creation.
    window.textHeight = static_cast<int16_t>(surface->GetCharHeight());
    if (window.textHeight < 1)
        return eGenericSystemError;
    // Centring goes through KMRepositionWindow, relative to the parent record or to the screen.
    if (flags & (kWinFlagCentreHorizontally | kWinFlagCentreVertically)) {
        if (KMRepositionWindow(window, options.parent, b.TopLeft(),
                               (flags & kWinFlagCentreHorizontally) != 0,
                               (flags & kWinFlagCentreVertically) != 0, true) != eNoErr)
            return eGenericSystemError;
    }
    return eNoErr;
}

KTErr KMDisposeWindow(KCWindow& window) {
    window.deviceContext = nullptr;
    wxWindow* handle = window.windowHandle;
    if (handle == nullptr)
        return eGenericSystemError;
    // The mouse is released only when this record's window holds it; the remembered capture is
    // cleared in either case.
    if (wxWindow* captured = CapturedWindow().get()) {
        if (KMGetWindowRecord(captured) == &window && captured->HasCapture())
            captured->ReleaseMouse();
        CapturedWindow().Release();
    }
    // Unlinked before hiding, so events sent while hiding or destroying find no record and go to
    // the toolkit's defaults.
    KMNative::DetachRecord(&window);
    KMWindows::DetachControlsOf(handle);
    window.windowHandle = nullptr;
    handle->Hide();
    // The window may be handling one of its own events right now: it is
    // deleted once the loop is idle.
    if (handle->IsTopLevel())
        handle->Destroy();
    else if (wxTheApp != nullptr)
        wxTheApp->ScheduleForDestruction(handle);
    else
        delete handle;
    return eNoErr;
}

// wxPendingDelete holds top-level windows that Destroy queued. Each object is taken off the list
// before it is deleted, so the loop ends when the list is empty.
void KMDeleteDisposedWindows() {
    if (wxTheApp == nullptr)
        return;
    // What the idle loop does with the list, done now.
    while (!wxPendingDelete.IsEmpty()) {
        wxObject* object = wxPendingDelete.GetFirst()->GetData();
        wxPendingDelete.DeleteObject(object);
        delete object;
    }
}

// Queued windows are deleted first; after a quit request, the pending events are dropped too, so
// none of them are dispatched later.
void KMBeforeLibraryClose() {
    KMDeleteDisposedWindows();
    if (wxTheApp != nullptr && KMIsQuitRequested())
        wxTheApp->DeletePendingEvents();
}

KTErr KMShowWindow(const KCWindow& window) {
    wxWindow* handle = window.windowHandle;
    if (handle == nullptr)
        return eGenericSystemError;
    // A top-level window shown for the first time goes through kvWx::ShowInFront; every other case
    // is a plain Show.
    if (!handle->IsShown() && handle->IsTopLevel())
        kvWx::ShowInFront(handle);
    else
        handle->Show(true);
    return eNoErr;
}

KTErr KMHideWindow(const KCWindow& window) {
    if (window.windowHandle == nullptr)
        return eGenericSystemError;
    window.windowHandle->Show(false);
    return eNoErr;
}

KTErr KMInvalidateRect(const KCWindow& window, const KURect<short>& r) {
    wxWindow* surface = Surface(window);
    if (surface == nullptr)
        return eGenericSystemError;
    // The background is erased over the invalidated area as well.
    surface->RefreshRect(wxRect(r.left, r.top, r.Width(), r.Height()), true);
    return eNoErr;
}

KTErr KMSetWindowTitle(KCWindow* window, const std::string& title) {
    if (window == nullptr || window->windowHandle == nullptr)
        return eGenericErr;
    const wxString text = wxString::FromUTF8(title);
    // Top-level windows get a title; child windows take the text as their label.
    if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(window->windowHandle))
        tlw->SetTitle(text);
    else
        window->windowHandle->SetLabel(text);
    return eNoErr;
}

KTErr KMGetWindowBounds(const KCWindow& window, KURect<short>& bounds) {
    if (window.windowHandle == nullptr)
        return eGenericSystemError;
    // The outer rectangle in screen coordinates, for placed and unplaced windows alike.
    bounds = KMNative::RectOf(ScreenRectOf(window.windowHandle));
    return eNoErr;
}

// Moves the window without resizing it: to `point`, or centred horizontally and/or vertically over
// `relative` or the screen. A child's screen position is then turned into client coordinates of
// `relative`, or of its parent.
KTErr KMRepositionWindow(const KCWindow& window, const KCWindow* relative,
                         const KCPoint<short>& point, bool centreH, bool centreV, bool repaint) {
    KURect<short> outer;
    if (KTErr err = KMGetWindowBounds(window, outer); err != eNoErr)
        return err;
    const short width = outer.Width(), height = outer.Height();
    const bool isChild = !window.windowHandle->IsTopLevel();
    short x = point.x, y = point.y;
    // On failure `x` and `y` keep their screen values and the error is returned.
    auto toClient = [&](KCPoint<short> p) -> KTErr {
        KCPoint<short> local;
        KTErr err = eNoErr;
        if (relative != nullptr) {
            err = KMGlobalToLocal(*relative, p, local);
        } else {
            const wxPoint l =
                wxPoint(p.x, p.y) - ClientOriginOnScreen(window.windowHandle->GetParent());
            local = KCPoint<short>(static_cast<short>(l.x), static_cast<short>(l.y));
        }
        if (err == eNoErr) {
            x = local.x;
            y = local.y;
        }
        return err;
    };
    if (!centreH && !centreV) {
        if (isChild)
            if (KTErr err = toClient(point); err != eNoErr)
                return err;
    } else if (relative != nullptr) {
        KURect<short> rel;
        if (KTErr err = KMGetWindowBounds(*relative, rel); err != eNoErr)
            return err;
        // With rel.left 100, a relative width of 800 and a window width of 400, x is 100 + 200
        // plus the window's current left.
        if (centreH)
            x = static_cast<short>(rel.left + short(rel.Width() - width) / 2 + outer.left);
        if (centreV)
            y = static_cast<short>(rel.top + short(rel.Height() - height) / 2 + outer.top);
        if (isChild)
            if (KTErr err = toClient(KCPoint<short>(x, y)); err != eNoErr)
                return err;
    } else {
        // Centring on the screen: a 1920-wide display and a 400-wide window give x = 760.
        const wxSize screen = wxGetDisplaySize();
        if (centreH)
            x = static_cast<short>(short(screen.x - width) / 2);
        if (centreV)
            y = static_cast<short>(short(screen.y - height) / 2);
    }
    // Width and height are the current ones, so only the position changes.
    window.windowHandle->SetSize(x, y, width, height);
    if (repaint)
        window.windowHandle->Refresh();
    return eNoErr;
}

// Width and height are the client size wanted; the current decoration is added to it. A frame of
// 660x520 around a 640x480 client area, asked for 800x600, becomes 820x640.
KTErr KMResizeWindow(KCWindow& window, unsigned short width, unsigned short height, bool repaint) {
    wxWindow* handle = window.windowHandle;
    if (handle == nullptr)
        return eGenericSystemError;
    const wxSize outer = handle->GetSize();
    const wxSize client = handle->GetClientSize();
    const int frameW = outer.x - client.x, frameH = outer.y - client.y;
    const wxPoint pos = handle->IsTopLevel() ? handle->GetPosition() : wxPoint(0, 0);
    handle->SetSize(pos.x, pos.y, width + frameW, height + frameH);
    if (handle->IsTopLevel())
        handle->SetClientSize(width, height);
    if (repaint)
        handle->Refresh();
    window.bounds = KURect<short>(0, 0, static_cast<short>(height), static_cast<short>(width));
    return eNoErr;
}

// Puts a top-level window just right of the other window's top-level window. When it would leave
// the work area, it goes below that window instead, and it is kept from starting left of or above
// the work area.
KTErr KMPlaceWindowBeside(const KCWindow& window, const KCWindow& other) {
    wxWindow* handle = window.windowHandle;
    wxWindow* near = other.windowHandle ? wxGetTopLevelParent(other.windowHandle) : nullptr;
    if (handle == nullptr || !handle->IsTopLevel() || near == nullptr)
        return eGenericSystemError;
    const wxRect work = wxGetClientDisplayRect();
    const wxRect beside = ScreenRectOf(near);
    const wxSize size = handle->GetSize();
    wxPoint at(beside.GetRight() + 1, beside.GetTop());
    // With a work area 1920 wide, a neighbour whose right edge is at 999 and a window 1000 wide,
    // the window would end at 2000, so it moves below the neighbour at x = min(neighbour's left,
    // 920).
    if (at.x + size.x > work.GetRight() + 1 || at.y + size.y > work.GetBottom() + 1)
        at = wxPoint(std::min(beside.GetLeft(), work.GetRight() + 1 - size.x),
                     beside.GetBottom() + 1);
    at.x = std::max(at.x, work.GetLeft());
    at.y = std::max(at.y, work.GetTop());
    handle->Move(at);
    return eNoErr;
}

namespace {

// Sizes the windows inside `window` to reach from where they are to the
// right and bottom of a client area of `client` pixels.
void FillClientArea(wxWindow& window, const wxSize& client) {
    // Top-level children, such as owned dialogs, keep their own size.
    for (wxWindow* child : window.GetChildren()) {
        if (child->IsTopLevel())
            continue;
        const wxPoint at = child->GetPosition();
        // A client area of 800x600 and a child at (10,20) give the child 790x580; each side is at
        // least 1.
        const wxSize size(std::max(client.x - at.x, 1), std::max(client.y - at.y, 1));
        // The decoration is measured before the resize, so the recursion gets the child's new
        // client size.
        const wxSize decoration = child->GetSize() - child->GetClientSize();
        child->SetSize(size);
        FillClientArea(*child, size - decoration);
    }
}

} // namespace

// Width and height are the outer size. The windows inside are sized first; the size hints are then
// pinned to exactly that size.
bool KMSetTopLevelSize(wxWindow* top, int width, int height) {
    if (top == nullptr || !top->IsTopLevel() || width <= 0 || height <= 0)
        return false;
    const wxSize decoration = top->GetSize() - top->GetClientSize();
    FillClientArea(*top, wxSize(width - decoration.x, height - decoration.y));
    // A frame that is not resizable keeps the size hints of its old size,
    // and the toolkit keeps it at the client size last set.
    top->SetSizeHints(width, height, width, height);
    top->SetSize(width, height);
    top->SetClientSize(width - decoration.x, height - decoration.y);
    return true;
}

// From the surface's client coordinates to screen coordinates, stored as shorts.
KTErr KMLocalToGlobal(const KCWindow& window, const KCPoint<short>& in, KCPoint<short>& out) {
    wxWindow* surface = Surface(window);
    if (surface == nullptr)
        return eGenericSystemError;
    const wxPoint p = ClientOriginOnScreen(surface) + wxPoint(in.x, in.y);
    out = KCPoint<short>(static_cast<short>(p.x), static_cast<short>(p.y));
    return eNoErr;
}

KTErr KMGlobalToLocal(const KCWindow& window, const KCPoint<short>& in, KCPoint<short>& out) {
    wxWindow* surface = Surface(window);
    if (surface == nullptr)
        return eGenericSystemError;
    // The inverse of KMLocalToGlobal for the same surface.
    const wxPoint p = wxPoint(in.x, in.y) - ClientOriginOnScreen(surface);
    out = KCPoint<short>(static_cast<short>(p.x), static_cast<short>(p.y));
    return eNoErr;
}

namespace {

// The primary display's size, asked of the toolkit (a display object made
// and gone each time) only after the screen's monitors or size changed: the
// editors ask for their visible part on every idle tick.
struct DisplaySizeMemo {
    // The screen whose signals are connected; connections made on an earlier screen stay.
    GdkScreen* watched = nullptr;
    bool known = false;
    wxSize size;
};

DisplaySizeMemo& TheDisplaySizeMemo() {
    static DisplaySizeMemo memo;
    return memo;
}

// Connected to both screen signals; the next DisplaySize asks the toolkit again.
void ForgetDisplaySize(GdkScreen*, gpointer) {
    TheDisplaySizeMemo().known = false;
}

wxSize DisplaySize() {
    DisplaySizeMemo& memo = TheDisplaySizeMemo();
    GdkScreen* screen = gdk_screen_get_default();
    // Without a default screen there is nothing to watch, so the toolkit is asked every time.
    if (screen == nullptr)
        return wxGetDisplaySize();
    if (screen != memo.watched) {
        g_signal_connect(screen, "monitors-changed", G_CALLBACK(ForgetDisplaySize), nullptr);
        g_signal_connect(screen, "size-changed", G_CALLBACK(ForgetDisplaySize), nullptr);
        memo.watched = screen;
        memo.known = false;
    }
    if (!memo.known) {
        memo.size = wxGetDisplaySize();
        memo.known = true;
    }
    return memo.size;
}

} // namespace

namespace {

// The visible part of each surface as last worked out, with what it
// follows: the windows' places and sizes (KMPlaces::Key), whether they are
// placed, and the display's size. The editors ask on every idle tick.
struct VisibleMemo {
    // The key the visible part was worked out with, from KMPlaces::Key plus the placed flag and
    // the display size.
    std::vector<int64_t> key;
    KURect<short> visible;
};

std::unordered_map<const wxWindow*, VisibleMemo>& VisibleMemos() {
    static std::unordered_map<const wxWindow*, VisibleMemo> memos;
    return memos;
}

} // namespace

KTErr KMGetVisibleRegion(const KCWindow& window, KCRegion& region) {
    // The region must already hold a handle; it receives the visible rectangle.
    if (region.GetHandle() == nullptr)
        return eGenericErr;
    KURect<short> visible;
    const KTErr err = KMGetVisibleBounds(window, visible);
    if (err == eNoErr)
        region = visible;
    return err;
}

KTErr KMGetVisibleBounds(const KCWindow& window, KURect<short>& shown) {
    wxWindow* surface = Surface(window);
    if (surface == nullptr)
        return eGenericErr;
    // A surface not shown on screen has an empty visible part; that answer is not memoised.
    if (!surface->IsShownOnScreen()) {
        shown = KURect<short>();
        return eNoErr;
    }
    static std::vector<int64_t> key; // the GUI thread's scratch
    VisibleMemo* memo = nullptr;
    // Memoising needs the place key. Without it (no X display), the visible part is worked out on
    // every call.
    if (KMPlaces::Key(surface, key)) {
        const wxSize display = DisplaySize();
        // Unplaced windows take their positions from creation figures, and the screen clip depends
        // on the display, so both are part of the key.
        key.insert(key.end(), {IsPlaced(surface) ? 1 : 0, display.x, display.y});
        auto [it, added] = VisibleMemos().try_emplace(surface);
        if (added)
            surface->Bind(wxEVT_DESTROY, [surface](wxWindowDestroyEvent& e) {
                // Compared with the event object, so the memo is dropped only when the surface
                // itself is destroyed.
                if (e.GetEventObject() == surface)
                    VisibleMemos().erase(surface);
                e.Skip();
            });
        memo = &it->second;
        if (!added && memo->key == key) {
            shown = memo->visible;
            return eNoErr;
        }
    }
    // The client area clipped by every enclosing client area and the screen.
    const wxPoint origin = ClientOriginOnScreen(surface);
    // The clip is worked out in the surface's client coordinates. A surface whose origin is at
    // (1800,100), with a 300x200 client area on a 1920x1080 display, keeps 120x200 at (0,0).
    wxRect visible(wxPoint(0, 0), surface->GetClientSize());
    for (wxWindow* p = surface->GetParent(); p != nullptr; p = p->GetParent()) {
        const wxPoint o = ClientOriginOnScreen(p) - origin;
        visible.Intersect(wxRect(o, p->GetClientSize()));
        // Windows above the top-level window do not clip it.
        if (p->IsTopLevel())
            break;
    }
    visible.Intersect(wxRect(-origin, DisplaySize()));
    shown = visible.IsEmpty() ? KURect<short>() : KMNative::RectOf(visible);
    if (memo) {
        memo->key = key;
        memo->visible = shown;
    }
    return eNoErr;
}

// Moves the capture to the surface, releasing any other window's first. Asking again for the
// surface that already holds it does nothing.
KTErr KMSetCapture(const KCWindow& window) {
    wxWindow* surface = Surface(window);
    if (surface == nullptr)
        return eGenericSystemError;
    wxWindow* current = CapturedWindow().get();
    if (current == surface && surface->HasCapture())
        return eNoErr;
    if (current != nullptr && current->HasCapture())
        current->ReleaseMouse();
    surface->CaptureMouse();
    CapturedWindow() = surface;
    return eNoErr;
}

// The remembered window is forgotten before its capture is released.
KTErr KMReleaseCapture() {
    wxWindow* current = CapturedWindow().get();
    CapturedWindow().Release();
    if (current != nullptr && current->HasCapture())
        current->ReleaseMouse();
    return eNoErr;
}

// Null for plain windows, whose surface is a KMPanel, and for disposed windows.
wxGLCanvas* KMGetGLCanvas(const KCWindow& window) {
    return dynamic_cast<wxGLCanvas*>(Surface(window));
}

// ---------------------------------------------------------------------------
// Loops

KTErr KMRunAppEventLoop() {
    return RunLoop();
}

KTErr KMQuitAppEventLoop() {
    PostQuit();
    return eNoErr;
}

// The argument is not used: the innermost loop ends, as with KMQuitAppEventLoop.
KTErr KMQuitModalEventLoop(void*) {
    PostQuit();
    return eNoErr;
}

// Counts the loops running right now, nested ones included.
int KMEventLoopDepth() {
    return static_cast<int>(Loops().loops.size());
}

// Disables every other shown, enabled and live top-level window, runs a loop, and then re-enables
// only those still disabled. Each change is also sent to the window's record as eNMEnable.
KTErr KMRunModalEventLoop(KCWindow& window) {
    if (wxTheApp == nullptr)
        return eGenericSystemError;
    // Weak references, since windows may be destroyed while the loop runs.
    std::vector<wxWeakRef<wxWindow>> disabled;
    for (wxWindow* w : wxTopLevelWindows)
        if (w != window.windowHandle && w->IsShown() && w->IsThisEnabled() && Alive(w))
            disabled.emplace_back(w);
    for (auto& w : disabled) {
        if (!w)
            continue;
        w->Enable(false);
        SendEnableState(w.get(), false);
    }
    // The keyboard goes to the modal window: without a window manager to
    // focus it, keys follow the pointer and reach a window just disabled,
    // which drops them.
    if (window.windowHandle != nullptr && window.windowHandle->IsShown()) {
        wxWindow* top = wxGetTopLevelParent(window.windowHandle);
        GtkWidget* widget = top != nullptr ? top->GetHandle() : nullptr;
        GdkWindow* native = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
        if (native != nullptr)
            gdk_window_focus(native, GDK_CURRENT_TIME);
    }
    const KTErr result = RunLoop();
    // Only what this loop disabled is enabled again: windows disabled by an
    // enclosing modal loop stay disabled.
    for (auto& w : disabled) {
        // Windows destroyed, going away, or enabled again by someone else during the loop are
        // skipped.
        if (!w || !Alive(w.get()) || w->IsThisEnabled())
            continue;
        w->Enable(true);
        SendEnableState(w.get(), true);
    }
    return result;
}
