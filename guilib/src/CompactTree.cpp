/*
 * Writes an XML element tree to a compact byte form and reads it back, either as a view of records
 * that point into the bytes or as a rebuilt CXMLElement tree. WriteCompactTree puts five magic
 * bytes, then each element depth first: its name, a cdata byte, its text, its attributes and its
 * children. Every count is a 7-bit varint, and every string is its length, its bytes and a zero
 * byte. CompactTreeView::Read checks the bytes with Reader, whose first failure sticks, while
 * Taken fills elements_ and attributes_ in document order. The view's names and texts point into
 * the caller's buffer, so that buffer must outlive the view; ReadCompactTree and the table's load
 * hook build a tree from a view that lasts only for the call.
 */
#include "guilib/CompactTree.h"

#include "foundation/KCFixedString.h"
#include "foundation/KTErr.h"
#include "foundation/XMLText.h"

#include <cstring>
#include <memory>
#include <new>

using kvXML::CXMLElement;

namespace {

// Read refuses any buffer that does not start with all five of these bytes.
constexpr char kMagic[] = {'K', 'V', 'C', 'T', 1};

// The low 7 bits go first, and the high bit is set on every byte that has more after it. Zero
// writes a single 0 byte. For example, 300 writes 0xAC (44 with the high bit set) and then 0x02.
void PutCount(std::string& out, size_t n) {
    do {
        unsigned char byte = n & 0x7f;
        n >>= 7;
        if (n)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (n);
}

// The trailing zero lets Reader::String return the bytes in place as a C string; the written
// length does not count it.
void PutString(std::string& out, const char* s, size_t length) {
    PutCount(out, length);
    out.append(s, length);
    out.push_back('\0');
}

// Null children are skipped both in the count and in the writing, so the count always matches the
// children that follow it.
void PutElement(std::string& out, const CXMLElement& e) {
    PutString(out, e.name.c_str(), std::strlen(e.name.c_str()));
    out.push_back(e.cdata ? 1 : 0);
    PutString(out, e.text.data(), e.text.size());
    const CXMLElement::AttribVec& attribs = e.GetAttribVec();
    PutCount(out, attribs.size());
    for (const auto& a : attribs) {
        PutString(out, a.name.c_str(), std::strlen(a.name.c_str()));
        PutString(out, a.value.c_str(), std::strlen(a.value.c_str()));
    }
    size_t children = 0;
    for (const CXMLElement* c : e.children)
        children += c != nullptr;
    PutCount(out, children);
    for (const CXMLElement* c : e.children)
        if (c)
            PutElement(out, *c);
}

// Reads the bytes in order; any read past the end or of a malformed field
// leaves it failed, and every later read fails too.
class Reader {
public:
    Reader(const unsigned char* at, const unsigned char* end) : at_(at), end_(end) {}

    // Reads at most ten bytes (shifts 0 to 63); a longer run of continuation bytes fails. For
    // example, 0xAC 0x02 gives 44 + (2 << 7) = 300.
    bool Count(size_t& n) {
        n = 0;
        for (unsigned shift = 0; ok_ && shift < 64; shift += 7) {
            if (at_ == end_)
                return ok_ = false;
            const unsigned char byte = *at_++;
            n |= static_cast<size_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return ok_ = false;
    }
    // The string in place (zero-terminated), its length in `length`.
    const char* String(size_t& length) {
        // A length must be shorter than the bytes left, so at_[length] is in range. That byte must
        // be the terminator, and no zero may come before it. For example, with 4 bytes left a
        // length of 3 needs a zero at the fourth byte.
        if (!Count(length) || length >= static_cast<size_t>(end_ - at_) || at_[length] != 0 ||
            std::memchr(at_, 0, length) != nullptr) {
            ok_ = false;
            return nullptr;
        }
        const char* s = reinterpret_cast<const char*>(at_);
        at_ += length + 1;
        return s;
    }
    bool Byte(unsigned char& b) {
        if (!ok_ || at_ == end_)
            return ok_ = false;
        b = *at_++;
        return true;
    }
    // True only when nothing failed and every byte was used, so Read refuses trailing bytes.
    bool AtEnd() const { return ok_ && at_ == end_; }
    size_t Left() const { return static_cast<size_t>(end_ - at_); }

    // Counts the elements and attributes taken so far across the whole recursion, against
    // kvXML::kMaxXMLNodes.
    size_t nodes = 0;

private:
    const unsigned char* at_;
    const unsigned char* end_;
    bool ok_ = true;
};

// A name or value as a CXMLElement keeps it: cut at N bytes as
// KCFixedString cuts (never inside a UTF-8 character).
template <unsigned N>
CompactTreeView::Text Cut(const char* s, size_t length) {
    // Lengths up to N are kept as they are, with no KCFixedString built.
    return {s, length <= N ? length : KCFixedString<N>(s).size()};
}

} // namespace

// The elements at the reader, in document order: the limits are the XML
// builder's, the depth below the root and the nodes (elements and
// attributes).
struct CompactTreeView::Taken {
    CompactTreeView& view;
    Reader& r;
    // By element: its first child, the next child of its parent, its first
    // attribute (indices, made pointers once the vectors hold everything).
    std::vector<int32_t> firstChild, next;
    // The position in attributes_ where this element's attributes start. Each element pushes its
    // own attributes before its children, so every element's attributes are contiguous.
    std::vector<size_t> firstAttribute;

    // The element `depth` below the root: its index, or -1 when the bytes
    // do not make one.
    int32_t Take(unsigned depth) {
        // Both limits are checked before any byte is read, so deep or huge input fails before the
        // recursion grows further.
        if (depth > kvXML::kMaxXMLDepth || ++r.nodes > kvXML::kMaxXMLNodes)
            return -1;
        size_t nameLength = 0;
        const char* name = r.String(nameLength);
        unsigned char cdata = 0;
        if (!name || !r.Byte(cdata) || cdata > 1)
            return -1;
        size_t textLength = 0;
        const char* text = r.String(textLength);
        if (!text)
            return -1;
        size_t attributes = 0;
        if (!r.Count(attributes))
            return -1;
        // r.nodes is at most the limit after the check above, so this subtraction cannot wrap.
        if (attributes > kvXML::kMaxXMLNodes - r.nodes)
            return -1;
        r.nodes += attributes;
        const size_t attributesAt = view.attributes_.size();
        for (size_t i = 0; i < attributes; ++i) {
            size_t attribLength = 0, valueLength = 0;
            const char* attribName = r.String(attribLength);
            const char* value = attribName ? r.String(valueLength) : nullptr;
            if (!value)
                return -1;
            view.attributes_.push_back(
                {Cut<63>(attribName, attribLength), Cut<127>(value, valueLength)});
        }
        // An element takes 6 bytes at the least: no more children than that.
        size_t children = 0;
        // For example, with 60 bytes left at most 10 children are accepted.
        if (!r.Count(children) || children > r.Left() / 6)
            return -1;
        // The element is pushed before its children, so indices follow document order and the root
        // is always 0.
        const auto index = static_cast<int32_t>(view.elements_.size());
        Element e;
        e.name = Cut<63>(name, nameLength);
        e.text = {text, textLength};
        e.cdata = cdata != 0;
        e.attributeCount = attributes;
        view.elements_.push_back(e);
        firstChild.push_back(-1);
        next.push_back(-1);
        firstAttribute.push_back(attributesAt);
        int32_t previous = -1;
        // Children form a linked list: the first goes in firstChild, and each later one goes in
        // the previous child's next.
        for (size_t i = 0; i < children; ++i) {
            const int32_t child = Take(depth + 1);
            // A -1 from any depth passes up to Read, which then discards everything taken.
            if (child < 0)
                return -1;
            (previous < 0 ? firstChild[static_cast<size_t>(index)]
                          : next[static_cast<size_t>(previous)]) = child;
            previous = child;
        }
        return index;
    }
};

// Searches only this element's own attributes and returns the first match; value is left empty
// when there is none.
bool CompactTreeView::Element::GetAttrib(const char* attribName, std::string& value) const {
    value.clear();
    for (size_t i = 0; i < attributeCount; ++i)
        if (attributes[i].name.Is(attribName)) {
            value = attributes[i].value.String();
            return true;
        }
    return false;
}

long CompactTreeView::Read(const void* data, size_t size) {
    // The view is emptied first, so a failed read leaves no elements.
    elements_.clear();
    attributes_.clear();
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return eXMLTreeNotValid;
    Reader r(bytes + sizeof kMagic, bytes + size);
    Taken taken{*this, r, {}, {}, {}};
    if (taken.Take(0) != 0 || !r.AtEnd()) {
        elements_.clear();
        attributes_.clear();
        return eXMLTreeNotValid;
    }
    // Links become pointers only now, because push_back could move the vectors' storage while they
    // grew; -1 becomes null.
    const auto at = [&](int32_t i) { return i < 0 ? nullptr : &elements_[static_cast<size_t>(i)]; };
    for (size_t i = 0; i < elements_.size(); ++i) {
        Element& e = elements_[i];
        e.firstChild = at(taken.firstChild[i]);
        e.next = at(taken.next[i]);
        // An element with no attributes leaves attributes unset; GetAttrib and ToElement read it
        // only up to attributeCount.
        if (e.attributeCount > 0)
            e.attributes = &attributes_[taken.firstAttribute[i]];
    }
    return 0;
}

std::unique_ptr<CXMLElement> CompactTreeView::ToElement(const Element& e) {
    // The names and values whole: the element cuts them as it keeps them.
    auto made = std::make_unique<CXMLElement>(e.name.data, "");
    made->text.assign(e.text.data, e.text.size);
    made->cdata = e.cdata;
    for (size_t i = 0; i < e.attributeCount; ++i)
        made->AddAttrib(e.attributes[i].name.data, e.attributes[i].value.data);
    size_t children = 0;
    // The children are counted first so that children can be reserved once before each child
    // subtree is built depth first.
    for (const Element* c = e.firstChild; c; c = c->next)
        ++children;
    made->children.reserve(children);
    for (const Element* c = e.firstChild; c; c = c->next)
        made->push_back(ToElement(*c).release());
    return made;
}

namespace {

// Both outputs are cleared first. On success out is the new root and outSize is 1; any reader
// error is passed on.
long CompactTreeLoad(void* in, unsigned long inSize, void*& out, unsigned long& outSize, void*) {
    out = nullptr;
    outSize = 0;
    if (in == nullptr)
        return eMemNullPointer;
    CXMLElement* root = nullptr;
    if (const long err = ReadCompactTree(in, inSize, root))
        return err;
    out = root;
    outSize = 1;
    return eNoErr;
}

// Writing through this table always fails with eGenericErr.
long CompactTreeSave(void*, unsigned long, void*& out, unsigned long& outSize, void*) {
    out = nullptr;
    outSize = 0;
    return eGenericErr;
}

// Deletes a root made by CompactTreeLoad.
long CompactTreeRelease(void* data, void*) {
    delete static_cast<CXMLElement*>(data);
    return eNoErr;
}

} // namespace

std::string WriteCompactTree(const CXMLElement& root) {
    std::string out(kMagic, sizeof kMagic);
    PutElement(out, root);
    return out;
}

// root stays null on failure. The view lives only within this call, so the tree is built from it
// before it goes away.
long ReadCompactTree(const void* data, size_t size, CXMLElement*& root) {
    root = nullptr;
    CompactTreeView view;
    if (const long err = view.Read(data, size))
        return err;
    root = CompactTreeView::ToElement(*view.Root()).release();
    return 0;
}

const KSResConvertFuncs kCompactTreeConvertFuncs = {
    CompactTreeLoad, CompactTreeSave, CompactTreeRelease, nullptr, KCFourCC(KV_FOURCC("KVCT"))};
