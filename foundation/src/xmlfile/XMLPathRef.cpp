/*
 * Moves a path between an XML element's text and a KCStPath. Reading replaces the path only when
 * the text parses to a different place, and writing stores the path's string.
 */
#include "foundation/XMLPathRef.h"

namespace kvXML {

void ReadFromXML_KTPathRef(const CXMLElement* element, kvFM::KCStPath& path) {
    if (element == nullptr || element->text.empty())
        return;
    KTPathType* parsed = nullptr;
    if (kvFM::CreatePathRefFromString(element->text.c_str(), parsed) != eNoErr ||
        !kvFM::IsValid(parsed)) {
        kvFM::DisposePathRef(parsed);
        return;
    }
    // An equal path keeps its own ref and error, and the parsed ref is disposed either way.
    if (path.GetPathRef() == nullptr || !kvFM::IsSamePath(parsed, path.GetPathRef())) {
        path.Clear();
        KTPathType* copy = nullptr;
        const KTErr status = kvFM::CreatePathRef(parsed, "", copy);
        path.TakeOver(copy);
        path.SetError(status);
    }
    kvFM::DisposePathRef(parsed);
}

CXMLElement* WriteToXML_KTPathRef(const kvFM::KCStPath& path, CXMLElement* element) {
    element->text = path.GetPathString();
    return element;
}

} // namespace kvXML
