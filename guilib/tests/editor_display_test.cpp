// The editor's full redraw on a real GLX window (llvmpipe under Xvfb): the
// controls and the system bar land where the layout puts them, read back
// from the back buffer.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "TestXML.h"
#include "display_harness.h"
#include "guilib/Algorithm.h"
#include "guilib/MenuEx.h"
#include "guilib/StandardGUI.h"
#include "ui/CGraphicManagerAbs.h"
#include "ui/GMRenderer.h"

#include <GL/gl.h>

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 200;

// Reads one pixel of the back buffer at window coordinates with the origin at the top left. GL
// counts rows from the bottom, so y is flipped: y = 60 reads row 200 - 1 - 60 = 139. Alpha is
// dropped.
std::array<uint8_t, 3> Read(int x, int y) {
    std::array<uint8_t, 4> p{};
    glReadBuffer(GL_BACK);
    // A pack alignment of 1 keeps GL from padding the row it writes into the four-byte buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, kHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return {p[0], p[1], p[2]};
}

using testxml::Parse;

TEST(EditorDisplay, FullRedrawDrawsControlsAtTheirRectangles) {
    REQUIRE_DISPLAY();
    RMInit(0);
    display::Log log;
    KCWindow window;
    // Rectangles are top, left, bottom, right, so this window is kWidth wide and kHeight tall with
    // its corner at (100, 100).
    ASSERT_EQ(
        KMCreateWindow(display::Options(log, KURect<short>(100, 100, 100 + kHeight, 100 + kWidth)),
                       window),
        eNoErr);
    ASSERT_EQ(GMCreateRC(window), eNoErr);
    GMBind2RC(window);
    {
        cALGORITHM alg(nullptr, nullptr);
        ASSERT_EQ(alg.FinishCreate(), 0);
        // Parameter 0 runs from 0 to 240 and starts at its maximum. Parameter 1 is a two-state
        // toggle that starts on. Parameter 2 has five states and starts at 0.
        ASSERT_EQ(ReadParameterList(Parse(R"(<Parameter_List>
 <Parameter Name="BAL"><Scale><Minimum>0</Minimum><Maximum>240</Maximum><Resolution>1</Resolution>
  <ScaleType>linear</ScaleType></Scale><InitialValue Type="RealWorld">240</InitialValue></Parameter>
 <Parameter Name="LED"><Scale><Minimum>0</Minimum><Maximum>1</Maximum><Resolution>2</Resolution>
  <ScaleType>toggle</ScaleType></Scale><InitialValue Type="state">1</InitialValue></Parameter>
 <Parameter Name="IN"><Scale><Minimum>0</Minimum><Maximum>4</Maximum><Resolution>5</Resolution>
  <ScaleType>toggle</ScaleType></Scale><InitialValue Type="state">0</InitialValue></Parameter>
</Parameter_List>)"),
                                    *alg.GetParamVector()),
                  0);
        CStandardGUI_X editor(&alg);
        // Control rectangles are also top, left, bottom, right. The slider spans x 50 to 150 and y
        // 100 to 120, which is why the reads below use points like (147, 110).
        ASSERT_EQ(editor.ReadLayout(Parse(R"(<GUI Width="300" Height="200">
 <Control Class="Slider" Params="0" Rect="100, 50, 120, 150"/>
 <Control Class="Toggle" Params="1" Rect="150, 20, 170, 40"/>
 <Control Class="Popup" Params="2" Rect="150, 200, 168, 260"/>
 <ToolBar><Button Name="Undo" Rect="0,0,20,40"/></ToolBar>
</GUI>)")),
                  0);
        CGraphicManagerAbs gm(nullptr);
        // The hatch covers the whole window, so the first idle tick below draws every control.
        gm.InitHatch(window, KURect<short>(0, 0, kHeight, kWidth));
        editor.SetGM(&gm);
        editor.DoIdle();
        glFinish();
        // Read(147, 110) lies at the slider's right end, and the thumb is there because parameter
        // 0 starts at 240, its maximum.
        EXPECT_EQ(Read(5, 60), (std::array<uint8_t, 3>{24, 24, 28}));       // background
        EXPECT_EQ(Read(147, 110), (std::array<uint8_t, 3>{220, 220, 225})); // thumb at the end
        EXPECT_EQ(Read(60, 110), (std::array<uint8_t, 3>{60, 60, 66}));     // track
        EXPECT_EQ(Read(30, 160), (std::array<uint8_t, 3>{90, 200, 110}));   // toggle on
        EXPECT_EQ(Read(35, 2), (std::array<uint8_t, 3>{70, 70, 78}));       // tool-bar button

        // A text is placed by its justification inside its rectangle.
        KCStaticText text;
        // The text box is y 170 to 190 and x 100 to 200, so a left-justified text starts at 100
        // and a right-justified one ends at 200.
        text.SetDrawableRect(KURect<short>(170, 100, 190, 200));
        text.SetText("Gain");
        for (ETextJustification j :
             {eTextJustificationLeft, eTextJustificationCenter, eTextJustificationRight}) {
            text.SetJustification(j);
            text.Draw(gm);
            EXPECT_FALSE(text.NeedsLayout());
            const KURect<short>& r = text.GetTextRect();
            EXPECT_GT(r.Width(), 10);
            EXPECT_TRUE(r.top >= 170 && r.bottom <= 190);
            if (j == eTextJustificationLeft)
                EXPECT_EQ(r.left, 100);
            else if (j == eTextJustificationRight)
                EXPECT_EQ(r.right, 200);
            else
                EXPECT_NEAR(r.left - 100, 200 - r.right, 1);
        }

        // A menu control opens its menu over the window: its own items
        // when it has them (disabled ones shown so), else one per state.
        std::vector<KCMenuEx::Item> shown;
        long answer = 3;
        // The chooser stands in for the real menu: it records the items and returns a command
        // without any user input. It captures locals, so it is cleared again before they go out of
        // scope.
        KCMenuEx::SetChooser([&](const KCMenuEx& menu) {
            shown = menu.GetItems();
            return answer;
        });
        editor.ActivateWindow(&window);
        KCEventData click;
        // The point (230, 160) lies inside the popup's rectangle (x 200 to 260, y 150 to 168).
        click.SetMouseDownLocation({230, 160});
        click.SetMouselocation({230, 160});
        auto clickPopup = [&] {
            editor.DoMouseDown(&click);
            editor.DoMouseUp(&click);
        };
        clickPopup();
        // Without items of its own, the popup shows one item per state: five here, with state 0
        // checked. The answer 3 then sets the state.
        ASSERT_EQ(shown.size(), 5u);
        EXPECT_TRUE(shown[0].checked);
        EXPECT_EQ(alg.GetParamState(2), 3.0);
        auto* popup = dynamic_cast<CPopup_X*>(editor.FindControlForParam(2));
        ASSERT_NE(popup, nullptr);
        popup->ClearPopupItems();
        // The items are titled "1" to "5" with commands 0 to 4. The flag set for i >= 3 marks the
        // last two disabled, and item 3 shows as checked because the state is 3.
        for (short i = 0; i < 5; ++i)
            popup->AppendPopupItem(std::to_string(i + 1), i, i >= 3);
        answer = -1; // dismissed: nothing changes
        clickPopup();
        ASSERT_EQ(shown.size(), 5u);
        EXPECT_EQ(shown[1].title, "2");
        EXPECT_TRUE(shown[3].checked && shown[3].disabled && shown[4].disabled);
        EXPECT_FALSE(shown[2].disabled);
        EXPECT_EQ(alg.GetParamState(2), 3.0);
        // Only the first click changed the value, so it is the only undo step; the dismissed menu
        // added none.
        EXPECT_EQ(editor.GetUndoManagerRef()->GetUndoStackSize(), 1u); // one step per gesture
        KCMenuEx::SetChooser(nullptr);
        // The editor lets go of the graphic manager before gm is destroyed at the end of the
        // block.
        editor.SetGM(nullptr);
        editor.DeactivateWindow();
        gm.SetEmbededGraphicManager(true);
    }
    // The context is disposed before its window, after the editor and gm have gone.
    GMDisposeRC(window);
    KMDisposeWindow(window);
    display::Pump(20);
    RMDispose();
}

// A text shown on hover appears when the real pointer moves over its
// control and goes when it leaves.
TEST(EditorDisplay, AShowOnHoverTextAppearsUnderThePointer) {
    REQUIRE_DISPLAY();
    RMInit(0);
    display::Log log;
    KCWindow window;
    display::Open(window,
                  display::Options(log, KURect<short>(100, 100, 100 + kHeight, 100 + kWidth)));
    ASSERT_EQ(GMCreateRC(window), eNoErr);
    GMBind2RC(window);
    {
        cALGORITHM alg(nullptr, nullptr);
        ASSERT_EQ(alg.FinishCreate(), 0);
        ASSERT_EQ(ReadParameterList(Parse(R"(<Parameter_List>
 <Parameter Name="IN"><Scale><Minimum>0</Minimum><Maximum>1</Maximum><Resolution>2</Resolution>
  <ScaleType>toggle</ScaleType></Scale><Label>Input select</Label></Parameter>
</Parameter_List>)"),
                                    *alg.GetParamVector()),
                  0);
        CStandardGUI_X editor(&alg);
        ASSERT_EQ(editor.ReadLayout(Parse(R"(<GUI Width="300" Height="200">
 <Control Class="Text" Params="0" Rect="100,50,130,250" Show="Label">
  <StaticText ShowOnHover="1"/>
 </Control>
</GUI>)")),
                  0);
        CGraphicManagerAbs gm(nullptr);
        gm.InitHatch(window, KURect<short>(0, 0, kHeight, kWidth));
        editor.SetGM(&gm);
        // Real pointer moves reach the editor only through this hook; without it, hover would
        // never show the text.
        log.onEvent = [&](KEEventTypes event, KCEventData* data) {
            if (event == eMouseMove)
                editor.DoMouseMove(data);
        };
        // Pixels of the text's box that are not the background.
        auto inked = [&] {
            editor.DoIdle();
            glFinish();
            int n = 0;
            for (int y = 100; y < 130; ++y)
                for (int x = 50; x < 250; x += 2)
                    n += Read(x, y) != std::array<uint8_t, 3>{24, 24, 28};
            return n;
        };
        wxUIActionSimulator sim;
        // Moves the real pointer, converting window coordinates to screen ones. It returns whether
        // the logged move reached (x, y) before pumping gave up.
        auto moveTo = [&](int x, int y) {
            sim.MouseMove(display::Screen(window, x, y));
            return display::PumpUntil([&] {
                const display::Call* c = log.Last(eMouseMove);
                return c && c->data.GetMouseLocation() == KCPoint<short>(x, y);
            });
        };
        // The point (20, 20) is outside the text's box, so nothing is drawn. (120, 115) is inside
        // it, and (20, 180) leaves it again.
        ASSERT_TRUE(moveTo(20, 20));
        EXPECT_EQ(inked(), 0);
        ASSERT_TRUE(moveTo(120, 115));
        EXPECT_GT(inked(), 10);
        ASSERT_TRUE(moveTo(20, 180));
        EXPECT_EQ(inked(), 0);
        // The hook captures the editor, so it is cleared before the editor is destroyed.
        log.onEvent = nullptr;
        editor.SetGM(nullptr);
        gm.SetEmbededGraphicManager(true);
    }
    GMDisposeRC(window);
    KMDisposeWindow(window);
    display::Pump(20);
    RMDispose();
}

} // namespace
