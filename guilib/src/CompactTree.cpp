#include "guilib/CompactTree.h"

#include "foundation/KTErr.h"
#include "foundation/XMLText.h"

#include <cstring>
#include <memory>
#include <new>

using kvXML::CXMLElement;

namespace {

constexpr char kMagic[] = {'K', 'V', 'C', 'T', 1};

void PutCount(std::string& out, size_t n) {
    do {
        unsigned char byte = n & 0x7f;
        n >>= 7;
        if (n)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (n);
}

void PutString(std::string& out, const char* s, size_t length) {
    PutCount(out, length);
    out.append(s, length);
    out.push_back('\0');
}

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
    bool AtEnd() const { return ok_ && at_ == end_; }
    size_t Left() const { return static_cast<size_t>(end_ - at_); }

    size_t nodes = 0;

private:
    const unsigned char* at_;
    const unsigned char* end_;
    bool ok_ = true;
};

// The element at the reader, `depth` below the root, or null when the bytes
// do not make one. The limits are the XML builder's: the depth below the
// root, and the nodes (elements and attributes).
std::unique_ptr<CXMLElement> TakeElement(Reader& r, unsigned depth) {
    if (depth > kvXML::kMaxXMLDepth || ++r.nodes > kvXML::kMaxXMLNodes)
        return nullptr;
    size_t length = 0;
    const char* name = r.String(length);
    unsigned char cdata = 0;
    if (!name || !r.Byte(cdata) || cdata > 1)
        return nullptr;
    const char* text = r.String(length);
    if (!text)
        return nullptr;
    auto e = std::make_unique<CXMLElement>(name, "");
    e->text.assign(text, length);
    e->cdata = cdata != 0;
    size_t count = 0;
    if (!r.Count(count))
        return nullptr;
    if (count > kvXML::kMaxXMLNodes - r.nodes)
        return nullptr;
    r.nodes += count;
    for (size_t i = 0; i < count; ++i) {
        const char* attribName = r.String(length);
        const char* value = attribName ? r.String(length) : nullptr;
        if (!value)
            return nullptr;
        e->AddAttrib(attribName, value);
    }
    // An element takes 6 bytes at the least: no more children than that.
    if (!r.Count(count) || count > r.Left() / 6)
        return nullptr;
    e->children.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::unique_ptr<CXMLElement> child = TakeElement(r, depth + 1);
        if (!child)
            return nullptr;
        e->push_back(child.release());
    }
    return e;
}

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

long CompactTreeSave(void*, unsigned long, void*& out, unsigned long& outSize, void*) {
    out = nullptr;
    outSize = 0;
    return eGenericErr;
}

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

long ReadCompactTree(const void* data, size_t size, CXMLElement*& root) {
    root = nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return eXMLTreeNotValid;
    Reader r(bytes + sizeof kMagic, bytes + size);
    std::unique_ptr<CXMLElement> tree = TakeElement(r, 0);
    if (!tree || !r.AtEnd())
        return eXMLTreeNotValid;
    root = tree.release();
    return 0;
}

const KSResConvertFuncs kCompactTreeConvertFuncs = {
    CompactTreeLoad, CompactTreeSave, CompactTreeRelease, nullptr, KCFourCC(KV_FOURCC("KVCT"))};
