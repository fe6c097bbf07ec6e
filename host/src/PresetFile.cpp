/*
 * Reads the plug-in names carried by the presets of an XML presets tree, so that a presets text
 * can be compared with the plug-in's own factory presets. ForEachPresetName walks the tree's
 * Preset elements and stops when its callback returns false.
 */
#include "PresetFile.h"

#include "foundation/ResConverters.h"
#include "foundation/XMLText.h"

namespace {

using kvXML::CXMLElement;

constexpr KCFourCC kFactoryPresetsType{KV_FOURCC("XPST")};
constexpr short kFactoryPresetsID = 1000;

// Returns the first direct child with that name, skipping null children.
const CXMLElement* Child(const CXMLElement& e, const char* name) {
    for (const CXMLElement* c : e.children)
        if (c && c->name == name)
            return c;
    return nullptr;
}

// The plug-in name of each preset of a presets tree, in order ("" for one
// that names none); nothing for a tree of another kind.
template <typename Use>
void ForEachPresetName(const CXMLElement& root, Use use) {
    if (root.name != "PresetXMLTree")
        return;
    for (const CXMLElement* preset : root.children) {
        if (!preset || preset->name != "Preset")
            continue;
        const CXMLElement* header = Child(*preset, "PresetHeader");
        const CXMLElement* name = header ? Child(*header, "PluginName") : nullptr;
        if (!use(name ? name->text : std::string()))
            return;
    }
}

} // namespace

std::string OwnPresetsName(KTResContainerType* container) {
    CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
    if (!container ||
        GetXMLResource(container, kFactoryPresetsType, kFactoryPresetsID, root, resource) != eNoErr)
        return std::string();
    std::string own;
    if (root)
        ForEachPresetName(*root, [&](const std::string& name) {
            own = name;
            return own.empty();
        });
    // The resource is released whether or not a tree came back.
    RMReleaseResource(resource);
    return own;
}

std::string OtherPluginOfPresets(const std::string& text, const std::string& own) {
    if (own.empty() || text.empty())
        return std::string();
    CXMLElement root;
    kvXML::CXMLTreeBuilder builder(root);
    if (builder.BuildFromSingleBuffer(text.data(), static_cast<unsigned long>(text.size())) !=
        eNoErr)
        return std::string();
    std::string other;
    // With own "A" and presets naming "", "A" and "B", the walk skips the first two and returns
    // "B".
    ForEachPresetName(root, [&](const std::string& name) {
        if (!name.empty() && name != own)
            other = name;
        return other.empty();
    });
    return other;
}
