/*
 * Maps a control parameter between its state and its real-world value, formats the value for
 * display, parses what a user types, and builds parameter records from a Parameter_List tree. A
 * state runs from 0 to 1000 on linear and logarithmic scales and is a step index on a toggle. Each
 * sCONTROL_PARAM holds a pair of mapping functions set by SetScaleLinear, SetScaleLog or
 * SetScaleToggle, plus a displayFunc that turns a state and value into text. ReadParameterList
 * reads either a CXMLElement tree or a CompactTreeView through the XMLForm or CompactForm traits,
 * so one set of templates handles both. Entries are read in order: a Parent names an earlier entry
 * whose definition is inherited, and the first failing entry stops the read with its error.
 */
#include "guilib/ControlParam.h"

#include "foundation/KTErr.h"
#include "foundation/KUUtils.h"
#include "guilib/CompactTree.h"
#include "guilib/GraphData.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

namespace {

// The state range of continuous scales; both ends count, so such a scale has 1001 states.
constexpr double kStates = 1000.0;

// Negative when maximum is below minimum, so the linear mappings then run downwards.
double Span(const sSCALE_INFO* s) {
    return s->maximum - s->minimum;
}

// Gives an empty string if to_chars cannot fit the text in 64 chars. For example, -0.004 with 2
// decimals is under 0.005, becomes 0 and shows "0.00", not "-0.00".
std::string Fixed(double value, int decimals) {
    // A value that shows as zero shows without a sign.
    if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals))
        value = 0.0;
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string();
}

// The display functions take the state first but format only the value.
void DisplayFloat0(double, double value, std::string& text) {
    text = Fixed(value, 0);
}
void DisplayFloat1(double, double value, std::string& text) {
    text = Fixed(value, 1);
}
void DisplayFloat2(double, double value, std::string& text) {
    text = Fixed(value, 2);
}
void DisplayOnOff(double, double value, std::string& text) {
    // The value is truncated, so 0.7 shows "Off" and -1.2 shows "On".
    text = std::trunc(value) != 0 ? "On" : "Off";
}
void DisplayIgnore(double, double, std::string& text) {
    text.clear();
}
void DisplayVuHold(double, double value, std::string& text) {
    // Values at or below -144.0 show as "-Inf"; others show with one decimal.
    text = value <= -144.0 ? "-Inf" : Fixed(value, 1);
}

} // namespace

// For example, a scale from 20 to 220 at state 500 gives 20 + 200 * 500 / 1000 = 120.
double LinearStateToRealWorld(double state, const sSCALE_INFO* s) {
    return s->minimum + Span(s) * state / kStates;
}

double LinearRealWorldToState(double value, const sSCALE_INFO* s) {
    // A zero span maps every value to state 0 instead of dividing by zero.
    return Span(s) != 0 ? (value - s->minimum) * kStates / Span(s) : 0.0;
}

// Both ends must be positive for the power form; otherwise the scale acts as linear. For example,
// 20 to 20000 at state 500 gives 20 * 1000^0.5, about 632.5.
double LogStateToRealWorld(double state, const sSCALE_INFO* s) {
    if (s->minimum <= 0 || s->maximum <= 0)
        return LinearStateToRealWorld(state, s);
    return s->minimum * std::pow(s->maximum / s->minimum, state / kStates);
}

// Equal ends and non-positive values also fall back to linear, where equal ends give 0. For
// example, 632.5 on 20 to 20000 gives 1000 * log(31.62) / log(1000), about 500.
double LogRealWorldToState(double value, const sSCALE_INFO* s) {
    if (s->minimum <= 0 || s->maximum <= 0 || s->maximum == s->minimum || value <= 0)
        return LinearRealWorldToState(value, s);
    return kStates * std::log(value / s->minimum) / std::log(s->maximum / s->minimum);
}

// Spreads n states evenly from minimum to maximum. For example, with 0 to 2 and n = 3, state 1
// gives 1. With one state or none, the result is minimum.
double ToggleStateToRealWorld(double state, const sSCALE_INFO* s) {
    const double n = s->numStates;
    return n > 1 ? s->minimum + state * Span(s) / (n - 1) : s->minimum;
}

double ToggleRealWorldToState(double value, const sSCALE_INFO* s) {
    const double n = s->numStates;
    if (n <= 1 || Span(s) == 0)
        return 0.0;
    // Rounds to the nearest state and clamps into 0 to n - 1. For example, with 0 to 2 and n = 3,
    // 1.4 gives floor(1.9) = 1 and 5 gives floor(5.5) = 5, clamped to 2.
    const double state = std::floor((value - s->minimum) * (n - 1) / Span(s) + 0.5);
    return std::clamp(state, 0.0, n - 1);
}

// "DisplayState" and "DisplayOnOff" both give DisplayOnOff; an unknown name gives null.
DisplayFunc FrameworkDisplayFunc(const std::string& name) {
    static const std::map<std::string, DisplayFunc> table = {
        {"DisplayFloat0", DisplayFloat0}, {"DisplayFloat1", DisplayFloat1},
        {"DisplayFloat2", DisplayFloat2}, {"DisplayState", DisplayOnOff},
        {"DisplayOnOff", DisplayOnOff},   {"DisplayIgnore", DisplayIgnore},
        {"DisplayVuHold", DisplayVuHold},
    };
    const auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

double sCONTROL_PARAM::StateToRealWorld(double s) const {
    // Without mapping functions both conversions give 0.
    return stateToRealWorld ? stateToRealWorld(s, &scaleInfo) : 0.0;
}

double sCONTROL_PARAM::RealWorldToState(double value) const {
    return realWorldToState ? realWorldToState(value, &scaleInfo) : 0.0;
}

// realWorld is recomputed only when it does not map back to the stored state, so a matching value
// keeps its exact number. For example, on a 0 to 2 toggle with 3 states, 1.2 maps to state 1 and
// stays 1.2 when the state is 1.
double sCONTROL_PARAM::UpdateRealWorldFromState(EPluginSetup setup) {
    const double mapped = RealWorldToState(realWorld[setup]);
    if (mapped != state[setup] && stateToRealWorld)
        realWorld[setup] = StateToRealWorld(state[setup]);
    return realWorld[setup];
}

double sCONTROL_PARAM::UpdateStateFromRealWorld(EPluginSetup setup) {
    if (realWorldToState)
        state[setup] = RealWorldToState(realWorld[setup]);
    return state[setup];
}

void sCONTROL_PARAM::SetRealWorldAndUpdate(double value, EPluginSetup setup) {
    realWorld[setup] = value;
    UpdateStateFromRealWorld(setup);
    updateFlag = 3;
}

// Writes into valueString from this setup's state and value; without displayFunc the string is
// unchanged.
void sCONTROL_PARAM::UpdateValueString(EPluginSetup setup) {
    if (displayFunc)
        displayFunc(state[setup], realWorld[setup], valueString);
}

// Formats any state into text without touching the record.
void sCONTROL_PARAM::TranslateValueString(double s, std::string& text) const {
    if (displayFunc)
        displayFunc(s, StateToRealWorld(s), text);
}

// Also makes the parameter continuous, with 1001 states and a step of 1.
void sCONTROL_PARAM::SetScaleLinear(double minimum, double maximum, double resolution) {
    scaleInfo.minimum = minimum;
    scaleInfo.maximum = maximum;
    scaleInfo.resolution = resolution;
    scaleInfo.numStates = kStates + 1;
    scaleInfo.kind = sSCALE_INFO::kLinear;
    stateToRealWorld = LinearStateToRealWorld;
    realWorldToState = LinearRealWorldToState;
    numStates = static_cast<int32_t>(kStates) + 1;
    stateStep = 1.0;
    type = eParamContinuous;
}

// Reuses every linear setting and swaps only the kind and the mapping pair.
void sCONTROL_PARAM::SetScaleLog(double minimum, double maximum, double resolution) {
    SetScaleLinear(minimum, maximum, resolution);
    scaleInfo.kind = sSCALE_INFO::kLogarithmic;
    stateToRealWorld = LogStateToRealWorld;
    realWorldToState = LogRealWorldToState;
}

// A count below 1 becomes 1. Minimum and maximum are left as they were, so ApplyScale sets them
// through SetScaleLinear first.
void sCONTROL_PARAM::SetScaleToggle(long count) {
    const long n = std::max(1L, count);
    scaleInfo.numStates = static_cast<double>(n);
    scaleInfo.resolution = static_cast<double>(n);
    scaleInfo.kind = sSCALE_INFO::kToggle;
    stateToRealWorld = ToggleStateToRealWorld;
    realWorldToState = ToggleRealWorldToState;
    numStates = static_cast<int32_t>(n);
    stateStep = 1.0;
    type = eParamToggle;
}

bool sCONTROL_PARAM::ValidateRealWorld(double value) const {
    // A scale of kind kNone accepts any value.
    if (scaleInfo.kind == static_cast<double>(sSCALE_INFO::kNone))
        return true;
    // The ends may be given in either order; NaN and infinities are refused.
    const double lo = std::min(scaleInfo.minimum, scaleInfo.maximum);
    const double hi = std::max(scaleInfo.minimum, scaleInfo.maximum);
    return std::isfinite(value) && value >= lo && value <= hi;
}

namespace {

// Strips spaces, tabs, CR and LF from both ends; a text made only of these gives an empty string.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

// Compares case-insensitively, byte by byte, and requires equal lengths.
bool SameLetters(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

namespace {

// How a unit may be typed: the unit itself, and a value in Hz also in kHz
// or with a bare "k" for kHz, as the Response graph labels its axis ("1k",
// "2k"); letters in any case, as for every unit. The longer spelling comes
// first: "kHz" ends in "Hz".
struct SUnitSpelling {
    std::string text;
    double factor;
};

// For the unit "Hz" this gives "kHz" and "k" with factor 1000, then "Hz" with factor 1. An empty
// unit gives no spellings.
std::vector<SUnitSpelling> UnitSpellings(const std::string& unit) {
    std::vector<SUnitSpelling> spellings;
    const std::string u = Trimmed(unit);
    if (u.empty())
        return spellings;
    if (SameLetters(u, "Hz")) {
        spellings.push_back({"kHz", 1000.0});
        spellings.push_back({"k", 1000.0});
    }
    spellings.push_back({u, 1.0});
    return spellings;
}

} // namespace

// A spelling is stripped only when the text is longer than it, so a bare "Hz" stays. For example,
// "2.5 kHz" gives "2.5" with factor 1000, and "100 Hz" gives "100" with factor 1.
std::string sCONTROL_PARAM::WithoutTypedUnit(const std::string& text, double& factor) const {
    const std::string t = Trimmed(text);
    factor = 1.0;
    for (const SUnitSpelling& s : UnitSpellings(TypedUnit()))
        if (t.size() > s.text.size() && SameLetters(t.substr(t.size() - s.text.size()), s.text)) {
            factor = s.factor;
            return Trimmed(t.substr(0, t.size() - s.text.size()));
        }
    return t;
}

bool sCONTROL_PARAM::ParseTypedValue(const std::string& text, double& value) const {
    double factor = 1.0;
    std::string t = WithoutTypedUnit(text, factor);
    // One sign at most: from_chars takes a minus but no plus, so a plus goes
    // first, and no sign may follow it ("+-3", "++3").
    if (!t.empty() && t[0] == '+') {
        t.erase(0, 1);
        if (!t.empty() && (t[0] == '+' || t[0] == '-'))
            return false;
    }
    if (t.empty())
        return false;
    double parsed = 0;
    // The number must use every remaining character, so "3x" fails. The product is checked too, so
    // a number that overflows once scaled to kHz is refused.
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), parsed);
    if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(parsed * factor))
        return false;
    value = parsed * factor;
    return true;
}

std::string sCONTROL_PARAM::RefusedTextHint(const std::string& text,
                                            const std::string& shownText) const {
    // A decimal comma where the number needs a point.
    if (text.find(',') != std::string::npos) {
        std::string pointed = Trimmed(text);
        std::replace(pointed.begin(), pointed.end(), ',', '.');
        double value = 0;
        // For example, "2,5" gives "use a point: 2.5", but only when the pointed text parses.
        if (ParseTypedValue(pointed, value))
            return "use a point: " + pointed;
    }
    // Else what the parameter takes, with the value it shows as the example
    // (typing what a field shows is always taken).
    const std::string shown = Trimmed(shownText);
    const std::string unit = Trimmed(TypedUnit());
    double value = 0;
    if (shown.empty())
        return "type a number";
    // For example, a shown "120.0" with the unit "Hz" gives "type a number, e.g. 120.0 Hz". A
    // shown text that does not parse, such as "Off", gives the last hint.
    if (ParseTypedValue(shown, value))
        return "type a number, e.g. " + (unit.empty() ? shown : shown + " " + unit);
    return "type it as shown, e.g. " + shown;
}

// Matches the display of the state case-insensitively, either as typed or without a unit of factor
// 1. For example, "120.0 hz" matches a shown "120.0", but "0.12 kHz" does not. An empty display
// matches only blank text.
bool sCONTROL_PARAM::ShowsText(double state, const std::string& text) const {
    std::string shown;
    TranslateValueString(state, shown);
    shown = Trimmed(shown);
    if (shown.empty())
        return Trimmed(text).empty();
    double factor = 1.0;
    const std::string bare = WithoutTypedUnit(text, factor);
    return SameLetters(Trimmed(text), shown) || (factor == 1.0 && SameLetters(bare, shown));
}

void sCONTROL_PARAM::LimitRealWorld(double& value) const {
    if (scaleInfo.kind == static_cast<double>(sSCALE_INFO::kNone))
        return;
    const double lo = std::min(scaleInfo.minimum, scaleInfo.maximum);
    const double hi = std::max(scaleInfo.minimum, scaleInfo.maximum);
    // NaN goes to the lower end; every other value is clamped into the range.
    value = std::isnan(value) ? lo : std::clamp(value, lo, hi);
}

namespace {

using kvXML::CXMLElement;

// The list's reading works on either form of its tree: the elements of an
// XML tree, or the records of a compact form's view (read in place, no tree
// built). Each form says how a name, a text, an attribute and the children
// are read; both read as the XML tree would.
struct XMLForm {
    using Node = const CXMLElement*;
    static bool Named(Node e, const char* name) { return e->name == name; }
    static bool SameName(Node a, Node b) { return a->name == b->name; }
    static std::string NameOf(Node e) { return e->name.c_str(); }
    static const CXMLElement::ElementVec& Children(Node e) { return e->children; }
    static bool GetAttrib(Node e, const char* name, std::string& value) {
        return e->GetAttrib(name, value);
    }
    static bool HasText(Node e) { return !e->text.empty(); }
    static const char* TextChars(Node e) { return e->text.c_str(); }
    static std::string Text(Node e) { return e->text; }
    // The element as an object's ReadFromXML takes it.
    static const CXMLElement* AsElement(Node e, std::unique_ptr<CXMLElement>&) { return e; }
};

// Children returns a range over the next links, so range-for walks a view just as it walks a
// vector; end is null.
struct CompactForm {
    using Node = const CompactTreeView::Element*;
    // The children of an element, in order.
    struct Siblings {
        struct Iterator {
            Node at;
            Node operator*() const { return at; }
            Iterator& operator++() {
                at = at->next;
                return *this;
            }
            bool operator!=(const Iterator& other) const { return at != other.at; }
        };
        Node first;
        Iterator begin() const { return {first}; }
        Iterator end() const { return {nullptr}; }
    };
    static bool Named(Node e, const char* name) { return e->name.Is(name); }
    static bool SameName(Node a, Node b) { return a->name == b->name; }
    static std::string NameOf(Node e) { return e->name.String(); }
    static Siblings Children(Node e) { return {e->firstChild}; }
    static bool GetAttrib(Node e, const char* name, std::string& value) {
        return e->GetAttrib(name, value);
    }
    static bool HasText(Node e) { return e->text.size != 0; }
    static const char* TextChars(Node e) { return e->text.data; }
    static std::string Text(Node e) { return e->text.String(); }
    // Builds a full CXMLElement copy of the subtree into made, which the caller keeps alive while
    // the pointer is used.
    static const CXMLElement* AsElement(Node e, std::unique_ptr<CXMLElement>& made) {
        made = CompactTreeView::ToElement(*e);
        return made.get();
    }
};

template <typename Form>
typename Form::Node Child(typename Form::Node e, const char* name) {
    for (typename Form::Node c : Form::Children(e))
        if (c && Form::Named(c, name))
            return c;
    return nullptr;
}

// A parameter's definition: the elements that define it, those inherited
// from its parent among them. They point into the list's tree, which
// outlives the read: a definition costs no copy of its elements.
template <typename Form>
using Definition = std::vector<typename Form::Node>;

template <typename Form>
typename Form::Node Child(const Definition<Form>& definition, const char* name) {
    for (typename Form::Node c : definition)
        if (c && Form::Named(c, name))
            return c;
    return nullptr;
}

template <typename Form>
double NumberOf(typename Form::Node e, double fallback) {
    // A missing element or an empty text gives fallback; otherwise the text goes through KUAtof.
    return e && Form::HasText(e) ? KUAtof(Form::TextChars(e)) : fallback;
}

template <typename Form>
std::string TextOf(typename Form::Node e) {
    return e ? Form::Text(e) : std::string();
}

// The entry's definition with its parent's inherited: children given here
// replace the inherited ones of the same name.
template <typename Form>
Definition<Form> Effective(typename Form::Node entry,
                           const std::map<std::string, Definition<Form>>& known, long& err) {
    Definition<Form> own;
    for (typename Form::Node c : Form::Children(entry))
        own.push_back(c);
    std::string parent;
    // With no Parent attribute, or an empty one, the definition is just the entry's own children.
    if (!Form::GetAttrib(entry, "Parent", parent) || parent.empty())
        return own;
    // known holds only entries read earlier, so a parent must come before its child in the list.
    const auto it = known.find(parent);
    if (it == known.end()) {
        err = eXMLAttribMissing;
        return own;
    }
    Definition<Form> merged(it->second);
    for (typename Form::Node c : Form::Children(entry)) {
        // Every inherited node with this child's name is removed before the child is appended. For
        // example, a parent of Label and Scale with a child giving Label yields Scale plus the
        // child's Label.
        std::erase_if(merged, [&](typename Form::Node k) { return Form::SameName(k, c); });
        merged.push_back(c);
    }
    return merged;
}

// A count the list gives (toggle states, graph points): none below 0; false
// for one above `most`, which a record cannot hold, or for no number.
template <typename Form>
bool CountOf(typename Form::Node e, double fallback, double most, long& count) {
    // For example, 2.7 gives 2, -3 gives 0, and NaN or anything above most fails.
    const double v = NumberOf<Form>(e, fallback);
    if (std::isnan(v) || v > most)
        return false;
    count = v < 0 ? 0 : static_cast<long>(v);
    return true;
}

template <typename Form>
bool ApplyScale(typename Form::Node scale, sCONTROL_PARAM& p) {
    // With no Scale element the parameter becomes a label with no range check.
    if (!scale) {
        p.scaleInfo.kind = sSCALE_INFO::kNone;
        p.type = eParamLabel;
        return true;
    }
    // The defaults are 0 to 1 with resolution 1. The linear scale is set first, so toggle and log
    // keep these ends; a toggle's state count comes from Resolution, so 3 gives 3 states.
    const double minimum = NumberOf<Form>(Child<Form>(scale, "Minimum"), 0.0);
    const double maximum = NumberOf<Form>(Child<Form>(scale, "Maximum"), 1.0);
    const double resolution = NumberOf<Form>(Child<Form>(scale, "Resolution"), 1.0);
    p.scaleType = TextOf<Form>(Child<Form>(scale, "ScaleType"));
    p.SetScaleLinear(minimum, maximum, resolution);
    if (p.scaleType == "toggle") {
        long states = 0;
        if (!CountOf<Form>(Child<Form>(scale, "Resolution"), 1.0,
                           std::numeric_limits<int32_t>::max(), states))
            return false;
        p.SetScaleToggle(states);
    } else if (p.scaleType == "logarithmic") {
        p.SetScaleLog(minimum, maximum, resolution);
    }
    return true;
}

// Sets `state` and `value` from an "InitialValue"/"ResetValue" element.
template <typename Form>
void ReadValue(typename Form::Node e, const sCONTROL_PARAM& p, double& state, double& value) {
    if (!e || !Form::HasText(e))
        return;
    std::string kind;
    Form::GetAttrib(e, "Type", kind);
    const double v = KUAtof(Form::TextChars(e));
    // Type "state" reads the number as a state. Any other type reads it as a value, clamped and
    // then mapped. For example, 300 on a linear 20 to 220 scale becomes 220, which is state 1000.
    if (kind == "state") {
        state = v;
        value = p.StateToRealWorld(v);
    } else {
        value = v;
        p.LimitRealWorld(value);
        state = p.RealWorldToState(value);
    }
}

template <typename Form>
uint32_t FlagsOf(typename Form::Node flags) {
    static const std::map<std::string, uint32_t> bits = {
        {"NotSavable", kParamNotSavable},
        {"DontSaveToPreset", kParamDontSaveToPreset},
        {"DontUpdateWhileDrag", kParamDontUpdateWhileDrag},
    };
    uint32_t out = 0;
    // Every child of Flags whose name is listed sets its bit; other names are ignored.
    if (flags)
        for (typename Form::Node c : Form::Children(flags))
            if (const auto it = bits.find(Form::NameOf(c)); it != bits.end())
                out |= it->second;
    return out;
}

// What `names` maps the name to, or `fallback`.
template <typename T>
T Named(const std::map<std::string, T>& names, const std::string& name, T fallback) {
    const auto it = names.find(name);
    return it == names.end() ? fallback : it->second;
}

// The object a factory of `names` makes for the element's Type, having
// read the element; null when the name is not there.
template <typename Form, typename T>
std::shared_ptr<T> MadeFor(const std::map<std::string, T* (*)()>& names, typename Form::Node e) {
    std::string type;
    if (!e || !Form::GetAttrib(e, "Type", type))
        return nullptr;
    T* (*factory)() = Named<T* (*)()>(names, type, nullptr);
    // The shared pointer takes the factory's result. An unknown type or a factory returning null
    // gives null, and nothing reads the element.
    std::shared_ptr<T> made(factory ? factory() : nullptr);
    if (made) {
        std::unique_ptr<CXMLElement> element;
        made->ReadFromXML(Form::AsElement(e, element));
    }
    return made;
}

// The record of an entry; false for a count out of range.
template <typename Form>
bool RecordOf(const Definition<Form>& def, const std::string& name, const sParamListNames& names,
              sCONTROL_PARAM& p) {
    p.name = name;
    if (!ApplyScale<Form>(Child<Form>(def, "Scale"), p))
        return false;
    // Scale functions named by the plug-in replace the mapping pair only for continuous scales;
    // toggles and labels keep their own.
    if (const auto it = names.scaleFunctions.find(p.scaleType);
        it != names.scaleFunctions.end() && p.type == eParamContinuous) {
        p.stateToRealWorld = it->second.stateToRealWorld;
        p.realWorldToState = it->second.realWorldToState;
    }
    p.label = TextOf<Form>(Child<Form>(def, "Label"));
    p.units = TextOf<Form>(Child<Form>(def, "Units"));
    p.displayFuncName = TextOf<Form>(Child<Form>(def, "DisplayFunction"));
    // A plug-in display function wins over a framework one of the same name.
    p.displayFunc =
        Named(names.displayFunctions, p.displayFuncName, FrameworkDisplayFunc(p.displayFuncName));
    p.flags = FlagsOf<Form>(Child<Form>(def, "Flags"));
    p.mouseDelta = Named<MouseDeltaFunc>(
        names.mouseDeltaFunctions, TextOf<Form>(Child<Form>(def, "MouseDeltaFunction")), nullptr);
    p.extension = MadeFor<Form>(names.paramExtensions, Child<Form>(def, "Extension"));
    // A DrawClass makes a graph parameter. Its Data gives 0 to kMaxGraphPoints points, and each
    // graph buffer is filled with that many zeros.
    if (const typename Form::Node draw = Child<Form>(def, "DrawClass")) {
        p.drawClass = MadeFor<Form>(names.drawClasses, draw);
        p.type = eParamGraph;
        long points = 0;
        if (!CountOf<Form>(Child<Form>(draw, "Data"), 0, kMaxGraphPoints, points))
            return false;
        for (auto& g : p.graph)
            g.assign(static_cast<size_t>(points), 0.0);
    }
    // Without an InitialValue the parameter starts at state 0 and its mapped value; the reset
    // value defaults to the initial one, and a ResetValue replaces it only when it has text.
    double state = 0.0, value = p.StateToRealWorld(0.0);
    ReadValue<Form>(Child<Form>(def, "InitialValue"), p, state, value);
    p.resetState = state;
    p.resetRealWorld = value;
    ReadValue<Form>(Child<Form>(def, "ResetValue"), p, p.resetState, p.resetRealWorld);
    // Every setup starts from the same initial state and value.
    for (int s = 0; s < kNumSetups; ++s) {
        p.state[s] = state;
        p.realWorld[s] = value;
    }
    return true;
}

template <typename Form>
long ReadParameterListOf(typename Form::Node root, std::vector<sCONTROL_PARAM>& out,
                         const sParamListNames& names) {
    out.clear();
    if (!Form::Named(root, "Parameter_List"))
        return eXMLElementMissing;
    std::map<std::string, Definition<Form>> known;
    // Every child is counted, including non-Parameter ones, so the reserve covers all entries.
    size_t entries = 0;
    for (typename Form::Node entry : Form::Children(root)) {
        (void)entry;
        ++entries;
    }
    out.reserve(entries);
    for (typename Form::Node entry : Form::Children(root)) {
        if (!Form::Named(entry, "Parameter"))
            continue;
        std::string name;
        if (!Form::GetAttrib(entry, "Name", name) || name.empty())
            return eXMLAttribMissing;
        long err = 0;
        Definition<Form> def = Effective<Form>(entry, known, err);
        if (err)
            return err;
        sCONTROL_PARAM record;
        if (!RecordOf<Form>(def, name, names, record))
            return eXMLTreeNotValid;
        out.push_back(std::move(record));
        // emplace keeps the first definition under a name, so a later duplicate name does not
        // change what later entries inherit.
        known.emplace(name, std::move(def));
    }
    return 0;
}

} // namespace

long ReadParameterList(const CXMLElement& root, std::vector<sCONTROL_PARAM>& out,
                       const sParamListNames& names) {
    return ReadParameterListOf<XMLForm>(&root, out, names);
}

long ReadParameterList(const CompactTreeView& view, std::vector<sCONTROL_PARAM>& out,
                       const sParamListNames& names) {
    // A view whose read failed has no root and gives eXMLTreeEmpty with out cleared.
    if (view.Root() == nullptr) {
        out.clear();
        return eXMLTreeEmpty;
    }
    return ReadParameterListOf<CompactForm>(view.Root(), out, names);
}
