/*
 * Tests drive a real window through the display harness with simulated pointer and keyboard input,
 * and check the event data that the window's handler records in a Log. The fixture opens a window
 * at 100,100 to 400,500 and focuses its drawing surface. After each test it disposes of the window
 * and pumps so that the close is processed. Tests call MoveTo before simulating clicks or keys so
 * that the pointer is over the window. Some tests instead send toolkit events straight to the
 * surface, and these are handled at once.
 */
#include "display_harness.h"

using display::Log;
using R = KURect<short>;

namespace {

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        display::Open(window, display::Options(log, R(100, 100, 400, 500)));
        surface = static_cast<wxWindow*>(window.deviceContext);
        // Asserting here stops the test when focus fails, since simulated keys would then go
        // elsewhere.
        ASSERT_TRUE(display::Focus(surface));
    }
    void TearDown() override {
        // A test may already have disposed of the window, leaving windowHandle null, so it is not
        // disposed of twice.
        if (window.windowHandle != nullptr)
            KMDisposeWindow(window);
        if (display::Ready())
            display::Pump(20);
    }
    // The pointer goes there and the window sees it. A move sent before the
    // server has the window mapped where it is placed (a loaded machine)
    // reaches no window: it is sent again until one arrives.
    void MoveTo(int x, int y) {
        bool seen = false;
        for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
            sim.MouseMove(display::Screen(window, x, y));
            // Each attempt waits up to 500 ms, so a window that never sees the pointer fails after
            // about 10 s.
            seen = display::PumpUntil(
                [&] {
                    const display::Call* c = log.Last(eMouseMove);
                    return c && c->data.GetMouseLocation() == KCPoint<short>(x, y);
                },
                500);
        }
        ASSERT_TRUE(seen) << "the window never saw the pointer at " << x << ", " << y;
    }

    Log log;
    KCWindow window;
    wxWindow* surface = nullptr;
    wxUIActionSimulator sim;
};

} // namespace

TEST_F(Input, RealClickGivesDownThenUp) {
    MoveTo(20, 25);
    // Cleared after MoveTo so that only the click's events are examined.
    log.calls.clear();
    sim.MouseClick();
    ASSERT_TRUE(display::PumpUntil([&] { return log.Count(eMouseUp) > 0; }));
    const display::Call* down = log.Last(eMouseDown);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->data.GetMouseClickCount(), eSingleClick);
    EXPECT_EQ(down->data.GetMouseLocation(), KCPoint<short>(20, 25));
    EXPECT_TRUE(down->data.GetMouseButtonPressed()[eMouseButtonLeft]);
    // Pointer differences give log positions, so the down must be logged before the up.
    EXPECT_LT(down - log.calls.data(), log.Last(eMouseUp) - log.calls.data());
    // Once the click is over, the dispatcher's current data no longer reports a click.
    EXPECT_EQ(window.dispatcher->GetEventData().GetMouseClickCount(), eNoClick);
}

TEST_F(Input, RealDoubleClick) {
    MoveTo(50, 60);
    log.calls.clear();
    sim.MouseDblClick();
    ASSERT_TRUE(display::PumpUntil([&] { return log.Count(eMouseUp) >= 2; }));
    // The extra pump lets late events arrive, so that an extra down or up breaks the exact match
    // below.
    display::Pump(50);
    std::vector<std::pair<KEEventTypes, KEClickCount>> seen;
    for (const display::Call& c : log.calls)
        if (c.event == eMouseDown || c.event == eMouseUp)
            seen.emplace_back(c.event, c.data.GetMouseClickCount());
    const std::vector<std::pair<KEEventTypes, KEClickCount>> expected{{eMouseDown, eSingleClick},
                                                                      {eMouseUp, eSingleClick},
                                                                      {eMouseDown, eDoubleClick},
                                                                      {eMouseUp, eDoubleClick}};
    EXPECT_EQ(seen, expected);
}

TEST_F(Input, MovesCarryTheReversedDelta) {
    MoveTo(10, 10);
    MoveTo(13, 7);
    const display::Call* move = log.Last(eMouseMove);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->data.GetMouseLocation(), KCPoint<short>(13, 7));
    // x counts 13−10=3 but y counts the other way, 10−7=3, giving (3,3).
    EXPECT_EQ(move->data.GetMouseDelta(), KCPoint<short>(3, 3));
}

TEST_F(Input, WheelNotchesReachTheHandler) {
    for (int rotation : {120, 60, 60}) {
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.SetEventObject(surface);
        wheel.m_x = 5;
        wheel.m_y = 6;
        wheel.m_wheelRotation = rotation;
        // With 120 per notch, 120 gives 1, the first 60 gives 0 and the second 60 completes a
        // notch and gives 1.
        wheel.m_wheelDelta = 120;
        wheel.m_linesPerAction = 3;
        // Processed synchronously, so the log can be counted without pumping.
        surface->GetEventHandler()->ProcessEvent(wheel);
    }
    ASSERT_EQ(log.Count(eMouseWheel), 3u);
    std::vector<long> deltas;
    for (const display::Call& c : log.calls)
        if (c.event == eMouseWheel)
            deltas.push_back(c.data.GetMouseWheelDelta());
    EXPECT_EQ(deltas, (std::vector<long>{1, 0, 1}));
}

TEST_F(Input, KeysGiveCodesAndCharacters) {
    // Without a window manager the keys go to the window under the pointer,
    // wherever the last test on the shared display left it: over this one.
    MoveTo(10, 10);
    log.calls.clear();
    sim.Char('a');
    sim.Char(WXK_ESCAPE);
    // Each Char sends a down and an up, so two key-ups mean both keys were handled.
    ASSERT_TRUE(display::PumpUntil([&] { return log.Count(eKeyUp) >= 2; }));
    std::vector<std::pair<KEKeyCode, char>> downs;
    for (const display::Call& c : log.calls)
        if (c.event == eKeyDown)
            downs.emplace_back(c.data.GetKeyCode(), c.data.GetKeyChar());
    ASSERT_EQ(downs.size(), 2u);
    // A letter comes with no key code and its character in upper case, while Escape has its own
    // code and character 27.
    EXPECT_EQ(downs[0], std::make_pair(eKeyNone, 'A'));
    EXPECT_EQ(downs[1], std::make_pair(eKeyEscape, char(27)));
}

TEST_F(Input, LostCaptureCancelsTheMouseMode) {
    MoveTo(30, 30);
    ASSERT_EQ(KMSetCapture(window), eNoErr);
    EXPECT_EQ(KMSetCapture(window), eNoErr); // paired: capturing twice is harmless
    EXPECT_TRUE(surface->HasCapture());
    sim.MouseDown();
    ASSERT_TRUE(display::PumpUntil([&] { return log.Count(eMouseDown) > 0; }));
    log.calls.clear();
    wxMouseCaptureLostEvent lost(surface->GetId());
    lost.SetEventObject(surface);
    // Losing capture while the button is held must end the mouse mode with a single mouse-up and
    // no buttons left pressed.
    surface->GetEventHandler()->ProcessEvent(lost);
    ASSERT_EQ(log.Count(eMouseUp), 1u);
    const bool* b = window.dispatcher->GetEventData().GetMouseButtonPressed();
    EXPECT_FALSE(b[0] || b[1] || b[2]);
    // With no button down the window does not handle it, yet the loss
    // always counts as processed (the toolkit insists on it).
    log.answer = false;
    wxMouseCaptureLostEvent again(surface->GetId());
    again.SetEventObject(surface);
    EXPECT_TRUE(surface->GetEventHandler()->ProcessEvent(again));
    EXPECT_EQ(log.Count(eMouseUp), 1u);
    // Capture is released and the real button is lifted before KMReleaseCapture, so that the next
    // test starts clean.
    if (surface->HasCapture())
        surface->ReleaseMouse();
    sim.MouseUp();
    display::Pump(50);
    EXPECT_EQ(KMReleaseCapture(), eNoErr);
}

TEST_F(Input, HandlerMayDisposeOfItsWindowDuringAClick) {
    // The window is disposed of inside its own mouse-down dispatch.
    log.onEvent = [&](KEEventTypes e, KCEventData*) {
        if (e == eMouseDown)
            KMDisposeWindow(window);
    };
    MoveTo(40, 40);
    sim.MouseClick();
    ASSERT_TRUE(display::PumpUntil([&] { return window.windowHandle == nullptr; }));
    display::Pump(100);
    // Even after pumping for longer, only the one mouse-down reached the handler.
    EXPECT_EQ(log.Count(eMouseDown), 1u);
}
