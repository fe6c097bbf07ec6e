// The editor's gestures: the host's mouse and key calls turned into the
// system bar's and the controls' gestures, the focus, the drag-select, the
// undo steps, and the host's automation of the controls.
#include "foundation/KCScopedValue.h"
#include "guilib/Algorithm.h"
#include "guilib/StandardGUI.h"
#include "ui/CGraphicManagerAbs.h"
#include "ui/KCWindow.h"
#include "ui/KMWindowManager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

namespace {

// The rectangle with corners `a` and `b` (both inside it).
KURect<short> Spanned(const KCPoint<short>& a, const KCPoint<short>& b) {
    // The bottom and right edges are exclusive, hence the +1 that puts both corners inside. For
    // example, corners (x 3, y 5) and (x 1, y 2) give top 2, left 1, bottom 6, right 4. A single
    // point gives a one-pixel rectangle.
    return KURect<short>(std::min(a.y, b.y), std::min(a.x, b.x),
                         static_cast<short>(std::max(a.y, b.y) + 1),
                         static_cast<short>(std::max(a.x, b.x) + 1));
}

} // namespace

// --- The host's calls ---------------------------------------------------------

long CStandardGUI_X::DoMouseDown(void*, KCEventData* e) {
    // Each host entry point drops the host's first argument and forwards to the overload of the
    // same name. Without a window it does nothing and returns 0.
    return window_ ? DoMouseDown(e) : 0;
}

long CStandardGUI_X::DoMouseMove(void*, KCEventData* e) {
    return window_ ? DoMouseMove(e) : 0;
}

long CStandardGUI_X::DoMouseUp(void*, KCEventData* e) {
    return window_ ? DoMouseUp(e) : 0;
}

long CStandardGUI_X::DoMouseWheel(void*, KCEventData* e) {
    // There is no inner wheel overload, so the scope object lives for the whole wheel call and the
    // null event is checked here.
    const ViewChangeScope changing;
    return window_ && e ? ModifyControlsOnMouseWheel(e) : 0;
}

long CStandardGUI_X::DoKey(void*, KCEventData* e, bool* handled) {
    // The host learns whether the key was taken only when it passes a flag. Without a window the
    // flag reports false. The call always returns 0.
    bool h = false;
    if (window_)
        DoKey(e, h);
    if (handled)
        *handled = h;
    return 0;
}

long CStandardGUI_X::DoMouseDown(KCEventData* e) {
    // The steps run in this order: close any open field, end any gesture, consume the about
    // image's click, then give the click to the bar and after that to the controls.
    const ViewChangeScope changing;
    if (!e)
        return 0;
    // A click elsewhere gives the open field's text to its control; a text
    // refused keeps the field open, and the click does nothing else.
    if (entry_.IsOpen() && !EndTextEntry(CTextEntryField::eApply))
        return 0;
    // This ends any gesture whose release never arrived and commits its undo step before this
    // click can start a new one.
    FinishGesture();
    // The about image goes with the next click, which does nothing else.
    if (aboutShown_) {
        aboutShown_ = false;
        CDrawable::SetRefresh();
        return 0;
    }
    bool handled = false;
    // A click anywhere in the bar's bounding area counts as handled, even between buttons. The
    // controls under the bar then never see it.
    ModifyToolBarControlsOnMouseDown(e, handled);
    if (!handled)
        ModifyControlsOnMouseDown(e, handled);
    return 0;
}

long CStandardGUI_X::DoMouseMove(KCEventData* e) {
    const ViewChangeScope changing;
    if (!e)
        return 0;
    // A control being dragged comes first, then a drag-select, and only then hover. A mouse down
    // sets at most one of the first two.
    if (active_)
        return ModifyControlsOnMouseDrag(e);
    if (selecting_) {
        UpdateSelectRect(e);
        return 0;
    }
    return ModifyControlsOnMouseHover(e);
}

long CStandardGUI_X::DoMouseUp(KCEventData* e) {
    const ViewChangeScope changing;
    if (!e)
        return 0;
    // The release goes to the bar whenever a button was pressed, even if it happens over a
    // control. A press in the bar between buttons leaves no button pressed, so that release
    // reaches the control path, which only ends the gesture.
    if (pressed_)
        return ModifyToolBarControlsOnMouseUp(e);
    if (selecting_) {
        // The rectangle is updated one last time from the release point and then erased. The
        // controls it chose stay selected.
        UpdateSelectRect(e);
        EraseSelectRect();
        selecting_ = false;
        selectRect_ = KURect<short>();
        return 0;
    }
    return ModifyControlsOnMouseUp(e);
}

long CStandardGUI_X::DoKey(KCEventData* e, bool& handled) {
    const ViewChangeScope changing;
    handled = false;
    return ModifyControlsOnKey(e, handled);
}

// --- The gestures ---------------------------------------------------------------

long CStandardGUI_X::ModifyToolBarControlsOnMouseDown(KCEventData* e, bool& handled) {
    bool onBar = false;
    // No button is pressed when the event is null or no button lies under the mouse.
    pressed_ = e ? ToolbarButtonUnderMouse(e->GetMouseLocation(), &onBar) : nullptr;
    NoteViewChange();
    handled = onBar;
    return 0;
}

long CStandardGUI_X::ModifyToolBarControlsOnMouseUp(KCEventData* e) {
    X_CToolbarButton* button = pressed_;
    pressed_ = nullptr;
    NoteViewChange();
    // A button acts only when the mouse is released over it.
    if (button && e && ToolbarButtonUnderMouse(e->GetMouseLocation(), nullptr) == button)
        ExecuteToolbarButton(*button);
    return 0;
}

long CStandardGUI_X::ModifyControlsOnMouseDown(KCEventData* e, bool& handled) {
    handled = false;
    if (!e)
        return 0;
    const KCPoint<short> at = e->GetMouseLocation();
    long index = -1;
    cControl_X* c = InsideWhichControl(at, &index);
    // Every click clears the drag selection, so keys go back to the focused control (see
    // KeyTargets).
    ClearSelection();
    // A double-click where no hittable control lies can still open a field. TextEntryControlAt can
    // map a read-only value text to the control that enters text for its parameter. That control
    // gets the focus without showing it.
    if (!c && alg_ && e->GetMouseClickCount() == eDoubleClick) {
        if (cControl_X* typed = TextEntryControlAt(at); typed && OpenTextEntry(typed)) {
            SetFocusTo(typed, false);
            handled = true;
            return 0;
        }
    }
    if (!c) {
        // On empty space a drag-select starts only when dragSelect_ allows it. Its rectangle
        // starts as one pixel at the click.
        if (dragSelect_) {
            selecting_ = true;
            selectStart_ = at;
            selectRect_ = Spanned(at, at);
            handled = true;
        }
        return 0;
    }
    // Without alg_ the controls get no clicks.
    if (!alg_)
        return 0;
    // The first click of a double-click already reached the control as an ordinary press. The
    // second opens the field instead of pressing again.
    if (e->GetMouseClickCount() == eDoubleClick) {
        if (cControl_X* typed = TextEntryControlAt(at); typed && OpenTextEntry(typed)) {
            handled = true;
            return 0;
        }
    }
    // active_ is set before RecordUndo, so the step holds only this control's parameters and is
    // named after its class.
    active_ = c;
    // The clicked control takes the keys; its focus shows once a key goes
    // to it.
    SetFocusTo(c, false);
    // The snapshot is taken before MouseDown changes anything, so the step holds the values as
    // they were before the gesture.
    RecordUndo(kvUndo::eInsertToUndoStack, eUndoControls);
    Send(c->MouseDown(e, nullptr, handled));
    return 0;
}

long CStandardGUI_X::ModifyControlsOnMouseDrag(KCEventData* e) {
    if (!active_ || !e)
        return 0;
    // The offset is measured from where the drag began, not from the last move.
    const KCPoint<short> d = e->GetMouseDistanceFromDragStart();
    Send(active_->MouseDrag(e, d.x, d.y, nullptr));
    return 0;
}

long CStandardGUI_X::ModifyControlsOnMouseHover(KCEventData* e) {
    if (!e)
        return 0;
    // Every control is told whether the mouse is inside it, hidden ones included. A control the
    // mouse has left therefore hears it too.
    for (auto& c : controls_)
        Send(c->MouseOver(e, c->IsPointInside(e->GetMouseLocation()), nullptr));
    return 0;
}

long CStandardGUI_X::ModifyControlsOnMouseUp(KCEventData* e) {
    // FinishGesture then commits the undo step that the press opened and clears active_.
    if (active_ && e)
        Send(active_->MouseUp(e));
    FinishGesture();
    return 0;
}

long CStandardGUI_X::ModifyControlsOnKey(KCEventData* e, bool& handled) {
    handled = false;
    // Tab and Shift+Tab are checked before the null-event test; DirectionFromTabModifiers returns
    // 0 for a null event. While a field is open MoveFocus returns false, so the key stays
    // unhandled.
    if (const int direction = DirectionFromTabModifiers(e)) {
        FinishGesture();
        handled = MoveFocus(direction);
        return 0;
    }
    // The open field takes the keys: none acts on a control under it.
    if (!e || !alg_ || entry_.IsOpen() || KeyTargets().empty())
        return 0;
    FinishGesture(); // a mouse gesture still open ends here
    // Return on the focused control that takes text opens its field.
    if ((e->GetKeyCode() == eKeyReturn || e->GetKeyCode() == eKeyEnter) &&
        GetNumSelectedControllers() == 0 && focus_ && focus_->CanEnterText() &&
        OpenTextEntry(focus_)) {
        handled = true;
        return 0;
    }
    if (GetNumSelectedControllers() == 0)
        SetFocusTo(focus_, true); // the control the keys act on shows it
    // active_ is null here, so the step covers the parameters of every key target.
    RecordUndo(kvUndo::eInsertToUndoStack, eUndoControls);
    Send(ModifyControlsOnKeySelf(e, handled));
    // Each key press is its own undo step, kept only if it changed something.
    FinishGesture();
    return 0;
}

BUFFER_HEADER* CStandardGUI_X::ModifyControlsOnKeySelf(KCEventData* e, bool& handled) {
    handled = false;
    BUFFER_HEADER* chain = nullptr;
    // Every target gets the key and their buffers are chained in order. The key counts as handled
    // if any target took it. With two selected controls where only the second takes it, handled is
    // true.
    for (cControl_X* c : KeyTargets()) {
        bool took = false;
        chain = ChainBufs(chain, c->Key(e, took));
        handled = handled || took;
    }
    return chain;
}

long CStandardGUI_X::ModifyControlsOnMouseWheel(KCEventData* e) {
    if (!e)
        return 0;
    long index = -1;
    // Hidden and read-only controls are not hit here, so they never scroll.
    cControl_X* c = InsideWhichControl(e->GetMouseLocation(), &index);
    if (!c || !alg_)
        return 0;
    // The wheel makes a whole gesture: end the previous one, snapshot, send, then commit. Each
    // wheel event that changes a value becomes its own undo step.
    FinishGesture();
    active_ = c;
    RecordUndo(kvUndo::eInsertToUndoStack, eUndoControls);
    // The horizontal offset is 0 and the vertical offset is the wheel delta.
    Send(c->MouseWheel(e, 0, static_cast<double>(e->GetMouseWheelDelta()), nullptr));
    FinishGesture();
    return 0;
}

void CStandardGUI_X::Send(BUFFER_HEADER* chain) {
    // Without alg_ the buffers are handed to DisposeBufs instead of being queued.
    if (alg_)
        alg_->QueueBuffers(chain);
    else
        DisposeBufs(chain);
}

cControl_X* CStandardGUI_X::InsideWhichControl(const KCPoint<short>& p, long* index) {
    // The last drawn control lies on top.
    for (size_t i = controls_.size(); i-- > 0;) {
        cControl_X* c = controls_[i].get();
        // Hidden and read-only controls are skipped, so the point falls through to the control
        // beneath them or to empty space.
        if (!c->IsHidden() && !c->IsReadOnly() && c->IsPointInside(p)) {
            if (index)
                *index = static_cast<long>(i);
            return c;
        }
    }
    if (index)
        *index = -1;
    return nullptr;
}

X_CToolbarButton* CStandardGUI_X::ToolbarButtonUnderMouse(const KCPoint<short>& p, bool* onBar) {
    KURect<short> bar;
    X_CToolbarButton* under = nullptr;
    for (X_CToolbarButton& b : toolbar_) {
        // Where buttons overlap, the later one wins.
        if (b.rect.PointInRect(p))
            under = &b;
        // bar grows into the bounding box of all the buttons. For example, buttons spanning left
        // 0–20 and 30–50 give a bar over 0–50, so a point at 25 is on the bar but under no button.
        bar = bar.IsEmpty()
                  ? b.rect
                  : KURect<short>(std::min(bar.top, b.rect.top), std::min(bar.left, b.rect.left),
                                  std::max(bar.bottom, b.rect.bottom),
                                  std::max(bar.right, b.rect.right));
    }
    if (onBar)
        *onBar = under || bar.PointInRect(p);
    return under;
}

int CSelectableHome::DirectionFromTabModifiers(const KCEventData* e) {
    if (!e || e->GetKeyCode() != eKeyTab)
        return 0;
    return e->GetKeyModifiers()[eModifierShift] ? -1 : 1;
}

bool CStandardGUI_X::MoveFocus(int direction) {
    // The list is rebuilt before every move.
    BuildSelectableList();
    if (direction == 0 || selectable_.empty() || entry_.IsOpen())
        return false;
    const auto n = static_cast<long>(selectable_.size());
    long at = -1;
    // If focus_ is not in the list, at stays -1.
    for (long i = 0; i < n; ++i)
        if (selectable_[static_cast<size_t>(i)] == focus_)
            at = i;
    // From no focus, Tab starts at the first control and Shift+Tab at the last.
    const long next = at < 0 ? (direction > 0 ? 0 : n - 1) : ((at + direction) % n + n) % n;
    SetFocusTo(selectable_[static_cast<size_t>(next)], true);
    return true;
}

void CStandardGUI_X::SetFocusTo(cControl_X* c, bool shown) {
    // Refocusing the same control only changes whether its focus is shown.
    if (focus_ && focus_ != c)
        focus_->SetFocused(false);
    focus_ = c;
    if (c)
        c->SetFocused(shown);
}

std::vector<cControl_X*> CStandardGUI_X::KeyTargets() const {
    std::vector<cControl_X*> targets;
    // Only selected controls the user can see take keys. Without any, the focused control takes
    // them if it is shown; it need not be selected.
    for (const auto& c : controls_)
        if (c->IsSelected() && IsShown(c.get()))
            targets.push_back(c.get());
    if (targets.empty() && focus_ && IsShown(focus_))
        targets.push_back(focus_);
    return targets;
}

bool CStandardGUI_X::IsShown(const cControl_X* c) const {
    if (!c || c->IsHidden())
        return false;
    // The part of the window the user sees now (a collapsed editor's frame
    // cuts it), else the part the host last gave.
    KCRegion shown;
    // The window's visible region is moved into editor coordinates by -hatch_.left and
    // -hatch_.top.
    if (window_ && KMGetVisibleRegion(*window_, shown) == eNoErr)
        shown.OffsetBy(
            KCPoint<short>(static_cast<short>(-hatch_.left), static_cast<short>(-hatch_.top)));
    else if (visibleGiven_)
        shown = visible_;
    else
        return true;
    const KURect<short> r = c->GetBounds();
    // Only the centre is tested, so a control half out of view still counts as shown if its centre
    // is visible.
    return shown.PointInRegion(KCPoint<short>(static_cast<short>((r.left + r.right) / 2),
                                              static_cast<short>((r.top + r.bottom) / 2)));
}

namespace {

// The unit in parentheses at the end of a label ("Freq (Hz)"), else empty.
std::string UnitOfLabel(const std::string& label) {
    const size_t open = label.rfind('(');
    // The label is checked for emptiness before back() is read. A ')' with no '(' before it gives
    // no unit.
    if (label.empty() || label.back() != ')' || open == std::string::npos)
        return std::string();
    // "Freq ( Hz )" has size 11 with '(' at 5, so this takes 4 characters from 6, " Hz ", and the
    // trim gives "Hz". rfind uses the last '(' in the label.
    const std::string unit = label.substr(open + 1, label.size() - open - 2);
    const size_t first = unit.find_first_not_of(' ');
    return first == std::string::npos ? std::string()
                                      : unit.substr(first, unit.find_last_not_of(' ') + 1 - first);
}

} // namespace

std::string CStandardGUI_X::ShownUnitOf(unsigned long param) const {
    // A control's own shown unit wins over any unit parsed from a label. Among controls, the
    // earliest in drawing order wins.
    for (const auto& c : controls_)
        if (!c->IsHidden() && c->GetLeadParamIndex() == param && !c->GetShownUnit().empty())
            return c->GetShownUnit();
    for (const SLabel& l : labels_)
        if (l.control < controls_.size() && !controls_[l.control]->IsHidden() &&
            controls_[l.control]->GetLeadParamIndex() == param)
            if (std::string unit = UnitOfLabel(l.text); !unit.empty())
                return unit;
    return std::string();
}

// --- The drag-select -------------------------------------------------------------

long CStandardGUI_X::GetNumSelectedControllers() const {
    return static_cast<long>(std::count_if(controls_.begin(), controls_.end(),
                                           [](const auto& c) { return c->IsSelected(); }));
}

void CStandardGUI_X::ClearSelection() {
    for (auto& c : controls_)
        c->SetSelected(false);
}

void CStandardGUI_X::DrawSelectRect() {
    if (!gm_ || selectRect_.IsEmpty())
        return;
    // The outline is drawn in opaque white.
    gm_->SetColor(KCRGBAColor(255, 255, 255, 255));
    gm_->DrawWireRect(selectRect_);
}

namespace {

// The area a rectangle's outline covers (its lines may fall a pixel out).
KURect<short> OutlineArea(const KURect<short>& r) {
    // The rectangle grows by one pixel on every side.
    return KURect<short>(static_cast<short>(r.top - 1), static_cast<short>(r.left - 1),
                         static_cast<short>(r.bottom + 1), static_cast<short>(r.right + 1));
}

} // namespace

void CStandardGUI_X::EraseSelectRect() {
    // Its edges are drawn again without it at the next draw.
    if (!selectRect_.IsEmpty())
        SetRefresh(OutlineArea(selectRect_));
}

void CStandardGUI_X::UpdateSelectRect(KCEventData* e) {
    if (!selecting_ || !e)
        return;
    // The old area is erased first, so a shrinking rectangle leaves none of its old edges behind.
    EraseSelectRect();
    selectRect_ = Spanned(selectStart_, e->GetMouseLocation());
    // Hidden and read-only controls take no keys and are never chosen.
    for (auto& c : controls_)
        c->SetSelected(!c->IsHidden() && !c->IsReadOnly() && c->DoYouIntersect(selectRect_));
    // The new outline's area is refreshed so it is drawn.
    SetRefresh(OutlineArea(selectRect_));
}

// --- Undo ----------------------------------------------------------------------------

kvUndo::KTUndoManagerType* CStandardGUI_X::GetUndoManagerRef() {
    // The manager is made on first use. alg_'s undo level is read only at that moment.
    if (!undo_)
        undo_.reset(CreateUndoManager());
    return undo_.get();
}

kvUndo::KTUndoManagerType* CStandardGUI_X::CreateUndoManager() {
    auto* manager = new kvUndo::KTUndoManagerType();
    // A level of 0 keeps the manager's default. A level above 65535, such as 100000, is clamped to
    // 65535.
    if (alg_ && alg_->GetUndoLevel() > 0)
        manager->setUndoLevel(static_cast<unsigned short>(
            std::min<uint32_t>(alg_->GetUndoLevel(), std::numeric_limits<unsigned short>::max())));
    return manager;
}

std::vector<unsigned long> CStandardGUI_X::UndoParams(EUndoType type) const {
    std::vector<unsigned long> params;
    if (!alg_)
        return params;
    if (type == eUndoAllParams) {
        // The all-parameters case takes every parameter that presets hold, by index.
        const std::vector<sCONTROL_PARAM>& all = alg_->Params();
        for (unsigned long i = 0; i < all.size(); ++i)
            if (all[i].IsHeldByPresets())
                params.push_back(i);
        return params;
    }
    const std::vector<cControl_X*> controls =
        active_ ? std::vector<cControl_X*>{active_} : KeyTargets();
    for (cControl_X* c : controls)
        for (unsigned long p : c->GetParamIndices())
            if (std::find(params.begin(), params.end(), p) == params.end())
                params.push_back(p);
    return params;
}

void CStandardGUI_X::AddUndoEventForSaveableSelectedControllers() {
    if (!alg_)
        return;
    const std::vector<sCONTROL_PARAM>& all = alg_->Params();
    for (const auto& c : controls_) {
        if (!c->IsSelected())
            continue;
        for (unsigned long p : c->GetParamIndices())
            if (p < all.size() && !(all[p].flags & kParamNotSavable))
                GetUndoManagerRef()->addEvent(all[p].name);
    }
}

void CStandardGUI_X::RecordUndo(kvUndo::EInsertToStackType where, EUndoType type) {
    // Any step still pending is dropped without being committed. Callers end their gesture first
    // through FinishGesture.
    gesture_.reset();
    if (!alg_)
        return;
    const std::vector<unsigned long> params = UndoParams(type);
    // With no parameters no step is kept, and FinishGesture then has nothing to commit.
    if (params.empty())
        return;
    // If params is non-empty and no control is active, KeyTargets supplied them, so front() has a
    // control.
    const char* name = type == eUndoAllParams ? "All Parameters"
                       : active_              ? active_->GetControlClass()
                                              : KeyTargets().front()->GetControlClass();
    gesture_ = std::make_unique<kvUndo::KCUndoCommandParams>(name, *alg_, params);
    // The stack choice is kept for FinishGesture, which inserts the step.
    gestureStack_ = where;
    if (type == eUndoControls && !active_)
        AddUndoEventForSaveableSelectedControllers();
    // The step reacts to the parameters it holds.
    std::set<std::string> events;
    // The events are the names of the parameters whose states the step holds.
    for (const auto& [param, state] : gesture_->GetStates())
        events.insert(alg_->Params()[param].name);
    gesture_->SetEvents(events);
}

// One undo step per gesture, and only when it changed something.
void CStandardGUI_X::FinishGesture() {
    // active_ is cleared first, so a drag ends even if no step is pending.
    active_ = nullptr;
    // A drag that ended without its release still updates the device.
    if (alg_)
        alg_->FinishDrag();
    // The step is moved out so gesture_ is empty on every return. A step that is not inserted is
    // deleted when this pointer goes out of scope.
    std::unique_ptr<kvUndo::KCUndoCommandParams> gesture = std::move(gesture_);
    if (!gesture)
        return;
    kvUndo::KTUndoManagerType& undo = *GetUndoManagerRef();
    // The events are cleared for every finished step, whether it is kept or not.
    undo.clearEvents();
    // A gesture that changed nothing, such as a click that did not move the value, leaves no step.
    if (!gesture->DiffersFromCurrent() || !alg_)
        return;
    // The undo manager takes the step. Only the active setup is marked modified.
    undo.InsertCommand(gesture.release(), gestureStack_);
    modified_[alg_->GetActiveSetup()] = true;
    UpdateToolbarStates();
}

bool CStandardGUI_X::SetModified(EPluginSetup setup, bool modified) {
    // A setup of -1 means every setup.
    if (setup == -1) {
        std::fill(std::begin(modified_), std::end(modified_), modified);
        return true;
    }
    // Other out-of-range setups change nothing and return false.
    if (setup < 0 || setup >= kNumSetups)
        return false;
    modified_[setup] = modified;
    return true;
}

bool CStandardGUI_X::IsPresetModified(EPluginSetup setup) const {
    // With -1, the result is whether any setup is modified.
    if (setup == -1)
        return std::find(std::begin(modified_), std::end(modified_), true) != std::end(modified_);
    return setup >= 0 && setup < kNumSetups && modified_[setup];
}

void CStandardGUI_X::PresetModifiedReset(EPluginSetup setup) {
    // The undo manager is marked clean only if the reset covered the active setup. A reset of
    // another setup, or of an invalid one, leaves it alone.
    if (SetModified(setup, false) && alg_ && (setup == -1 || alg_->GetActiveSetup() == setup))
        GetUndoManagerRef()->SetClean();
}

// --- The host's automation ----------------------------------------------------------

cControl_X* CStandardGUI_X::Controller(unsigned long controller) const {
    // A controller number is an index into controls_ in drawing order.
    return controller < controls_.size() ? controls_[controller].get() : nullptr;
}

long CStandardGUI_X::GetControlAutomationInfo(ControllerAutomationInfoVer6* info) {
    if (!info)
        return 0;
    long filled = 0;
    // info must have room for one entry per control. Entry i belongs to control i, and the count
    // returned is the number of entries filled.
    for (size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i]->GetControlAutomationInfo(&info[i]))
            ++filled;
    return filled;
}

long CStandardGUI_X::GetControlNameOfLength(unsigned long controller, long length, char* name) {
    cControl_X* c = Controller(controller);
    if (!c || !name || length <= 0 || !alg_ || c->GetLeadParamIndex() >= alg_->Params().size())
        return eGenericErr;
    const sCONTROL_PARAM& p = alg_->Params()[c->GetLeadParamIndex()];
    // The parameter's label is preferred and its name is the fallback.
    const std::string& text = p.label.empty() ? p.name : p.label;
    // The text is cut to length-1 characters plus the terminator. A length of 5 turns "Cutoff"
    // into "Cuto".
    const size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return 0;
}

namespace {

// Passes a controller slot on to its control: 0, or eGenericErr when the
// controller names none.
template <typename F>
long OnControl(cControl_X* c, F&& f) {
    if (!c)
        return eGenericErr;
    // Whatever f returns is ignored.
    f(*c);
    return 0;
}

} // namespace

long CStandardGUI_X::SetControllerValue(unsigned long controller, double value) {
    const ViewChangeScope changing;
    return OnControl(Controller(controller),
                     [&](cControl_X& c) { c.SetControllerValueSelf(value); });
}

long CStandardGUI_X::SetAutomationRefCons(unsigned long controller, long refcon, long refcon2) {
    return OnControl(Controller(controller),
                     [&](cControl_X& c) { c.SetAutomationRefCons(refcon, refcon2); });
}

long CStandardGUI_X::SetControlHighlightInfo(unsigned long controller, bool on, bool touched) {
    const ViewChangeScope changing;
    return OnControl(Controller(controller),
                     [&](cControl_X& c) { c.SetHighlightInfo(on, touched); });
}

long CStandardGUI_X::TranslateController(unsigned long controller, double value,
                                         std::string& text) {
    // The text is cleared first, so an unknown controller leaves it empty.
    text.clear();
    return OnControl(Controller(controller),
                     [&](cControl_X& c) { c.TranslateController(value, text); });
}

// --- Typed values ------------------------------------------------------------------

cControl_X* CStandardGUI_X::TextEntryControlAt(const KCPoint<short>& p) const {
    auto takesText = [](cControl_X* c) {
        return c && !c->IsHidden() && !c->IsReadOnly() && !c->IsDisabled() && c->CanEnterText();
    };
    // The last drawn control lies on top.
    for (size_t i = controls_.size(); i-- > 0;) {
        cControl_X* c = controls_[i].get();
        // A control that cannot take text may still be a value text showing a parameter and not a
        // label. In that case the control that enters text for that parameter is used instead.
        if (c->IsHidden() || !c->IsPointInside(p))
            continue;
        if (takesText(c))
            return c;
        auto* text = dynamic_cast<CText_X*>(c);
        if (!text || text->ShowsLabel() || text->GetParamDataVecConst().empty())
            continue;
        for (const auto& other : controls_)
            if (other.get() != c && takesText(other.get()) &&
                other->WhichParamIndexCanEnterText() == c->GetLeadParamIndex())
                return other.get();
    }
    return nullptr;
}

KURect<short> CStandardGUI_X::TextEntryRect(cControl_X* c) const {
    // The field goes over the value text that shows the parameter, if there is one, and otherwise
    // over the control itself.
    KURect<short> r = c->GetBounds();
    const unsigned long param = c->WhichParamIndexCanEnterText();
    for (const auto& other : controls_) {
        auto* text = dynamic_cast<CText_X*>(other.get());
        if (text && !text->IsHidden() && !text->ShowsLabel() &&
            !text->GetParamDataVecConst().empty() && text->GetLeadParamIndex() == param) {
            r = text->GetBounds();
            break;
        }
    }
    // Room for a line of text and a few digits, over the middle of the value.
    constexpr short kMinHeight = 24, kMinWidth = 72;
    // A short rectangle is grown about its middle. Top 100 and bottom 110 give middle 105, top 93,
    // bottom 117.
    if (r.Height() < kMinHeight) {
        const auto middle = static_cast<short>((r.top + r.bottom) / 2);
        r.top = static_cast<short>(middle - kMinHeight / 2);
        r.bottom = static_cast<short>(r.top + kMinHeight);
    }
    // A narrow rectangle grows only to the right.
    if (r.Width() < kMinWidth)
        r.right = static_cast<short>(r.left + kMinWidth);
    // Inside the view.
    const short dx = static_cast<short>(std::min(0, viewSize_.x - r.right) + std::max(0, -r.left));
    const short dy = static_cast<short>(std::min(0, viewSize_.y - r.bottom) + std::max(0, -r.top));
    r.Offset(dx, dy);
    return r;
}

std::string CStandardGUI_X::TextEntryValueText(cControl_X* c) const {
    // The control's value text when the text goes to its lead parameter,
    // else that parameter's own text.
    std::string text;
    // Callers check alg_ first, since it is used here without a check.
    const unsigned long param = c->WhichParamIndexCanEnterText();
    if (param == c->GetLeadParamIndex())
        c->GetValueWinText(&text);
    else if (param < alg_->Params().size())
        alg_->TranslateParam(param, alg_->Params()[param].state[alg_->GetActiveSetup()], text);
    return text;
}

bool CStandardGUI_X::OpenTextEntry(cControl_X* c) {
    // Only a visible, editable, enabled control that takes text opens a field, and only when alg_
    // and a window exist.
    if (!c || !alg_ || !window_ || c->IsReadOnly() || c->IsDisabled() || !IsShown(c) ||
        !c->CanEnterText())
        return false;
    // An open field is cancelled, not applied, before another opens. Any gesture also ends, so the
    // typed value becomes its own step.
    if (entry_.IsOpen())
        EndTextEntry(CTextEntryField::eCancel);
    FinishGesture();
    const std::string text = TextEntryValueText(c);
    KURect<short> r = TextEntryRect(c);
    // Editor coordinates to the window's.
    r.Offset(hatch_.left, hatch_.top);
    entryTarget_ = c;
    // The field reports how it ended through EndTextEntry. Open's result is returned as it is.
    return entry_.Open(*window_, r, text, [this](CTextEntryField::EEnd how) { EndTextEntry(how); });
}

bool CStandardGUI_X::EndTextEntry(CTextEntryField::EEnd how) {
    if (!entry_.IsOpen())
        return true;
    cControl_X* target = entryTarget_;
    // The target may have left controls_ while the field was open. Comparing pointers finds this
    // without dereferencing the target.
    const bool targetLives =
        std::any_of(controls_.begin(), controls_.end(),
                    [target](const std::unique_ptr<cControl_X>& c) { return c.get() == target; });
    // Cancelling, or having no alg_ or no target, closes the field without applying the text and
    // counts as ended.
    if (how == CTextEntryField::eCancel || !alg_ || !targetLives) {
        entry_.Close();
        entryTarget_ = nullptr;
        return true;
    }
    const std::string text = entry_.GetText();
    // One undo step, as a key on the control makes.
    FinishGesture();
    // The focus stays shown only if the target already had it and was showing it.
    SetFocusTo(target, focus_ == target && target->IsFocused());
    active_ = target;
    RecordUndo(kvUndo::eInsertToUndoStack, eUndoControls);
    cControl_X::ETranslateTextRetType result = cALGORITHM::eTranslateInvalid;
    std::string why;
    {
        // The value may carry the unit shown with it, and no other.
        std::vector<sCONTROL_PARAM>& params = *alg_->GetParamVector();
        const unsigned long param = target->WhichParamIndexCanEnterText();
        std::optional<std::string> unused;
        // For this block, the parameter's typedUnit holds the unit shown with it. When the index
        // is out of range a local stands in.
        const KCScopedValue<std::optional<std::string>> unit(
            param < params.size() ? params[param].typedUnit : unused, ShownUnitOf(param));
        Send(target->EnterText(text, result));
        // The hint is made while the shown unit is still in force. It compares the refused text
        // with the current value text.
        if (result != cALGORITHM::eTranslateValid && param < params.size())
            why = params[param].RefusedTextHint(text, TextEntryValueText(target));
    }
    // A refused text usually changes nothing, so no step is kept.
    FinishGesture();
    if (result != cALGORITHM::eTranslateValid) {
        ++entryRefusals_;
        // Left for another window: the field closes and the value stays as
        // shown; else it stays open for the next try.
        if (how == CTextEntryField::eLeave) {
            entry_.Close();
            entryTarget_ = nullptr;
            target->SetRefresh();
            return true;
        }
        // The field stays open with the hint. Returning false makes the click that ended it do
        // nothing else.
        entry_.Refuse(true, why);
        return false;
    }
    // The field closes and the target is redrawn with its new value.
    entry_.Close();
    entryTarget_ = nullptr;
    target->SetRefresh();
    return true;
}
