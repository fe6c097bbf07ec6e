/*
 * An XML element node: name, text, a CDATA flag, an attribute list and owned child pointers, with
 * a validity state from KUValidatable. Copying is deep and destruction frees the whole subtree;
 * both walk the tree with an explicit stack instead of recursion. A node made by a CXMLNodeArena
 * records it in arena, and deleting it hands the memory back there.
 */
#include "foundation/XMLElement.h"

#include "foundation/XMLText.h"

#include <cstring>
#include <utility>
#include <vector>

namespace kvXML {

// One counter shared by all elements; nothing in this file changes it.
uint32_t CXMLElement::level = 0;

namespace {

std::string CountedText(const unsigned char* counted) {
    if (counted == nullptr)
        return std::string();
    // The first byte is the length, so at most 255 bytes follow; a null pointer gives empty text.
    return std::string(reinterpret_cast<const char*>(counted + 1), counted[0]);
}

// Exactly that name: same length, same bytes, case counts.
bool NameIs(const KTXMLAttribute& attribute, const std::string& name) {
    return attribute.name.size() == name.size() &&
           std::memcmp(attribute.name.c_str(), name.data(), name.size()) == 0;
}

} // namespace

// Only this constructor passes eXMLElementUninitalized to the base.
CXMLElement::CXMLElement() : KUValidatable(eXMLElementUninitalized) {}

CXMLElement::CXMLElement(const char* n, const char* t) : name(n), text(t != nullptr ? t : "") {}

CXMLElement::CXMLElement(const std::string& n, const char* t) : CXMLElement(n.c_str(), t) {}

CXMLElement::CXMLElement(const char* n, const std::string& t) : name(n), text(t) {}

CXMLElement::CXMLElement(const std::string& n, const std::string& t) : name(n.c_str()), text(t) {}

CXMLElement::CXMLElement(const char* n, const unsigned char* counted)
    : name(n), text(CountedText(counted)) {}

CXMLElement::CXMLElement(const std::string& n, const unsigned char* counted)
    : name(n.c_str()), text(CountedText(counted)) {}

CXMLElement::CXMLElement(const char* n, bool value) : name(n), text(value ? "true" : "false") {}

CXMLElement::CXMLElement(const CXMLElement& other)
    : KUValidatable(other), name(other.name), text(other.text), cdata(other.cdata),
      attribs(other.attribs) {
    CopyChildrenFrom(other);
}

CXMLElement& CXMLElement::operator=(const CXMLElement& other) {
    if (&other == this)
        return *this;
    KUValidatable::operator=(other);
    name = other.name;
    text = other.text;
    attribs = other.attribs;
    cdata = other.cdata;
    // Copy first, so that assigning an element's own descendant works.
    CXMLElement copies(name.c_str(), "");
    copies.CopyChildrenFrom(other);
    // The old children are deleted only once the copies exist; if copying throws, copies discards
    // its partial tree and this element keeps its old children.
    ClearSubElements();
    children.swap(copies.children);
    return *this;
}

CXMLElement::~CXMLElement() {
    ClearSubElements();
}

void CXMLElement::operator delete(CXMLElement* element, std::destroying_delete_t) {
    // The arena is read before the destructor ends the object's lifetime; arena memory goes back
    // through Forget, not to the global heap.
    CXMLNodeArena* const arena = element->arena;
    element->~CXMLElement();
    if (arena == nullptr)
        ::operator delete(element);
    else
        arena->Forget(element);
}

void CXMLElement::CopyChildrenFrom(const CXMLElement& other) {
    // Without recursion, so that a deeply nested tree cannot exhaust the stack:
    // each pending pair is a source element and its copy, whose children are
    // still to be made.
    std::vector<std::pair<const CXMLElement*, CXMLElement*>> pending{{&other, this}};
    try {
        while (!pending.empty()) {
            const auto [source, copy] = pending.back();
            pending.pop_back();
            copy->children.reserve(source->children.size());
            for (const CXMLElement* child : source->children) {
                auto* childCopy = new CXMLElement(child->name.c_str(), child->text);
                // Each copy joins its parent before its own children are made, so on an exception
                // ClearSubElements reaches every node built so far.
                copy->children.push_back(childCopy);
                childCopy->KUValidatable::operator=(*child);
                childCopy->cdata = child->cdata;
                childCopy->attribs = child->attribs;
                pending.emplace_back(child, childCopy);
            }
        }
    } catch (...) {
        ClearSubElements();
        throw;
    }
}

bool CXMLElement::GetAttrib(const std::string& attribName, std::string& value) const {
    // value is cleared even when no attribute matches; with duplicate names the first one wins.
    value.clear();
    for (const KTXMLAttribute& a : attribs) {
        if (NameIs(a, attribName)) {
            value = a.value.c_str();
            return true;
        }
    }
    return false;
}

bool CXMLElement::GetAttrib(const std::string& attribName, long& value) const {
    std::string textValue;
    if (!GetAttrib(attribName, textValue))
        return false;
    std::istringstream in(textValue);
    in.imbue(std::locale::classic());
    long number = 0;
    // The classic locale reads digits the same whatever the global locale; leading blanks are
    // skipped and reading stops at the first non-digit, so " 42x" gives 42. On failure value is
    // left unchanged.
    if (!(in >> number))
        return false;
    value = number;
    return true;
}

void CXMLElement::AddAttrib(const std::string& attribName, const std::string& value) {
    // Appends without looking for the name, so duplicates can arise; GetAttrib then sees the
    // first.
    attribs.emplace_back(attribName.c_str(), value.c_str());
}

void CXMLElement::AddAttrib(const char* attribName, const char* value) {
    attribs.emplace_back(attribName, value);
}

void CXMLElement::SetAttrib(const std::string& attribName, const std::string& value) {
    // Only the first attribute of the name is changed; with none, one is appended.
    for (KTXMLAttribute& a : attribs) {
        if (NameIs(a, attribName)) {
            a.value = value.c_str();
            return;
        }
    }
    AddAttrib(attribName, value);
}

bool CXMLElement::GetID(std::string& value) const {
    static const std::string kID("ID");
    return GetAttrib(kID, value);
}

bool CXMLElement::GetID(long& value) const {
    static const std::string kID("ID");
    return GetAttrib(kID, value);
}

void CXMLElement::push_back(CXMLElement* child) {
    // The element now owns child: ClearSubElements will delete it, so it must come from new or an
    // arena.
    children.push_back(child);
}

void CXMLElement::ClearSubElements() {
    // Without recursion, so that a deeply nested tree cannot exhaust the stack.
    ElementVec pending;
    pending.swap(children);
    while (!pending.empty()) {
        CXMLElement* element = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), element->children.begin(), element->children.end());
        // Emptying the list before delete leaves the destructor nothing to free, so the subtree is
        // taken apart one node at a time.
        element->children.clear();
        delete element;
    }
}

void CXMLElement::PromoteSubElements() {
    ElementVec grandchildren;
    for (CXMLElement* child : children) {
        grandchildren.insert(grandchildren.end(), child->children.begin(), child->children.end());
    }
    for (CXMLElement* child : children) {
        child->children.clear();
        delete child;
    }
    // Children are replaced by their own children in order: A with B(x, y) and C(z) becomes A with
    // x, y, z; deeper levels stay attached.
    children = std::move(grandchildren);
}

void CXMLElement::Clear() {
    name.clear();
    text.clear();
    cdata = false;
    attribs.clear();
    // The validity state is left as it was.
    ClearSubElements();
}

} // namespace kvXML
