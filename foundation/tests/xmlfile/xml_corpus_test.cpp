// A deterministic corpus of XML documents, good, damaged, random and
// hostile, fed to the tree builder and writer (the entry the libFuzzer
// target uses) and to the XML file reader under the sanitizers: nothing may
// crash, and what no real file is, is refused quickly.
#include "../fm/TempFolder.h"
#include "foundation/XMLFile.h"
#include "fuzz/ExerciseXML.h"
#include "testsupport/Corpus.h"

#include <gtest/gtest.h>

#include <chrono>

using kvFM::KCStPath;
using kvXML::KCXMLFile;

namespace {

const char kPreferences[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Rigwell_SetupPreferences>\n"
    "\t<RecentPluginInfo Index=\"0\">\n\t\t<File>/opt/plugins/DulmAudioDSP.so</File>\n"
    "\t\t<Type Value=\"raPI\"/>\n\t\t<SubType Value=\"'PQ5S'\"/>\n"
    "\t\t<State Encoding=\"base64\">PFByZXNldC8+</State>\n\t</RecentPluginInfo>\n"
    "\t<SetupFlagsHeader>\n\t\t<LoadPrevSession Value=\"true\"/>\n"
    "\t\t<UseVellixPlugins Value=\"false\"/>\n\t</SetupFlagsHeader>\n"
    "\t<!-- a comment --><![CDATA[<kept>]]>&amp;&#233;&#x20AC;caf\xC3\xA9\n"
    "</Rigwell_SetupPreferences>\n";

std::string Repeat(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Documents of this kinds of hostility: nesting past the builder's
// limit, a line of 10 MB, 200,000 empty elements, many attributes,
// entities that expand a billion times, NUL bytes and invalid UTF-8.
std::vector<std::string> HostileDocuments() {
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY l0 \"ha\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" +
                  Repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
    laughs += "]><l>&l9;</l>";
    std::string attributes = "<a";
    for (int i = 0; i < 20000; ++i)
        attributes += " a" + std::to_string(i) + "=\"v\"";
    attributes += "/>";
    return {
        Repeat("<d>", kvXML::kMaxXMLDepth + 10) + Repeat("</d>", kvXML::kMaxXMLDepth + 10),
        "<t>" + std::string(10u << 20, 'x') + "</t>",
        "<r>" + Repeat("<a/>", 200000) + "</r>",
        attributes,
        laughs,
        std::string("<r>\0<a/></r>", 12),
        "<r a=\"\xC0\x80\">\xED\xA0\x80\xFF</r>",
    };
}

} // namespace

TEST(XMLCorpus, HostileDocumentsNeverCrash) {
    for (const std::string& doc : HostileDocuments()) {
        const auto start = std::chrono::steady_clock::now();
        ExerciseXML(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
            << doc.substr(0, 40);
    }
}

TEST(XMLCorpus, TruncatedDamagedAndRandomDocumentsNeverCrash) {
    const std::string seed = kPreferences;
    const auto exercise = [](const std::string& doc) {
        return ExerciseXML(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
    };
    EXPECT_EQ(exercise(seed), eNoErr);
    for (size_t length = 0; length < seed.size(); ++length)
        exercise(seed.substr(0, length));
    KCCorpusMutator mutator(20261212, {"<a>", "</a>", "<b/>", "=\"", "&amp;", "&#0;", "<!--", "]]>",
                                       "<![CDATA[", "\xC0\x80", "\xEF\xBF\xBF", "&l;"});
    const auto read = [&](const std::string& doc) { return exercise(doc) == eNoErr; };
    EXPECT_GT(mutator.ReplayDamaged(seed, 3000, read), 0)
        << "some damaged documents must still read";
    mutator.ReplayRandom(1000, 256, "<r>", read);
}

TEST(XMLCorpus, HostileFilesAreRefusedQuickly) {
    TempFolder tmp;
    ReadHostileFilesQuickly(tmp.path, kPreferences, [](const KSHostileFile& file) {
        KCXMLFile xml(KCStPath(file.path.string()));
        EXPECT_NE(xml.Read(), eNoErr) << file.name;
    });
}
