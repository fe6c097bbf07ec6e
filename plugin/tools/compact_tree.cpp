// Writes the compact form of an XML resource's tree (guilib/CompactTree.h):
//   dulm_compact_tree IN.xml OUT
// The tree is the one the resource manager builds from the same text; OUT
// is written only when the text is a whole XML document, and the program
// ends 1 naming the file otherwise.
#include "foundation/KCFileWriter.h"
#include "foundation/KTErr.h"
#include "foundation/XMLElement.h"
#include "foundation/XMLText.h"
#include "guilib/CompactTree.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dulm_compact_tree IN.xml OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::fprintf(stderr, "%s: error: cannot be read\n", argv[1]);
        return 1;
    }
    kvXML::CXMLElement root;
    long err = 0;
    {
        kvXML::CXMLTreeBuilder builder(root);
        err = builder.BuildFromSingleBuffer(text.data(), static_cast<unsigned long>(text.size()));
    }
    if (err != eNoErr) {
        std::fprintf(stderr, "%s: error: not a whole XML document (error %ld)\n", argv[1], err);
        return 1;
    }
    const std::string compact = WriteCompactTree(root);
    // Replaced whole: a build stopped halfway leaves the former file.
    if (const kvFM::KTFileResult r = kvFM::WriteWholeFile(argv[2], compact.data(), compact.size());
        !r.Ok()) {
        std::fprintf(stderr, "%s: error: cannot be written: %s\n", argv[2], r.Reason());
        return 1;
    }
    return 0;
}
