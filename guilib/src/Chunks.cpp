// The algorithm's session chunk: its parameter values as a preset tree,
// which is also the algorithm's own XML.
#include "foundation/KTErr.h"
#include "foundation/KUHex.h"
#include "foundation/XMLText.h"
#include "guilib/Algorithm.h"

namespace {

using kvXML::CXMLElement;

// The element that carries the plug-in's own part of a session.
constexpr const char* kSessionElement = "SessionChunk";

// Returns the first non-null direct child whose name matches exactly, or null when there is none;
// only one level is searched.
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
    // The cast lets this const method call NewPresetDataOf and GetSessionChunk on the same
    // algorithm.
    auto& self = const_cast<cALGORITHM&>(*this);
    // A single preset named "Session" carries the values; ApplyPresetTree reads back only the
    // first preset of a tree.
    CPresetInfo session;
    session.SetPresetName("Session");
    session.SetActiveSetup("CURRENT");
    session.SetGenericType(KCFourCC(0u));
    session.SetPresetData(NewPresetDataOf(self, &session));
    CXMLElement* tree = NewPresetTree({&session});
    std::string own;
    // The plug-in's part is added only when GetSessionChunk returns 0 with a non-empty string, and
    // it is stored as lower-case hex; chunkFlag_ holds what the latest GetChunk was given.
    if (self.GetSessionChunk(own, chunkFlag_) == 0 && !own.empty())
        tree->push_back(new CXMLElement(kSessionElement, KUHexText(own, KUHexCase::kLower)));
    parent->push_back(tree);
    return tree;
}

void cALGORITHM::ReadFromXML(const CXMLElement* element) {
    xmlStatus_ = element ? ApplyPresetTree(*element) : static_cast<long>(eXMLElementMissing);
}

// Nothing is applied until the presets are read and the session hex decodes, so a bad tree leaves
// the values unchanged. The values go first, then the plug-in XML for activeSetup_, then the
// session part, whose result is returned.
long cALGORITHM::ApplyPresetTree(const CXMLElement& root) {
    std::vector<std::unique_ptr<CPresetInfo>> presets;
    const long read = ReadFactoryPresets(root, presets);
    if (read != 0)
        return read;
    if (presets.empty() || presets.front()->GetPresetDataVec()->empty())
        return eXMLElementMissing;
    std::string own;
    const CXMLElement* session = Child(root, kSessionElement);
    if (session && !KUAppendHexBytes(session->text, own))
        return eXMLTreeNotValid;
    sPresetData& data = *presets.front()->GetPresetDataVec()->front();
    ApplyPresetValues(data);
    LoadFromPresetSelf(data.pluginSpecificXML, activeSetup_);
    if (session)
        return SetSessionChunk(own.data());
    return 0;
}

// The text is cleared first, so every failure returns it empty.
long cALGORITHM::GetChunk(unsigned id, std::string& text, bool flag) {
    text.clear();
    if (id != kChunkID)
        return eGenericErr;
    // WriteToXML is const and takes the flag from chunkFlag_, so the flag is stored before the
    // call.
    chunkFlag_ = flag;
    CXMLElement holder("Chunk", "");
    const CXMLElement* tree = WriteToXML(&holder);
    if (tree == &holder)
        return eXMLElementMissing;
    return kvXML::WriteElementText(*tree, text);
}

// The full text is built just to be measured; the size is 0 whenever GetChunk fails.
long cALGORITHM::GetChunkSize(unsigned id, bool flag, unsigned long& size) {
    std::string text;
    const long err = GetChunk(id, text, flag);
    size = err == 0 ? static_cast<unsigned long>(text.size()) : 0;
    return err;
}

// There is one chunk: index 0 gives kChunkID, and any other index fails.
long cALGORITHM::GetIndexedChunkID(unsigned long index, KCFourCC& id) {
    if (index != 0)
        return eGenericErr;
    id = KCFourCC(kChunkID);
    return 0;
}

// A parse error is returned as it is; otherwise the result is whatever ReadFromXML leaves in
// xmlStatus_.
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
