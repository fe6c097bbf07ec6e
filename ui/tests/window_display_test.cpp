/*
 * Tests, on a live display, how the KM window layer creates, places, sizes, shows, hides and
 * disposes of toolkit windows, repaints invalidated areas, converts coordinates, and runs
 * application loops, modal loops and standard message boxes. Each test first requires a display.
 * It opens windows through display::Options with a Log that records what each window is sent,
 * pumps the toolkit until a condition holds or a time passes, and disposes of its windows before a
 * last short pump. Timers guard every loop and message box, so one that never ends is quit and
 * fails instead of hanging the run. Rectangles read top, left, bottom, right, so R(10, 20, 110,
 * 220) puts a frame at x 20, y 10.
 */
#include <dlfcn.h>

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include "display_harness.h"
#include "testsupport/XRequestCount.h"

// After the test framework: X11 defines names such as None.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

using display::Log;
using R = KURect<short>;

namespace {
// The record's deviceContext is the drawing surface, cast here to a wxWindow; its client size, not
// the frame's, is what the tests compare.
wxSize Client(const KCWindow& w) {
    return static_cast<wxWindow*>(w.deviceContext)->GetClientSize();
}

// The modal dialog being shown, if any.
class DialogWatch : public wxModalDialogHook {
public:
    DialogWatch() { Register(); }
    ~DialogWatch() override { Unregister(); }
    // Set on entry and cleared on exit, so it is null whenever no modal dialog is up; the typist
    // timer reads it to find a box to close.
    wxDialog* shown = nullptr;

protected:
    // Returning wxID_NONE lets the dialog run as usual; the hook only records it.
    int Enter(wxDialog* dialog) override {
        shown = dialog;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { shown = nullptr; }
};

// Closes a dialog as its window's close button would. The toolkit's own
// message box runs its own loop, which only the toolkit can end.
void CloseDialog(wxDialog* dialog) {
    using Respond = void (*)(void*, int);
    // Looked up once per process among symbols already loaded; when GTK's function is not found,
    // dialogs are ended through wxWidgets instead.
    static const auto respond =
        reinterpret_cast<Respond>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    // GTK's response code for a dialog closed by its window's close button.
    constexpr int kDeleteEvent = -4;
    if (respond != nullptr && dialog->GetHandle() != nullptr)
        respond(dialog->GetHandle(), kDeleteEvent);
    else
        dialog->EndModal(wxID_CANCEL);
}
} // namespace

TEST(Windows, ClientAreaFollowsBoundsAndResize) {
    REQUIRE_DISPLAY();
    // The same checks run for a plain and an OpenGL window; only whether a GL canvas exists
    // differs.
    for (int32_t kind : {kWinKindPlain, kWinKindOpenGL}) {
        Log log;
        KCWindow w;
        display::Open(w, display::Options(log, R(0, 0, 300, 400), kind));
        // The surface is laid out when the toolkit has placed the frame.
        display::PumpUntil([&] { return Client(w) == wxSize(400, 300); }, 2000);
        EXPECT_EQ(Client(w), wxSize(400, 300)) << kind;
        EXPECT_EQ(w.bounds, R(0, 0, 300, 400));
        EXPECT_GT(w.textHeight, 0);
        EXPECT_EQ(KMGetGLCanvas(w) != nullptr, kind == kWinKindOpenGL);

        // Width comes before height, so bounds become R(0, 0, 200, 500).
        ASSERT_EQ(KMResizeWindow(w, 500, 200, true), eNoErr);
        display::PumpUntil([&] { return Client(w) == wxSize(500, 200); }, 2000);
        EXPECT_EQ(Client(w), wxSize(500, 200)) << kind;
        EXPECT_EQ(w.bounds, R(0, 0, 200, 500));

        KCRegion visible;
        ASSERT_EQ(KMGetVisibleRegion(w, visible), eNoErr);
        R box;
        visible.GetBounds(box);
        EXPECT_EQ(box, R(0, 0, 200, 500));
        // Hiding keeps the query succeeding but empties the visible region.
        KMHideWindow(w);
        display::Pump(50);
        ASSERT_EQ(KMGetVisibleRegion(w, visible), eNoErr);
        EXPECT_TRUE(visible.IsEmpty());

        // Disposing must clear both handles; the pump lets pending destruction finish before the
        // next kind reuses the record.
        EXPECT_EQ(KMDisposeWindow(w), eNoErr);
        EXPECT_EQ(w.windowHandle, nullptr);
        EXPECT_EQ(w.deviceContext, nullptr);
        display::Pump(20);
    }
}

TEST(Windows, StylesKindsAndPlacement) {
    REQUIRE_DISPLAY();
    Log log;
    KCWindow bad;
    // Kind 2 is refused, and the record is left without a window.
    EXPECT_EQ(KMCreateWindow(display::Options(log, R(0, 0, 10, 10), 2), bad), eGenericSystemError);
    EXPECT_EQ(bad.windowHandle, nullptr);

    KCWindow top;
    // R(10, 20, 110, 220) is 200 wide and 100 high at x 20, y 10, the position checked below.
    ASSERT_EQ(KMCreateWindow(display::Options(log, R(10, 20, 110, 220), 1, 0x105), top), eNoErr);
    auto* frame = dynamic_cast<wxFrame*>(top.windowHandle);
    ASSERT_NE(frame, nullptr);
    const long style = frame->GetWindowStyleFlag();
    EXPECT_TRUE(style & wxCAPTION);
    EXPECT_TRUE(style & wxSYSTEM_MENU);
    EXPECT_TRUE(style & wxMINIMIZE_BOX);
    EXPECT_FALSE(style & wxMAXIMIZE_BOX);
    EXPECT_FALSE(frame->IsShown()); // a top-level window starts hidden
    EXPECT_EQ(frame->GetPosition(), wxPoint(20, 10));
    wxWindow* const first = top.windowHandle;
    // Creating into a record that already holds a window fails and keeps the first window.
    EXPECT_EQ(KMCreateWindow(display::Options(log, R(0, 0, 10, 10)), top), eGenericSystemError);
    EXPECT_EQ(top.windowHandle, first);

    KCWindow child;
    // R(5, 6, ...) places the child at x 6, y 5; its parent is top's drawing surface, not the
    // frame.
    KCWinCreateOpts childOptions = display::Options(log, R(5, 6, 50, 60), 0, 0x120);
    childOptions.parent = &top;
    ASSERT_EQ(KMCreateWindow(childOptions, child), eNoErr);
    EXPECT_FALSE(child.windowHandle->IsTopLevel());
    EXPECT_TRUE(child.windowHandle->IsShown());
    EXPECT_EQ(child.windowHandle->GetParent(), top.deviceContext);
    EXPECT_EQ(child.windowHandle->GetPosition(), wxPoint(6, 5));

    // Centred on the screen when there is no parent.
    KCWindow centred;
    // With no parent the outer bounds are centred on the screen: for a 1920-wide screen and a
    // 110-wide window, left is (1920 - 110) / 2 = 905.
    ASSERT_EQ(KMCreateWindow(display::Options(log, R(0, 0, 100, 200), 0, 0x1F), centred), eNoErr);
    const wxSize screen = wxGetDisplaySize();
    R outer;
    ASSERT_EQ(KMGetWindowBounds(centred, outer), eNoErr);
    EXPECT_EQ(outer.left, (screen.x - outer.Width()) / 2);
    EXPECT_EQ(outer.top, (screen.y - outer.Height()) / 2);

    std::string title = "renamed";
    EXPECT_EQ(KMSetWindowTitle(&top, title), eNoErr);
    EXPECT_EQ(frame->GetTitle(), "renamed");

    KMDisposeWindow(child);
    KMDisposeWindow(top);
    KMDisposeWindow(centred);
    display::Pump(20);
}

TEST(Windows, InvalidatingDrawsAndCoordinatesRoundTrip) {
    REQUIRE_DISPLAY();
    Log log;
    KCWindow w;
    display::Open(w, display::Options(log, R(50, 60, 250, 360)));
    // Clears what opening logged, so the draw counted comes from this invalidation.
    log.calls.clear();
    ASSERT_EQ(KMInvalidateRect(w, R(10, 20, 30, 40)), eNoErr);
    ASSERT_TRUE(display::PumpUntil([&] { return log.Count(eDraw) > 0; }));
    // The update area may be larger than the one invalidated, but it must contain R(10, 20, 30,
    // 40).
    const R update = log.Last(eDraw)->data.GetUpdateRect();
    EXPECT_LE(update.top, 10);
    EXPECT_LE(update.left, 20);
    EXPECT_GE(update.bottom, 30);
    EXPECT_GE(update.right, 40);

    KCPoint<short> global, local;
    // A local point taken to the screen and back must come out unchanged.
    ASSERT_EQ(KMLocalToGlobal(w, KCPoint<short>(7, 9), global), eNoErr);
    ASSERT_EQ(KMGlobalToLocal(w, global, local), eNoErr);
    EXPECT_EQ(local, KCPoint<short>(7, 9));
    KMDisposeWindow(w);
    display::Pump(20);
}

// An editor's idle tick asks where its window is: its visible part, its
// bounds, points on the screen. The server is asked once, and again only
// after the window moved, by the program or from outside (as a window
// manager moves it).
TEST(Windows, PlacesAreAskedOfTheServerOnlyAfterAMove) {
    REQUIRE_DISPLAY();
    Log log;
    KCWindow top, child;
    // The top window is 300 wide and 200 high; the child below is 200 wide and 100 high at x 20, y
    // 10 in it.
    ASSERT_EQ(KMCreateWindow(display::Options(log, R(40, 50, 240, 350), kWinKindPlain, 0x105), top),
              eNoErr);
    KCWinCreateOpts childOptions =
        display::Options(log, R(10, 20, 110, 220), kWinKindOpenGL, 0x120);
    childOptions.parent = &top;
    ASSERT_EQ(KMCreateWindow(childOptions, child), eNoErr);
    KMShowWindow(child);
    KMShowWindow(top);
    auto* surface = static_cast<wxWindow*>(child.deviceContext);
    // Waits until the child surface is mapped, then lets placement settle.
    ASSERT_TRUE(display::PumpUntil([&] { return surface->IsShownOnScreen(); }));
    display::Pump(100);

    // The server's answer, asked directly; what a tick asks.
    const auto server = [&] { return surface->ClientToScreen(wxPoint(0, 0)); };
    R visibleBox, childBounds;
    // Makes the queries of one tick and returns the child's origin on the screen.
    const auto asked = [&] {
        KCRegion visible;
        R bounds;
        KCPoint<short> origin;
        EXPECT_EQ(KMGetVisibleRegion(child, visible), eNoErr);
        visible.GetBounds(visibleBox);
        EXPECT_EQ(KMGetWindowBounds(child, childBounds), eNoErr);
        EXPECT_EQ(KMGetWindowBounds(top, bounds), eNoErr);
        EXPECT_EQ(KMLocalToGlobal(child, KCPoint<short>(0, 0), origin), eNoErr);
        return wxPoint(origin.x, origin.y);
    };
    EXPECT_EQ(asked(), server());
    EXPECT_EQ(childBounds.left, server().x);
    EXPECT_EQ(visibleBox, R(0, 0, 100, 200));
    // Counts X requests from here on; fifty ticks with no move must make none, so the answers come
    // from a cached placement.
    wxtest::XRequestCount requests;
    for (int tick = 0; tick < 50; ++tick)
        asked();
    EXPECT_EQ(requests.Count(), 0u);

    // Moved by the program.
    const wxPoint before = server();
    // Moving the frame by (37, 23) must shift the child's screen origin by the same amount.
    top.windowHandle->Move(top.windowHandle->GetPosition() + wxPoint(37, 23));
    display::PumpUntil([&] { return server() == before + wxPoint(37, 23); }, 2000);
    EXPECT_EQ(asked(), before + wxPoint(37, 23));
    EXPECT_EQ(childBounds.left, server().x);

    // Its parent made smaller by the program: the visible part follows.
    const wxSize size = top.windowHandle->GetClientSize();
    // The child starts at x 20, y 10 and is 200 by 100, so a 150 by 60 parent leaves 130 by 50
    // visible: R(0, 0, 50, 130).
    top.windowHandle->SetClientSize(150, 60);
    display::PumpUntil([&] { return top.windowHandle->GetClientSize() == wxSize(150, 60); }, 2000);
    asked();
    EXPECT_EQ(visibleBox, R(0, 0, 50, 130));
    // Restoring the size must bring the whole child back into view.
    top.windowHandle->SetClientSize(size);
    display::PumpUntil([&] { return top.windowHandle->GetClientSize() == size; }, 2000);
    asked();
    EXPECT_EQ(visibleBox, R(0, 0, 100, 200));

    // Moved from outside, partly off the screen: the visible part is cut.
    ::Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // The X id of the frame's GDK window, which the other connection moves.
    const Window frame = GDK_WINDOW_XID(gtk_widget_get_window(top.windowHandle->GetHandle()));
    // x -100 puts the frame's left part off the screen.
    XMoveWindow(other, frame, -100, 300);
    XSync(other, False);
    display::PumpUntil([&] { return top.windowHandle->GetPosition().x < 0; }, 2000);
    EXPECT_EQ(asked(), server());
    EXPECT_EQ(childBounds.left, server().x);
    // The visible part starts where the screen begins: a child at screen x -70 has visible left
    // 70, while right stays at the full width 200.
    EXPECT_EQ(visibleBox.left, -server().x);
    EXPECT_EQ(visibleBox.right, 200);
    XCloseDisplay(other);

    KMDisposeWindow(child);
    KMDisposeWindow(top);
    display::Pump(20);
}

TEST(Windows, UnhandledCloseEndsTheLoopAndTheWindowStays) {
    REQUIRE_DISPLAY();
    Log log;
    // The log reports close requests as unhandled.
    log.handleClose = false;
    KCWindow w;
    display::Open(w, display::Options(log, R(0, 0, 100, 100)));
    bool timedOut = false;
    // Quits the loop after three seconds and marks the timeout, so a loop a close fails to end
    // cannot hang the test.
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        timedOut = true;
        KMQuitAppEventLoop();
    });
    guard.StartOnce(3000);
    // Queued so the close arrives once the loop runs.
    wxTheApp->CallAfter([&] { w.windowHandle->Close(); });
    // The unhandled close ends the loop, yet the window still exists, is shown, and the loop depth
    // is back to zero.
    EXPECT_EQ(KMRunAppEventLoop(), eNoErr);
    guard.Stop();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(log.Count(eWindowClose), 1u);
    ASSERT_NE(w.windowHandle, nullptr);
    EXPECT_TRUE(w.windowHandle->IsShown());
    EXPECT_EQ(KMEventLoopDepth(), 0);

    // A handled close leaves a running loop alone.
    log.handleClose = true;
    // A handled close must not end the loop, so only this short guard does, and timedOut is
    // expected true.
    guard.StartOnce(300);
    wxTheApp->CallAfter([&] { w.windowHandle->Close(); });
    timedOut = false;
    KMRunAppEventLoop();
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(log.Count(eWindowClose), 2u);
    KMDisposeWindow(w);
    display::Pump(20);
}

TEST(Windows, NestedModalLoopsEnableOnlyWhatTheyDisabled) {
    REQUIRE_DISPLAY();
    Log logA, logB, logModal, logInner;
    KCWindow a, b, off, modal, inner;
    display::Open(a, display::Options(logA, R(0, 0, 50, 50)));
    display::Open(b, display::Options(logB, R(0, 60, 50, 110)));
    display::Open(off, display::Options(logB, R(0, 120, 50, 170)));
    // Disabled outside the modal loops, so the loops must leave it disabled.
    off.windowHandle->Enable(false); // disabled by someone else
    display::Open(modal, display::Options(logModal, R(100, 0, 150, 50)));
    KCWinCreateOpts innerOptions = display::Options(logInner, R(100, 60, 150, 110));
    // Created but not opened; the outer loop's callback shows it.
    ASSERT_EQ(KMCreateWindow(innerOptions, inner), eNoErr);

    bool checkedOuter = false, checkedInner = false;
    // Runs inside the loop for modal: the other windows must be disabled and modal enabled.
    wxTheApp->CallAfter([&] {
        checkedOuter = !a.windowHandle->IsEnabled() && !b.windowHandle->IsEnabled() &&
                       modal.windowHandle->IsEnabled();
        KMShowWindow(inner);
        // Queued from within the outer loop's callback, so it runs inside the nested loop for
        // inner.
        wxTheApp->CallAfter([&] {
            checkedInner = !modal.windowHandle->IsEnabled() && inner.windowHandle->IsEnabled();
            // Ends the nested loop, returning control to the call that runs it.
            KMQuitModalEventLoop(nullptr);
        });
        KMRunModalEventLoop(inner);
        // Back in the outer loop: its window is enabled again, the others not.
        checkedOuter = checkedOuter && modal.windowHandle->IsEnabled() &&
                       !a.windowHandle->IsEnabled() && !b.windowHandle->IsEnabled();
        KMQuitModalEventLoop(nullptr);
    });
    wxTimer guard;
    // Ends the outer loop after five seconds should the callbacks never quit it.
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { KMQuitModalEventLoop(nullptr); });
    guard.StartOnce(5000);
    EXPECT_EQ(KMRunModalEventLoop(modal), eNoErr);
    guard.Stop();
    EXPECT_TRUE(checkedOuter);
    EXPECT_TRUE(checkedInner);
    EXPECT_TRUE(a.windowHandle->IsEnabled());
    EXPECT_TRUE(b.windowHandle->IsEnabled());
    EXPECT_FALSE(off.windowHandle->IsEnabled());
    // The framework reports the changes of state to the windows.
    ASSERT_EQ(logA.Count(eEnableState), 2u);
    EXPECT_EQ(logModal.Count(eEnableState), 2u);
    EXPECT_EQ(logA.calls.back().data.GetSystemMsg().Get().param, 1);
    for (KCWindow* w : {&a, &b, &off, &modal, &inner})
        KMDisposeWindow(*w);
    display::Pump(20);
}

TEST(Windows, RecordDestroyedBeforeItsWindowIsDetached) {
    REQUIRE_DISPLAY();
    Log log;
    auto* w = new KCWindow();
    display::Open(*w, display::Options(log, R(0, 0, 60, 60)));
    wxWindow* native = w->windowHandle;
    // The record is deleted without disposing; the native window must no longer lead to it.
    delete w; // forgot to dispose: the native window must not reach the record
    EXPECT_EQ(KMGetWindowRecord(native), nullptr);
    // Repainting and pumping send events to the native window, which must not reach the freed
    // record; it is destroyed by hand since nothing disposed of it.
    native->Refresh();
    display::Pump(50);
    native->Destroy();
    display::Pump(20);
}

TEST(Windows, StandardMessageBoxesAnswer) {
    REQUIRE_DISPLAY();
    Log log;
    KCWindow owner;
    display::Open(owner, display::Options(log, R(0, 0, 100, 100)));
    wxUIActionSimulator sim;
    // Read by the timer, so each case sets the key it types.
    int key = WXK_ESCAPE;
    int ticks = 0;
    bool gaveUp = false;
    DialogWatch watch;
    wxTimer typist;
    // Keys that never reach the box fail the test instead of leaving it open.
    typist.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // Types the key on each of the first twenty ticks, six seconds at 300 ms; after that, any
        // box still shown is closed and the case marked as failed.
        if (++ticks <= 20) {
            sim.Char(key);
        } else if (watch.shown != nullptr) {
            gaveUp = true;
            CloseDialog(watch.shown);
        }
    });

    struct Case {
        int32_t kind;
        int key;
        eKMMessageResult answer;
    } cases[] = {{3, WXK_ESCAPE, eKMCancel}, {0, WXK_RETURN, eKMOther}};
    for (const Case& c : cases) {
        KMMessageInfo info;
        info.owner = &owner;
        info.kind = c.kind;
        info.title = "Title";
        info.message = "Message";
        // Starts at eKMYes, which neither case expects, so an answer left unset fails.
        eKMMessageResult answer = eKMYes;
        key = c.key;
        ticks = 0;
        gaveUp = false;
        typist.Start(300);
        EXPECT_EQ(KMStandardMessage(&info, answer), eNoErr);
        typist.Stop();
        // Lets the closed box finish going away before the next case shows one.
        display::Pump(100);
        EXPECT_FALSE(gaveUp) << c.kind;
        EXPECT_EQ(answer, c.answer) << c.kind;
    }
    KMDisposeWindow(owner);
    display::Pump(20);
}

TEST(Windows, CentredOverAnotherWindow) {
    REQUIRE_DISPLAY();
    Log log;
    KCWindow parent, centred;
    display::Open(parent, display::Options(log, R(100, 100, 400, 500), kWinKindPlain));
    // Centred over its parent's bounds: for a parent at left 100 and 400 wide, a 100-wide window
    // lands at 100 + (400 - 100) / 2 = 250.
    KCWinCreateOpts options = display::Options(log, R(0, 0, 100, 100), kWinKindPlain, 0x18);
    options.parent = &parent;
    ASSERT_EQ(KMCreateWindow(options, centred), eNoErr);
    R outer, relative;
    ASSERT_EQ(KMGetWindowBounds(centred, outer), eNoErr);
    ASSERT_EQ(KMGetWindowBounds(parent, relative), eNoErr);
    EXPECT_EQ(outer.left, relative.left + (relative.Width() - outer.Width()) / 2);
    EXPECT_EQ(outer.top, relative.top + (relative.Height() - outer.Height()) / 2);

    // A child window is placed in its parent's client coordinates.
    KCWindow child;
    KCWinCreateOpts childOptions = display::Options(log, R(0, 0, 20, 20), kWinKindPlain, 0x20);
    childOptions.parent = &parent;
    ASSERT_EQ(KMCreateWindow(childOptions, child), eNoErr);
    // Turns the point (30, 40) of the parent's client area into screen coordinates; repositioning
    // by it must put the child back at (30, 40) in the parent's client coordinates.
    const wxPoint screen = display::Screen(parent, 30, 40);
    const KCPoint<short> at(static_cast<short>(screen.x), static_cast<short>(screen.y));
    ASSERT_EQ(KMRepositionWindow(child, &parent, at, false, false, true), eNoErr);
    EXPECT_EQ(child.windowHandle->GetPosition(), wxPoint(30, 40));
    for (KCWindow* w : {&child, &centred, &parent})
        KMDisposeWindow(*w);
    display::Pump(20);
}
