// Numbers, rectangles and colours as the layout tree writes them: numbers
// separated by commas, in the "C" form.
#pragma once

#include "foundation/KURect.h"
#include "foundation/XMLElement.h"
#include "ui/GMText.h"

#include <string>
#include <vector>

namespace layouttext {

// Numbers separated by commas; false on any junk.
bool ParseNumbers(const std::string& text, std::vector<long>& out);
// The numbers separated by commas.
std::string NumbersText(const std::vector<long>& numbers);
// The element's "Rect" ("top,left,bottom,right"): false when it is missing,
// malformed or empty.
bool ParseRect(const kvXML::CXMLElement& e, KURect<short>& r);
std::string RectText(const KURect<short>& r);
// "r,g,b" or "r,g,b,a" (opaque without alpha); false on anything else.
bool ParseColor(const std::string& text, KCRGBAColor& color);
std::string ColorText(const KCRGBAColor& color);
bool Named(const kvXML::CXMLElement& e, const char* name);
// The first child of that name, or null.
const kvXML::CXMLElement* Child(const kvXML::CXMLElement& e, const char* name);

} // namespace layouttext
