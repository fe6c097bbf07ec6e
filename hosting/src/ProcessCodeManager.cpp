/*
 * Holds a component's process-code descriptions and a resource base, writes them to and reads them
 * from XML, and answers processor questions by scanning the descriptions in order. The
 * descriptions come from merging two component-definition trees, the defaults and then the
 * plug-in's own. Both trees are filtered of elements for other systems and indexed once in
 * CComponentDefinitions::Index. For a component's type and sub-type, the selected descriptions are
 * then copied and their ResBase placeholders replaced by the base, and each final description is
 * read over the accumulated templates. The index points into the trees, so the trees must outlive
 * it. MergesMoreDescriptionsThan lets a caller refuse a merge that is too large before any copying
 * happens.
 */
#include "hosting/ProcessCodeManager.h"

#include "HostingText.h"
#include "foundation/ResConverters.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

using kvXML::CXMLElement;

// Equal when the bases match and the description vectors are equal element by element, in order.
bool CProcessCodeManager::operator==(const CProcessCodeManager& other) const {
    return resBase == other.resBase && descs == other.descs;
}

// Appends to the existing descriptions instead of replacing them, and ignores any other child. The
// base is whatever LeadingInteger takes from the text, narrowed to int16_t.
void CProcessCodeManager::ReadFromXML(const CXMLElement* element) {
    for (const CXMLElement* child : element->children) {
        if (child->name == "resBase") {
            resBase = static_cast<int16_t>(kvhosting::LeadingInteger(child->text));
        } else if (child->name == "ProcessCodeDescription") {
            CProcCodeDesc desc;
            desc.ReadFromXML(child);
            descs.push_back(desc);
        }
    }
}

// Writes the base first, then one ProcessCodeDescription child per description in order, and
// returns the element it was given.
CXMLElement* CProcessCodeManager::WriteToXML(CXMLElement* element) const {
    kvhosting::AppendChild(element, "resBase", static_cast<long>(resBase));
    for (const CProcCodeDesc& desc : descs)
        desc.WriteToXML(kvhosting::AppendChild(element, "ProcessCodeDescription", ""));
    return element;
}

// Keeps the lowest specific value among reporting descriptions of one family, a later equal value
// replacing the earlier. A reporting description of another family sets found to false, so the
// next reporting description starts a new choice. Traced: A(3), A(1) gives A(1); A(3), B(2) gives
// false; A(3), B(2), B(1) gives B(1).
bool CProcessCodeManager::FindWeakestProcessor(SProcessorSpec& spec) const {
    bool found = false;
    SProcessorSpec choice;
    for (const CProcCodeDesc& desc : descs) {
        SProcessorSpec weakest;
        if (!desc.FindWeakestProcessor(weakest))
            continue;
        if (!found)
            choice = weakest;
        found = weakest.family == choice.family;
        if (found && weakest.specific <= choice.specific)
            choice = weakest;
    }
    // spec is left untouched when the result is false.
    if (found)
        spec = choice;
    return found;
}

// Returns at once on the first description whose actual processor equals the request. Otherwise
// actual holds the candidate of the last description that can serve the request, and it is
// untouched when none can.
bool CProcessCodeManager::CanRunOnSpecificProcessor(const SProcessorSpec& requested,
                                                    SProcessorSpec& actual) const {
    bool result = false;
    for (const CProcCodeDesc& desc : descs) {
        SProcessorSpec candidate;
        long cycles = -1;
        if (!desc.CyclesForSpecificProcessor(requested, candidate, cycles))
            continue;
        actual = candidate;
        result = true;
        if (actual == requested)
            return true;
    }
    return result;
}

// Only the first description that reports cycles for the request fills req; the cycles and the
// actual processor it reports are discarded.
bool CProcessCodeManager::GetDSPReqResForSpecificProcessor(const SProcessorSpec& requested,
                                                           SDSPReqRes& req) const {
    for (const CProcCodeDesc& desc : descs) {
        SProcessorSpec actual;
        long cycles = -1;
        if (desc.CyclesForSpecificProcessor(requested, actual, cycles)) {
            desc.DSPReqResForSpecificProcessor(requested, req);
            return true;
        }
    }
    return false;
}

// Sets the value of every description whose resource ID equals the number, not only the first;
// size is truncated to 32 bits.
void CProcessCodeManager::FixCodeNum(int16_t resourceNumber, long size) {
    for (CProcCodeDesc& desc : descs) {
        if (desc.ResID_() == resourceNumber)
            desc.InternalP() = static_cast<uint32_t>(size);
    }
}

// Works like FixCodeNum, but on the idle resource ID and the idle value.
void CProcessCodeManager::FixIdleCodeNum(int16_t resourceNumber, long size) {
    for (CProcCodeDesc& desc : descs) {
        if (desc.IdleResID_() == resourceNumber)
            desc.IdleInternalP() = static_cast<uint32_t>(size);
    }
}

// The merge of the component definitions.

namespace {

// Compares through c_str, so a name holding a NUL character is compared only up to it.
bool HasName(const CXMLElement* element, std::string_view name) {
    return std::string_view(element->name.c_str()) == name;
}

// The value of the first attribute of that name, or null.
const char* AttributeValue(const CXMLElement* element, std::string_view name) {
    for (const KTXMLAttribute& a : element->GetAttribVec()) {
        if (std::string_view(a.name.c_str()) == name)
            return a.value.c_str();
    }
    return nullptr;
}

// An element without an os attribute is kept for every system; one whose attribute holds any value
// other than Win is dropped.
bool IsForOtherSystem(const CXMLElement* element) {
    const char* os = AttributeValue(element, "os");
    return os != nullptr && std::string_view(os) != "Win";
}

// Deletes the children of `list` for which `drop` holds.
template <typename Pred>
void DeleteChildren(CXMLElement& list, Pred drop) {
    // Compacts the vector in place and keeps the survivors in order. Each dropped child is deleted
    // here, so no other pointer to it may be used afterwards.
    size_t kept = 0;
    for (CXMLElement* child : list.children) {
        if (drop(child))
            delete child;
        else
            list.children[kept++] = child;
    }
    list.children.resize(kept);
}

// Calls `visit` for every element below `root`, parents before children;
// no recursion, so a deeply nested document cannot exhaust the stack.
template <typename Visit>
void ForEachDescendant(CXMLElement& root, Visit visit) {
    // Children are pushed in reverse so that popping from the back visits them in document order,
    // which gives a pre-order walk.
    std::vector<CXMLElement*> pending(root.children.rbegin(), root.children.rend());
    while (!pending.empty()) {
        CXMLElement* element = pending.back();
        pending.pop_back();
        visit(*element);
        pending.insert(pending.end(), element->children.rbegin(), element->children.rend());
    }
}

// A text of four characters matches the code when every position is equal
// or holds '?' on either side.
bool MatchesSubType(const std::string& text, const std::string& code) {
    // Texts of different lengths never match. Example: P?5S matches PQ5?, but PQ5S does not match
    // PQ6S.
    if (text.size() != code.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != code[i] && text[i] != '?' && code[i] != '?')
            return false;
    }
    return true;
}

// Every "resID" below the lists whose text is exactly `from` gets `to`.
void ReplaceResIDText(CXMLElement& templates, CXMLElement& finals, const char* from,
                      const std::string& to) {
    // The list roots themselves are not visited, only the copied elements below them.
    for (CXMLElement* list : {&templates, &finals}) {
        ForEachDescendant(*list, [&](CXMLElement& e) {
            if (HasName(&e, "resID") && e.text == from)
                e.text = to;
        });
    }
}

} // namespace

// Walks with an explicit stack. Each parent's other-system children are deleted before the
// survivors are pushed, so a removed subtree is never visited. The element passed in is never
// removed itself.
void CProcessCodeManager::FilterOS(CXMLElement& element) {
    std::vector<CXMLElement*> pending{&element};
    while (!pending.empty()) {
        CXMLElement* parent = pending.back();
        pending.pop_back();
        DeleteChildren(*parent, IsForOtherSystem);
        pending.insert(pending.end(), parent->children.begin(), parent->children.end());
    }
}

// --- the definitions of one file, indexed -------------------------------------

// One "ProcessCodeMatch": the component types it names and its description
// IDs, template and final apart, in document order.
struct MatchEntry {
    // The component types named in thng children; a set, so a repeated name counts once.
    std::unordered_set<std::string> types;
    // IDs without final="yes", in document order.
    std::vector<std::string> templateIDs;
    std::vector<std::string> finalIDs;
};

// The description IDs a component type and sub-type select.
struct SelectedIDs {
    std::vector<std::string> templateIDs;
    std::vector<std::string> finalIDs;
};

// Every sub-component and description of both trees in document order
// (defaults first); sub-components by the text of their sub-type elements,
// descriptions by their "ID". Each sub-component's matches are read once,
// so that selecting a component's descriptions never walks the lists of
// types again; the selection of each type and sub-type pair is kept, since
// a file's components often share one.
struct CComponentDefinitions::Index {
    // Pointers into the loaded or given trees, valid only while those trees live unchanged.
    std::vector<const CXMLElement*> subComponents;
    std::vector<std::vector<std::string>> subTypes; // per sub-component, distinct
    std::vector<std::vector<MatchEntry>> matches;   // per sub-component
    std::vector<const CXMLElement*> descriptions;
    std::vector<size_t> descriptionElements; // per description: the elements a copy makes
    // Sub-components listed under each sub-type text without '?'. Each list rises without repeats,
    // because AddOnce only ever sees rising indices.
    std::unordered_map<std::string, std::vector<size_t>> subComponentsByType;
    std::vector<size_t> wildcardSubComponents; // a sub-type text holds '?'
    // One ID may name several descriptions; they are kept in document order.
    std::unordered_map<std::string, std::vector<size_t>> descriptionsByID;
    // A cache keyed by type, a NUL and sub-type; it is mutable so that lookups through a const
    // index can fill it.
    mutable std::unordered_map<std::string, SelectedIDs> selections;
};

namespace {

// One component-definition tree: the resource's own tree when this call
// loaded it (filtering may change it), else a copy, so that other holders of
// the resource never see it change.
class DefinitionTree {
public:
    // Whether the resource was loaded before this call decides between using the tree in place and
    // copying it. A failed fetch returns its error, and any handle the fetch set is still released
    // by the destructor.
    KTErr Load(KTResContainerType* container, short id) {
        bool wasLoaded = false;
        RMIsResourceLoaded(container, kComponentDefinitionsType, id, wasLoaded);
        CXMLElement* root = nullptr;
        if (KTErr err = static_cast<KTErr>(
                GetXMLResource(container, kComponentDefinitionsType, id, root, resource)))
            return err;
        if (root == nullptr)
            return eMemNullPointer;
        if (wasLoaded) {
            copy = std::make_unique<CXMLElement>(*root);
            tree = copy.get();
        } else {
            tree = root;
        }
        return eNoErr;
    }
    // The copy is dropped before the resource is released, and the handle is released only if the
    // fetch set it.
    ~DefinitionTree() {
        copy.reset();
        if (resource != nullptr)
            RMReleaseResource(resource);
    }
    CXMLElement& Tree() { return *tree; }

private:
    KTResourceType* resource = nullptr;
    std::unique_ptr<CXMLElement> copy;
    CXMLElement* tree = nullptr;
};

// The elements of a subtree, the root among them, counted without recursion.
size_t ElementCount(const CXMLElement& root) {
    // Example: a description with two children, one of which has a child of its own, counts four.
    size_t count = 0;
    std::vector<const CXMLElement*> pending{&root};
    while (!pending.empty()) {
        const CXMLElement* e = pending.back();
        pending.pop_back();
        ++count;
        pending.insert(pending.end(), e->children.begin(), e->children.end());
    }
    return count;
}

// Only the last entry is checked, because callers pass indices in rising order and a repeat can
// only follow itself.
void AddOnce(std::vector<size_t>& list, size_t value) {
    if (list.empty() || list.back() != value)
        list.push_back(value);
}

bool HasSubType(const CComponentDefinitions::Index& index, size_t k, const std::string& code) {
    const std::vector<std::string>& types = index.subTypes[k];
    return std::any_of(types.begin(), types.end(),
                       [&](const std::string& t) { return MatchesSubType(t, code); });
}

// The sub-components whose sub-type matches the code, in document order.
std::vector<size_t> SubComponentsFor(const CComponentDefinitions::Index& index,
                                     const std::string& code) {
    std::vector<size_t> found;
    // A code holding '?' can also match types stored in the exact map, so every sub-component is
    // tested instead.
    if (code.find('?') != std::string::npos) {
        for (size_t k = 0; k < index.subComponents.size(); ++k)
            if (HasSubType(index, k, code))
                found.push_back(k);
        return found;
    }
    // Otherwise the exact entries are joined by the wildcard sub-components that match. A
    // sub-component with both kinds of types can appear twice, and sorting then removing repeats
    // restores document order with each index once.
    if (auto it = index.subComponentsByType.find(code); it != index.subComponentsByType.end())
        found = it->second;
    for (size_t k : index.wildcardSubComponents)
        if (HasSubType(index, k, code))
            found.push_back(k);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// The description IDs of the matches for the component's type in the
// sub-components of its sub-type, in order; those marked final apart.
const SelectedIDs& SelectIDs(const CComponentDefinitions::Index& index, const std::string& type,
                             const std::string& subType) {
    // The NUL separator keeps pairs apart that would otherwise join to the same text, such as ab
    // with c and a with bc.
    const std::string key = type + '\0' + subType;
    // The returned reference stays valid through later insertions, since unordered_map never moves
    // its elements.
    if (auto it = index.selections.find(key); it != index.selections.end())
        return it->second;
    SelectedIDs selected;
    // IDs are appended in sub-component order, then match order; duplicates stay here and are
    // skipped later by the taken set.
    for (size_t k : SubComponentsFor(index, subType)) {
        for (const MatchEntry& match : index.matches[k]) {
            if (match.types.count(type) == 0)
                continue;
            selected.templateIDs.insert(selected.templateIDs.end(), match.templateIDs.begin(),
                                        match.templateIDs.end());
            selected.finalIDs.insert(selected.finalIDs.end(), match.finalIDs.begin(),
                                     match.finalIDs.end());
        }
    }
    return index.selections.emplace(key, std::move(selected)).first->second;
}

// A match's types and IDs, read once.
MatchEntry ReadMatch(const CXMLElement* match) {
    MatchEntry entry;
    // Children other than thng and ProcessCodeDescriptionID are ignored, and only final="yes"
    // exactly marks a final ID.
    for (const CXMLElement* child : match->children) {
        if (HasName(child, "thng")) {
            entry.types.insert(child->text);
        } else if (HasName(child, "ProcessCodeDescriptionID")) {
            const char* final = AttributeValue(child, "final");
            const bool isFinal = final != nullptr && std::string_view(final) == "yes";
            (isFinal ? entry.finalIDs : entry.templateIDs).push_back(child->text);
        }
    }
    return entry;
}

// Copies into `to`, for each ID in order, every description of that ID not
// taken yet.
void CopyDescriptionsByID(const CComponentDefinitions::Index& index,
                          const std::vector<std::string>& ids, std::unordered_set<size_t>& taken,
                          CXMLElement& to) {
    // Unknown IDs are skipped. Because the caller shares taken across both lists, a description
    // already copied for an earlier ID or list is not copied again. Each copy is a new element
    // pushed into to's children.
    for (const std::string& id : ids) {
        auto it = index.descriptionsByID.find(id);
        if (it == index.descriptionsByID.end())
            continue;
        for (size_t j : it->second) {
            if (taken.insert(j).second)
                to.children.push_back(new CXMLElement(*index.descriptions[j]));
        }
    }
}

} // namespace

// Held by the definitions after a successful load, because the index points into these trees.
struct CComponentDefinitions::Trees {
    DefinitionTree defaults;
    DefinitionTree own;
};

// Starts with an empty index, so selections made before Use or Load find nothing.
CComponentDefinitions::CComponentDefinitions() : index(std::make_unique<Index>()) {}
CComponentDefinitions::~CComponentDefinitions() = default;

// Loads into a local first. If either tree fails to load, the error is returned and the previous
// index and trees stay as they were. trees is replaced only after Use, so the old trees outlive
// the old index.
KTErr CComponentDefinitions::Load(KTResContainerType* container) {
    auto loaded = std::make_unique<Trees>();
    if (KTErr err = loaded->defaults.Load(container, kDefaultComponentDefinitionsID))
        return err;
    CProcessCodeManager::FilterOS(loaded->defaults.Tree());
    if (KTErr err = loaded->own.Load(container, kOwnComponentDefinitionsID))
        return err;
    CProcessCodeManager::FilterOS(loaded->own.Tree());
    Use(loaded->defaults.Tree(), loaded->own.Tree());
    trees = std::move(loaded);
    return eNoErr;
}

// Rebuilds the index from scratch, and both trees must outlive it unchanged. An invalid own tree
// leaves the index empty, while invalid defaults are only skipped. Only direct children of each
// root are indexed, the defaults first.
void CComponentDefinitions::Use(const CXMLElement& defaults, const CXMLElement& own) {
    index = std::make_unique<Index>();
    if (!own.IsValid())
        return;
    for (const CXMLElement* tree : {&defaults, &own}) {
        if (tree == &defaults && !defaults.IsValid())
            continue;
        for (const CXMLElement* child : tree->children) {
            if (HasName(child, "SubComponent"))
                index->subComponents.push_back(child);
            else if (HasName(child, "ProcessCodeDescription"))
                index->descriptions.push_back(child);
        }
    }
    index->subTypes.resize(index->subComponents.size());
    index->matches.resize(index->subComponents.size());
    for (size_t k = 0; k < index->subComponents.size(); ++k) {
        // seen keeps each sub-type text once per sub-component, so a repeated type adds neither a
        // second entry nor a second test.
        std::unordered_set<std::string> seen;
        for (const CXMLElement* child : index->subComponents[k]->children) {
            // A ProcessCodeMatch child is read wherever it stands among the sub-type children.
            if (HasName(child, "ProcessCodeMatch"))
                index->matches[k].push_back(ReadMatch(child));
            if (!HasName(child, "SubComponentType") || !seen.insert(child->text).second)
                continue;
            index->subTypes[k].push_back(child->text);
            if (child->text.find('?') != std::string::npos)
                AddOnce(index->wildcardSubComponents, k);
            else
                AddOnce(index->subComponentsByType[child->text], k);
        }
    }
    index->descriptionElements.reserve(index->descriptions.size());
    for (size_t j = 0; j < index->descriptions.size(); ++j) {
        // A description without an ID is still counted but can never be selected.
        if (const char* id = AttributeValue(index->descriptions[j], "ID"))
            index->descriptionsByID[id].push_back(j);
        index->descriptionElements.push_back(ElementCount(*index->descriptions[j]));
    }
}

// Measures the work of the merge without copying anything. Each selected ID costs one, and each
// newly taken description costs its element count, with taken kept per component just as in the
// merge. Returns true as soon as the total passes limit. Example: with limit 10 and one ID naming
// descriptions of 4 and 6 elements, the total goes 1, then 5, then 11, which exceeds the limit.
bool MergesMoreDescriptionsThan(const CComponentDefinitions& definitions,
                                const std::vector<const QuorlComponentInfo*>& components,
                                size_t limit) {
    const CComponentDefinitions::Index& index = definitions.GetIndex();
    size_t total = 0;
    for (const QuorlComponentInfo* component : components) {
        const SelectedIDs& ids = SelectIDs(index, FourCCToString(component->componentType),
                                           FourCCToString(component->componentSubType));
        std::unordered_set<size_t> taken;
        // Template IDs and then final IDs share one taken set, matching the copying in
        // ReadProcCodeDescForComponent.
        for (const std::vector<std::string>* list : {&ids.templateIDs, &ids.finalIDs}) {
            for (const std::string& id : *list) {
                if (++total > limit)
                    return true;
                auto it = index.descriptionsByID.find(id);
                if (it == index.descriptionsByID.end())
                    continue;
                for (size_t j : it->second) {
                    if (!taken.insert(j).second)
                        continue;
                    total += index.descriptionElements[j];
                    if (total > limit)
                        return true;
                }
            }
        }
    }
    return false;
}

// Appends the finished descriptions to descs without clearing it. A selection with no final
// descriptions adds nothing and still returns eNoErr.
KTErr CProcessCodeManager::ReadProcCodeDescForComponent(const QuorlComponentInfo& component,
                                                        const CComponentDefinitions& definitions) {
    const CComponentDefinitions::Index& index = definitions.GetIndex();
    const std::string subType = FourCCToString(component.componentSubType);
    const std::string type = FourCCToString(component.componentType);

    const SelectedIDs& ids = SelectIDs(index, type, subType);

    // A description serves the first ID that names it.
    std::unordered_set<size_t> taken;
    CXMLElement templates("templateProcessCodeDescriptionList", "");
    CXMLElement finals("finalProcessCodeDescriptionList", "");
    CopyDescriptionsByID(index, ids.templateIDs, taken, templates);
    CopyDescriptionsByID(index, ids.finalIDs, taken, finals);

    // The negation is done in long, so a base of -32768 gives 32768. Example: with base 300, resID
    // ResBase becomes 300 and -ResBase becomes -300; only texts exactly equal to these are
    // replaced.
    const std::string base = std::to_string(resBase);
    const std::string negated = std::to_string(-static_cast<long>(resBase));
    ReplaceResIDText(templates, finals, "ResBase", base);
    ReplaceResIDText(templates, finals, "-ResBase", negated);

    // Every template is read into one object in order; each final description then starts from a
    // copy of that result and is read over it.
    CProcCodeDesc templ;
    for (const CXMLElement* desc : templates.children)
        templ.ReadFromXML(desc);
    for (const CXMLElement* desc : finals.children) {
        CProcCodeDesc finished(templ);
        finished.ReadFromXML(desc);
        descs.push_back(finished);
    }
    return eNoErr;
}

// The trees are indexed as given, without FilterOS, and only need to live through this call.
KTErr CProcessCodeManager::ReadProcCodeDescForComponentFromXMLTrees(
    const QuorlComponentInfo& component, CXMLElement& defaults, CXMLElement& own) {
    CComponentDefinitions definitions;
    definitions.Use(defaults, own);
    return ReadProcCodeDescForComponent(component, definitions);
}

// Loads, filters and indexes both resources for this one component; a load error is returned
// before descs changes.
KTErr CProcessCodeManager::ReadProcCodeDescForComponent(const QuorlComponentInfo& component,
                                                        KTResContainerType* container) {
    CComponentDefinitions definitions;
    if (KTErr err = definitions.Load(container))
        return err;
    return ReadProcCodeDescForComponent(component, definitions);
}
