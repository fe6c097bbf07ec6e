// A deterministic corpus of plug-in component definitions, good, damaged,
// random and hostile, read the way a scan reads them (the entry the
// libFuzzer target uses), and hostile plug-in files scanned, under the
// sanitizers: nothing may crash, and what no real plug-in is, is refused
// quickly.
#include "HostingFixture.h"
#include "fuzz/ExerciseDefinitions.h"

#include "hosting/PluginScanner.h"

#include "foundation/ElfRes.h"
#include "testsupport/Corpus.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// The bytes of one resource of a packed fixture.
std::string ResourceText(const char* file, uint32_t type, uint16_t id) {
    std::unique_ptr<kvElfRes::Image> image;
    EXPECT_EQ(kvElfRes::Image::OpenFile(file, image), eNoErr) << file;
    if (!image)
        return {};
    const kvElfRes::ResourceView* r =
        image->Find(kvElfRes::TypeNameOf(type), kvElfRes::ResName::Number(id));
    EXPECT_NE(r, nullptr) << file;
    const uint8_t* bytes = r ? image->Data(*r) : nullptr;
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), r->size) : std::string();
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

class DefinitionsCorpus : public ::testing::Test {
protected:
    KTErr Exercise(const std::string& text) {
        return ExerciseDefinitions(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                   *defaults);
    }

    std::unique_ptr<kvXML::CXMLElement> defaults =
        ParseXML(ResourceText(KV_HOSTING_FIXTURE_HOST, KV_FOURCC("XCli"), 1000));
    const std::string own = ResourceText(KV_HOSTING_FIXTURE_PLUGIN, KV_FOURCC("XCli"), 1001);
};

} // namespace

TEST_F(DefinitionsCorpus, HostileDefinitionsAreReadOrRefusedQuickly) {
    ASSERT_EQ(Exercise(own), eNoErr);
    const std::string sub = "<SubComponent><SubComponentType>'PQ5S'</SubComponentType>";
    const std::string match = "<ProcessCodeMatch><thng>'raPI'</thng>";
    const std::string end = "</ProcessCodeMatch></SubComponent>";
    struct Case {
        const char* name;
        std::string text;
        KTErr status;
    };
    const Case cases[] = {
        // Four million components from 142 KB.
        {"types x thngs", ResourceText(KV_HOSTING_FIXTURE_HOSTILE, KV_FOURCC("XCli"), 1001),
         eSubComponentRejected},
        // Ten thousand components, each merging a thousand descriptions of
        // its own: ten million copies from 140 KB.
        {"components x descriptions",
         ResourceText(KV_HOSTING_FIXTURE_HOSTILEMERGE, KV_FOURCC("XCli"), 1001),
         eSubComponentRejected},
        // Many types whose matches name no component type: no component,
        // and no walk of the types for each type.
        {"types without thngs",
         "<ComponentDefinitions><SubComponent>" +
             Repeat("<SubComponentType>'?\?\?\?'</SubComponentType>", 200000) +
             "<ProcessCodeMatch/></SubComponent></ComponentDefinitions>",
         eNoErr},
        // Sub-components that all match every component, each match naming
        // many descriptions: each of the 2000 components would select
        // 100000 description IDs.
        {"wildcards and IDs",
         "<ComponentDefinitions>" +
             Repeat(
                 "<SubComponent><SubComponentType>'?\?\?\?'</SubComponentType>" + match +
                     Repeat("<ProcessCodeDescriptionID>default_stereo</ProcessCodeDescriptionID>",
                            50) +
                     end,
                 2000) +
             "</ComponentDefinitions>",
         eSubComponentRejected},
        {"one sub-component, many matches",
         "<ComponentDefinitions>" + sub + Repeat(match + "</ProcessCodeMatch>", 10000) +
             "</SubComponent></ComponentDefinitions>",
         eNoErr},
        {"deep",
         "<ComponentDefinitions>" + Repeat("<SubComponent>", 5000) +
             Repeat("</SubComponent>", 5000) + "</ComponentDefinitions>",
         eXMLParserFailed},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Exercise(c.text), c.status) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    }
}

TEST_F(DefinitionsCorpus, TruncatedDamagedAndRandomDefinitionsNeverCrash) {
    for (size_t length = 0; length < own.size(); length += 3)
        Exercise(own.substr(0, length));
    KCCorpusMutator mutator(20261212,
                            {"<SubComponent>", "</SubComponent>", "<SubComponentType>'?\?\?\?'",
                             "</SubComponentType>", "<ProcessCodeMatch>", "</ProcessCodeMatch>",
                             "<thng>'raPI'</thng>", " os=\"Mac\"", " final=\"yes\"",
                             "<resID>-ResBase</resID>", "<ProcessCodeDescriptionID>",
                             "</ProcessCodeDescriptionID>", "'?\?'"});
    const auto read = [&](const std::string& text) { return Exercise(text) == eNoErr; };
    EXPECT_GT(mutator.ReplayDamaged(own, 2000, read), 0)
        << "some damaged definitions must still read";
    mutator.ReplayRandom(500, 128, "<ComponentDefinitions>", read);
}

TEST_F(HostingResources, HostilePluginFilesAreRefusedQuickly) {
    std::string pattern = (fs::temp_directory_path() / "kvdefsXXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());
    std::ifstream in(KV_HOSTING_FIXTURE_PLUGIN, std::ios::binary);
    const std::string plugin{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    KCPluginDiskScanner scanner;
    KCQuorlComponentInfoList list;
    ReadHostileFilesQuickly(folder, plugin, [&](const KSHostileFile& file) {
        scanner.ScanFile(kvFM::KCStPath(file.path.string()), list);
    });
    fs::remove_all(folder);
}
