/*
 * Runs a plug-in's editor in a frame window that holds an OpenGL child window, and keeps a list of
 * such editors. OpenPluginView builds a KCPluginView through Create and then Show. Draw, called
 * for each listed view, passes idle work, buffer swaps and window moves to the plug-in.
 * EventCallBack passes the frame's events to the plug-in while the view is shown. Closing takes
 * the view out of the list before Hide and DisposeWindows release its context and windows.
 * InstallPluginViewHooks lets the runner's hooks drive the same list through a vector of untyped
 * pointers.
 */
#include "host/gui/PluginView.h"

#include <algorithm>

#include <wx/window.h>

#include "host/PluginRunner.h"
#include "hosting/Plugin.h"
#include "hosting/PluginLoader.h"
#include "ui/GMRenderer.h"
#include "ui/KCCreationOptions.h"
#include "ui/KMWindowManager.h"

namespace {

// The redraw's status when the plug-in's idle work throws.
constexpr KTErr kDrawException = static_cast<KTErr>(-3);

// The frame: a caption with system menu and minimise box, not resizable.
constexpr uint32_t kFrameFlags = kWinFlagSystemMenu | kWinFlagCaption | kWinFlagMinimiseBox;
// The child: the frame's flags without the low three, as a child window.
constexpr uint32_t kChildFlags = (kFrameFlags & ~0x7u) | kWinFlagChild;

// Calls the entry point that the member pointer Entry names, through the plug-in's proxy, passing
// the arguments on and returning its status.
template <auto Entry, typename... Args>
int32_t CallEntry(KCPlugin* plugin, Args... args) {
    return plugin->GetProxy().Call<Entry>(args...);
}

} // namespace

// A null plug-in gives an empty title, but every other member function reaches through plugin
// without a check.
KCPluginView::KCPluginView(KCPlugin* plugin, KCWindow* ownerWindow)
    : ownerWindow(ownerWindow),
      title(plugin != nullptr ? PluginDisplayName(plugin->GetProxy().GetComponent()) : ""),
      plugin(plugin) {}

// Sets where keys the plug-in leaves and close requests go; a default target has no handler, so
// neither is forwarded.
void KCPluginView::SetTarget(const KSPluginViewTarget& target) {
    forwardOwner = target.window;
    forwardHandler = target.handler;
    forwardUserData = target.userData;
}

// Registers the view with the plug-in's callbacks, takes the editor size the plug-in asks for and
// makes the windows at that size, then hands the child to the plug-in. Any exception becomes
// eGenericErr, and on failure the caller disposes of whatever was made.
KTErr KCPluginView::Create() {
    try {
        plugin->GetCallbacks().SetView(this);
        if (KTErr err = plugin->GetProxy().GetViewRect(&viewRect))
            return err;
        if (KTErr err = CreateWindows())
            return err;
        plugin->GetProxy().SetWindow(child);
        return eNoErr;
    } catch (...) {
        return eGenericErr;
    }
}

// The frame sends its events to EventCallBack with this as user data; only the child's creation
// status is returned, not the frame's.
KTErr KCPluginView::CreateWindows() {
    frame = new KCWindow();
    KCWinCreateOpts options;
    options.kind = kWinKindPlain;
    options.parent = ownerWindow;
    options.title = title;
    options.bounds = viewRect;
    options.flags = kFrameFlags;
    options.handler = &KCPluginView::EventCallBack;
    options.userData = this;
    KMCreateWindow(options, *frame);
    // Beside the main window, whose menu bar it would otherwise hide.
    if (ownerWindow != nullptr && ownerWindow->windowHandle != nullptr)
        KMPlaceWindowBeside(*frame, *ownerWindow);

    // The child reuses the frame's options with only kind, flags and parent changed, so it gets
    // the same bounds, handler and user data.
    child = new KCWindow();
    options.kind = kWinKindOpenGL;
    options.flags = kChildFlags;
    options.parent = frame;
    const KTErr status = KMCreateWindow(options, *child);
    // Records the child's starting position so that Draw can tell when the window has moved.
    KMGetWindowBounds(*child, lastBounds);
    return status;
}

// Order matters here: the plug-in gets the window before the rendering context is made, and the
// context exists before the plug-in sets up and activates its drawing, so the first Draw finds all
// of it ready.
KTErr KCPluginView::Show() {
    // Windows that could not be made are never shown.
    if (child == nullptr || child->windowHandle == nullptr)
        return eNoErr;
    shown = true;
    plugin->GetProxy().SetWindow(child);
    GMCreateRC(*child);
    CallEntry<&SPluginEntryPoints::KP_InitHatch>(plugin, &viewRect);
    CallEntry<&SPluginEntryPoints::KP_SetRefresh>(plugin, &viewRect);
    CallEntry<&SPluginEntryPoints::KP_ActivateWindow>(plugin);
    KMShowWindow(*child);
    if (frame != nullptr)
        KMShowWindow(*frame);
    Draw();
    return eNoErr;
}

// The plug-in is deactivated while its context still exists; the context is disposed only when one
// was made, so Hide also runs on a view whose context never existed.
KTErr KCPluginView::Hide() {
    shown = false;
    CallEntry<&SPluginEntryPoints::KP_DeactivateWindow>(plugin);
    if (child != nullptr && child->renderingContext != nullptr)
        GMDisposeRC(*child);
    if (frame != nullptr)
        KMHideWindow(*frame);
    if (child != nullptr)
        KMHideWindow(*child);
    plugin->GetProxy().SetWindow(nullptr);
    return eNoErr;
}

void KCPluginView::ResizeView(const KURect<short>& requested) {
    const auto height = static_cast<short>(requested.bottom - requested.top);
    const auto width = static_cast<short>(requested.right - requested.left);
    // An empty or wrapped-around size would make an editor of some 65,000
    // pixels: the editor keeps its size.
    if (height <= 0 || width <= 0 || child == nullptr)
        return;
    // Events that arrive while the windows resize are not passed on, because EventCallBack checks
    // shown.
    const bool wasShown = shown;
    shown = false;
    CallEntry<&SPluginEntryPoints::KP_DeactivateWindow>(plugin);
    // The view keeps its origin at zero: a request of (50, 20, 350, 420) gives height 300, width
    // 400 and a viewRect of (0, 0, 300, 400).
    viewRect = KURect<short>(0, 0, height, width);
    if (frame != nullptr)
        KMResizeWindow(*frame, static_cast<unsigned short>(width),
                       static_cast<unsigned short>(height), true);
    KMResizeWindow(*child, static_cast<unsigned short>(width), static_cast<unsigned short>(height),
                   true);
    child->bounds = viewRect;
    // A hidden editor has no context and no active view to restore.
    if (!wasShown)
        return;
    // When the editor was shown, the plug-in takes the window again and is reactivated, and its
    // context is resized before it sets up drawing at the new size. Only after that does shown let
    // events and Draw through again.
    CallEntry<&SPluginEntryPoints::KP_SetWindow>(plugin);
    CallEntry<&SPluginEntryPoints::KP_ActivateWindow>(plugin);
    GMResizeRC(*child, viewRect);
    CallEntry<&SPluginEntryPoints::KP_InitHatch>(plugin, &viewRect);
    CallEntry<&SPluginEntryPoints::KP_SetRefresh>(plugin, &viewRect);
    shown = true;
}

// Binds the child's context before anything draws. Only a move of the window, a change of top or
// left and not of size, asks the plug-in for its size again, resizes when it changed and redraws.
// For example, with lastBounds at top 100, left 200 and the window now at 120, 200, this path runs
// once and stores the new position. The status is that of the size query, or kDrawException.
KTErr KCPluginView::Draw() {
    if (!shown || child == nullptr)
        return eNoErr;
    KTErr result = eNoErr;
    GMBind2RC(*child);
    KURect<short> bounds;
    if (KMGetWindowBounds(*child, bounds) == eNoErr &&
        (bounds.top != lastBounds.top || bounds.left != lastBounds.left)) {
        lastBounds = bounds;
        KURect<short> asked;
        result = plugin->GetProxy().GetViewRect(&asked);
        if (!(asked == viewRect))
            ResizeView(asked);
        CallEntry<&SPluginEntryPoints::KP_SetRefresh>(plugin, &viewRect);
        GMSwapBuffers(*child);
    }
    try {
        // A native control of the plug-in's own draws itself, and a plug-in
        // that presents its own frames swaps after it drew: no swap then.
        const auto* surface = static_cast<const wxWindow*>(child->deviceContext);
        // The surface counts as carrying the plug-in's own controls when its wx window has any
        // children.
        const bool ownControls = surface != nullptr && !surface->GetChildren().empty();
        plugin->GetProxy().DoIdle();
        if (!ownControls && !GMPresentsOwnFrames(*child))
            GMSwapBuffers(*child);
    } catch (...) {
        result = kDrawException;
    }
    return result;
}

// Detaches the view from the plug-in's callbacks first, then hides it and clears the plug-in's
// window record. The child is disposed before its parent frame; when both are disposed, the
// frame's status is the one returned. Both pointers end up null.
KTErr KCPluginView::DisposeWindows() {
    plugin->GetCallbacks().SetView(nullptr);
    if (shown)
        Hide();
    plugin->GetProxy().SetWindowRecord(nullptr);
    KTErr status = eNoErr;
    if (child != nullptr && child->windowHandle != nullptr)
        status = KMDisposeWindow(*child);
    if (frame != nullptr && frame->windowHandle != nullptr)
        status = KMDisposeWindow(*frame);
    delete child;
    child = nullptr;
    delete frame;
    frame = nullptr;
    return status;
}

// Every event returns false except a key that is handled, either by the plug-in, which gives true,
// or by the forward handler, whose answer is returned. Mouse events reach the plug-in only while
// the view is shown, and a key the plug-in leaves goes to the target.
bool KCPluginView::EventCallBack(void* owner, KEEventTypes event, KCEventData* data, void* user) {
    auto* view = static_cast<KCPluginView*>(user);
    if (view == nullptr)
        return false;
    KCPlugin* plugin = view->plugin;
    switch (event) {
    case eMouseDown:
        if (view->shown)
            plugin->DoMouseDown(data);
        return false;
    case eMouseUp:
        if (view->shown)
            plugin->DoMouseUp(data);
        return false;
    case eMouseMove:
        if (view->shown)
            plugin->DoMouseMove(data);
        return false;
    case eMouseWheel:
        if (view->shown)
            plugin->DoMouseWheel(data);
        return false;
    case eKeyDown: {
        bool handled = false;
        if (view->shown)
            plugin->DoKeyDown(handled, data);
        if (handled)
            return true;
        // The key may close this editor: nothing of the view is used after.
        if (view->forwardHandler != nullptr)
            return view->forwardHandler(view->forwardOwner, eKeyDown, data, view->forwardUserData);
        return false;
    }
    case eWindowClose:
        // Closing disposes of this view inside the call.
        if (view->forwardHandler != nullptr)
            return view->forwardHandler(owner, eWindowClose, data, view->forwardUserData);
        return false;
    case eDraw:
        if (view->shown && data != nullptr) {
            // The plug-in draws into this editor's context, whichever was
            // current.
            GMBind2RC(*view->child);
            // The plug-in refreshes only the area that the draw event names.
            KURect<short> rect = data->GetUpdateRect();
            CallEntry<&SPluginEntryPoints::KP_SetRefresh>(plugin, &rect);
        }
        return false;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// The list

KTErr OpenPluginView(KCPluginViewList& list, const KSPluginViewTarget& target, KCPlugin* plugin) {
    // After a failed Create the half-made view is disposed and deleted, and the list is left
    // unchanged; Show's result is not checked.
    if (plugin == nullptr)
        return eGenericErr;
    auto* view = new KCPluginView(plugin, target.window);
    const KTErr status = view->Create();
    if (status != eNoErr) {
        view->DisposeWindows();
        delete view;
        return status;
    }
    view->Show();
    // The target is set after Show, so nothing that happens during Show is forwarded.
    view->SetTarget(target);
    list.push_back(view);
    return eNoErr;
}

// Searches from the back, so when one plug-in has two editors, the one opened last is returned.
KCPluginView* FindPluginViewOfPlugin(const KCPluginViewList& list, const KCPlugin* plugin) {
    const auto it = std::find_if(list.rbegin(), list.rend(), [plugin](const KCPluginView* view) {
        return view->GetPlugin() == plugin;
    });
    return it == list.rend() ? nullptr : *it;
}

// Matches either the frame or the child, so an event from either window finds its view.
KCPluginView* FindPluginViewOfWindow(const KCPluginViewList& list, const KCWindow* window) {
    if (window == nullptr)
        return nullptr;
    const auto it = std::find_if(list.rbegin(), list.rend(), [window](const KCPluginView* view) {
        return view->GetFrameWindow() == window || view->GetChildWindow() == window;
    });
    return it == list.rend() ? nullptr : *it;
}

namespace {

void CloseView(KCPluginViewList& list, KCPluginViewList::iterator it) {
    KCPluginView* view = *it;
    // Out of the list first: nothing reached while closing finds it.
    list.erase(it);
    view->Hide();
    view->DisposeWindows();
    delete view;
}

} // namespace

// Searches from the front, so when one plug-in has two editors, the one opened first is closed; if
// none is open, nothing happens.
void ClosePluginView(KCPluginViewList& list, const KCPlugin* plugin) {
    const auto it = std::find_if(list.begin(), list.end(), [plugin](const KCPluginView* view) {
        return view->GetPlugin() == plugin;
    });
    if (it != list.end())
        CloseView(list, it);
}

KTErr DrawPluginViews(KCPluginViewList& list) {
    // A plug-in's idle work cannot close editors: the list stays as it is.
    for (KCPluginView* view : list)
        view->Draw();
    return eNoErr;
}

// Closes from the back, newest editor first, until the list is empty.
void CloseAllPluginViews(KCPluginViewList& list) {
    while (!list.empty())
        CloseView(list, std::prev(list.end()));
}

// ---------------------------------------------------------------------------
// The GUI smoke test's editors

namespace {

// Takes the pointers as KCPluginView objects, so they must be ones that Store put in.
KCPluginViewList AsList(const std::vector<void*>& views) {
    KCPluginViewList list;
    for (void* view : views)
        list.push_back(static_cast<KCPluginView*>(view));
    return list;
}

void Store(const KCPluginViewList& list, std::vector<void*>& views) {
    views.assign(list.begin(), list.end());
}

} // namespace

void InstallPluginViewHooks() {
    // A closed editor's windows, and once quitting the calls the plug-in
    // queued, are deleted before its plug-in's library (which bound their
    // handlers) is closed.
    SetBeforePluginLibraryClose(&KMBeforeLibraryClose);
    KSPluginViewHooks& hooks = PluginViewHooks();
    // Each hook rebuilds a list from the vector, works on it and writes it back, so the vector
    // holds the open views between calls. Views opened here use a default target, so nothing is
    // forwarded.
    hooks.open = [](KCPlugin* plugin, std::vector<void*>& views) {
        KCPluginViewList list = AsList(views);
        const KTErr status = OpenPluginView(list, KSPluginViewTarget(), plugin);
        Store(list, views);
        return status;
    };
    hooks.close = [](KCPlugin* plugin, std::vector<void*>& views) {
        KCPluginViewList list = AsList(views);
        ClosePluginView(list, plugin);
        Store(list, views);
        return eNoErr;
    };
    // Drawing only reads the list, so it is not written back.
    hooks.draw = [](std::vector<void*>& views) {
        KCPluginViewList list = AsList(views);
        DrawPluginViews(list);
    };
}
