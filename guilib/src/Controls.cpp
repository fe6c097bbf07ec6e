// Controls: state mapping of gestures and drawing.
#include "guilib/Controls.h"

#include "foundation/KCScopedValue.h"
#include "guilib/Algorithm.h"
#include "ui/CGraphicManagerAbs.h"
#include "ui/GMText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

namespace {
const KCRGBAColor kTrack(60, 60, 66, 255);
const KCRGBAColor kThumb(220, 220, 225, 255);
const KCRGBAColor kOn(90, 200, 110, 255);
const KCRGBAColor kOff(40, 40, 44, 255);
// The keyboard focus: an outline no value of a control is drawn in.
const KCRGBAColor kFocus(255, 190, 40, 255);

// Insets all four edges by `by`, with the constructor taking top, left, bottom, right in that
// order; for example (10, 20, 50, 80) shrunk by 1 gives (11, 21, 49, 79).
KURect<short> Shrunk(const KURect<short>& r, short by) {
    return KURect<short>(static_cast<short>(r.top + by), static_cast<short>(r.left + by),
                         static_cast<short>(r.bottom - by), static_cast<short>(r.right - by));
}

void FillRect(CGraphicManagerAbs& gm, const KURect<short>& r, const KCRGBAColor& c) {
    gm.SetColor(c);
    gm.DrawSolidRect(r);
}
// Measures a single space in the font and keeps only its height; the measured width is discarded.
short LineHeight(const KCFontInfo& font) {
    KCPoint<short> size;
    GMGetTextWidthInPixels(font, " ", size);
    return size.y;
}
} // namespace

KCStaticText::KCStaticText() = default;
KCStaticText::KCStaticText(const KCStaticText& other) = default;
KCStaticText& KCStaticText::operator=(const KCStaticText& other) = default;
KCStaticText::~KCStaticText() = default;

// Copies the font field by field, then marks the layout stale and asks for a redraw.
void KCStaticText::SetFontInfo(const KCFontInfo& font) {
    font_.SetFontSize(font.GetFontSize());
    font_.SetFontName(font.GetFontName());
    font_.SetFontStyle(font.GetFontStyle());
    font_.SetFontAscent(font.GetFontAscent());
    font_.SetFontQuality(font.GetFontQuality());
    font_.SetFontSizeType(font.GetFontSizeType());
    layout_ = true;
    SetRefresh();
}

// Centres one line vertically in the box, rounding down: a box from 10 to 30 with a 12 pixel line
// gives 10 + (20 - 12) / 2 = 14. Horizontally the origin is just the left edge plus the inset.
KCPoint<short> TextOriginInBox(const KCFontInfo& font, const KURect<short>& box, short inset) {
    const int top = box.top + (box.bottom - box.top - LineHeight(font)) / 2;
    return KCPoint<short>(static_cast<short>(box.left + inset), static_cast<short>(top));
}

// Places a label one line height plus a 2 pixel gap above the control's top edge, flush with its
// left edge.
KCPoint<short> LabelOrigin(const KCFontInfo& font, const KURect<short>& control) {
    return KCPoint<short>(control.left, static_cast<short>(control.top - 2 - LineHeight(font)));
}

// An unchanged text returns false and neither marks the layout stale nor asks for a redraw.
bool KCStaticText::SetText(const std::string& text) {
    if (text == text_)
        return false;
    text_ = text;
    layout_ = true;
    SetRefresh();
    return true;
}

// Justification moves only the left edge: with a 100 pixel box and a 40 pixel text, centred starts
// 30 pixels in and right-justified starts at right minus 40. The top always comes from the centred
// line origin.
void KCStaticText::Layout(const KCFontInfo& font) {
    const KURect<short>& box = GetDrawableRect();
    KCPoint<short> size;
    GMGetTextWidthInPixels(font, text_.c_str(), size);
    const KCPoint<short> origin = TextOriginInBox(font, box);
    short left = box.left;
    if (justification_ == eTextJustificationCenter)
        left = static_cast<short>(box.left + (box.Width() - size.x) / 2);
    else if (justification_ == eTextJustificationRight)
        left = static_cast<short>(box.right - size.x);
    textRect_.Set(origin.y, left, static_cast<short>(origin.y + size.y),
                  static_cast<short>(left + size.x));
    layout_ = false;
}

// The background is drawn before the empty-text check, so a control with no text still shows its
// image.
void KCStaticText::Draw(CGraphicManagerAbs& gm) {
    if (IsHidden())
        return;
    const KURect<short>& box = GetDrawableRect();
    if (background_.IsValid())
        background_.DrawImage(gm, KCPoint<short>(box.left, box.top));
    if (text_.empty())
        return;
    // A text without a font of its own takes the editor's.
    const KCFontInfo& font = font_.GetFontName().empty() ? gm.GetFontInfo() : font_;
    // Placed at each draw: the box may have moved since the text changed.
    Layout(font);
    gm.DrawTextCached(font, text_.c_str(), color_, KCPoint<short>(textRect_.left, textRect_.top));
}

// The first parameter registered becomes the lead, and later calls never change it; registering an
// ID twice appends it twice.
void cControl_X::RegisterParam(uint32_t param) {
    if (params_.empty())
        lead_ = param;
    params_.emplace_back(param);
}

std::vector<unsigned long> cControl_X::GetParamIndices() const {
    std::vector<unsigned long> out;
    for (const KCParamRegistrationData& p : params_)
        out.push_back(p.GetParamID());
    return out;
}

// Clears the images before registering them again, so a second call does not leave a duplicate of
// each one. The subclass hook runs only after every image is registered.
void cControl_X::FinishCreate(CGraphicManagerAbs& gm) {
    images_.clear();
    for (short n : imageNumbers_)
        images_.push_back(gm.RegisterImageFromResID(n));
    FinishCreateSelf();
}

void cControl_X::Move(int dx, int dy) {
    KURect<short> r = GetDrawableRect();
    r.Offset(static_cast<short>(dx), static_cast<short>(dy));
    SetDrawableRect(r);
}

// The print is recorded even for a hidden control, so NeedsRedraw compares against the state seen
// at this draw, not only a visible one.
void cControl_X::Draw(CGraphicManagerAbs& gm) {
    if (!IsHidden()) {
        DrawSelf(gm);
        if (selected_ || highlighted_)
            DrawSelectionBitmap(gm);
        if (focused_) {
            gm.SetColor(kFocus);
            gm.DrawWireRect(Shrunk(GetDrawableRect(), 1));
        }
    }
    shownPrint_ = ShownPrint();
    ClearRefresh();
}

uint64_t cControl_X::ShownPrint() const {
    // One buffer for every control: it stays in the cache from one control
    // to the next, where a copy per control would be read cold each tick.
    thread_local std::vector<double> values;
    values.clear();
    AppendShown(values);
    // Each value's bits, mixed (MurmurHash3's finaliser) into the count: two
    // different records give the same print once in 2^64.
    uint64_t print = 0x9E3779B97F4A7C15ull ^ values.size();
    for (const double value : values) {
        uint64_t bits = std::bit_cast<uint64_t>(value);
        bits ^= bits >> 33;
        bits *= 0xFF51AFD7ED558CCDull;
        bits ^= bits >> 33;
        bits *= 0xC4CEB9FE1A85EC53ull;
        bits ^= bits >> 33;
        print = (print ^ bits) * 0x100000001B3ull + 0x2545F4914F6CDD1Dull;
    }
    return print;
}

// Four entries come first: hidden, hover, disabled mode and the flags packed as bits (selected and
// focused give 1 + 8 = 9). Each registered parameter whose ID is in range then adds four more. IDs
// past the end of the algorithm's list are skipped.
void cControl_X::AppendShown(std::vector<double>& out) const {
    out.push_back(IsHidden() ? 1 : 0);
    out.push_back(GetHoverState());
    out.push_back(disabled_);
    out.push_back((selected_ ? 1 : 0) + (highlighted_ ? 2 : 0) + (touched_ ? 4 : 0) +
                  (focused_ ? 8 : 0));
    if (!alg_)
        return;
    const std::vector<sCONTROL_PARAM>& params = alg_->Params();
    const EPluginSetup setup = alg_->GetActiveSetup();
    for (const KCParamRegistrationData& r : params_) {
        if (r.GetParamID() >= params.size())
            continue;
        const sCONTROL_PARAM& p = params[r.GetParamID()];
        out.push_back(p.state[setup]);
        out.push_back(p.disabledMode[setup]);
        out.push_back(p.currentImage);
        out.push_back(p.numStates);
    }
}

// A control needs drawing when it was flagged or when anything AppendShown reports has changed
// since the last Draw.
bool cControl_X::NeedsRedraw() {
    if (NeedRefresh())
        return true;
    // Bit for bit: a value that is not a number still compares equal.
    return ShownPrint() != shownPrint_;
}

void cControl_X::DrawSelf(CGraphicManagerAbs& gm) {
    if (void* image = Image(0))
        gm.DrawImage(image, KCPoint<short>(GetDrawableRect().left, GetDrawableRect().top));
}

double cControl_X::LeadState() const {
    return StateAt(0);
}

double cControl_X::LeadStates() const {
    return StatesAt(0);
}

// Falls back to 0 when there is no algorithm, the slot is not registered, or its ID is past the
// parameter list; otherwise it reads the state for the active setup.
double cControl_X::StateAt(size_t slot) const {
    if (!alg_ || slot >= params_.size() || params_[slot].GetParamID() >= alg_->Params().size())
        return 0;
    return alg_->Params()[params_[slot].GetParamID()].state[alg_->GetActiveSetup()];
}

// Never returns less than 1, so callers that use StatesAt - 1 as the last state never get a
// negative bound.
double cControl_X::StatesAt(size_t slot) const {
    if (!alg_ || slot >= params_.size() || params_[slot].GetParamID() >= alg_->Params().size())
        return 1;
    return std::max(1, alg_->Params()[params_[slot].GetParamID()].GetNumStates());
}

// Asks for a redraw only when the given rectangle overlaps this control's bounds.
void cControl_X::SetRefresh(const KURect<short>& rect) {
    KURect<short> unused;
    if (GetBounds().GetIntersection(rect, unused))
        SetRefresh();
}

void cControl_X::SetRefresh() {
    CDrawable::SetRefresh();
    // Not through their own SetRefresh: two controls may depend on each other.
    for (cControl_X* d : dependents_)
        d->CDrawable::SetRefresh();
}

void cControl_X::SetVisible(const KCRegion& region) {
    if (region.IsIntersecting(GetBounds()))
        SetRefresh();
}

void cControl_X::SetLeadState(double state) {
    SetStateAt(0, state);
}

// Clamps to the valid states, so with 5 states a request for 7 sets 4; the upper bound is never
// below 0 because StatesAt is at least 1. An unchanged state sends nothing and asks for no redraw.
// While a drag is running the value goes through DragParam, otherwise through SetParamState.
void cControl_X::SetStateAt(size_t slot, double state) {
    if (!alg_ || slot >= params_.size() || params_[slot].GetParamID() >= alg_->Params().size())
        return;
    state = std::clamp(state, 0.0, StatesAt(slot) - 1);
    if (state == StateAt(slot))
        return;
    if (dragging_)
        alg_->DragParam(params_[slot].GetParamID(), state);
    else
        alg_->SetParamState(params_[slot].GetParamID(), state);
    SetRefresh();
}

// The result is set to invalid before any check, so every early return leaves it invalid.
BUFFER_HEADER* cControl_X::EnterText(const std::string& text, ETranslateTextRetType& result) {
    result = cALGORITHM::eTranslateInvalid;
    if (readOnly_ || disabled_ || !alg_ || !CanEnterText() || params_.empty())
        return nullptr;
    return EnterTextSelf(text, result);
}

// The parameter must be one this control registered; otherwise the text is rejected. On success
// the state goes through SetStateAt, so it is clamped and skipped if unchanged, and the return is
// always null.
BUFFER_HEADER* cControl_X::EnterTextSelf(const std::string& text, ETranslateTextRetType& result) {
    double state = 0;
    result = cALGORITHM::eTranslateInvalid;
    // The parameter the control takes text for, among those it has.
    const unsigned long param = WhichParamIndexCanEnterText();
    const auto slot = std::find_if(params_.begin(), params_.end(),
                                   [param](const auto& r) { return r.GetParamID() == param; });
    if (!alg_ || slot == params_.end() ||
        alg_->TranslateTextToState(param, text, state) != cALGORITHM::eTranslateValid)
        return nullptr;
    result = cALGORITHM::eTranslateValid;
    SetStateAt(static_cast<size_t>(slot - params_.begin()), state);
    return nullptr;
}

// Looks up lead_ rather than the first slot. It is null when nothing is registered or the ID is
// past the parameter list.
const sCONTROL_PARAM* cControl_X::LeadParam() const {
    if (!alg_ || params_.empty() || lead_ >= alg_->Params().size())
        return nullptr;
    return &alg_->Params()[lead_];
}

// Neither edge may pass its opposite edge: with left 10, right 30 and dw of -50, right becomes 10
// and the width is 0.
void cControl_X::Resize(int dw, int dh) {
    KURect<short> r = GetDrawableRect();
    r.right = static_cast<short>(std::max<int>(r.left, r.right + dw));
    r.bottom = static_cast<short>(std::max<int>(r.top, r.bottom + dh));
    SetDrawableRect(r);
}

bool cControl_X::GetValueWinText(std::string* text) {
    const sCONTROL_PARAM* p = LeadParam();
    if (!text || !p)
        return false;
    text->clear();
    p->TranslateValueString(LeadState(), *text);
    return true;
}

bool cControl_X::GetControlAutomationInfo(ControllerAutomationInfoVer6* info) {
    if (!info || !LeadParam())
        return false;
    info->paramIndex = lead_;
    info->states = LeadStates();
    info->refCon1 = refCon1_;
    info->refCon2 = refCon2_;
    return true;
}

// Maps a controller value from 0 to 1 to the nearest state, clamping values outside that range
// first: with 5 states, 0.6 gives round(2.4) = 2.
double cControl_X::StateOfControllerValue(double value) const {
    return std::round(std::clamp(value, 0.0, 1.0) * std::max(0.0, LeadStates() - 1));
}

void cControl_X::SetControllerValueSelf(double value) {
    if (LeadParam() && !readOnly_ && !disabled_)
        SetLeadState(StateOfControllerValue(value));
}

void cControl_X::TranslateController(double value, std::string& text) {
    text.clear();
    if (const sCONTROL_PARAM* p = LeadParam())
        p->TranslateValueString(StateOfControllerValue(value), text);
}

// Only a change in selection runs the subclass hook and asks for a redraw.
void cControl_X::SetSelected(bool on) {
    if (selected_ == on)
        return;
    selected_ = on;
    SetSelectionSelf();
    SetRefresh();
}

void cControl_X::SetFocused(bool on) {
    if (focused_ == on)
        return;
    focused_ = on;
    SetRefresh();
}

void cControl_X::SetHighlightInfo(bool on, bool touched) {
    if (highlighted_ == on && touched_ == touched)
        return;
    highlighted_ = on;
    touched_ = touched;
    SetRefresh();
}

// The mode is narrowed to 32 bits when it is stored.
void cControl_X::UpdateDisabledMode(unsigned long mode) {
    if (disabled_ == mode)
        return;
    disabled_ = static_cast<uint32_t>(mode);
    SetRefresh();
}

// Hover is 1 inside and 0 outside. *redraw reports whether this call changed it, and the subclass
// hook runs either way.
BUFFER_HEADER* cControl_X::MouseOver(KCEventData* e, bool inside, bool* redraw) {
    const int32_t before = GetHoverState();
    setHoverState(inside ? 1 : 0);
    if (redraw)
        *redraw = GetHoverState() != before;
    return MouseOverSelf(e, inside);
}

// The bounds are half-open, so a point on the right or bottom edge is outside.
bool cControl_X::IsPointInsideSelf(const KCPoint<short>& p, KCEventData*) const {
    const KURect<short> r = GetBounds();
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool cControl_X::DoYouIntersectSelf(const KURect<short>& r, KCEventData*) const {
    KURect<short> unused;
    return GetBounds().GetIntersection(r, unused);
}

void cControl_X::DrawDefaultSelectionLevel(CGraphicManagerAbs& gm, const KURect<short>& r) {
    gm.SetColor(KCRGBAColor(255, 255, 255, 255));
    gm.DrawWireRect(r);
}

BUFFER_HEADER* cControl_X::MouseWheel(KCEventData* e, double dx, double dy, KURect<double>* r) {
    return !readOnly_ && !disabled_ && e ? MouseWheelSelf(e, dx, dy, r) : nullptr;
}

void cControl_X::ResendLeadState() {
    if (alg_)
        alg_->UpdateParamState(lead_);
}

// The state at the press is saved before the subclass hook, so slider drags measure from it.
// handled is set before the hook, which may clear it.
BUFFER_HEADER* cControl_X::MouseDown(KCEventData* e, KURect<double>* r, bool& handled) {
    handled = false;
    if (readOnly_ || disabled_ || !e)
        return nullptr;
    downState_ = LeadState();
    handled = true;
    return MouseDownSelf(e, r, handled);
}

BUFFER_HEADER* cControl_X::MouseDrag(KCEventData* e, double dx, double dy, KURect<double>* r) {
    if (readOnly_ || disabled_ || !e)
        return nullptr;
    // The states the drag sets go through the algorithm's drag hook.
    const KCScopedValue<bool> dragging(dragging_, true);
    return MouseDragSelf(e, dx, dy, r);
}

// FinishDrag runs even when the release is ignored as read-only, disabled or without an event, so
// a drag is always closed.
BUFFER_HEADER* cControl_X::MouseUp(KCEventData* e) {
    BUFFER_HEADER* out = !readOnly_ && !disabled_ && e ? MouseUpSelf(e) : nullptr;
    // What the drag held back from the device goes now, once.
    if (alg_)
        alg_->FinishDrag();
    return out;
}

BUFFER_HEADER* cControl_X::Key(KCEventData* e, bool& handled) {
    handled = false;
    return !readOnly_ && !disabled_ && e ? KeySelf(e, handled) : nullptr;
}

// Up and right step +1, down and left step -1, and any other key gives 0.
double cControl_X::ArrowStep(const KCEventData* e) {
    if (!e)
        return 0;
    if (e->GetKeyCode() == eKeyUpArrow || e->GetKeyCode() == eKeyRightArrow)
        return 1;
    if (e->GetKeyCode() == eKeyDownArrow || e->GetKeyCode() == eKeyLeftArrow)
        return -1;
    return 0;
}

bool cControl_X::IsActivationKey(const KCEventData* e) {
    return e && (e->GetKeyCode() == eKeySpace || e->GetKeyCode() == eKeyReturn);
}

// The base control consumes activation keys without changing anything; subclasses catch them
// first.
BUFFER_HEADER* cControl_X::KeySelf(KCEventData* e, bool& handled) {
    if (IsActivationKey(e)) {
        handled = true;
        return nullptr;
    }
    const double step = ArrowStep(e);
    if (step == 0)
        return nullptr;
    handled = true;
    // One press moves at least one step of what is shown: past the states
    // that show the same value (and send the same value on).
    const double from = std::round(LeadState());
    const double last = LeadStates() - 1;
    double to = from + step;
    if (const sCONTROL_PARAM* p = LeadParam(); p && p->displayFunc) {
        std::string shown, next;
        p->TranslateValueString(from, shown);
        for (; to > 0 && to < last; to += step) {
            next.clear();
            p->TranslateValueString(to, next);
            if (next != shown)
                break;
        }
    }
    SetLeadState(to);
    return nullptr;
}

// The state is set from the total distance since the press, not from this step's movement.
// Example: a 200 pixel wide slider with 11 states and 50 pixels moved gives 50 * 10 / 200 = 2.5,
// rounded to 3 above the press state. A slider taller than it is wide is vertical.
BUFFER_HEADER* CSlider_X::MouseDragSelf(KCEventData* e, double, double, KURect<double>*) {
    const KURect<short>& r = GetDrawableRect();
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    const bool vertical = height > width;
    // Moving up or right raises the state.
    const KCPoint<short> moved = e->GetMouseDistanceFromDragStart();
    double delta = vertical ? -moved.y : moved.x;
    // The parameter's own mapping of the movement, when it has one.
    if (const sCONTROL_PARAM* p = LeadParam(); p && p->mouseDelta)
        delta = p->mouseDelta(delta);
    // At least 1 pixel, so a zero-size control cannot cause a division by zero.
    const int travel = std::max(1, vertical ? height : width);
    const double span = LeadStates() - 1;
    SetLeadState(std::round(DownState() + delta * span / travel));
    return nullptr;
}

// Without this step, a release that moved since the last drag event would lose its final position.
BUFFER_HEADER* CSlider_X::MouseUpSelf(KCEventData* e) {
    // The release ends the drag: its last step goes as the steps before
    // it, then the value shown goes to the device once more.
    {
        const KCScopedValue<bool> dragging(DraggingFlag(), true);
        MouseDragSelf(e, 0, 0, nullptr);
    }
    // A release that ends where it started sends nothing more.
    if (LeadState() != DownState())
        ResendLeadState();
    return nullptr;
}

// The strip is cut into whole frames as tall as the control. Example: a 640 pixel strip on a 32
// pixel control gives 20 frames, and fraction 0.5 picks lround(9.5) = frame 10, rows 320 to 352 of
// the strip.
void CSlider_X::DrawSelf(CGraphicManagerAbs& gm) {
    const KURect<short>& r = GetDrawableRect();
    if (void* strip = Image(0)) {
        const double fraction = LeadState() / std::max(1.0, LeadStates() - 1);
        // A strip of frames stacked vertically, each as high as the control.
        KCPoint<short> size;
        gm.GetImageSize(strip, size);
        const short frameHeight = static_cast<short>(r.bottom - r.top);
        const int frames = frameHeight > 0 ? std::max(1, size.y / frameHeight) : 1;
        const short frame = static_cast<short>(std::lround(fraction * (frames - 1)));
        const KURect<short> part(static_cast<short>(frame * frameHeight), 0,
                                 static_cast<short>((frame + 1) * frameHeight), size.x);
        gm.DrawImage(strip, KCPoint<short>(r.left, r.top), part);
        return;
    }
    FillRect(gm, r, kTrack);
    KURect<short> thumb;
    SetThumbRect(thumb);
    FillRect(gm, thumb, kThumb);
}

// The incoming thumb's size along the track is kept as its length, or 6 when it is empty. A
// vertical thumb puts state 0 at the bottom: with fraction 0 its top is bottom - 6, and with
// fraction 1 it is the control's top. The result is also stored in thumb_.
void CSlider_X::SetThumbRect(KURect<short>& thumb) {
    const KURect<short>& r = GetDrawableRect();
    const double fraction = LeadState() / std::max(1.0, LeadStates() - 1);
    const bool vertical = r.bottom - r.top > r.right - r.left;
    const short along = thumb.IsEmpty() ? short{6} : (vertical ? thumb.Height() : thumb.Width());
    if (vertical) {
        const auto y = static_cast<short>(r.bottom - fraction * (r.bottom - r.top - along) - along);
        thumb.Set(y, r.left, static_cast<short>(y + along), r.right);
    } else {
        const auto x = static_cast<short>(r.left + fraction * (r.right - r.left - along));
        thumb.Set(r.top, x, r.bottom, static_cast<short>(x + along));
    }
    thumb_ = thumb;
}

// Each press moves one state and wraps to 0 after the last: with 3 states it goes 0, 1, 2, 0.
BUFFER_HEADER* CToggle_X::MouseDownSelf(KCEventData*, KURect<double>*, bool&) {
    const double states = LeadStates();
    const double next = std::round(LeadState()) + 1;
    SetLeadState(next >= states ? 0 : next);
    return nullptr;
}

BUFFER_HEADER* CToggle_X::KeySelf(KCEventData* e, bool& handled) {
    if (!IsActivationKey(e))
        return cControl_X::KeySelf(e, handled);
    handled = true;
    return MouseDownSelf(e, nullptr, handled);
}

// Each state shows its own image, and states past the last image reuse the last one. With no
// image, any nonzero state is filled as on.
void CToggle_X::DrawSelf(CGraphicManagerAbs& gm) {
    const size_t state = static_cast<size_t>(std::max(0.0, std::round(LeadState())));
    const size_t last = GetImages().empty() ? 0 : GetImages().size() - 1;
    if (void* image = Image(std::min(state, last))) {
        gm.DrawImage(image, KCPoint<short>(GetDrawableRect().left, GetDrawableRect().top));
        return;
    }
    FillRect(gm, GetDrawableRect(), state ? kOn : kOff);
}

// A momentary button: 1 while pressed and 0 once released.
BUFFER_HEADER* CButton_X::MouseDownSelf(KCEventData*, KURect<double>*, bool&) {
    SetLeadState(1);
    return nullptr;
}

BUFFER_HEADER* CButton_X::MouseUpSelf(KCEventData*) {
    SetLeadState(0);
    return nullptr;
}

// An activation key presses and releases at once, chaining both results.
BUFFER_HEADER* CButton_X::KeySelf(KCEventData* e, bool& handled) {
    if (!IsActivationKey(e))
        return cControl_X::KeySelf(e, handled);
    handled = true;
    return ChainBufs(MouseDownSelf(e, nullptr, handled), MouseUpSelf(e));
}

void CButton_X::DrawSelf(CGraphicManagerAbs& gm) {
    // The pressed image is used only when a second image exists; otherwise image 0 is shown in
    // both states.
    if (void* image = Image(LeadState() > 0 && Image(1) ? 1 : 0)) {
        gm.DrawImage(image, KCPoint<short>(GetDrawableRect().left, GetDrawableRect().top));
        return;
    }
    FillRect(gm, GetDrawableRect(), LeadState() > 0 ? kThumb : kTrack);
}

// The bar grows up from the bottom in proportion to the state, inside a one pixel border; at state
// 0 it is empty and only the background is drawn.
void CVuMeter_X::DrawSelf(CGraphicManagerAbs& gm) {
    const KURect<short>& r = GetDrawableRect();
    FillRect(gm, r, kOff);
    const double fraction = LeadState() / std::max(1.0, LeadStates() - 1);
    KURect<short> bar = Shrunk(r, 1);
    bar.top = static_cast<short>(bar.bottom - fraction * (bar.bottom - bar.top));
    if (!bar.IsEmpty())
        FillRect(gm, bar, kOn);
}

namespace {

// Compares bits, not values: the same NaN compares equal, and 0.0 differs from -0.0.
bool SameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// memcmp is skipped for empty vectors, whose data() may be null.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool SameScale(const sSCALE_INFO& a, const sSCALE_INFO& b) {
    return SameBits(a.minimum, b.minimum) && SameBits(a.maximum, b.maximum) &&
           SameBits(a.resolution, b.resolution) && SameBits(a.numStates, b.numStates) &&
           SameBits(a.kind, b.kind) && SameBits(a.list1, b.list1) && SameBits(a.list2, b.list2);
}

} // namespace

// In label mode only the label text must match. In value mode the state bits, both function
// pointers and the whole scale must match, so a change to any of them makes the memo stale.
bool KCShownTextMemo::Holds(const sCONTROL_PARAM& p, double state, bool label) const {
    if (!made_ || label != label_)
        return false;
    if (label)
        return p.label == text_;
    return std::bit_cast<uint64_t>(state) == stateBits_ && p.displayFunc == display_ &&
           p.stateToRealWorld == toRealWorld_ && SameScale(p.scaleInfo, scale_);
}

// The returned reference points at the memo's own text and stays valid until a later call
// recomputes it. Its hash is recomputed together with the text.
const std::string& KCShownTextMemo::Text(const sCONTROL_PARAM& p, double state, bool label) {
    if (Holds(p, state, label))
        return text_;
    made_ = true;
    label_ = label;
    stateBits_ = std::bit_cast<uint64_t>(state);
    display_ = p.displayFunc;
    toRealWorld_ = p.stateToRealWorld;
    scale_ = p.scaleInfo;
    text_.clear();
    if (label)
        text_ = p.label;
    else
        p.TranslateValueString(state, text_);
    hash_ = static_cast<uint64_t>(std::hash<std::string>{}(text_));
    return text_;
}

// shownText_ is updated from this const method, so it is declared mutable.
const std::string* CText_X::ShownText() const {
    cALGORITHM* alg = GetAlgorithm();
    if (!alg || GetLeadParamIndex() >= alg->Params().size())
        return nullptr;
    const sCONTROL_PARAM& p = alg->Params()[GetLeadParamIndex()];
    return &shownText_.Text(p, LeadState(), showsLabel_);
}

// The hash's bits are carried as a double, and ShownPrint reads those bits back, so any change in
// the text changes the print exactly.
void CText_X::AppendShown(std::vector<double>& out) const {
    cControl_X::AppendShown(out);
    if (ShownText())
        out.push_back(std::bit_cast<double>(shownText_.Hash()));
}

// SetText skips the relayout when the text is unchanged, but the box is copied on every draw so
// that moves are followed.
void CText_X::DrawSelf(CGraphicManagerAbs& gm) {
    if (const std::string* text = ShownText())
        text_.SetText(*text);
    text_.SetDrawableRect(GetDrawableRect());
    text_.Draw(gm);
}

// A graph is read-only from the start, so the mouse, wheel and key entry points all ignore it.
KCGraph::KCGraph() {
    SetReadOnly(true);
}

KCGraph::~KCGraph() = default;

// Primitives are deep-copied through Clone, and any primitive whose Clone returns null is left out
// of the copy.
KCGraph::KCGraph(const KCGraph& o)
    : cControl_X(o), KCMarkerHome(o), feedBottom_(o.feedBottom_), feedTop_(o.feedTop_),
      fed_(o.fed_), background_(o.background_) {
    for (const auto& p : o.primitives_)
        if (KCGraphData* c = p->Clone())
            primitives_.emplace_back(c);
}

// The full copy is built first, so the cloning happens before any member of this graph is changed.
KCGraph& KCGraph::operator=(const KCGraph& o) {
    if (this != &o) {
        KCGraph copy(o);
        cControl_X::operator=(o);
        KCMarkerHome::operator=(o);
        primitives_ = std::move(copy.primitives_);
        feedBottom_ = o.feedBottom_;
        feedTop_ = o.feedTop_;
        fed_ = o.fed_;
        background_ = o.background_;
    }
    return *this;
}

// A null primitive is ignored, and one with an empty rectangle takes the graph's rectangle.
void KCGraph::AddPrimitive(std::unique_ptr<KCGraphData> primitive) {
    if (!primitive)
        return;
    if (primitive->GetDrawableRect().IsEmpty())
        primitive->SetDrawableRect(GetDrawableRect());
    primitives_.push_back(std::move(primitive));
}

void KCGraph::FinishCreate(CGraphicManagerAbs& gm) {
    cControl_X::FinishCreate(gm);
    if (background_.IsValid())
        background_.FinishCreate(gm);
    for (auto& p : primitives_)
        p->FinishCreate(&gm);
}

// Only the first primitive is fed. Each point is scaled into the feed range: with bottom -60 and
// top 0, a point at -30 becomes 0.5.
void KCGraph::Feed() {
    cALGORITHM* alg = GetAlgorithm();
    if (!fed_ || primitives_.empty() || !alg || GetLeadParamIndex() >= alg->Params().size())
        return;
    const std::vector<double>& points =
        alg->Params()[GetLeadParamIndex()].graph[alg->GetActiveSetup()];
    std::vector<float>& data = primitives_.front()->GetData();
    data.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        data[i] = static_cast<float>((points[i] - feedBottom_) / (feedTop_ - feedBottom_));
}

// Every graph point goes into the print, so any change in the curve makes NeedsRedraw true.
void KCGraph::AppendShown(std::vector<double>& out) const {
    cControl_X::AppendShown(out);
    cALGORITHM* alg = GetAlgorithm();
    if (!fed_ || !alg || GetLeadParamIndex() >= alg->Params().size())
        return;
    const std::vector<double>& points =
        alg->Params()[GetLeadParamIndex()].graph[alg->GetActiveSetup()];
    out.insert(out.end(), points.begin(), points.end());
}

// Primitives are clipped to the control, and the clip is lifted before the dependents are drawn.
void KCGraph::DrawSelf(CGraphicManagerAbs& gm) {
    EraseBG(gm);
    Feed();
    gm.LimitDrawToRect(GetDrawableRect(), true);
    for (auto& p : primitives_)
        p->Draw();
    gm.UnLimitDrawToRect();
    DrawDependents(gm);
}
