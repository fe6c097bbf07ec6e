// The editor's layout reader, gesture handling and redraw.
#include "guilib/StandardGUI.h"

#include "LayoutText.h"

#include "foundation/ResConverters.h"
#include "guilib/Algorithm.h"
#include "ui/CGraphicManagerAbs.h"
#include "ui/GMRenderer.h"
#include "ui/GMText.h"
#include "ui/KCWindow.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <typeinfo>

using namespace layouttext;

// Registers the new editor with the algorithm's broadcaster; a null algorithm leaves it listening
// to nothing.
CStandardGUI_X::CStandardGUI_X(cALGORITHM* alg) {
    ListenTo(alg);
}

// The editor hears its algorithm's events (a preset loaded, a setup renamed,
// the active setup switched) through the algorithm's broadcaster, whoever
// caused them: the host, the tool bar or the preset manager.
void CStandardGUI_X::ListenTo(cALGORITHM* alg) {
    // The editor leaves the old broadcaster before joining the new one, so it stays in at most one
    // list. Passing the same algorithm erases and reinserts it, and passing null only detaches it.
    if (alg_)
        alg_->Broadcaster()->erase(this);
    alg_ = alg;
    if (alg_)
        alg_->Broadcaster()->insert(this);
}

// The undo list is not copied: its commands belong to one manager, and a
// copy that shared them would free them a second time or use them freed.
// The copy's own graphic manager is made when it is activated; a gesture,
// a pressed button and an open selection rectangle stay with the original.
CStandardGUI_X::CStandardGUI_X(const CStandardGUI_X& other)
    : KCAlgorithmListener(other), KCSystemBarListener(other),
      CSelectableHome(other), kvXML::CXMLable(other), CDrawable(other), toolbar_(other.toolbar_),
      gm_(other.gm_ == other.ownGM_.get() ? nullptr : other.gm_), container_(other.container_),
      window_(other.window_), labels_(other.labels_), rootName_(other.rootName_),
      specific_(other.specific_), hatch_(other.hatch_), viewSize_(other.viewSize_),
      visible_(other.visible_), visibleGiven_(other.visibleGiven_),
      collapsedHeight_(other.collapsedHeight_), dragSelect_(other.dragSelect_),
      embeddedGM_(other.embeddedGM_), aboutImage_(other.aboutImage_),
      aboutShown_(other.aboutShown_), pendingArea_(other.pendingArea_),
      redrawCount_(other.redrawCount_), lastRedrawArea_(other.lastRedrawArea_) {
    // modified_ is an array, so it is copied element by element rather than by assignment.
    std::copy(std::begin(other.modified_), std::end(other.modified_), std::begin(modified_));
    // Deep-copies the controls and points their cross-links at the copies.
    CopyControls(other);
    // Joins the source's broadcaster so the copy hears the same algorithm's events.
    ListenTo(other.alg_);
}

CStandardGUI_X& CStandardGUI_X::operator=(const CStandardGUI_X& other) {
    if (this == &other)
        return *this;
    // Text entry, any gesture and this editor's own manager are bound to this object's window, so
    // they are closed before any field is overwritten.
    EndTextEntry(CTextEntryField::eCancel);
    FinishGesture();
    ReleaseOwnGM();
    CDrawable::operator=(other);
    // Moves the broadcaster registration from the old algorithm to the source's.
    ListenTo(other.alg_);
    toolbar_ = other.toolbar_;
    undo_.reset();
    pressed_ = nullptr;
    drawnPressed_ = nullptr;
    // A manager that the source owns stays with the source. The copy gets null and makes its own
    // when activated.
    gm_ = other.gm_ == other.ownGM_.get() ? nullptr : other.gm_;
    container_ = other.container_;
    window_ = other.window_;
    labels_ = other.labels_;
    rootName_ = other.rootName_;
    specific_ = other.specific_;
    hatch_ = other.hatch_;
    viewSize_ = other.viewSize_;
    visible_ = other.visible_;
    visibleGiven_ = other.visibleGiven_;
    collapsedHeight_ = other.collapsedHeight_;
    dragSelect_ = other.dragSelect_;
    embeddedGM_ = other.embeddedGM_;
    aboutImage_ = other.aboutImage_;
    aboutShown_ = other.aboutShown_;
    // A selection rectangle being dragged belongs to this object's earlier gesture, not to the
    // source.
    selecting_ = false;
    selectRect_ = KURect<short>();
    std::copy(std::begin(other.modified_), std::end(other.modified_), std::begin(modified_));
    pendingArea_ = other.pendingArea_;
    redrawCount_ = other.redrawCount_;
    lastRedrawArea_ = other.lastRedrawArea_;
    CopyControls(other);
    return *this;
}

namespace {

// A control of a class the library does not know, copied as its
// cControl_X part: it keeps the class name, the parameters, the place and
// the images, so that the controller numbers stay as they were.
class CControlPart final : public cControl_X {
public:
    // Keeps the original's class name, so that saving the copy writes the same Class attribute.
    explicit CControlPart(const cControl_X& c) : cControl_X(c), class_(c.GetControlClass()) {}
    const char* GetControlClass() const override { return class_.c_str(); }

private:
    std::string class_;
};

// A copy of `c` as the library class it is, or derives from (the classes
// listed derived ones first); a class of the library's own is copied
// whole, a derived class as its library part.
template <typename... Classes>
std::unique_ptr<cControl_X> CopyOfLibraryControl(const cControl_X& c) {
    std::unique_ptr<cControl_X> out;
    ((!out && dynamic_cast<const Classes*>(&c)
          ? void(out = std::make_unique<Classes>(dynamic_cast<const Classes&>(c)))
          : void()),
     ...);
    // No listed class matched, so only the cControl_X part is kept, under its original class name.
    if (!out)
        out = std::make_unique<CControlPart>(c);
    return out;
}

} // namespace

void CStandardGUI_X::CopyControls(const CStandardGUI_X& other) {
    std::vector<std::unique_ptr<cControl_X>> copies;
    // Maps each of the source's controls to its copy, for remapping every pointer between
    // controls.
    std::map<const cControl_X*, cControl_X*> made;
    for (const auto& c : other.controls_) {
        std::unique_ptr<cControl_X> copy =
            CopyOfLibraryControl<KCZoomVerticesGraph, KCGraph, CIncDec, CToggle_X, CSlider_X,
                                 CPopup_X, CButton_X, CVuMeter_X, CText_X, CMarker_X,
                                 CRadioButton_X, CDigitDisplay_X, CLRB_X, X_CMultiField, CScroller>(
                *c);
        // The raw pointer is taken before the move so the map still finds the copy once the vector
        // owns it.
        made[c.get()] = copy.get();
        copies.push_back(std::move(copy));
    }
    // Dependents, markers and homes point at the copies, never at the
    // original's controls.
    for (auto& copy : copies)
        if (auto* marker = dynamic_cast<CMarker_X*>(copy.get()))
            marker->SetMarkerHome(nullptr);
    for (auto& copy : copies) {
        // The copied list still points into the source. Each dependent is swapped for its copy,
        // and any that is not one of the source's controls is dropped.
        std::vector<cControl_X*> dependents = copy->GetDependents();
        copy->ClearDependentsList();
        for (cControl_X* d : dependents)
            if (const auto it = made.find(d); it != made.end())
                copy->AddDependentPtr(it->second);
        if (auto* home = dynamic_cast<KCMarkerHome*>(copy.get())) {
            // A home's marker list is remapped the same way, keeping only markers that were
            // copied.
            std::vector<CMarker_X*> markers = home->GetMarkers();
            home->ClearMarkers();
            for (CMarker_X* m : markers)
                if (const auto it = made.find(m); it != made.end())
                    home->AddMarker(static_cast<CMarker_X*>(it->second));
        }
    }
    controls_ = std::move(copies);
    // Focus moves to the copy of the focused control, or to none if the source had none or it was
    // not among its controls.
    focus_ = other.focus_ && made.count(other.focus_) ? made[other.focus_] : nullptr;
    // Active state is not carried over, and the selectable list is rebuilt from the new controls.
    active_ = nullptr;
    BuildSelectableList();
}

CStandardGUI_X::~CStandardGUI_X() {
    // Closes text entry before the algorithm is told, so no entry outlives its target.
    entry_.Close();
    entryTarget_ = nullptr;
    // The algorithm learns of the destruction while the editor is still registered, then the
    // editor leaves its broadcaster.
    if (alg_)
        alg_->DestroyDefaultGUISelf(this);
    ListenTo(nullptr);
    // The window may be gone by now: its surface is not touched.
    window_ = nullptr;
    // With window_ already null, releasing the own manager skips handing presentation back to the
    // window.
    ReleaseOwnGM();
}

void CStandardGUI_X::ReleaseOwnGM() {
    if (!ownGM_)
        return;
    // Hands frame presentation back to the window only if the window still has a device context.
    if (window_ && window_->deviceContext)
        GMSetPresentsOwnFrames(*window_, false);
    // gm_ is cleared before the manager is freed, so it never points at a freed manager.
    if (gm_ == ownGM_.get())
        gm_ = nullptr;
    ownGM_.reset();
}

void CStandardGUI_X::ActivateWindow(KCWindow* w) {
    const ViewChangeScope changing;
    window_ = w;
    SetPopupWindow(w);
    // There is nothing to make without a window, and an external manager already set is kept. In
    // that case no own manager is created and presentation is untouched.
    if (!w || (gm_ && gm_ != ownGM_.get()))
        return;
    ReleaseOwnGM();
    ownGM_ = std::make_unique<CGraphicManagerAbs>(container_);
    KURect<short> hatch = hatch_;
    // An empty hatch stands for the whole view. For a 400 by 300 view it becomes top 0, left 0,
    // bottom 300, right 400.
    if (hatch.IsEmpty())
        hatch.Set(0, 0, viewSize_.y, viewSize_.x);
    ownGM_->InitHatch(*w, hatch);
    // SetGM lets every control and the about image finish creating on the new manager.
    SetGM(ownGM_.get());
    // The editor swaps after it drew; an unchanged editor costs no swap.
    GMSetPresentsOwnFrames(*w, true);
    SetRefresh();
}

void CStandardGUI_X::SetPopupWindow(KCWindow* w) {
    // Popup menus open in this window, and null detaches them when the window goes away.
    for (auto& c : controls_)
        if (auto* popup = dynamic_cast<CPopup_X*>(c.get()))
            popup->SetMenuWindow(w);
}

void CStandardGUI_X::DeactivateWindow() {
    const ViewChangeScope changing;
    // Teardown runs in the same order as in assignment: text entry, gesture, manager, then popups.
    EndTextEntry(CTextEntryField::eCancel);
    FinishGesture();
    ReleaseOwnGM();
    SetPopupWindow(nullptr);
}

void CStandardGUI_X::SetWindow(KCWindow* w) {
    const ViewChangeScope changing;
    // The manager is dropped when switching to another window or to none, even if none was set
    // before. Setting the same window keeps it.
    if (!w || w != window_) {
        EndTextEntry(CTextEntryField::eCancel);
        ReleaseOwnGM();
        SetPopupWindow(nullptr);
    }
    window_ = w;
}

void CStandardGUI_X::SetVisible(const KCRegion& region) {
    // The first call always passes because visibleGiven_ starts false. Later calls with an
    // unchanged region do nothing.
    if (visibleGiven_ && region == visible_)
        return;
    visible_ = region;
    visibleGiven_ = true;
    CDrawable::SetVisible(region);
}

bool CStandardGUI_X::IsVisible() const {
    // Until a region is given, the editor counts as visible whenever it has a window. After that,
    // the region must meet the view rectangle.
    return window_ != nullptr &&
           (!visibleGiven_ ||
            visible_.IsIntersecting(KURect<short>(0, 0, viewSize_.y, viewSize_.x)));
}

void CStandardGUI_X::InitDefaultGUI(cALGORITHM* alg) {
    ListenTo(alg);
    // Every control gets the algorithm before the algorithm's own initialisation runs, so it can
    // reach them.
    for (auto& c : controls_)
        c->SetAlgorithm(alg);
    if (alg_)
        alg_->InitDefaultGUISelf(this);
}

long CStandardGUI_X::FinishCreate(void*) {
    // Returns 0 when no algorithm is attached.
    return alg_ ? alg_->DefaultGUIFinishCreateSelf(this) : 0;
}

void CStandardGUI_X::Dispose() {
    const ViewChangeScope changing;
    EndTextEntry(CTextEntryField::eCancel);
    FinishGesture();
    ReleaseOwnGM();
    SetPopupWindow(nullptr);
    SetFocusTo(nullptr, false);
    pressed_ = nullptr;
    selecting_ = false;
    aboutShown_ = false;
    // gm_ is nulled after ReleaseOwnGM, so an external manager is dropped too, not only the own
    // one.
    gm_ = nullptr;
    window_ = nullptr;
}

void CStandardGUI_X::InitHatch(const KURect<short>& rect) {
    const ViewChangeScope changing;
    hatch_ = rect;
    // The own manager is re-initialised at once if it exists. Otherwise the new hatch is used at
    // the next ActivateWindow.
    if (ownGM_ && window_)
        ownGM_->InitHatch(*window_, hatch_);
}

void CStandardGUI_X::MoveHatch(const KCPoint<short>& point) {
    const ViewChangeScope changing;
    // Moves the hatch without resizing it. A hatch of top 10, left 20, bottom 110, right 220 moved
    // to x 5, y 7 becomes 7, 5, 107, 205. Only hatch_ changes here.
    const short h = static_cast<short>(hatch_.bottom - hatch_.top);
    const short w = static_cast<short>(hatch_.right - hatch_.left);
    hatch_.Set(point.y, point.x, static_cast<short>(point.y + h), static_cast<short>(point.x + w));
}

long CStandardGUI_X::SetRefresh(KURect<short>* rect) {
    const ViewChangeScope changing;
    // Without a window nothing is recorded and kNotReady is returned.
    if (!window_)
        return kNotReady;
    if (rect)
        SetRefresh(*rect);
    else
        SetRefresh();
    return 0;
}

void CStandardGUI_X::GetViewRect(KURect<short>& out) {
    // Before a layout is read, viewSize_ is zero and the rectangle stays empty.
    out = KURect<short>{};
    // The host asks before it makes the window, to size it.
    if (viewSize_.x > 0 && viewSize_.y > 0)
        out.Set(0, 0, viewSize_.y, viewSize_.x);
}

namespace {
std::unique_ptr<cControl_X> LibraryControl(const std::string& className) {
    // Maps a layout Class attribute to a library control. Unknown names give null, which makes
    // ReadLayoutTree reject the layout.
    if (className == "Slider")
        return std::make_unique<CSlider_X>();
    if (className == "Toggle")
        return std::make_unique<CToggle_X>();
    if (className == "Popup")
        return std::make_unique<CPopup_X>();
    if (className == "Button")
        return std::make_unique<CButton_X>();
    if (className == "VuMeter")
        return std::make_unique<CVuMeter_X>();
    if (className == "Text")
        return std::make_unique<CText_X>();
    if (className == "Graph")
        return std::make_unique<KCGraph>();
    if (className == "ZoomGraph")
        return std::make_unique<KCZoomVerticesGraph>();
    if (className == "Marker")
        return std::make_unique<CMarker_X>();
    if (className == "RadioButton")
        return std::make_unique<CRadioButton_X>();
    if (className == "DigitDisplay")
        return std::make_unique<CDigitDisplay_X>();
    if (className == "IncDec")
        return std::make_unique<CIncDec>();
    if (className == "LRB")
        return std::make_unique<CLRB_X>();
    if (className == "MultiField")
        return std::make_unique<X_CMultiField>();
    if (className == "Scroller")
        return std::make_unique<CScroller>();
    return nullptr;
}
} // namespace

cControl_X* CStandardGUI_X::CreateSpecificControls(std::string& className) {
    // The algorithm gets first pick, so it can supply its own control even for a library class
    // name. Ownership passes to the caller.
    if (alg_)
        if (cControl_X* c = alg_->CreateSpecificControls(this, className))
            return c;
    return LibraryControl(className).release();
}

long CStandardGUI_X::ReadLayout(const kvXML::CXMLElement& root) {
    // Preset to failure so a ReadFromXML override that never sets the status still reports an
    // error.
    layoutStatus_ = -1;
    ReadFromXML(&root);
    return layoutStatus_;
}

void CStandardGUI_X::ReadFromXML(const kvXML::CXMLElement* element) {
    // A null element counts as a failed read.
    layoutStatus_ = element ? ReadLayoutTree(*element) : -1;
}

long CStandardGUI_X::ReadLayoutTree(const kvXML::CXMLElement& root) {
    long width = 0, height = 0, collapsed = 0;
    // Width and Height must both be present and positive; CollapsedHeight is optional.
    if (!root.GetAttrib("Width", width) || !root.GetAttrib("Height", height) || width <= 0 ||
        height <= 0)
        return -1;
    root.GetAttrib("CollapsedHeight", collapsed);
    // Everything is parsed into locals first. Any failure returns -1 before the editor's own
    // layout fields change, so a bad layout leaves the current one in place.
    std::vector<std::unique_ptr<cControl_X>> controls;
    std::vector<X_CToolbarButton> toolbar;
    std::vector<SLabel> labels;
    std::vector<const kvXML::CXMLElement*> others;
    for (const kvXML::CXMLElement* e : root.children) {
        if (Named(*e, "ToolBar")) {
            // Every child of ToolBar must be a Button with a Name and a Rect, or the whole layout
            // fails.
            for (const kvXML::CXMLElement* b : e->children) {
                X_CToolbarButton button;
                if (!Named(*b, "Button") || !b->GetAttrib("Name", button.name) ||
                    !ParseRect(*b, button.rect))
                    return -1;
                toolbar.push_back(button);
            }
            continue;
        }
        if (!Named(*e, "Control")) {
            // Elements other than ToolBar and Control are kept for the plugin reader and for
            // writing back unchanged.
            others.push_back(e);
            continue;
        }
        std::string className, params, images, label, readOnly;
        KURect<short> rect;
        std::vector<long> indices, numbers;
        e->GetAttrib("Class", className);
        std::unique_ptr<cControl_X> c(CreateSpecificControls(className));
        // A control needs a known class, a Rect and a Params list of at least one index.
        if (!c || !ParseRect(*e, rect) || !e->GetAttrib("Params", params) ||
            !ParseNumbers(params, indices) || indices.empty())
            return -1;
        // Images is optional, but if present it must parse.
        if (e->GetAttrib("Images", images) && !ParseNumbers(images, numbers))
            return -1;
        c->SetAlgorithm(alg_);
        c->SetDrawableRect(rect);
        for (long i : indices)
            c->RegisterParam(static_cast<uint32_t>(i));
        c->SetImages(std::vector<short>(numbers.begin(), numbers.end()));
        // The label stores the index this control will have in controls, which WriteToXML matches
        // again.
        if (e->GetAttrib("Label", label) && !label.empty())
            labels.push_back(SLabel{rect, label, controls.size()});
        // Only the exact value "1" sets read-only.
        if (e->GetAttrib("ReadOnly", readOnly) && readOnly == "1")
            c->SetReadOnly(true);
        // What the control's class reads itself.
        c->TakeRefusedXML();
        c->ReadFromXMLSelf(e, alg_);
        if (c->TakeRefusedXML())
            return -1;
        controls.push_back(std::move(c));
    }
    // Plugin elements are read after all controls parsed. Any nonzero result fails the layout.
    for (const kvXML::CXMLElement* e : others)
        if (ReadXML_PluginSpecific(e) != 0)
            return -1;
    long about = -1;
    root.GetAttrib("About", about);
    // Any running gesture, selection or about view ends before the old controls are replaced.
    FinishGesture();
    selecting_ = false;
    aboutShown_ = false;
    controls_ = std::move(controls);
    toolbar_ = std::move(toolbar);
    labels_ = std::move(labels);
    rootName_ = root.name.c_str();
    specific_.clear();
    for (const kvXML::CXMLElement* e : others)
        specific_.push_back(*e);
    viewSize_.Set(static_cast<short>(width), static_cast<short>(height));
    // A missing or non-positive CollapsedHeight falls back to the full height. For example, Height
    // 300 with no CollapsedHeight gives 300.
    collapsedHeight_ = static_cast<short>(collapsed > 0 ? collapsed : height);
    aboutImage_ = CKVImage();
    // Only values from 1 to 32767 fit a short resource number. Others leave the about image empty.
    if (about > 0 && about < 32768)
        aboutImage_.SetResID(static_cast<short>(about));
    // These pointed into the old controls, so they are cleared.
    active_ = focus_ = nullptr;
    pressed_ = nullptr;
    drawnPressed_ = nullptr;
    // Markers must be attached to their graphs before the selectable list and tool bar states are
    // built from the new controls.
    AttachMarkers();
    BuildSelectableList();
    UpdateToolbarStates();
    CDrawable::SetRefresh();
    // With a manager already set, the new controls finish creating on it.
    if (gm_)
        SetGM(gm_);
    return 0;
}

kvXML::CXMLElement* CStandardGUI_X::WriteToXML(kvXML::CXMLElement* parent) const {
    // Nothing is written before a layout exists. The parent comes back unchanged.
    if (!parent || viewSize_.x <= 0 || viewSize_.y <= 0)
        return parent;
    auto* root = new kvXML::CXMLElement(rootName_.empty() ? std::string("GUI") : rootName_, "");
    root->AddAttrib("Width", std::to_string(viewSize_.x));
    root->AddAttrib("Height", std::to_string(viewSize_.y));
    root->AddAttrib("CollapsedHeight", std::to_string(collapsedHeight_));
    if (aboutImage_.GetResID() > 0)
        root->AddAttrib("About", std::to_string(aboutImage_.GetResID()));
    if (!toolbar_.empty()) {
        auto* bar = new kvXML::CXMLElement("ToolBar", "");
        for (const X_CToolbarButton& b : toolbar_) {
            auto* button = new kvXML::CXMLElement("Button", "");
            button->AddAttrib("Name", b.name);
            button->AddAttrib("Rect", RectText(b.rect));
            bar->push_back(button);
        }
        root->push_back(bar);
    }
    for (size_t i = 0; i < controls_.size(); ++i) {
        const cControl_X& c = *controls_[i];
        auto* e = new kvXML::CXMLElement("Control", "");
        e->AddAttrib("Class", c.GetControlClass());
        std::vector<long> numbers;
        for (unsigned long p : c.GetParamIndices())
            numbers.push_back(static_cast<long>(p));
        e->AddAttrib("Params", NumbersText(numbers));
        e->AddAttrib("Rect", RectText(c.GetDrawableRect()));
        if (!c.GetImages().empty())
            e->AddAttrib("Images", NumbersText(std::vector<long>(c.GetImages().begin(),
                                                                 c.GetImages().end())));
        // Finds the label read for this control by its index, the inverse of the reader's
        // bookkeeping.
        for (const SLabel& l : labels_)
            if (l.control == i)
                e->AddAttrib("Label", l.text);
        if (c.IsReadOnly())
            e->AddAttrib("ReadOnly", "1");
        c.WriteToXMLSelf(e, alg_);
        root->push_back(e);
    }
    // Plugin elements go back out as they were read.
    for (const kvXML::CXMLElement& e : specific_)
        root->push_back(new kvXML::CXMLElement(e));
    parent->push_back(root);
    return root;
}

long CStandardGUI_X::ReadXML_PluginSpecific(const kvXML::CXMLElement*) {
    // The base editor accepts every extra element. A nonzero return makes ReadLayoutTree fail.
    return 0;
}

long CStandardGUI_X::ReadLayoutResource(short number) {
    // No resource can be loaded without a container.
    if (!container_)
        return eMemNullPointer;
    kvXML::CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
    long err = GetXMLResource(container_, KCFourCC(QGLFourCC("XGUI")), number, root, resource);
    if (err == 0)
        err = root ? ReadLayout(*root) : static_cast<long>(eXMLTreeEmpty);
    RMReleaseResource(resource);
    return err;
}

cControl_X* CStandardGUI_X::FindControlForParam(unsigned long param) const {
    // Returns the first control in layout order that registered the parameter, or null if none
    // did.
    for (const auto& c : controls_)
        for (unsigned long p : c->GetParamIndices())
            if (p == param)
                return c.get();
    return nullptr;
}

void CStandardGUI_X::SetGM(CGraphicManagerAbs* gm) {
    const ViewChangeScope changing;
    gm_ = gm;
    // Null only detaches. Otherwise every control and the about image finish creating on the
    // manager, and the whole view is refreshed.
    if (!gm)
        return;
    for (auto& c : controls_)
        c->FinishCreate(*gm);
    if (aboutImage_.IsValid())
        aboutImage_.FinishCreate(*gm);
    CDrawable::SetRefresh();
}

void CStandardGUI_X::AttachMarkers() {
    for (size_t i = 0; i < controls_.size(); ++i) {
        auto* marker = dynamic_cast<CMarker_X*>(controls_[i].get());
        if (!marker)
            continue;
        const KURect<short>& m = marker->GetDrawableRect();
        // For a marker rectangle of top 10, left 20, bottom 30, right 60, the centre is x 40, y
        // 20.
        const KCPoint<short> centre(static_cast<short>((m.left + m.right) / 2),
                                    static_cast<short>((m.top + m.bottom) / 2));
        // The nearest graph before the marker that holds its centre.
        for (size_t j = i; j-- > 0;) {
            auto* graph = dynamic_cast<KCGraph*>(controls_[j].get());
            if (!graph || !graph->GetDrawableRect().PointInRect(centre))
                continue;
            // A graph without bounds takes its drawable rectangle as bounds before the marker is
            // added.
            if (graph->GetBoundsRect().IsEmpty())
                graph->SetBoundsRect(graph->GetDrawableRect());
            graph->AddMarker(marker);
            // Graph and marker each become the other's dependent.
            graph->AddDependentPtr(marker);
            marker->AddDependentPtr(graph);
            break;
        }
    }
}

void CStandardGUI_X::BuildSelectableListSelf() {
    selectable_.clear();
    // Only controls that take input now: shown, neither read-only nor
    // disabled.
    for (auto& c : controls_)
        if (!c->IsReadOnly() && IsShown(c.get()) && !c->IsDisabled())
            selectable_.push_back(c.get());
}

namespace {

// The smallest rectangle holding both (an empty one adds nothing).
KURect<short> Union(const KURect<short>& a, const KURect<short>& b) {
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    return KURect<short>(std::min(a.top, b.top), std::min(a.left, b.left),
                         std::max(a.bottom, b.bottom), std::max(a.right, b.right));
}

bool Intersect(const KURect<short>& a, const KURect<short>& b) {
    // Only whether the rectangles overlap matters; the intersection itself is discarded.
    KURect<short> unused;
    return a.GetIntersection(b, unused);
}

// A label's text sits above its control: the rectangle its text covers.
KURect<short> LabelRect(const KCFontInfo& font, const KURect<short>& control,
                        const std::string& text) {
    KCPoint<short> size;
    GMGetTextWidthInPixels(font, text.c_str(), size);
    const KCPoint<short> at = LabelOrigin(font, control);
    return KURect<short>(at.y, at.x, static_cast<short>(at.y + size.y),
                         static_cast<short>(at.x + size.x));
}

} // namespace

void CStandardGUI_X::SetRefresh(const KURect<short>& rect) {
    // The host asks for its whole view when it shows or moves the editor.
    const KURect<short> view(0, 0, viewSize_.y, viewSize_.x);
    // An empty rectangle, or one covering the whole view, asks for a full refresh. A smaller one
    // is merged into pendingArea_. For a 400 by 300 view, a request with top 10, left 10, bottom
    // 50, right 50 is merged, not refreshed whole.
    if (rect.IsEmpty() ||
        (rect.left <= 0 && rect.top <= 0 && rect.right >= view.right && rect.bottom >= view.bottom))
        CDrawable::SetRefresh();
    else {
        pendingArea_ = Union(pendingArea_, rect);
        NoteViewChange();
    }
}

void CStandardGUI_X::DrawBackground(CGraphicManagerAbs& gm, const KURect<short>& area) {
    const KCRGBAColor background(24, 24, 28, 255);
    // A full-view area is cleared to the background colour; a partial area is filled only within
    // itself.
    if (area.left <= 0 && area.top <= 0 && area.right >= viewSize_.x &&
        area.bottom >= viewSize_.y) {
        // A clear costs far less than a filled rectangle of the whole view.
        gm.SetClearColor(background);
        gm.ClearHatch();
        return;
    }
    gm.SetColor(background);
    gm.DrawSolidRect(area);
}

CStandardGUI_X::SLook CStandardGUI_X::Now() const {
    // A snapshot of the counts and the active setup. Two equal snapshots mean DoIdle has nothing
    // new to draw.
    SLook now;
    now.alg = alg_;
    now.viewChanges = GetViewChanges();
    if (alg_) {
        now.paramChanges = alg_->GetParamChanges();
        now.setup = alg_->GetActiveSetup();
    }
    return now;
}

bool CStandardGUI_X::MayHaveChanged() const {
    // True before the first look and whenever any count or the setup differs.
    return !looked_ || !(*looked_ == Now());
}

KURect<short> CStandardGUI_X::ChangedArea(bool& whole) {
    ++scanCount_;
    // A pending full refresh decides the whole-view case from the start.
    whole = NeedRefresh();
    KURect<short> area = pendingArea_;
    // Every control is asked, so that each one's record stays current.
    for (auto& c : controls_)
        if (c->NeedsRedraw())
            area = Union(area, c->GetBounds());
    // When the pressed button changed since the last draw, both the old and the new button
    // rectangles are redrawn.
    if (pressed_ != drawnPressed_) {
        if (pressed_)
            area = Union(area, pressed_->rect);
        if (drawnPressed_)
            area = Union(area, drawnPressed_->rect);
    }
    // A whole redraw or an empty area needs no growing.
    if (whole || area.IsEmpty())
        return area;
    // A control drawn in part would show a seam: the area takes in every
    // control it touches, until it takes in no more.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& c : controls_) {
            const KURect<short> b = c->GetBounds();
            if (Intersect(area, b)) {
                const KURect<short> bigger = Union(area, b);
                grew = grew || bigger != area;
                area = bigger;
            }
        }
    }
    // Past half the view one full redraw costs about the same.
    const long view = static_cast<long>(viewSize_.x) * viewSize_.y;
    // For a 400 by 300 view of 120000 pixels, a 300 by 200 area gives 2 times 60000, which reaches
    // 120000 and so becomes a whole redraw.
    whole = 2L * area.Width() * area.Height() >= view;
    return area;
}

void CStandardGUI_X::DoIdle() {
    if (!gm_ || !gm_->IsInitialized())
        return;
    // Our own manager draws only while its window has a context.
    if (gm_ == ownGM_.get() && (!window_ || !window_->renderingContext))
        return;
    // Every change of what the controls show moves one of the counts: while
    // none moved, the controls need not be asked.
    const SLook now = Now();
    if (looked_ && *looked_ == now)
        return;
    // The snapshot is stored before drawing, so the same state is not scanned again.
    looked_ = now;
    bool whole = false;
    const KURect<short> area = ChangedArea(whole);
    if (area.IsEmpty() && !whole)
        return;
    const bool ownFrames = gm_ == ownGM_.get() && window_ && window_->renderingContext;
    // A part is drawn over the frame shown last only when the back buffer
    // still holds it.
    if (ownFrames && !whole) {
        const int age = GMBackBufferAge(*window_);
        // An age of 1 means the back buffer holds the last shown frame, and -1 is treated the
        // same. Any other age forces a whole redraw.
        whole = age != 1 && age != -1;
    }
    if (whole)
        Redraw(KURect<short>(0, 0, viewSize_.y, viewSize_.x), true);
    else
        Redraw(area, false);
    // Only our own manager swaps, and only after it drew.
    if (ownFrames)
        GMSwapBuffers(*window_);
}

void CStandardGUI_X::Redraw(const KURect<short>& area, bool whole) {
    gm_->GotoHatch();
    // A partial redraw clips every drawing call to the area until UnLimitDrawToRect.
    if (!whole)
        gm_->LimitDrawToRect(area, false);
    DrawBackground(*gm_, area);
    for (auto& c : controls_) {
        // A marker is drawn by its graph, over it.
        auto* marker = dynamic_cast<CMarker_X*>(c.get());
        // Controls outside the area are skipped, and a marker with a home is left for its graph to
        // draw.
        if ((whole || Intersect(area, c->GetBounds())) && !(marker && marker->GetMarkerHome()))
            c->Draw(*gm_);
    }
    DrawLabels(*gm_, area);
    DrawToolbar(*gm_, area, whole);
    if (selecting_)
        DrawSelectRect();
    if (aboutShown_)
        DrawAbout(*gm_);
    if (!whole)
        gm_->UnLimitDrawToRect();
    // Recording what was drawn lets ChangedArea see no pressed change until the button changes
    // again.
    drawnPressed_ = pressed_;
    pendingArea_ = KURect<short>();
    lastRedrawArea_ = area;
    ++redrawCount_;
    ClearRefresh();
}

void CStandardGUI_X::DrawToolbar(CGraphicManagerAbs& gm, const KURect<short>& area, bool whole) {
    for (const X_CToolbarButton& b : toolbar_) {
        if (!whole && !Intersect(area, b.rect))
            continue;
        // pressed_ is compared by address, so only the tool bar button that is pressed is lit.
        gm.SetColor(&b == pressed_ ? KCRGBAColor(200, 200, 205, 255)
                                   : KCRGBAColor(70, 70, 78, 255));
        gm.DrawSolidRect(b.rect);
        // A button that cannot act now shows a dimmed caption.
        const KCRGBAColor caption =
            b.available ? KCRGBAColor(255, 255, 255, 255) : KCRGBAColor(130, 130, 138, 255);
        // A button with no caption text shows its name.
        const std::string& text = b.text.empty() ? b.name : b.text;
        gm.DrawTextCached(gm.GetFontInfo(), text.c_str(), caption,
                          TextOriginInBox(gm.GetFontInfo(), b.rect, 3));
    }
}

void CStandardGUI_X::DrawAbout(CGraphicManagerAbs& gm) {
    const KCPoint<short> size = aboutImage_.GetImageSize(gm);
    // Centres the image. For a 400 by 300 view and a 200 by 100 image, it is drawn at 100, 100.
    aboutImage_.DrawImage(gm, KCPoint<short>(static_cast<short>((viewSize_.x - size.x) / 2),
                                             static_cast<short>((viewSize_.y - size.y) / 2)));
}

void CStandardGUI_X::DrawLabels(CGraphicManagerAbs& gm, const KURect<short>& area) {
    const KCRGBAColor color(200, 200, 205, 255);
    for (const SLabel& l : labels_)
        if (Intersect(area, LabelRect(gm.GetFontInfo(), l.rect, l.text)))
            gm.DrawTextCached(gm.GetFontInfo(), l.text.c_str(), color,
                              LabelOrigin(gm.GetFontInfo(), l.rect));
}
