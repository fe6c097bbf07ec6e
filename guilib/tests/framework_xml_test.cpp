// The editor's XML (its layout tree, read and written back), the controls'
// own parts of it, the static text's element with its show-on-hover flag,
// and the controls' redraw marks and automation texts.
#include "TestXML.h"
#include "foundation/XMLText.h"
#include "guilib/Algorithm.h"
#include "guilib/StandardGUI.h"
#include "ui/KCMenu.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testxml::Parse;

// Three parameters: BAL at index 0, LED with two states at 1, and INPUT with three states and the
// label Input at 2.
const char* kParams = R"(<Parameter_List>
 <Parameter Name="BAL"><Scale><Minimum>0</Minimum><Maximum>240</Maximum><Resolution>1</Resolution>
  <ScaleType>linear</ScaleType></Scale><InitialValue Type="RealWorld">120</InitialValue></Parameter>
 <Parameter Name="LED"><Scale><Minimum>0</Minimum><Maximum>1</Maximum><Resolution>2</Resolution>
  <ScaleType>toggle</ScaleType></Scale><InitialValue Type="state">0</InitialValue></Parameter>
 <Parameter Name="INPUT"><Scale><Minimum>0</Minimum><Maximum>2</Maximum><Resolution>3</Resolution>
  <ScaleType>toggle</ScaleType></Scale><InitialValue Type="state">0</InitialValue>
  <Label>Input</Label></Parameter>
</Parameter_List>)";

// The editor has five controls, a toolbar of two buttons and an Extra element the base editor does
// not use. The round trip keeps Extra word for word. The text control is hidden until the pointer
// hovers over it.
const char* kLayout = R"(<GUI Width="400" Height="300" CollapsedHeight="200" About="7">
 <ToolBar>
  <Button Name="Undo" Rect="0,0,20,40"/>
  <Button Name="Switch" Rect="0,40,20,80"/>
 </ToolBar>
 <Control Class="Slider" Params="0" Rect="50,100,70,200" Label="Balance"/>
 <Control Class="VuMeter" Params="1" Rect="50,10,150,20"/>
 <Control Class="Toggle" Params="1,0" Rect="100,100,120,120" Images="2001,2002" ReadOnly="1"/>
 <Control Class="Graph" Params="0" Rect="160,10,260,200" Color="90,200,110" Range="-24,24"/>
 <Control Class="Text" Params="2" Rect="270,10,290,200" Show="Label">
  <StaticText Justification="Center" TextColor="10,20,30,128" ShowOnHover="1"/>
 </Control>
 <Extra Note="left to a derived editor"/>
</GUI>)";

// A write that fails is reported through EXPECT, and whatever text was produced is still returned.
std::string Text(const kvXML::CXMLElement& e) {
    std::string text;
    EXPECT_EQ(kvXML::WriteElementText(e, text), 0);
    return text;
}

// The algorithm has no container. Its parameters are read straight from kParams after
// FinishCreate.
class XMLFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(alg.FinishCreate(), 0);
        ASSERT_EQ(ReadParameterList(Parse(kParams), *alg.GetParamVector()), 0);
    }
    cALGORITHM alg{nullptr, nullptr};
};

TEST_F(XMLFixture, TheEditorsXMLRoundTrip) {
    CStandardGUI_X editor(&alg);
    const kvXML::CXMLElement layout = Parse(kLayout);
    editor.ReadFromXML(&layout);
    // Only the Control elements count. The toolbar buttons and Extra do not.
    ASSERT_EQ(editor.GetNumControllers(), 5);

    kvXML::CXMLElement holder("Holder", "");
    kvXML::CXMLElement* written = editor.WriteToXML(&holder);
    ASSERT_EQ(holder.children.size(), 1u);
    ASSERT_EQ(written, holder.children.front());
    const std::string text = Text(*written);

    // What was written reads back to the same editor, which writes the same.
    CStandardGUI_X copy(&alg);
    ASSERT_EQ(copy.ReadLayout(Parse(text)), 0) << text;
    kvXML::CXMLElement again("Holder", "");
    // Reading back the written text and writing again gives the same text, so the form is stable
    // after one pass.
    EXPECT_EQ(Text(*copy.WriteToXML(&again)), text);

    EXPECT_EQ(copy.GetViewSize(), KCPoint<short>(400, 300));
    EXPECT_EQ(copy.GetCollapsedHeight(), 200);
    EXPECT_EQ(copy.GetAboutImage()->GetResID(), 7);
    ASSERT_EQ(copy.GetToolbarButtons().size(), 2u);
    EXPECT_EQ(copy.GetToolbarButtons()[1].name, "Switch");
    EXPECT_EQ(copy.GetToolbarButtons()[1].rect, KURect<short>(0, 40, 20, 80));
    const char* classes[] = {"Slider", "VuMeter", "Toggle", "Graph", "Text"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(copy.GetControl(i)->GetControlClass(), classes[i]);
        EXPECT_EQ(copy.GetControl(i)->GetDrawableRect(), editor.GetControl(i)->GetDrawableRect());
        EXPECT_EQ(copy.GetControl(i)->GetParamIndices(), editor.GetControl(i)->GetParamIndices());
        EXPECT_EQ(copy.GetControl(i)->IsReadOnly(), editor.GetControl(i)->IsReadOnly());
    }
    // Params="1,0" keeps its order, not sorted.
    EXPECT_EQ(copy.GetControl(2)->GetParamIndices(), (std::vector<unsigned long>{1, 0}));
    EXPECT_EQ(copy.GetControl(2)->GetImages(), (std::vector<short>{2001, 2002}));
    EXPECT_NE(text.find("Label=\"Balance\""), std::string::npos);
    EXPECT_NE(text.find("<Extra Note=\"left to a derived editor\"/>"), std::string::npos);
    auto* graph = dynamic_cast<KCGraph*>(copy.GetControl(3));
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(graph->GetPrimitives().size(), 1u);
    // Three colour components get full alpha, 255.
    EXPECT_EQ(dynamic_cast<KCDrawGraph_LineStrip&>(*graph->GetPrimitives()[0]).GetLineColor(),
              KCRGBAColor(90, 200, 110, 255));
    auto* label = dynamic_cast<CText_X*>(copy.GetControl(4));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->GetTextWin().IsShowOnHover());
    EXPECT_EQ(label->GetTextWin().GetJustification(), eTextJustificationCenter);
    // With four components, the given alpha of 128 is kept.
    EXPECT_EQ(label->GetTextWin().GetTextColor(), KCRGBAColor(10, 20, 30, 128));

    // A refused tree leaves the editor as it was, read either way.
    for (const char* bad :
         {R"(<GUI Width="0" Height="5"/>)",
          R"(<GUI Width="9" Height="9"><Control Class="Graph" Params="0" Rect="0,0,5,5"
              Color="300,0,0" Range="0,1"/></GUI>)",
          R"(<GUI Width="9" Height="9"><Control Class="Graph" Params="0" Rect="0,0,5,5"
              Range="3,3"/></GUI>)"}) {
        const kvXML::CXMLElement tree = Parse(bad);
        copy.ReadFromXML(&tree);
        // ReadLayout reports -1, and neither way of reading changes the five controls.
        EXPECT_EQ(copy.ReadLayout(tree), -1) << bad;
        EXPECT_EQ(copy.GetNumControllers(), 5) << bad;
    }
    // An editor without a layout writes nothing.
    CStandardGUI_X empty(&alg);
    kvXML::CXMLElement none("Holder", "");
    // With no layout, WriteToXML hands back the parent itself and adds no child.
    EXPECT_EQ(empty.WriteToXML(&none), &none);
    EXPECT_TRUE(none.children.empty());
}

// A plug-in's control that reads and writes an attribute of its own.
class GainControl : public cControl_X {
public:
    const char* GetControlClass() const override { return "Gain"; }
    // Adds Gain to the control's own element, which it receives as parent, and returns that
    // element.
    kvXML::CXMLElement* WriteToXMLSelf(kvXML::CXMLElement* parent, cALGORITHM*) const override {
        parent->AddAttrib("Gain", std::to_string(gain));
        return parent;
    }
    // Records the rect, the parameters and the algorithm, so the test can see what was already set
    // when this hook ran. A missing Gain, where GetAttrib returns false, or a negative one refuses
    // the layout.
    void ReadFromXMLSelf(const kvXML::CXMLElement* e, cALGORITHM* alg) override {
        // Asked after the attributes every control has.
        seenRect = GetDrawableRect();
        seenParams = GetParamIndices();
        seenAlg = alg;
        if (!e->GetAttrib("Gain", gain) || gain < 0)
            RefuseXML();
    }
    long gain = 0;
    KURect<short> seenRect;
    std::vector<unsigned long> seenParams;
    cALGORITHM* seenAlg = nullptr;
};

class GainEditor : public CStandardGUI_X {
public:
    using CStandardGUI_X::CStandardGUI_X;
    cControl_X* CreateSpecificControls(std::string& name) override {
        return name == "Gain" ? new GainControl() : CStandardGUI_X::CreateSpecificControls(name);
    }
};

TEST_F(XMLFixture, AControlReadsAndWritesItsOwnAttributes) {
    GainEditor editor(&alg);
    ASSERT_EQ(editor.ReadLayout(Parse(R"(<GUI Width="100" Height="100">
 <Control Class="Gain" Params="0,2" Rect="1,2,30,40" Gain="12"/></GUI>)")),
              0);
    auto* gain = dynamic_cast<GainControl*>(editor.GetControl(0));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->gain, 12);
    EXPECT_EQ(gain->seenRect, KURect<short>(1, 2, 30, 40));
    EXPECT_EQ(gain->seenParams, (std::vector<unsigned long>{0, 2}));
    EXPECT_EQ(gain->seenAlg, &alg);

    // Changed so that the written text has to show the new value, not the value read in.
    gain->gain = 9;
    kvXML::CXMLElement holder("Holder", "");
    const std::string text = Text(*editor.WriteToXML(&holder));
    EXPECT_NE(text.find("Gain=\"9\""), std::string::npos) << text;
    GainEditor copy(&alg);
    ASSERT_EQ(copy.ReadLayout(Parse(text)), 0);
    EXPECT_EQ(dynamic_cast<GainControl&>(*copy.GetControl(0)).gain, 9);

    // The control's refusal refuses the layout.
    EXPECT_EQ(copy.ReadLayout(Parse(R"(<GUI Width="100" Height="100">
 <Control Class="Gain" Params="0" Rect="1,2,30,40" Gain="-1"/></GUI>)")),
              -1);
    EXPECT_EQ(dynamic_cast<GainControl&>(*copy.GetControl(0)).gain, 9);
}

TEST(StaticText, ItsXMLKeepsEveryMemberItReads) {
    KCStaticText text;
    text.SetText("Gain");
    text.SetJustification(eTextJustificationRight);
    text.SetTextColor(KCRGBAColor(1, 2, 3, 255));
    KCFontInfo font;
    font.SetFontName("DejaVu Sans");
    font.SetFontSize(13);
    text.SetFontInfo(font);
    text.SetBackgroundImage(2003);
    text.SetShowOnHover(true);
    text.SetDrawableRect(KURect<short>(5, 6, 25, 96));
    kvXML::CXMLElement holder("Holder", "");
    kvXML::CXMLElement* e = text.WriteToXML(&holder);
    ASSERT_EQ(holder.children.size(), 1u);
    EXPECT_EQ(std::string(e->name.c_str()), "StaticText");

    KCStaticText read;
    read.ReadFromXML(e);
    EXPECT_EQ(read.GetText(), "Gain");
    EXPECT_EQ(read.GetJustification(), eTextJustificationRight);
    EXPECT_EQ(read.GetTextColor(), KCRGBAColor(1, 2, 3, 255));
    EXPECT_EQ(read.GetFontInfo().GetFontName(), "DejaVu Sans");
    EXPECT_EQ(read.GetFontInfo().GetFontSize(), 13);
    EXPECT_EQ(read.GetBackgroundImage().GetResID(), 2003);
    EXPECT_TRUE(read.IsShowOnHover());
    // A show-on-hover text reads back hidden until the pointer is over it.
    EXPECT_TRUE(read.IsHidden());
    EXPECT_EQ(read.GetDrawableRect(), KURect<short>(5, 6, 25, 96));

    // Malformed attributes leave their members as they were.
    const kvXML::CXMLElement malformed = Parse(R"(<StaticText Justification="Middle"
        TextColor="1,2" ShowOnHover="0" FontSize="-4" Rect="1,1,1,1"/>)");
    read.ReadFromXML(&malformed);
    EXPECT_EQ(read.GetJustification(), eTextJustificationRight);
    EXPECT_EQ(read.GetTextColor(), KCRGBAColor(1, 2, 3, 255));
    EXPECT_EQ(read.GetFontInfo().GetFontSize(), 13);
    EXPECT_FALSE(read.IsShowOnHover());
    EXPECT_FALSE(read.IsHidden());
    EXPECT_EQ(read.GetDrawableRect(), KURect<short>(5, 6, 25, 96));
}

TEST_F(XMLFixture, AShowOnHoverTextShowsWhileThePointerIsOverIt) {
    CStandardGUI_X editor(&alg);
    ASSERT_EQ(editor.ReadLayout(Parse(kLayout)), 0);
    auto& label = dynamic_cast<CText_X&>(*editor.GetControl(4)).GetTextWin();
    EXPECT_TRUE(label.IsHidden());
    KCEventData e;
    // (100,280) lies in the text control's rect 270,10,290,200, read as top, left, bottom, right.
    e.SetMouselocation({100, 280});
    editor.DoMouseMove(&e);
    EXPECT_FALSE(label.IsHidden());
    // (100,10) is far above that rect, so leaving it hides the text again.
    e.SetMouselocation({100, 10});
    editor.DoMouseMove(&e);
    EXPECT_TRUE(label.IsHidden());
}

// --- Smaller members ------------------------------------------------------------

class SelectionHeard : public CButton_X {
public:
    // Counts calls to the selection hook.
    void SetSelectionSelf() override { ++heard; }
    int heard = 0;
};

TEST_F(XMLFixture, AControlIsMarkedOnlyByWhatTouchesIt) {
    SelectionHeard near;
    near.SetDrawableRect(KURect<short>(10, 10, 20, 20));
    CSlider_X dependent;
    dependent.SetDrawableRect(KURect<short>(200, 200, 210, 210));
    near.AddDependentPtr(&dependent);
    // The marks are set through the drawable base, with no button-specific call.
    CDrawable& drawable = near;

    struct Case {
        const char* what;
        std::function<void()> mark;
        bool marked;
        bool dependentMarked;
    };
    // The far rectangle and the far region miss near's rect 10..20, while the touching rectangle
    // and the shown region overlap it. The dependent is marked exactly when near is, although none
    // of these touch its own rect at 200..210.
    const Case cases[] = {
        {"far rectangle", [&] { drawable.SetRefresh(KURect<short>(100, 100, 120, 120)); }, false,
         false},
        {"touching rectangle", [&] { drawable.SetRefresh(KURect<short>(15, 15, 40, 40)); }, true,
         true},
        {"whole control", [&] { drawable.SetRefresh(); }, true, true},
        {"far region", [&] { drawable.SetVisible(KCRegion(KURect<short>(50, 50, 60, 60))); }, false,
         false},
        {"shown region", [&] { drawable.SetVisible(KCRegion(KURect<short>(0, 0, 12, 12))); }, true,
         true},
    };
    for (const Case& c : cases) {
        // Both marks are cleared so that no case sees the mark left by the one before.
        near.ClearRefresh();
        dependent.ClearRefresh();
        c.mark();
        EXPECT_EQ(near.NeedRefresh(), c.marked) << c.what;
        EXPECT_EQ(dependent.NeedRefresh(), c.dependentMarked) << c.what;
    }

    // The selection hook is the selectable part's first operation.
    CSelectable& selectable = near;
    selectable.SetSelectionSelf();
    near.SetSelected(true);
    // One call made directly and one made by SetSelected(true) give 2.
    EXPECT_EQ(near.heard, 2);
}

TEST_F(XMLFixture, APopupTranslatesAutomationToItsItemTitles) {
    CStandardGUI_X editor(&alg);
    ASSERT_EQ(editor.ReadLayout(Parse(R"(<GUI Width="100" Height="100">
 <Control Class="Popup" Params="2" Rect="1,1,20,60"/>
 <Control Class="Popup" Params="1" Rect="30,1,50,60"/></GUI>)")),
              0);
    auto& popup = dynamic_cast<CPopup_X&>(*editor.GetControl(0));
    // Three items for INPUT, whose three states match them.
    popup.AppendPopupItem("Analog", 0);
    popup.AppendPopupItem("Digital", 1);
    popup.AppendPopupItem("Optical", 2);
    (*alg.GetParamVector())[1].SetDisplayFunc(FrameworkDisplayFunc("DisplayOnOff"));
    // A value of 0, 0.5 or 1 picks the first, middle or last item, and 7 goes past the end and
    // still gives the last.
    const std::tuple<unsigned long, double, const char*> cases[] = {
        {0, 0.0, "Analog"},
        {0, 0.5, "Digital"},
        {0, 1.0, "Optical"},
        {0, 7.0, "Optical"},
        // Without items, the parameter's own text of the state.
        {1, 0.0, "Off"},
        {1, 1.0, "On"},
    };
    for (const auto& [controller, value, expected] : cases) {
        // Starts from "stale", so each expectation shows the text was overwritten.
        std::string text = "stale";
        EXPECT_EQ(editor.TranslateController(controller, value, text), 0);
        EXPECT_EQ(text, expected) << controller << " " << value;
    }
}

// A popup's items go into the editor's XML and come back from it: the
// editor written and read again has the same items (a disabled one and a
// separator included), and a malformed item refuses the layout.
TEST_F(XMLFixture, APopupsItemsRoundTripThroughTheEditorsXML) {
    CStandardGUI_X editor(&alg);
    ASSERT_EQ(editor.ReadLayout(Parse(R"(<GUI Width="100" Height="100">
 <Control Class="Popup" Params="2" Rect="1,1,20,60"/></GUI>)")),
              0);
    auto& popup = dynamic_cast<CPopup_X&>(*editor.GetControl(0));
    popup.AppendPopupItem("Analog", 0);
    // The third argument true makes Digital disabled, which the read-back flags confirm.
    popup.AppendPopupItem("Digital", 1, true);
    // A separator between Digital and Optical, so the written tree holds four entries.
    popup.getMenuData().root.insertSubMenuItem(new KCMenuItemData_Seperator());
    popup.AppendPopupItem("Optical", 2);
    kvXML::CXMLElement holder("Holder", "");
    const kvXML::CXMLElement* written = editor.WriteToXML(&holder);
    // A written layout is its own element, not the holder handed back.
    ASSERT_NE(written, &holder);

    CStandardGUI_X copy(&alg);
    ASSERT_EQ(copy.ReadLayout(*written), 0);
    auto& read = dynamic_cast<CPopup_X&>(*copy.GetControl(0));
    const auto& items = read.getMenuData().root.children;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(KMMenuTextToBytes(items[1]->title), "Digital");
    EXPECT_TRUE(items[1]->flags & kMenuItemDataDisabled);
    EXPECT_TRUE(items[2]->flags & kMenuItemDataSeparator);
    std::string text;
    EXPECT_EQ(copy.TranslateController(0, 1.0, text), 0);
    EXPECT_EQ(text, "Optical");
    kvXML::CXMLElement again("Holder", "");
    EXPECT_EQ(Text(*copy.WriteToXML(&again)), Text(*written));

    CStandardGUI_X refused(&alg);
    // A non-numeric Command in an item makes ReadLayout return a nonzero result.
    EXPECT_NE(refused.ReadLayout(Parse(R"(<GUI Width="100" Height="100">
 <Control Class="Popup" Params="2" Rect="1,1,20,60"><Item Title="Analog" Command="x"/></Control>
</GUI>)")),
              0);
}

// Every mark of an item and every title come back whole from the editor's
// XML: a checked item, a submenu with its items, and titles longer than an
// attribute holds (ASCII and two-byte characters).
TEST_F(XMLFixture, APopupsItemTreeKeepsItsMarksAndLongTitles) {
    CStandardGUI_X editor(&alg);
    ASSERT_EQ(editor.ReadLayout(Parse(R"(<GUI Width="100" Height="100">
 <Control Class="Popup" Params="2" Rect="1,1,20,60"/></GUI>)")),
              0);
    auto& popup = dynamic_cast<CPopup_X&>(*editor.GetControl(0));
    // 100 repetitions of a two-byte sequence give 200 bytes. Together with the 300-byte ASCII
    // title they test long titles.
    std::string accents;
    for (int i = 0; i < 100; ++i)
        accents += "\xC3\xA9";
    const std::string longTitle(300, 'T');
    popup.AppendPopupItem("Analog", 0);
    auto* checked = new KCMenuItemData("Digital", 1);
    checked->flags |= kMenuItemDataChecked;
    popup.getMenuData().root.insertSubMenuItem(checked);
    auto* sub = new KCMenuItemData_SubMenu("More");
    sub->insertSubMenuItem(new KCMenuItemData(longTitle.c_str(), 2));
    auto* inner = new KCMenuItemData(accents.c_str(), 3);
    inner->flags |= kMenuItemDataChecked | kMenuItemDataDisabled;
    sub->insertSubMenuItem(inner);
    popup.getMenuData().root.insertSubMenuItem(sub);
    kvXML::CXMLElement holder("Holder", "");
    const kvXML::CXMLElement* written = editor.WriteToXML(&holder);
    ASSERT_NE(written, &holder);

    CStandardGUI_X copy(&alg);
    ASSERT_EQ(copy.ReadLayout(*written), 0);
    const auto& items = dynamic_cast<CPopup_X&>(*copy.GetControl(0)).getMenuData().root.children;
    ASSERT_EQ(items.size(), 3u);
    // A submenu reads back with the submenu flag as well as its two children.
    const struct {
        const KCMenuItemData* item;
        std::string title;
        uint32_t flags;
        size_t children;
    } cases[] = {
        {items[0], "Analog", 0, 0},
        {items[1], "Digital", kMenuItemDataChecked, 0},
        {items[2], "More", kMenuItemDataSubmenu, 2},
        {items[2]->children.size() > 0 ? items[2]->children[0] : nullptr, longTitle, 0, 0},
        {items[2]->children.size() > 1 ? items[2]->children[1] : nullptr, accents,
         kMenuItemDataChecked | kMenuItemDataDisabled, 0},
    };
    for (const auto& c : cases) {
        // Traces each case by the first 10 bytes of its title.
        SCOPED_TRACE(c.title.substr(0, 10));
        ASSERT_NE(c.item, nullptr);
        EXPECT_EQ(KMMenuTextToBytes(c.item->title), c.title);
        EXPECT_EQ(c.item->flags, c.flags);
        EXPECT_EQ(c.item->children.size(), c.children);
    }
    kvXML::CXMLElement again("Holder", "");
    EXPECT_EQ(Text(*copy.WriteToXML(&again)), Text(*written));
}

} // namespace
