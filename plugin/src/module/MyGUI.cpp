// The plug-in's editor object.
#include "MyGUI.h"

#include "foundation/ResConverters.h"
#include "guilib/Algorithm.h"
#include "guilib/EditorFrame.h"
#include "guilib/MenuEx.h"
#include "plugin/DisplayFunctions.h"
#include "plugin/EditorWindows.h"
#include "plugin/PeqAlg.h"
#include "ui/KCWindow.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <wx/window.h>

// What the algorithm asks of its editor, answered by the editor while it
// exists: its window and pop-up menus here, the dialogs and the command-list
// window (built from the module's resources) by the window services.
class CMyGUI::CServices final : public CPeqWindowServices {
public:
    CServices(CMyGUI* gui, KTResContainerType* container)
        : CPeqWindowServices(container), gui_(gui) {}
    void Forget() { gui_ = nullptr; }

    KCWindow* PluginWindow() override {
        KCWindow* w = gui_ ? gui_->GetPluginWindow() : nullptr;
        return w && w->windowHandle ? w : nullptr;
    }
    bool PopUpMenu(const std::vector<KCMenuEx::Item>& items, long& selection) override {
        selection = -1;
        KCWindow* w = PluginWindow();
        if (!w)
            return false;
        KCMenuEx menu;
        for (const KCMenuEx::Item& item : items) {
            if (item.separator)
                menu.AppendSeparator();
            else
                menu.Append(item.title, item.command, item.checked, item.disabled);
        }
        return menu.ActivatePopUpMenu(*w, KMMouseInWindow(*w), selection) == 0;
    }
    bool SetUpFrame(KCWindow* pluginWindow, const std::string& title, KTResContainerType* icons,
                    short icon, SFrameSize& size) override {
        KCEditorFrame frame(pluginWindow);
        if (!frame.Exists())
            return false;
        frame.SetTitle(title);
        frame.SetIconFromResource(icons, icon);
        size.known = frame.GetSize(size.width, size.height, size.clientHeight);
        return true;
    }
    void SizeFrame(int32_t width, int32_t height) override {
        KCEditorFrame(PluginWindow()).SetSize(width, height);
    }

    void SetAnalogInputItems(bool fiveInputs) override {
        if (!gui_)
            return;
        for (long i = 0; i < gui_->GetNumControllers(); ++i) {
            cControl_X* c = gui_->GetControl(static_cast<size_t>(i));
            auto* popup = dynamic_cast<CPopup_X*>(c);
            if (!popup || popup->GetLeadParamIndex() != dulm::PARAM_ANALOG ||
                std::string(c->GetControlClass()) != "Popup")
                continue;
            popup->ClearPopupItems();
            for (short item = 0; item < 5; ++item)
                popup->AppendPopupItem(std::to_string(item + 1), item, item >= 3 && !fiveInputs);
        }
    }

private:
    CMyGUI* gui_;
};

namespace {

// "r,g,b" of the layout.
bool ParseColor(const std::string& text, KCRGBAColor& color) {
    int r = 0, g = 0, b = 0;
    if (std::sscanf(text.c_str(), "%d,%d,%d", &r, &g, &b) != 3)
        return false;
    color =
        KCRGBAColor(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255);
    return true;
}

// How a value text of the layout shows its parameter's value ("Form"):
// "whole" a whole number, "ratio" n:1, "balance" the side and the distance
// from the centre ("L 12", "Centre", "R 12"); false for no form.
bool FormText(const std::string& form, double value, std::string& text) {
    const long whole = std::lround(value);
    if (form == "whole") {
        text = std::to_string(whole);
    } else if (form == "ratio") {
        text = std::to_string(whole) + ":1";
    } else if (form == "balance") {
        const int steps = dulm::BalanceSteps(value);
        text = steps == 0  ? std::string("Centre")
               : steps < 0 ? "L " + std::to_string(-steps)
                           : "R " + std::to_string(steps);
    } else {
        return false;
    }
    return true;
}

// A value text that shows its parameter's value in the layout's form (the
// parameter's own text without one) and its unit after the value.
class CValueText final : public CText_X {
public:
    // Units and Form, after what every text has.
    kvXML::CXMLElement* WriteToXMLSelf(kvXML::CXMLElement* parent, cALGORITHM* alg) const override {
        CText_X::WriteToXMLSelf(parent, alg);
        if (parent && !units_.empty())
            parent->AddAttrib("Units", units_);
        if (parent && !form_.empty())
            parent->AddAttrib("Form", form_);
        return parent;
    }
    void ReadFromXMLSelf(const kvXML::CXMLElement* e, cALGORITHM* alg) override {
        CText_X::ReadFromXMLSelf(e, alg);
        if (!e)
            return;
        e->GetAttrib("Units", units_);
        e->GetAttrib("Form", form_);
        // What follows the number on the screen ("3:1" is a ratio).
        SetShownUnit(form_ == "ratio" ? ":1" : units_);
    }
    bool HasForm() const { return !form_.empty(); }
    // The text for a state of the parameter, without the unit; false when
    // the parameter has none.
    bool ValueTextAt(double state, std::string& text) {
        cALGORITHM* alg = GetAlgorithm();
        if (!alg || GetLeadParamIndex() >= alg->Params().size())
            return false;
        const sCONTROL_PARAM& p = alg->Params()[GetLeadParamIndex()];
        if (!FormText(form_, p.StateToRealWorld(state), text))
            p.TranslateValueString(state, text);
        return true;
    }
    void DrawSelf(CGraphicManagerAbs& gm) override {
        std::string text;
        if ((units_.empty() && form_.empty()) || !ValueTextAt(LeadState(), text)) {
            CText_X::DrawSelf(gm);
            return;
        }
        if (!text.empty() && !units_.empty())
            text += " " + units_;
        GetTextWin().SetText(text);
        GetTextWin().SetDrawableRect(GetDrawableRect());
        GetTextWin().Draw(gm);
    }

private:
    std::string units_;
    std::string form_;
};

// The scale a parameter list gives a parameter: where its faders place a
// value, whatever scale the parameter has for the moment (a shelf's Q has a
// narrower one), so that one value sits at one place on every fader.
struct SListScale {
    double minimum = 0, maximum = 0;
    bool logarithmic = false;
    bool Valid() const { return maximum > minimum && (!logarithmic || minimum > 0); }
    double Fraction(double value) const {
        const double f = logarithmic ? std::log(value / minimum) / std::log(maximum / minimum)
                                     : (value - minimum) / (maximum - minimum);
        return std::clamp(f, 0.0, 1.0);
    }
};

// A fader: placed by its value on the parameter list's scale; one that has
// no effect (its parameter disabled) shows its track without a thumb.
class CFader final : public CSlider_X {
public:
    void SetListScale(const SListScale& scale) { list_ = scale; }
    void DrawSelf(CGraphicManagerAbs& gm) override {
        if (IsDisabled()) {
            DrawTrack(gm);
            return;
        }
        sCONTROL_PARAM* p = LeadParamRecord();
        if (!p || !list_.Valid() ||
            (p->scaleInfo.minimum == list_.minimum && p->scaleInfo.maximum == list_.maximum)) {
            CSlider_X::DrawSelf(gm);
            return;
        }
        // Drawn at the place of the value on the list's scale: the state
        // the list's scale gives the value, for the length of the drawing.
        double& state = p->state[GetAlgorithm()->GetActiveSetup()];
        const double kept = state;
        state = std::round(list_.Fraction(p->StateToRealWorld(kept)) * (LeadStates() - 1));
        CSlider_X::DrawSelf(gm);
        state = kept;
    }

private:
    sCONTROL_PARAM* LeadParamRecord() {
        cALGORITHM* alg = GetAlgorithm();
        if (!alg || GetLeadParamIndex() >= alg->Params().size())
            return nullptr;
        return &(*alg->GetParamVector())[GetLeadParamIndex()];
    }
    void DrawTrack(CGraphicManagerAbs& gm) {
        const KURect<short>& r = GetDrawableRect();
        const bool vertical = r.Height() > r.Width();
        const auto mid =
            static_cast<short>(vertical ? (r.left + r.right) / 2 : (r.top + r.bottom) / 2);
        const auto before = static_cast<short>(mid - 1), after = static_cast<short>(mid + 1);
        Fill(gm, r, KCRGBAColor(36, 36, 40, 255));
        Fill(gm,
             vertical ? KURect<short>(r.top, before, r.bottom, after)
                      : KURect<short>(before, r.left, after, r.right),
             KCRGBAColor(54, 54, 60, 255));
    }
    static void Fill(CGraphicManagerAbs& gm, const KURect<short>& r, const KCRGBAColor& c) {
        KCDrawGraph_ColorRect fill;
        fill.FinishCreate(&gm);
        fill.SetDrawableRect(r);
        fill.SetFillColor(c);
        fill.Draw();
    }

    SListScale list_;
};

// A push button with words on its face (the layout's "Text"): light words on
// the raised face, dark ones on the light face while it is held down.
class CFaceButton final : public CButton_X {
public:
    // The face's Text.
    kvXML::CXMLElement* WriteToXMLSelf(kvXML::CXMLElement* parent, cALGORITHM*) const override {
        if (parent && !face_.GetText().empty())
            parent->AddAttrib("Text", face_.GetText());
        return parent;
    }
    void ReadFromXMLSelf(const kvXML::CXMLElement* e, cALGORITHM*) override {
        std::string text;
        if (e && e->GetAttrib("Text", text))
            SetFace(text);
    }
    void SetFace(const std::string& text) {
        face_.SetText(text);
        face_.SetJustification(eTextJustificationCenter);
    }
    void DrawSelf(CGraphicManagerAbs& gm) override {
        CButton_X::DrawSelf(gm);
        if (face_.GetText().empty())
            return;
        face_.SetTextColor(LeadState() > 0 ? KCRGBAColor(20, 20, 24, 255)
                                           : KCRGBAColor(235, 235, 240, 255));
        face_.SetDrawableRect(GetDrawableRect());
        face_.Draw(gm);
    }

private:
    KCStaticText face_;
};

// The parameter list resource ('XPRM').
constexpr short kParameterListId = 1000;

// The scales of the parameter list resource, in index order.
std::vector<SListScale> ReadListScales(KTResContainerType* container) {
    std::vector<SListScale> scales;
    kvXML::CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
    if (!container ||
        GetXMLResource(container, KCFourCC(QGLFourCC("XPRM")), kParameterListId, root, resource) !=
            0 ||
        !root) {
        RMReleaseResource(resource);
        return scales;
    }
    auto child = [](const kvXML::CXMLElement& e, const char* name) -> const kvXML::CXMLElement* {
        for (const kvXML::CXMLElement* c : e.children)
            if (std::string(c->name.c_str()) == name)
                return c;
        return nullptr;
    };
    auto number = [&](const kvXML::CXMLElement& e, const char* name) {
        const kvXML::CXMLElement* c = child(e, name);
        double v = 0;
        if (c)
            std::from_chars(c->text.data(), c->text.data() + c->text.size(), v);
        return v;
    };
    for (const kvXML::CXMLElement* p : root->children) {
        SListScale s;
        if (const kvXML::CXMLElement* scale = child(*p, "Scale")) {
            const kvXML::CXMLElement* type = child(*scale, "ScaleType");
            const std::string kind = type ? type->text : std::string();
            if (kind == "linear" || kind == "logarithmic") {
                s.minimum = number(*scale, "Minimum");
                s.maximum = number(*scale, "Maximum");
                s.logarithmic = kind == "logarithmic";
            }
        }
        scales.push_back(s);
    }
    RMReleaseResource(resource);
    return scales;
}

// What the layout adds around the controls: a titled frame ("Section") or
// a free text ("Caption", e.g. a graph's scale mark), drawn from the
// library's graph primitives beneath the controls that follow it.
class CDecoration final : public KCGraph {
public:
    explicit CDecoration(bool section) : section_(section) {}
    const char* GetControlClass() const override { return section_ ? "Section" : "Caption"; }
    void FinishCreate(CGraphicManagerAbs& gm) override {
        gm_ = &gm;
        KCGraph::FinishCreate(gm);
    }
    // A section's Title; a caption's Text and its Color (a caption in its
    // own colour names what is drawn in that colour).
    kvXML::CXMLElement* WriteToXMLSelf(kvXML::CXMLElement* parent, cALGORITHM*) const override {
        if (!parent)
            return parent;
        if (hasColor_)
            parent->AddAttrib("Color", std::to_string(color_.red) + "," +
                                           std::to_string(color_.green) + "," +
                                           std::to_string(color_.blue));
        parent->AddAttrib(section_ ? "Title" : "Text", text_);
        return parent;
    }
    void ReadFromXMLSelf(const kvXML::CXMLElement* e, cALGORITHM*) override {
        std::string text;
        if (!e)
            return;
        if (e->GetAttrib("Color", text)) {
            if (!ParseColor(text, color_)) {
                RefuseXML();
                return;
            }
            hasColor_ = true;
        }
        if (e->GetAttrib(section_ ? "Title" : "Text", text))
            SetText(text, KCFontInfo());
    }

private:
    void SetText(const std::string& text, const KCFontInfo& font) {
        text_ = text;
        const KURect<short> r = GetDrawableRect();
        if (section_) {
            // A frame one pixel wide around the editor's own background, and
            // a title bar: small fills, for a software renderer too.
            const KCRGBAColor frame(58, 58, 66, 255);
            const short t = r.top, l = r.left, b = r.bottom, rt = r.right;
            Add(KURect<short>(t, l, static_cast<short>(t + 1), rt), frame);
            Add(KURect<short>(static_cast<short>(b - 1), l, b, rt), frame);
            Add(KURect<short>(t, l, b, static_cast<short>(l + 1)), frame);
            Add(KURect<short>(t, static_cast<short>(rt - 1), b, rt), frame);
            Add(KURect<short>(static_cast<short>(t + 1), static_cast<short>(l + 1),
                              static_cast<short>(t + CMyGUI::kSectionTitleHeight),
                              static_cast<short>(rt - 1)),
                KCRGBAColor(40, 40, 47, 255));
        }
        const KURect<short> box =
            section_
                ? KURect<short>(r.top, r.left,
                                static_cast<short>(r.top + CMyGUI::kSectionTitleHeight), r.right)
                : r;
        const KCPoint<short> at = TextOriginInBox(font, box, section_ ? 6 : 0);
        auto drawn = std::make_unique<KCDrawGraph_Text>();
        drawn->SetDrawableRect(r);
        drawn->Items().push_back(sTextItem{
            KCPoint<short>(static_cast<short>(at.x - r.left), static_cast<short>(at.y - r.top)),
            text, section_ ? KCRGBAColor(235, 235, 240, 255) : color_});
        Keep(std::move(drawn));
    }
    void Add(const KURect<short>& r, const KCRGBAColor& c) {
        auto fill = std::make_unique<KCDrawGraph_ColorRect>();
        fill->SetDrawableRect(r);
        fill->SetFillColor(c);
        Keep(std::move(fill));
    }
    void Keep(std::unique_ptr<KCGraphData> p) {
        if (gm_)
            p->FinishCreate(gm_);
        AddPrimitive(std::move(p));
    }

    bool section_;
    CGraphicManagerAbs* gm_ = nullptr;
    KCRGBAColor color_ = KCRGBAColor(175, 175, 182, 255);
    bool hasColor_ = false;
    std::string text_;
};

} // namespace

CMyGUI::CMyGUI(KTResContainerType* container, cPEQ_ALG* alg)
    : CStandardGUI_X(nullptr), services_(std::make_shared<CServices>(this, container)), peq_(alg) {
    SetResContainer(container);
}

void CMyGUI::SetWindow(KCWindow* w) {
    CStandardGUI_X::SetWindow(w);
    // Without its window the editor's boxes are headless again.
    if (!w || !w->windowHandle)
        services_->SetOwner(nullptr);
}

CMyGUI::~CMyGUI() {
    services_->Forget();
    if (peq_)
        peq_->SetEditorServices(nullptr);
}

void CMyGUI::InitDefaultGUI(cALGORITHM* alg) {
    CStandardGUI_X::InitDefaultGUI(alg);
    ReadLayoutResource(kLayoutId);
    SetFaderScales();
    if (peq_ && alg == peq_)
        peq_->SetEditorServices(services_);
}

void CMyGUI::ActivateWindow(KCWindow* w) {
    CStandardGUI_X::ActivateWindow(w);
    // The editor's frame owns the plug-in's dialogs and message boxes.
    if (w && w->windowHandle)
        services_->SetOwner(wxGetTopLevelParent(w->windowHandle));
    if (peq_ && GetAlg() == peq_)
        peq_->SetUpEditorWindow(w && w->windowHandle ? w : nullptr);
}

long CMyGUI::TranslateController(unsigned long controller, double value, std::string& text) {
    // The host's controllers are the plug-in's parameters: a value text with
    // a form of its own gives its text, any other parameter is left to the
    // parameter's own text (the text stays empty).
    text.clear();
    for (long i = 0; i < GetNumControllers(); ++i) {
        auto* shown = dynamic_cast<CValueText*>(GetControl(static_cast<size_t>(i)));
        if (shown && shown->HasForm() &&
            static_cast<unsigned long>(shown->GetLeadParamIndex()) == controller) {
            if (!shown->ValueTextAt(value, text))
                text.clear();
            return 0;
        }
    }
    return 0;
}

void CMyGUI::SetVisibleRect(const KURect<short>& visible) {
    if (visibleRect_ && *visibleRect_ == visible)
        return;
    visibleRect_ = visible;
    SetVisible(KCRegion(visible));
}

void CMyGUI::DoIdle() {
    // A control whose parameter has no effect takes no gestures.
    // Looked at only when a parameter or the view may have changed.
    cALGORITHM* alg = MayHaveChanged() ? GetAlg() : nullptr;
    for (long i = 0; alg && i < GetNumControllers(); ++i) {
        cControl_X* c = GetControl(static_cast<size_t>(i));
        if (c->GetLeadParamIndex() < alg->Params().size())
            c->UpdateDisabledMode(static_cast<unsigned long>(
                alg->Params()[c->GetLeadParamIndex()].GetDisabledMode(alg->GetActiveSetup()) != 0));
    }
    CStandardGUI_X::DoIdle();
}

cControl_X* CMyGUI::CreateSpecificControls(std::string& className) {
    if (className == "Text")
        return new CValueText();
    if (className == "Slider")
        return new CFader();
    if (className == "Button")
        return new CFaceButton();
    if (className == "Section" || className == "Caption")
        return new CDecoration(className == "Section");
    return CStandardGUI_X::CreateSpecificControls(className);
}

void CMyGUI::SetFaderScales() {
    const std::vector<SListScale> scales = ReadListScales(GetResContainer());
    for (long i = 0; i < GetNumControllers(); ++i)
        if (auto* fader = dynamic_cast<CFader*>(GetControl(static_cast<size_t>(i)));
            fader && fader->GetLeadParamIndex() < scales.size())
            fader->SetListScale(scales[fader->GetLeadParamIndex()]);
}
