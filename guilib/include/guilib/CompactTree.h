// A parsed XML tree kept in a compact form: the build writes a resource's
// tree once (from the same XML file that stays the resource's source), and
// a plug-in's start reads it in place (CompactTreeView) without parsing
// text or building a tree; ReadCompactTree rebuilds the same tree.
//
// The form: the bytes "KVCT" and a version byte (1), then the root element;
// an element is its name, its CDATA flag (one byte), its text, the count of
// its attributes, each attribute's name and value, the count of its
// children and the children, in order. A count is an unsigned LEB128
// number; a string is its length as such a number, its bytes and a zero
// byte.
#pragma once

#include "foundation/RM.h"
#include "foundation/XMLElement.h"
#include "guilib/QGLExport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The compact form of `root` and all below it.
QGL_API std::string WriteCompactTree(const kvXML::CXMLElement& root);

// A compact form read in place: its elements and attributes are records
// whose names, texts and values point into the bytes, which must outlive the
// view (the parameter list's records are made from it with no tree built).
// Names and values read as a CXMLElement keeps them: an element's and an
// attribute's name cut at 63 bytes, an attribute's value at 127 (never
// inside a UTF-8 character); a text whole.
class QGL_API CompactTreeView {
public:
    // Its records point into its own vectors: a view moves (they move with
    // their storage) but is never copied (a copy's would point into this one).
    CompactTreeView() = default;
    CompactTreeView(const CompactTreeView&) = delete;
    CompactTreeView& operator=(const CompactTreeView&) = delete;
    CompactTreeView(CompactTreeView&&) = default;
    CompactTreeView& operator=(CompactTreeView&&) = default;

    struct Text {
        const char* data = nullptr; // zero-terminated, no zero inside
        size_t size = 0;            // the bytes read (after the cut)
        bool Is(const char* s) const {
            const size_t length = std::strlen(s);
            return size == length && std::memcmp(data, s, length) == 0;
        }
        bool operator==(const Text& other) const {
            return size == other.size && std::memcmp(data, other.data, size) == 0;
        }
        std::string String() const { return std::string(data, size); }
    };
    struct Attribute {
        Text name, value;
    };
    struct Element {
        Text name;
        Text text;
        bool cdata = false;
        const Attribute* attributes = nullptr;
        size_t attributeCount = 0;
        const Element* firstChild = nullptr;
        const Element* next = nullptr; // the next child of the same parent
        // The first attribute of that exact name, as CXMLElement::GetAttrib.
        bool GetAttrib(const char* attribName, std::string& value) const;
    };

    // Reads the bytes of a compact form: 0, or eXMLTreeNotValid (an empty
    // view) for what ReadCompactTree refuses.
    long Read(const void* data, size_t size);
    const Element* Root() const { return elements_.empty() ? nullptr : &elements_.front(); }
    // The same element as a CXMLElement tree, as ReadCompactTree makes it.
    static std::unique_ptr<kvXML::CXMLElement> ToElement(const Element& e);

private:
    struct Taken;                       // the parse's own bookkeeping
    std::vector<Element> elements_;     // in document order, the root first
    std::vector<Attribute> attributes_; // each element's side by side
};

// The tree of a compact form, in `root` (a new tree the caller deletes);
// 0, or eXMLTreeNotValid (nothing made) for bytes that are not a whole
// compact form: another start, a count or string past the end, a string
// without its zero byte or with one inside, bytes after the root, a tree
// deeper below its root or with more nodes (elements and attributes) than
// an XML resource's builder takes (kMaxXMLDepth, kMaxXMLNodes).
QGL_API long ReadCompactTree(const void* data, size_t size, kvXML::CXMLElement*& root);

// 'KVCT': the working form of a compact resource is the root CXMLElement* of
// its tree, its size 1 (as for an XML resource); load fails as
// ReadCompactTree does; release deletes the tree. There is no save: the
// compact form is written by the build only.
QGL_API extern const KSResConvertFuncs kCompactTreeConvertFuncs;
