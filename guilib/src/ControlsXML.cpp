// The controls' parts of the layout tree: the static text's element and
// the class attributes that controls read and write themselves.
#include "LayoutText.h"
#include "guilib/Controls.h"
#include "ui/KCMenu.h"

#include <climits>
#include <memory>

#include <string>
#include <utility>

using namespace layouttext;

namespace {

const char* const kJustifications[] = {"Left", "Center", "Right"};

} // namespace

// A control with show-on-hover set starts hidden and is shown only while the pointer is inside it
// (see CText_X::MouseOverSelf); turning it off makes the control visible again.
void KCStaticText::SetShowOnHover(bool on) {
    showOnHover_ = on;
    SetVisible(!on);
}

// Each attribute is applied only when present and valid, so a missing or rejected value leaves the
// current setting as it was; nothing is refused here.
void KCStaticText::ReadFromXML(const kvXML::CXMLElement* e) {
    if (!e)
        return;
    std::string text;
    long number = 0;
    if (e->GetAttrib("Text", text))
        SetText(text);
    // A value that matches none of the names leaves the justification unchanged; a match sets the
    // enum from its index, so "Center" gives 1.
    if (e->GetAttrib("Justification", text))
        for (int j = 0; j < 3; ++j)
            if (text == kJustifications[j])
                SetJustification(static_cast<ETextJustification>(j));
    KCRGBAColor color;
    if (e->GetAttrib("TextColor", text) && ParseColor(text, color))
        SetTextColor(color);
    // The font name and size start from a copy of the current font, so each changes one part and
    // keeps the other.
    if (e->GetAttrib("Font", text) && !text.empty()) {
        KCFontInfo font = font_;
        font.SetFontName(text);
        SetFontInfo(font);
    }
    // Only sizes from 1 to 999 are applied, which keeps the cast to short in range.
    if (e->GetAttrib("FontSize", number) && number > 0 && number < 1000) {
        KCFontInfo font = font_;
        font.SetFontSize(static_cast<short>(number));
        SetFontInfo(font);
    }
    // Resource numbers from 1 to 32767 fit a positive short; 0 or a negative value keeps the
    // current background.
    if (e->GetAttrib("Background", number) && number > 0 && number < 32768)
        SetBackgroundImage(static_cast<short>(number));
    if (e->GetAttrib("ShowOnHover", text))
        SetShowOnHover(text == "1");
    KURect<short> rect;
    if (ParseRect(*e, rect))
        SetDrawableRect(rect);
}

// Appends a new "StaticText" element to `parent` and returns it; a null parent gives null and
// nothing is built.
kvXML::CXMLElement* KCStaticText::WriteToXML(kvXML::CXMLElement* parent) const {
    if (!parent)
        return parent;
    auto* e = new kvXML::CXMLElement("StaticText", "");
    e->AddAttrib("Text", text_);
    // An out-of-range justification is written as "Left" rather than indexing past the three
    // names.
    e->AddAttrib("Justification",
                 kJustifications[justification_ >= 0 && justification_ < 3 ? justification_ : 0]);
    e->AddAttrib("TextColor", ColorText(color_));
    if (!font_.GetFontName().empty())
        e->AddAttrib("Font", font_.GetFontName());
    if (font_.GetFontSize() > 0)
        e->AddAttrib("FontSize", std::to_string(font_.GetFontSize()));
    if (background_.GetResID() > 0)
        e->AddAttrib("Background", std::to_string(background_.GetResID()));
    e->AddAttrib("ShowOnHover", showOnHover_ ? "1" : "0");
    if (!GetDrawableRect().IsEmpty())
        e->AddAttrib("Rect", RectText(GetDrawableRect()));
    // The parent takes the new element as its child.
    parent->push_back(e);
    return e;
}

// --- Class attributes ------------------------------------------------------------

bool cControl_X::TakeRefusedXML() {
    // Reports whether a read since the last call refused its XML and clears the flag, so a second
    // call returns false.
    const bool refused = xmlRefused_;
    xmlRefused_ = false;
    return refused;
}

void KCGraph::ReadFromXMLSelf(const kvXML::CXMLElement* e, cALGORITHM*) {
    if (!e)
        return;
    std::string text;
    std::vector<long> v;
    // Without a "Color" attribute the strip is drawn opaque white.
    KCRGBAColor color(255, 255, 255, 255);
    if (e->GetAttrib("Color", text) && !ParseColor(text, color)) {
        RefuseXML();
        return;
    }
    // A missing "Range" is not an error: the graph is left as it was and nothing is refused.
    if (!e->GetAttrib("Range", text))
        return;
    // The range needs exactly two different numbers, as in "0,100".
    if (!ParseNumbers(text, v) || v.size() != 2 || v[0] == v[1]) {
        RefuseXML();
        return;
    }
    auto strip = std::make_unique<KCDrawGraph_LineStrip>();
    strip->SetLineColor(color);
    AddPrimitive(std::move(strip));
    SetGraphFeed(static_cast<double>(v[0]), static_cast<double>(v[1]));
}

// Writes nothing until the graph has been fed and holds a primitive; the colour is written only
// when the first primitive is a line strip.
kvXML::CXMLElement* KCGraph::WriteToXMLSelf(kvXML::CXMLElement* parent, cALGORITHM*) const {
    if (!parent || !fed_ || primitives_.empty())
        return parent;
    if (const auto* strip = dynamic_cast<const KCDrawGraph_LineStrip*>(primitives_.front().get()))
        parent->AddAttrib("Color", ColorText(strip->GetLineColor()));
    // The bounds are written as whole numbers, since ParseNumbers reads them back as longs.
    parent->AddAttrib("Range",
                      NumbersText({static_cast<long>(feedBottom_), static_cast<long>(feedTop_)}));
    return parent;
}

void CText_X::ReadFromXMLSelf(const kvXML::CXMLElement* e, cALGORITHM*) {
    if (!e)
        return;
    std::string text;
    // The label is shown only for "Show" equal to "Label"; a missing attribute turns it off.
    SetShowsLabel(e->GetAttrib("Show", text) && text == "Label");
    if (const kvXML::CXMLElement* t = Child(*e, "StaticText"))
        text_.ReadFromXML(t);
}

kvXML::CXMLElement* CText_X::WriteToXMLSelf(kvXML::CXMLElement* parent, cALGORITHM*) const {
    if (!parent)
        return parent;
    if (showsLabel_)
        parent->AddAttrib("Show", "Label");
    // The text is written as a "StaticText" child of the control's own element, where
    // ReadFromXMLSelf looks for it.
    text_.WriteToXML(parent);
    return parent;
}

namespace {

// The deepest a popup's items nest in a layout.
constexpr int kMaxItemDepth = 8;

// The bytes an attribute value keeps; a longer title goes into a "Title"
// element of the item.
constexpr size_t kAttribValueBytes = 127;

// The marks an item carries into the XML, each as an attribute "1".
constexpr std::pair<uint32_t, const char*> kItemMarks[] = {
    {kMenuItemDataDisabled, "Disabled"},
    {kMenuItemDataChecked, "Checked"},
    {kMenuItemDataSubmenu, "Submenu"},
};

// Writes each item, and recursively its children, as "Item" elements under `parent`; a separator
// keeps only its "Separator" mark but still writes its children.
void WriteItems(const std::vector<KCMenuItemData*>& items, kvXML::CXMLElement& parent) {
    for (const KCMenuItemData* item : items) {
        auto* e = new kvXML::CXMLElement("Item", "");
        if (item->flags & kMenuItemDataSeparator) {
            e->AddAttrib("Separator", "1");
        } else {
            const std::string title = KMMenuTextToBytes(item->title);
            // A title of up to 127 bytes stays an attribute; a longer one becomes the text of a
            // "Title" child element.
            if (title.size() <= kAttribValueBytes)
                e->AddAttrib("Title", title);
            else
                e->push_back(new kvXML::CXMLElement("Title", title));
            e->AddAttrib("Command", std::to_string(item->command));
            for (const auto& [flag, name] : kItemMarks)
                if (item->flags & flag)
                    e->AddAttrib(name, "1");
        }
        WriteItems(item->children, *e);
        parent.push_back(e);
    }
}

// The items of `e` into `into`; false for a malformed item.
bool ReadItems(const kvXML::CXMLElement& e, KCMenuItemData& into, int depth) {
    // Children other than "Item", such as a "Title" element, are skipped.
    for (const kvXML::CXMLElement* child : e.children) {
        if (!Named(*child, "Item"))
            continue;
        // Items may nest in at most eight levels: depth 0 to 7; an item at depth 8 fails the whole
        // read.
        if (depth >= kMaxItemDepth)
            return false;
        std::string text;
        std::unique_ptr<KCMenuItemData> item;
        if (child->GetAttrib("Separator", text) && text == "1") {
            item = std::make_unique<KCMenuItemData_Seperator>();
        } else {
            std::string title, command;
            std::vector<long> number;
            const kvXML::CXMLElement* longTitle = Child(*child, "Title");
            // A "Title" element takes precedence over a "Title" attribute.
            if (longTitle)
                title = longTitle->text;
            // An item needs a title and a "Command" that is one number within the short range; "3"
            // passes, "3,4" or "40000" fails.
            if ((!longTitle && !child->GetAttrib("Title", title)) ||
                !child->GetAttrib("Command", command) || !ParseNumbers(command, number) ||
                number.size() != 1 || number[0] < SHRT_MIN || number[0] > SHRT_MAX)
                return false;
            item = std::make_unique<KCMenuItemData>(title.c_str(), static_cast<short>(number[0]));
            for (const auto& [flag, name] : kItemMarks)
                if (child->GetAttrib(name, text) && text == "1")
                    item->flags |= flag;
        }
        // The item's own children are read before it is inserted, so a failure deeper in the tree
        // stops the read.
        if (!ReadItems(*child, *item, depth + 1))
            return false;
        into.insertSubMenuItem(item.release());
    }
    return true;
}

} // namespace

kvXML::CXMLElement* CPopup_X::WriteToXMLSelf(kvXML::CXMLElement* parent, cALGORITHM*) const {
    if (parent)
        WriteItems(items_->root.children, *parent);
    return parent;
}

// An element with no "Item" child leaves the menu unchanged.
void CPopup_X::ReadFromXMLSelf(const kvXML::CXMLElement* e, cALGORITHM*) {
    if (!e || !Child(*e, "Item"))
        return;
    KCMenuItemData read;
    // On a malformed item the items read so far are disposed, the read is refused and the current
    // items stay.
    if (!ReadItems(*e, read, 0)) {
        read.disposeSubMenuItems();
        RefuseXML();
        return;
    }
    // On success the old items are cleared and the read items take their place by swapping child
    // lists.
    ClearPopupItems();
    items_->root.children.swap(read.children);
}

// Only a control with show-on-hover set follows the pointer; others keep their visibility.
BUFFER_HEADER* CText_X::MouseOverSelf(KCEventData*, bool inside) {
    if (text_.IsShowOnHover())
        text_.SetVisible(inside);
    return nullptr;
}
