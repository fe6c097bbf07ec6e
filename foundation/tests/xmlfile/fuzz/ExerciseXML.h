// Feeds one document to the tree builder, whole and in pieces, and writes
// every tree it takes back as text and reads that again, so that a
// sanitizer sees every bad access on the way.
#pragma once

#include "foundation/XMLElement.h"
#include "foundation/XMLText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// The status of the whole-document build.
inline KTErr ExerciseXML(const uint8_t* data, size_t size) {
    using kvXML::CXMLElement;
    using kvXML::CXMLTreeBuilder;
    // In pieces of 7 bytes, as a file is read piece by piece.
    {
        CXMLElement root;
        CXMLTreeBuilder builder(root);
        bool done = false;
        KTErr status = eNoErr;
        for (size_t at = 0; at < size && !done && status == eNoErr; at += 7)
            status = builder.BuildFromBuffer(data + at, std::min<size_t>(7, size - at), done);
        if (!done && status == eNoErr)
            builder.Finish();
    }
    CXMLElement root;
    KTErr status;
    {
        CXMLTreeBuilder builder(root);
        status = builder.BuildFromSingleBuffer(data, static_cast<unsigned long>(size));
    }
    std::string text;
    if (kvXML::WriteElementText(root, text) == eNoErr && !text.empty()) {
        CXMLElement again;
        CXMLTreeBuilder builder(again);
        builder.BuildFromSingleBuffer(text.data(), static_cast<unsigned long>(text.size()));
    }
    return status;
}
