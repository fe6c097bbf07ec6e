/*
 * Converter tables that turn a resource's stored bytes into the form callers work with, and back
 * again, each with a release function for that form. The default table passes the byte block
 * through untouched and frees it with DisposeKTPtr. The XML table parses the bytes into a
 * CXMLElement tree on load, writes the tree back out as text on save, and deletes the tree on
 * release. GetXMLResource and AddXMLResource go through the resource manager with the XML table,
 * so the container stores the tree.
 */
#include "foundation/ResConverters.h"

#include "foundation/XMLElement.h"
#include "foundation/XMLText.h"

#include <cstring>
#include <new>
#include <string>

using kvXML::CXMLElement;
using kvXML::CXMLTreeBuilder;

long DefaultResLoadConvert(void* in, unsigned long inSize, void*& out, unsigned long& outSize,
                           void*) {
    // The copied block itself becomes the data, so the container's GetResource sees data equal to
    // raw and keeps the block rather than disposing it.
    out = in;
    outSize = inSize;
    return eNoErr;
}

long DefaultResSaveConvert(void* in, unsigned long inSize, void*& out, unsigned long& outSize,
                           void*) {
    // Handing back the held block means the container's Write sees bytes equal to data and does
    // not dispose it.
    out = in;
    outSize = inSize;
    return eNoErr;
}

long DefaultResRelease(void* data, void*) {
    KCMemUtils::DisposeKTPtr(data);
    return eNoErr;
}

const KSResConvertFuncs kDefaultResConvertFuncs = {DefaultResLoadConvert, DefaultResSaveConvert,
                                                   DefaultResRelease, nullptr,
                                                   KCFourCC(KV_FOURCC("dflt"))};

long XMLResToXMLElementConvert(void* in, unsigned long inSize, void*& out, unsigned long& outSize,
                               void*) {
    out = nullptr;
    outSize = 0;
    if (inSize > kMaxXMLResourceBytes)
        return eFMFileSizeTooBig;
    auto* root = new (std::nothrow) CXMLElement();
    if (root == nullptr)
        return eMemNewFailed;
    KTErr err = eNoErr;
    {
        // The builder is scoped so it is gone before root may be deleted below.
        CXMLTreeBuilder builder(*root);
        err = builder.BuildFromSingleBuffer(in, inSize);
    }
    if (err != eNoErr) {
        delete root;
        // These three errors reach the caller as they are; any other parser error becomes
        // eXMLParserFailed.
        return err == eMemNullPointer || err == eXMLTreeNotValid || err == eMemNewFailed
                   ? err
                   : eXMLParserFailed;
    }
    out = root;
    // The size counts one tree, not bytes; AddXMLResource passes the same 1.
    outSize = 1;
    return eNoErr;
}

long XMLElementToXMLResConvert(void* in, unsigned long, void*& out, unsigned long& outSize, void*) {
    out = nullptr;
    outSize = 0;
    if (in == nullptr)
        return eMemNullPointer;
    auto* root = static_cast<CXMLElement*>(in);
    std::string text;
    if (KTErr err = WriteElementText(*root, text))
        return err;
    void* block = KCMemUtils::NewKTPtr(static_cast<unsigned long>(text.size()));
    // Empty text may give a null block; that is accepted, with an output size of 0.
    if (block == nullptr && !text.empty())
        return eMemNewFailed;
    if (!text.empty())
        std::memcpy(block, text.data(), text.size());
    out = block;
    outSize = static_cast<unsigned long>(text.size());
    return eNoErr;
}

long XMLElementRelease(void* data, void*) {
    delete static_cast<CXMLElement*>(data);
    return eNoErr;
}

const KSResConvertFuncs kXMLResConvertFuncs = {XMLResToXMLElementConvert, XMLElementToXMLResConvert,
                                               XMLElementRelease, nullptr,
                                               KCFourCC(KV_FOURCC("XMLR"))};

long GetXMLResource(KTResContainerType* const container, KCFourCC type, short id,
                    CXMLElement*& root, KTResourceType*& resource) {
    root = nullptr;
    resource = nullptr;
    // Asking with the XML table means a resource already held under another converter is refused
    // with eRMResExists by the container's converter check.
    if (KTErr err = RMGetAResource(container, type, id, resource, &kXMLResConvertFuncs))
        return err;
    void* data = nullptr;
    const KTErr err = RMGetResData(resource, data);
    root = static_cast<CXMLElement*>(data);
    return err;
}

long AddXMLResource(KTResContainerType* const container, KCFourCC type, short id, CXMLElement* root,
                    KTResourceType*& resource) {
    return RMAddResource(container, type, id, root, 1, resource, &kXMLResConvertFuncs);
}
