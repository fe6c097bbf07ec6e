// The algorithm's session chunk: its parameter values as a preset tree,
// which is also the algorithm's own XML.
#include "foundation/KTErr.h"
#include "foundation/XMLText.h"
#include "guilib/Algorithm.h"

namespace {

using kvXML::CXMLElement;

// The element that carries the plug-in's own part of a session.
constexpr const char* kSessionElement = "SessionChunk";

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// False for text that is not pairs of hexadecimal digits.
bool FromHex(const std::string& text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

const CXMLElement* Child(const CXMLElement& e, const char* name) {
    for (const CXMLElement* c : e.children)
        if (c && std::string(c->name.c_str()) == name)
            return c;
    return nullptr;
}

} // namespace

// The hooks are the plug-in's and not const: writing asks the plug-in for
// its part without changing the algorithm's values.
CXMLElement* cALGORITHM::WriteToXML(CXMLElement* parent) const {
    if (!parent)
        return parent;
    auto& self = const_cast<cALGORITHM&>(*this);
    CPresetInfo session;
    session.SetPresetName("Session");
    session.SetActiveSetup("CURRENT");
    session.SetGenericType(KCFourCC(0u));
    session.SetPresetData(NewPresetDataOf(self, &session));
    CXMLElement* tree = NewPresetTree({&session});
    std::string own;
    if (self.GetSessionChunk(own, chunkFlag_) == 0 && !own.empty())
        tree->push_back(new CXMLElement(kSessionElement, Hex(own)));
    parent->push_back(tree);
    return tree;
}

void cALGORITHM::ReadFromXML(const CXMLElement* element) {
    xmlStatus_ = element ? ApplyPresetTree(*element) : static_cast<long>(eXMLElementMissing);
}

long cALGORITHM::ApplyPresetTree(const CXMLElement& root) {
    std::vector<std::unique_ptr<CPresetInfo>> presets;
    const long read = ReadFactoryPresets(root, presets);
    if (read != 0)
        return read;
    if (presets.empty() || presets.front()->GetPresetDataVec()->empty())
        return eXMLElementMissing;
    std::string own;
    const CXMLElement* session = Child(root, kSessionElement);
    if (session && !FromHex(session->text, own))
        return eXMLTreeNotValid;
    sPresetData& data = *presets.front()->GetPresetDataVec()->front();
    ApplyPresetValues(data);
    LoadFromPresetSelf(data.pluginSpecificXML, activeSetup_);
    if (session)
        return SetSessionChunk(own.data());
    return 0;
}

long cALGORITHM::GetChunk(unsigned id, std::string& text, bool flag) {
    text.clear();
    if (id != kChunkID)
        return eGenericErr;
    chunkFlag_ = flag;
    CXMLElement holder("Chunk", "");
    const CXMLElement* tree = WriteToXML(&holder);
    if (tree == &holder)
        return eXMLElementMissing;
    return kvXML::WriteElementText(*tree, text);
}

long cALGORITHM::GetChunkSize(unsigned id, bool flag, unsigned long& size) {
    std::string text;
    const long err = GetChunk(id, text, flag);
    size = err == 0 ? static_cast<unsigned long>(text.size()) : 0;
    return err;
}

long cALGORITHM::GetIndexedChunkID(unsigned long index, KCFourCC& id) {
    if (index != 0)
        return eGenericErr;
    id = KCFourCC(kChunkID);
    return 0;
}

long cALGORITHM::SetChunk(unsigned id, char* data, unsigned long size) {
    if (id != kChunkID)
        return eGenericErr;
    if (!data || size == 0)
        return eMemNullPointer;
    CXMLElement root;
    kvXML::CXMLTreeBuilder builder(root);
    const KTErr err = builder.BuildFromSingleBuffer(data, size);
    if (err != 0)
        return err;
    xmlStatus_ = 0;
    ReadFromXML(&root);
    return xmlStatus_;
}
