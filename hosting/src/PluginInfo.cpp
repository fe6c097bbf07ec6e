/*
 * Reads a plug-in file's resources into component descriptions. The version numbers come from the
 * plug-in info resource, and the component list comes from the definitions resource: each
 * SubComponentType of a SubComponent is paired with each "thng" of its ProcessCodeMatch children.
 * The size of that product is checked before anything is built, and XMLResource releases each
 * loaded resource whatever path the function takes.
 */
#include "hosting/PluginInfo.h"

#include "HostingText.h"
#include "hosting/ProcessCodeManager.h"

#include "foundation/ResConverters.h"
#include "foundation/XMLNameMaps.h"

#include <algorithm>

using kvXML::CXMLElement;

namespace {

// Holds one XML resource and releases it at the end of the scope.
class XMLResource {
public:
    KTErr Load(KTResContainerType* container, KCFourCC type, short id) {
        // Fills both root and resource; the destructor releases the resource whenever one was set,
        // even if the load reported an error.
        return static_cast<KTErr>(GetXMLResource(container, type, id, root, resource));
    }
    ~XMLResource() {
        if (resource != nullptr)
            RMReleaseResource(resource);
    }
    // A loaded tree without children.
    bool IsEmpty() const { return root == nullptr || root->children.empty(); }
    const CXMLElement& Root() const { return *root; }

private:
    CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
};

// A resource in the container's file, or one added to it and not yet
// written.
bool HasResource(KTResContainerType* container, KCFourCC type, short id) {
    bool loaded = false;
    // The status of the loaded check is ignored: if it fails, loaded stays false and the native
    // check decides.
    RMIsResourceLoaded(container, type, id, loaded);
    return loaded || RMDoesNativeResourceExist(container, type, id);
}

size_t CountChildren(const CXMLElement& element, const char* name) {
    return static_cast<size_t>(
        std::count_if(element.children.begin(), element.children.end(),
                      [name](const CXMLElement* child) { return child->name == name; }));
}

// Whether the definitions make more than `limit` components (each
// "SubComponentType" of a "SubComponent" with each "thng" of its matches),
// counted without making any.
bool MakesMoreComponentsThan(const CXMLElement& root, size_t limit) {
    size_t total = 0;
    for (const CXMLElement* sub : root.children) {
        if (!(sub->name == "SubComponent"))
            continue;
        size_t types = 0, thngs = 0;
        for (const CXMLElement* child : sub->children) {
            if (child->name == "SubComponentType")
                ++types;
            else if (child->name == "ProcessCodeMatch")
                thngs += CountChildren(*child, "thng");
        }
        // total never exceeds limit, so limit - total does not wrap, and dividing avoids
        // overflowing types * thngs. With limit 100, total 90, 3 types and 4 thngs, 4 > 10 / 3 =
        // 3, so 12 more would pass the limit.
        if (types != 0 && thngs > (limit - total) / types)
            return true;
        total += types * thngs;
    }
    return false;
}

} // namespace

KTErr ReadPluginVersions(KTResContainerType* container, double& apiVersion,
                         double& internalVersion) {
    // Both versions are zeroed first, so every failure path leaves 0.
    apiVersion = 0.0;
    internalVersion = 0.0;
    if (!HasResource(container, kPluginInfoType, kPluginInfoID))
        return eRMResNotFound;
    XMLResource info;
    if (KTErr err = info.Load(container, kPluginInfoType, kPluginInfoID))
        return err;
    if (info.IsEmpty())
        return eXMLTreeEmpty;
    const kvXML::CMapNames map(&info.Root());
    kvhosting::ReadNumber(map.FindElement("APIVersion"), apiVersion);
    kvhosting::ReadNumber(map.FindElement("InternalVersion"), internalVersion);
    return eNoErr;
}

KTErr ReadSubComponentList(KTResContainerType* container, std::vector<QuorlComponentInfo>& out) {
    double apiVersion = 0.0, internalVersion = 0.0;
    if (KTErr err = ReadPluginVersions(container, apiVersion, internalVersion))
        return err;
    XMLResource definitions;
    if (KTErr err =
            definitions.Load(container, kComponentDefinitionsType, kOwnComponentDefinitionsID))
        return err;
    if (definitions.IsEmpty())
        return eXMLTreeEmpty;
    kvFM::KCStPath file;
    // A failed path lookup does not stop the read: the components are still added, and its status
    // is returned afterwards.
    const KTErr pathStatus = RMGetPath(container, file);
    if (KTErr err =
            ReadSubComponentsFromXML(definitions.Root(), file, apiVersion, internalVersion, out))
        return err;
    return pathStatus;
}

KTErr ReadSubComponentsFromXML(const CXMLElement& root, const kvFM::KCStPath& file,
                               double apiVersion, double internalVersion,
                               std::vector<QuorlComponentInfo>& out) {
    // The count is checked before anything is added, so a rejected file adds nothing to out.
    if (MakesMoreComponentsThan(root, kMaxComponentsPerPlugin))
        return eSubComponentRejected;
    for (const CXMLElement* sub : root.children) {
        if (!(sub->name == "SubComponent"))
            continue;
        // The component types of all its matches, in order, gathered once.
        std::vector<const CXMLElement*> thngs;
        for (const CXMLElement* match : sub->children) {
            if (!(match->name == "ProcessCodeMatch"))
                continue;
            for (const CXMLElement* thng : match->children)
                if (thng->name == "thng")
                    thngs.push_back(thng);
        }
        for (const CXMLElement* subType : sub->children) {
            if (!(subType->name == "SubComponentType"))
                continue;
            std::string name;
            subType->GetAttrib("Name", name);
            // Each type is paired with each thng in type order: 2 types and 3 thngs add 6 entries,
            // the three for the first type first.
            for (const CXMLElement* thng : thngs) {
                QuorlComponentInfo component;
                component.Path() = file;
                component.shortName = name.c_str();
                component.componentSubType = kvhosting::FourCCFromText(subType->text);
                component.componentType = kvhosting::FourCCFromText(thng->text);
                component.pluginInternalVersion = static_cast<float>(internalVersion);
                component.pluginAPIVersion = static_cast<float>(apiVersion);
                out.push_back(component);
            }
        }
    }
    return eNoErr;
}
