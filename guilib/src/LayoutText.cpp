/*
 * Reads and writes the comma-separated number form that the layout tree uses for rectangles,
 * colours and ranges, and finds child elements by name; ParseNumbers is the base that rect and
 * colour parsing build on, and NumbersText the writer that pairs with it.
 */
#include "LayoutText.h"

#include <charconv>

namespace layouttext {

bool ParseNumbers(const std::string& text, std::vector<long>& out) {
    out.clear();
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // Spaces around each number are allowed, so "1, 2 ,3" gives 1, 2 and 3.
        while (p < end && *p == ' ')
            ++p;
        long v = 0;
        auto [next, ec] = std::from_chars(p, end, v);
        // Any non-number, a plus sign or a value too large for a long makes the whole text fail.
        if (ec != std::errc())
            return false;
        out.push_back(v);
        p = next;
        while (p < end && *p == ' ')
            ++p;
        // After a number only a comma or the end may follow: "1;2" fails.
        if (p < end && *p++ != ',')
            return false;
    }
    return true;
}

std::string NumbersText(const std::vector<long>& numbers) {
    // Writes no spaces, so "1,2,3" for 1, 2 and 3, and an empty string for no numbers.
    std::string text;
    for (long n : numbers) {
        if (!text.empty())
            text += ',';
        text += std::to_string(n);
    }
    return text;
}

bool ParseRect(const kvXML::CXMLElement& e, KURect<short>& r) {
    std::string text;
    std::vector<long> v;
    if (!e.GetAttrib("Rect", text) || !ParseNumbers(text, v) || v.size() != 4)
        return false;
    // Each value is cast to short.
    r.Set(static_cast<short>(v[0]), static_cast<short>(v[1]), static_cast<short>(v[2]),
          static_cast<short>(v[3]));
    // A well-formed but empty rect still returns false, after `r` has been set.
    return !r.IsEmpty();
}

std::string RectText(const KURect<short>& r) {
    return NumbersText({r.top, r.left, r.bottom, r.right});
}

bool ParseColor(const std::string& text, KCRGBAColor& color) {
    std::vector<long> v;
    if (!ParseNumbers(text, v) || (v.size() != 3 && v.size() != 4))
        return false;
    // Every component must be from 0 to 255, so "0,128,300" fails.
    for (long c : v)
        if (c < 0 || c > 255)
            return false;
    color =
        KCRGBAColor(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                    static_cast<uint8_t>(v[2]), v.size() == 4 ? static_cast<uint8_t>(v[3]) : 255);
    return true;
}

std::string ColorText(const KCRGBAColor& c) {
    std::vector<long> v{c.red, c.green, c.blue};
    // Alpha is omitted when opaque, matching ParseColor, which takes a missing alpha as 255.
    if (c.alpha != 255)
        v.push_back(c.alpha);
    return NumbersText(v);
}

bool Named(const kvXML::CXMLElement& e, const char* name) {
    return std::string(e.name.c_str()) == name;
}

const kvXML::CXMLElement* Child(const kvXML::CXMLElement& e, const char* name) {
    for (const kvXML::CXMLElement* c : e.children)
        if (c && Named(*c, name))
            return c;
    return nullptr;
}

} // namespace layouttext
