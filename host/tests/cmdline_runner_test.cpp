/*
 * Tests how a parsed command line picks a test, selects components and sets up a test's preset,
 * index and flags. Options builds an argv with a program name first and parses it, then hands back
 * GetCmdLineOptions. ChooseTest is checked against a table of rows. ConfigureTest is checked
 * through a probe subclass that exposes the fields it sets.
 */
#include "HostTestSupport.h"
#include "host/CmdLineOptions.h"
#include "host/CmdLineRunner.h"

#include <gtest/gtest.h>

namespace {

// Takes the arguments by value, so the caller's vector is left unchanged. The current test fails
// unless the parse returns eNoErr.
const KCCmdLineOptions& Options(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "rigwell");
    // The c_str pointers stay valid through the parse, since arguments is not modified after they
    // are taken.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    // The argument count is narrowed to uint16_t for ParseCommandLine.
    EXPECT_EQ(ParseCommandLine(uint16_t(argv.size()), argv.data()), eNoErr);
    return GetCmdLineOptions();
}

TEST(ChooseTest, TheFirstMatchingRowWins) {
    ScratchFolder scratch;
    WriteText(scratch.File("ref.wav"), "x");
    WriteText(scratch.File("list"), "-c\n");
    const std::string ref = scratch.File("ref.wav"), list = scratch.File("list");
    using K = KETestKind;
    // One row: the arguments, the flag passed as ChooseTest's second parameter, and the kind and
    // status expected back.
    struct Case {
        std::vector<std::string> arguments;
        bool found;
        K kind;
        KTErr status;
    } cases[] = {
        {{"-c", "-n", "abcd", "-g", "-t", "-x", "2"}, true, K::eGUISmokeTest, eNoErr},
        {{"-c", "-n", "abcd", "-t", "-x", "2"}, true, K::eSmokeTest, eNoErr},
        {{"-c", "-n", "abcd", "-x", "2", "-r", ref}, true, K::eMultiPluginTest, eNoErr},
        {{"-c", "-n", "abcd", "-x", "0", "-f", ref, "-r", ref}, true, K::eCancellationTest, eNoErr},
        // A reference without the input it is compared with: no test.
        {{"-c", "-n", "abcd", "-x", "0", "-r", ref}, true, K::eNoTest, eFMWrongParameters},
        {{"-c", "-n", "abcd", "-t"}, false, K::eNoTest, ePluginSubComponentNotFound},
        {{"-c", "-t", "-g"}, true, K::eAllGUISmokeTest, eNoErr},
        {{"-c", "-t", "-b", list}, true, K::eAllSmokeTest, eNoErr},
        {{"-c", "-g"}, false, K::eAllGUISmokeTest, eNoErr},
        {{"-c", "-b", list, "-x", "3"}, false, K::eBatchFileTest, eNoErr},
        // Files that no test uses: the run would end having done nothing.
        {{"-c", "-x", "3", "-r", ref}, false, K::eNoTest, eFMWrongParameters},
        {{"-c", "-n", "abcd", "-f", ref}, true, K::eNoTest, eFMWrongParameters},
        // A batch file runs only when no plug-in is named.
        {{"-c", "-n", "abcd", "-b", list}, true, K::eNoTest, eFMWrongParameters},
        {{"-c", "-f", ref, "-r", ref}, false, K::eNoTest, eFMWrongParameters},
        {{"-c"}, false, K::eNoTest, eNoErr},
    };
    // The -n abcd -t row shows the flag's role: passed false, that row expects
    // ePluginSubComponentNotFound.
    for (const Case& c : cases) {
        const KSTestChoice choice = ChooseTest(Options(c.arguments), c.found);
        EXPECT_EQ(choice.kind, c.kind) << c.arguments[2];
        EXPECT_EQ(choice.status, c.status) << c.arguments[2];
    }
}

// With no -n, no component is named and any manufacturer/subtype pair is selected. With -n abcd,
// only subtype abcd under raPI is selected.
TEST(ChooseTest, SelectedComponents) {
    const KCCmdLineOptions& all = Options({"-c", "-if"});
    EXPECT_FALSE(NamesComponent(all));
    EXPECT_TRUE(IsSelectedComponent(all, KV_FOURCC("vxPI"), KV_FOURCC("zzzz")));
    const KCCmdLineOptions& one = Options({"-c", "-if", "-n", "abcd"});
    EXPECT_TRUE(NamesComponent(one));
    EXPECT_TRUE(IsSelectedComponent(one, KV_FOURCC("raPI"), KV_FOURCC("abcd")));
    EXPECT_FALSE(IsSelectedComponent(one, KV_FOURCC("vxPI"), KV_FOURCC("abcd")));
    EXPECT_FALSE(IsSelectedComponent(one, KV_FOURCC("raPI"), KV_FOURCC("abce")));
}

// Reads back the protected fields ConfigureTest fills. Run is a no-op because no test is executed.
class OptionsProbe : public KCTestBase {
public:
    KTErr Run() override { return eNoErr; }
    const kvFM::KCStPath& Preset() const { return presetPath; }
    bool NoProcess() const { return noProcess; }
    bool Bypass() const { return bypass; }
    const std::string& Index() const { return testIndex; }
};

TEST(ChooseTest, EveryTestTakesPresetIndexAndFlags) {
    ScratchFolder scratch;
    // The preset file is written before parsing, so -pr names an existing path.
    WriteText(scratch.File("p.xml"), "x");
    OptionsProbe probe;
    ConfigureTest(probe, Options({"-c", "-pr", scratch.File("p.xml"), "-i", "9", "-np", "-bp"}));
    EXPECT_TRUE(probe.Preset() == kvFM::KCStPath(scratch.File("p.xml")));
    EXPECT_EQ(probe.Index(), "9");
    EXPECT_TRUE(probe.NoProcess() && probe.Bypass());
    // Reconfiguring from a bare -c clears the preset and both flags set by the first call. The
    // index is not rechecked.
    ConfigureTest(probe, Options({"-c"}));
    EXPECT_FALSE(probe.Preset().IsValid());
    EXPECT_FALSE(probe.NoProcess() || probe.Bypass());
}

} // namespace
