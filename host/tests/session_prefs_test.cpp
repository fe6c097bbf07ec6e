/*
 * Tests the session preferences file and the records that tie a session to its plug-ins.
 * SessionPrefsTest gives each test a scratch home and an initialised KCPluginRunnerPrefFile. Each
 * test writes or hand-writes the XML file, reads it back with LoadPrefInfo, and saves again with
 * SavePrefInfo to check that the file and the session round-trip. TestSessionPlugin stands in for
 * a loaded plug-in: MakeRecentPluginInfo, RecordMatches and RestoreRecentPlugin read its fields
 * and leave their traces in received, selected and freed.
 */
#include "HostTestSupport.h"
#include "host/SessionPrefs.h"

#include "foundation/XMLFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A plug-in as the session sees it, answering from fields.
class TestSessionPlugin : public KCSessionPlugin {
public:
    kvFM::KCStPath GetFile() const override { return file; }
    KCFourCC GetComponentType() const override { return type; }
    KCFourCC GetComponentSubType() const override { return subType; }
    KTErr GetChunk(void*& buffer, uint32_t& size) override {
        buffer = nullptr;
        size = 0;
        if (giveBuffer) {
            // One extra byte keeps the allocation non-empty when the chunk is empty, so a
            // zero-length chunk still hands over a real buffer that FreeChunk must release.
            buffer = std::malloc(chunk.size() + 1);
            std::memcpy(buffer, chunk.data(), chunk.size());
            size = uint32_t(chunk.size());
        }
        // The status is returned even when a buffer was handed out, which lets a test check that a
        // buffer given with a failure is still freed.
        return chunkStatus;
    }
    void FreeChunk(void* buffer) override {
        // Counts each release, so tests can tell that every buffer handed out is freed exactly
        // once and that nothing is freed when no buffer was given.
        ++freed;
        std::free(buffer);
    }
    KTErr SetChunk(const void* data, uint32_t size) override {
        // The size is used explicitly, so chunks with embedded zero bytes arrive whole.
        received.assign(static_cast<const char*>(data), size);
        return eNoErr;
    }
    KTErr InitAlg() override { return initStatus; }
    KTErr GetActiveSetupType(KCFourCC& out) override {
        out = setup;
        return eNoErr;
    }
    KTErr SetActiveSetupType(KCFourCC value) override {
        selected = value;
        return eNoErr;
    }

    kvFM::KCStPath file;
    KCFourCC type{KV_FOURCC("raPI")};
    KCFourCC subType{KV_FOURCC("abcd")};
    std::string chunk;
    // When false, GetChunk reports success but hands over no buffer.
    bool giveBuffer = true;
    KTErr chunkStatus = eNoErr;
    KTErr initStatus = eNoErr;
    KCFourCC setup{KV_FOURCC("Set1")};
    // Stays unset until SetActiveSetupType is called; a test reads it to see whether restoring
    // reached the setup step.
    KCFourCC selected;
    std::string received;
    int freed = 0;
};

class SessionPrefsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(prefs.Init(), eNoErr); }
    std::string PrefPath() const { return prefs.GetPath().GetPathString(); }
    // Loads the file into `session` and checks that each of `lines` was
    // written to stderr; returns all that was written there.
    template <size_t N>
    std::string LoadNaming(KCSessionInfo& session, const std::string (&lines)[N]) {
        // Only the load is captured, so the test's own messages stay on the real stderr. N comes
        // from the array passed in, so callers need not give a count.
        testing::internal::CaptureStderr();
        const KTErr status = prefs.LoadPrefInfo(session);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, eNoErr);
        // Each expected line is checked as a substring, so the order of the messages and any other
        // output do not matter.
        for (const std::string& line : lines)
            EXPECT_NE(err.find(line), std::string::npos) << err;
        return err;
    }

    ScratchHome home;
    KCPluginRunnerPrefFile prefs;
};

TEST_F(SessionPrefsTest, FirstStartWritesOnlyTheFlagsAndIsNotValid) {
    // No file exists yet in the scratch home, so the first Init reports the preferences as not
    // valid.
    EXPECT_FALSE(prefs.IsValid());
    EXPECT_EQ(PrefPath(), home.Config("Quorl Audio/Preferences/Rigwell_SetupPreferences"));
    KCSessionInfo session;
    // Loading on a first start leaves the session at its defaults and writes a file that holds
    // only the two flags, both false.
    ASSERT_EQ(prefs.LoadPrefInfo(session), eNoErr);
    EXPECT_EQ(session, KCSessionInfo());
    KCXMLFile file{kvFM::KCStPath(PrefPath())};
    ASSERT_EQ(file.Read(), eNoErr);
    const kvXML::CXMLElement& root = file.GetXML();
    EXPECT_TRUE(root.name == "RigwellPrefs");
    ASSERT_EQ(root.children.size(), 1u);
    const kvXML::CXMLElement& flags = *root.children[0];
    EXPECT_TRUE(flags.name == "SetupFlagsHeader");
    ASSERT_EQ(flags.children.size(), 2u);
    std::string value;
    EXPECT_TRUE(flags.children[0]->name == "LoadPrevSession");
    EXPECT_TRUE(flags.children[0]->GetAttrib("Value", value) && value == "false");
    EXPECT_TRUE(flags.children[1]->name == "UseVellixPlugins");
    EXPECT_TRUE(flags.children[1]->GetAttrib("Value", value) && value == "false");
    // A second object sees the file the first load wrote, so it reports valid.
    KCPluginRunnerPrefFile again;
    ASSERT_EQ(again.Init(), eNoErr);
    EXPECT_TRUE(again.IsValid());
}

TEST_F(SessionPrefsTest, ReadsFilesOfThePlainForm) {
    WriteText(PrefPath(), "<RigwellPrefs>\n"
                          " <RecentPluginInfo>\n"
                          "  <FileID Value=\"/opt/plug/a.so\"/>\n"
                          "  <ComponentType Value=\"raPI\"/>\n"
                          "  <ComponentSubType Value=\"ab\"/>\n"
                          "  <CurrentSetup Value=\"Set2\"/>\n"
                          "  <Chunk Value=\"&lt;XPst/&gt;\"/>\n"
                          "  <Other Value=\"x\"/>\n"
                          " </RecentPluginInfo>\n"
                          " <RecentPluginInfo><ComponentType Value=\"zzzz\"/></RecentPluginInfo>\n"
                          " <SetupFlagsHeader><LoadPrevSession Value=\"true\"/>"
                          "<UseVellixPlugins Value=\"true\"/></SetupFlagsHeader>\n"
                          " <SetupFlagsHeader><LoadPrevSession Value=\"TRUE\"/>"
                          "<UseVellixPlugins/></SetupFlagsHeader>\n"
                          "</RigwellPrefs>\n");
    KCSessionInfo session;
    // In this file the second record has only a type, and the second flags header comes after the
    // first.
    ASSERT_EQ(prefs.LoadPrefInfo(session), eNoErr);
    ASSERT_EQ(session.recentPlugins.size(), 2u);
    const RecentPluginInfo& first = session.recentPlugins[0];
    EXPECT_EQ(first.file.GetPathString(), "/opt/plug/a.so");
    EXPECT_EQ(FourCCToString(first.componentType), "raPI");
    // A code shorter than four characters is padded with zero bytes at its low end: "ab" becomes
    // 0x61 0x62 0x00 0x00.
    EXPECT_EQ(first.componentSubType.Get(), KCFourCC(0x61620000).Get()); // "ab" and two zeros
    EXPECT_EQ(FourCCToString(first.currentSetup), "Set2");
    EXPECT_EQ(first.chunk, "<XPst/>");
    // Positions follow the records' order in the file: 0 for the first record, 1 for the second.
    EXPECT_EQ(first.position, 0);
    const RecentPluginInfo& second = session.recentPlugins[1];
    EXPECT_FALSE(second.file.IsValid());
    EXPECT_EQ(FourCCToString(second.componentType), "zzzz");
    EXPECT_TRUE(second.componentSubType.IsUnset());
    EXPECT_EQ(second.position, 1);
    // "TRUE" is not "true"; a flag without a value keeps the earlier one.
    EXPECT_FALSE(session.loadPrevSession);
    EXPECT_TRUE(session.useVellixPlugins);
    // What was read is written and reads back the same, the record that
    // names no file too.
    ASSERT_EQ(prefs.SavePrefInfo(session), eNoErr);
    KCSessionInfo again;
    ASSERT_EQ(prefs.LoadPrefInfo(again), eNoErr);
    EXPECT_TRUE(again == session);
}

TEST_F(SessionPrefsTest, ChunksAndLongPathsSurviveWhole) {
    KCSessionInfo session;
    session.loadPrevSession = true;
    RecentPluginInfo record;
    const std::string longFolder = home.File(std::string(150, 'p'));
    std::filesystem::create_directories(longFolder);
    record.file = kvFM::KCStPath(longFolder + "/plug.so");
    record.componentSubType = KV_FOURCC("abcd");
    record.componentType = KV_FOURCC("raPI");
    // Twelve bytes with zeros, markup, quotes and a byte that is not UTF-8. With 300 more bytes
    // the chunk is 312 bytes long, so it cannot be stored as plain attribute text.
    std::string chunk("\0\1<XPst>\0&\"'\xff", 12);
    chunk += std::string(300, 'c');
    record.chunk = chunk;
    record.currentSetup = KV_FOURCC("Set1");
    session.recentPlugins = {record, record};
    session.recentPlugins[1].position = 1;
    // The second record has an empty chunk and position 1, so equality also covers an empty chunk
    // and the position field.
    session.recentPlugins[1].chunk.clear();
    ASSERT_EQ(prefs.SavePrefInfo(session), eNoErr);
    // A chunk like this is written as base64 and named so by an Encoding attribute.
    EXPECT_NE(ReadText(PrefPath()).find("Encoding=\"base64\""), std::string::npos);

    KCSessionInfo read;
    ASSERT_EQ(prefs.LoadPrefInfo(read), eNoErr);
    EXPECT_EQ(read, session);
    // The size check catches a chunk cut short at its first zero byte, which a string comparison
    // of the shown text would not reveal.
    EXPECT_EQ(read.recentPlugins[0].chunk.size(), chunk.size());
    EXPECT_EQ(read.recentPlugins[0].file.GetPathString(), longFolder + "/plug.so");
}

// Plug-in files whose names are not UTF-8, or end in blanks past the
// length an attribute holds, and codes of any four bytes: the session read
// back is the session written, and its records match the plug-ins again.
TEST_F(SessionPrefsTest, NamesAndCodesSurviveByteForByte) {
    // The literal is split because a hex escape takes every hex digit that follows it, and "d"
    // would otherwise join the escape.
    const std::string cafe = home.scratch.MakeFolder("caf\xE9"
                                                     "dm");
    const std::string longFolder = home.scratch.MakeFolder(std::string(130, 'p') + "\xE9");
    const std::string files[] = {
        cafe + "/Plug.so",
        longFolder + "/plug.so  ", // longer than 127 bytes, blanks at its end
        cafe + "/ lead \xE9.so ",
    };
    // Each record takes three codes from this table in turn. For example, record 2 uses codes[2]
    // as its type, codes[3] as its sub-type and codes[0] as its setup.
    const KCFourCC codes[] = {KCFourCC(0x01616263), KCFourCC(0xE9626364), KCFourCC(0x61006263),
                              KCFourCC(0x20616220), KCFourCC(0x0A09000D)};
    KCSessionInfo session;
    session.loadPrevSession = true;
    for (size_t i = 0; i < std::size(files); ++i) {
        WriteText(files[i], "plug-in");
        RecentPluginInfo record;
        record.file = kvFM::KCStPath(files[i]);
        // Checks that the path object keeps the raw bytes before anything is written, so a later
        // mismatch points at the file format.
        ASSERT_EQ(record.file.GetPathString(), files[i]);
        record.componentType = codes[i];
        record.componentSubType = codes[(i + 1) % std::size(codes)];
        record.currentSetup = codes[(i + 3) % std::size(codes)];
        record.chunk = "<XPst/>";
        record.position = int32_t(i);
        session.recentPlugins.push_back(record);
    }
    ASSERT_EQ(prefs.SavePrefInfo(session), eNoErr);
    const std::string written = ReadText(PrefPath());
    // This three-byte sequence must never appear: bytes that are not UTF-8 are written in a form
    // that reads back byte for byte.
    EXPECT_EQ(written.find("\xEF\xBF\xBD"), std::string::npos) << written;

    KCSessionInfo read;
    ASSERT_EQ(prefs.LoadPrefInfo(read), eNoErr);
    ASSERT_EQ(read.recentPlugins.size(), std::size(files));
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(i);
        const RecentPluginInfo& r = read.recentPlugins[i];
        EXPECT_EQ(r.file.GetPathString(), files[i]) << written;
        EXPECT_EQ(r.componentType.Get(), session.recentPlugins[i].componentType.Get());
        EXPECT_EQ(r.componentSubType.Get(), session.recentPlugins[i].componentSubType.Get());
        EXPECT_EQ(r.currentSetup.Get(), session.recentPlugins[i].currentSetup.Get());
        TestSessionPlugin plugin;
        plugin.file = kvFM::KCStPath(files[i]);
        plugin.type = session.recentPlugins[i].componentType;
        plugin.subType = session.recentPlugins[i].componentSubType;
        // A record read back must still find its plug-in file and codes at the same position.
        EXPECT_TRUE(RecordMatches(r, plugin, int32_t(i)));
    }
    EXPECT_EQ(read, session);
    // Written again, the file is the same.
    ASSERT_EQ(prefs.SavePrefInfo(read), eNoErr);
    // Saving what was read gives the identical file, so repeated starts leave it unchanged.
    EXPECT_EQ(ReadText(PrefPath()), written);
}

// A file as earlier versions wrote it reads as it always did.
TEST_F(SessionPrefsTest, FilesOfEarlierVersionsReadAsBefore) {
    // The path is longer than 127 bytes and is stored as element text with two trailing blanks.
    // The expectation at 928 shows the blanks are not part of the path read back.
    const std::string longPath = "/opt/" + std::string(140, 'q') + "/plug.so";
    WriteText(PrefPath(), "<RigwellPrefs>\n"
                          "\t<RecentPluginInfo>\n"
                          "\t\t<FileID Value=\"/opt/caf\xEF\xBF\xBD"
                          "dm/100%25.so\"/>\n"
                          "\t\t<ComponentType Value=\"raPI\"/>\n"
                          "\t\t<ComponentSubType Value=\"P%E9\xEF\xBF\xBD\"/>\n"
                          "\t\t<CurrentSetup Value=\"????\"/>\n"
                          "\t\t<Chunk Encoding=\"base64\">PFhQc3QvPg==</Chunk>\n"
                          "\t</RecentPluginInfo>\n"
                          "\t<RecentPluginInfo>\n"
                          "\t\t<FileID>" +
                              longPath +
                              "  </FileID>\n"
                              "\t\t<ComponentType Value=\"raPI\"/>\n"
                              "\t\t<ComponentSubType Value=\"PQ5S\"/>\n"
                              "\t\t<CurrentSetup Value=\"Set1\"/>\n"
                              "\t\t<Chunk Encoding=\"base64\"/>\n"
                              "\t</RecentPluginInfo>\n"
                              "\t<SetupFlagsHeader>\n"
                              "\t\t<LoadPrevSession Value=\"true\"/>\n"
                              "\t\t<UseVellixPlugins Value=\"false\"/>\n"
                              "\t</SetupFlagsHeader>\n"
                              "</RigwellPrefs>\n");
    KCSessionInfo read;
    ASSERT_EQ(prefs.LoadPrefInfo(read), eNoErr);
    ASSERT_EQ(read.recentPlugins.size(), 2u);
    EXPECT_EQ(read.recentPlugins[0].file.GetPathString(), "/opt/caf\xEF\xBF\xBD"
                                                          "dm/100%25.so");
    // Only the first four characters of an over-long sub-type are kept; "%E9" is not decoded
    // because this record has no kv-escaped marker.
    EXPECT_EQ(FourCCToString(read.recentPlugins[0].componentSubType), "P%E9");
    EXPECT_EQ(read.recentPlugins[0].chunk, "<XPst/>");
    EXPECT_EQ(read.recentPlugins[1].file.GetPathString(), longPath);
    EXPECT_EQ(FourCCToString(read.recentPlugins[1].currentSetup), "Set1");
    EXPECT_TRUE(read.loadPrevSession);
    // Written again, the clean values keep their form.
    ASSERT_EQ(prefs.SavePrefInfo(read), eNoErr);
    const std::string again = ReadText(PrefPath());
    // Short clean values are written back as a Value attribute, the long path as element text, and
    // neither gets the kv-escaped marker.
    EXPECT_NE(again.find("<FileID Value=\"/opt/caf\xEF\xBF\xBD"
                         "dm/100%25.so\"/>"),
              std::string::npos)
        << again;
    EXPECT_NE(again.find("<FileID>" + longPath + "</FileID>"), std::string::npos) << again;
    EXPECT_EQ(again.find("kv-escaped"), std::string::npos) << again;
}

// A hand-edited file: what the session cannot keep as written is named on
// standard error with the file, and a chunk that is not base64 is taken as
// it is written, so that the next save keeps it.
TEST_F(SessionPrefsTest, HandEditsAreKeptOrNamed) {
    // CDATA under an Encoding="base64" element: the text is not valid base64, so the loader keeps
    // it verbatim instead of dropping it.
    const std::string chunk = "<XPst Gain=\"3\"/>";
    WriteText(PrefPath(), "<RigwellPrefs>\n"
                          " <RecentPluginInfo>\n"
                          "  <FileID Value=\"/opt/plug/a.so\"/>\n"
                          "  <ComponentType Value=\"raPIx\"/>\n"
                          "  <ComponentSubType Value=\"ab\"/>\n"
                          "  <Chunk Encoding=\"base64\"><![CDATA[" +
                              chunk +
                              "]]></Chunk>\n"
                              "  <Note>mine</Note>\n"
                              " </RecentPluginInfo>\n"
                              " <Extra/>\n"
                              "</RigwellPrefs>\n");
    // One line for each problem: a code cut to four characters, a chunk taken as written, and an
    // unknown element inside a record and at the top level. Each line names the file and numbers
    // records from 1.
    const std::string lines[] = {
        "rigwell: " + PrefPath() +
            ": ComponentType \"raPIx\" of plug-in record 1 has more than four characters: only "
            "\"raPI\" is kept\n",
        "rigwell: " + PrefPath() +
            ": the chunk of plug-in record 1 is not base64: it is taken as it is written\n",
        "rigwell: " + PrefPath() +
            ": <Note> in plug-in record 1 is not kept: the next save leaves it out\n",
        "rigwell: " + PrefPath() + ": <Extra> is not kept: the next save leaves it out\n",
    };
    KCSessionInfo session;
    LoadNaming(session, lines);
    ASSERT_EQ(session.recentPlugins.size(), 1u);
    EXPECT_EQ(session.recentPlugins[0].chunk, chunk);
    EXPECT_EQ(FourCCToString(session.recentPlugins[0].componentType), "raPI");
    // A code shorter than four characters is kept as written; the chunk
    // survives the next save and read.
    ASSERT_EQ(prefs.SavePrefInfo(session), eNoErr);
    // "ab" is written back as "ab", not padded, even though it reads as two zero bytes in the
    // code.
    EXPECT_NE(ReadText(PrefPath()).find("<ComponentSubType Value=\"ab\"/>"), std::string::npos);
    KCSessionInfo again;
    ASSERT_EQ(prefs.LoadPrefInfo(again), eNoErr);
    EXPECT_EQ(again, session);
    EXPECT_EQ(again.recentPlugins[0].chunk, chunk);
}

// A code's text from the file reaches the terminal in its line on stderr:
// control bytes, C1 controls, bytes that are not UTF-8 and the backslash are
// shown as \xNN, so that a hand-edited file cannot move the cursor or clear
// the screen, nor break the line.
TEST_F(SessionPrefsTest, CodesNamedOnStderrShowTheirOddBytes) {
    // The kv-escaped attribute marks Value as percent-escaped, so "%1B" and "%C2%9B" become raw
    // bytes before the message is built. The character reference "&#10;" becomes a line feed.
    WriteText(PrefPath(), "<RigwellPrefs>\n"
                          " <RecentPluginInfo>\n"
                          "  <ComponentType Value=\"raPI&#10;rm\"/>\n"
                          "  <ComponentSubType Value=\"PQ5S%1B[2J\\%C2%9B\xC3\xA9%E9\" "
                          "kv-escaped=\"Value\"/>\n"
                          " </RecentPluginInfo>\n"
                          "</RigwellPrefs>\n");
    const std::string lines[] = {
        "rigwell: " + PrefPath() +
            ": ComponentType \"raPI\\x0Arm\" of plug-in record 1 has more than four characters: "
            "only \"raPI\" is kept\n",
        "rigwell: " + PrefPath() +
            ": ComponentSubType \"PQ5S\\x1B[2J\\x5C\\xC2\\x9B\xC3\xA9\\xE9\" of plug-in record 1 "
            "has more than four characters: only \"PQ5S\" is kept\n",
    };
    KCSessionInfo session;
    const std::string err = LoadNaming(session, lines);
    // No raw escape byte may reach stderr, whatever the file holds.
    EXPECT_EQ(err.find('\x1B'), std::string::npos) << err;
    ASSERT_EQ(session.recentPlugins.size(), 1u);
    EXPECT_EQ(FourCCToString(session.recentPlugins[0].componentSubType), "PQ5S");
}

TEST_F(SessionPrefsTest, UnreadableFileIsReplaced) {
    // The file is not well-formed XML; the load still succeeds and replaces the file using the
    // session it was given.
    WriteText(PrefPath(), "<RigwellPrefs><broken></RigwellPrefs>");
    KCSessionInfo session;
    session.useVellixPlugins = true;
    ASSERT_EQ(prefs.LoadPrefInfo(session), eNoErr);
    KCSessionInfo read;
    ASSERT_EQ(prefs.LoadPrefInfo(read), eNoErr);
    // The replacement was written from the session passed to the first load, so its flag is read
    // back as true.
    EXPECT_TRUE(read.useVellixPlugins);
    // A file that cannot be read just now is not thrown away. No one but the
    // super-user, whose rights pass over the mode, may read it: the load is
    // made by the user "nobody", given the scratch home, when the tests run as
    // root.
    if (geteuid() == 0) {
        // lchown changes the links themselves, so nothing outside the scratch home is changed
        // through a link inside it.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.scratch.path))
            ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
        ASSERT_EQ(chown(home.scratch.path.c_str(), 65534, 65534), 0);
    }
    std::filesystem::permissions(PrefPath(), std::filesystem::perms::none);
    // The load with lowered rights runs in a child, so the test process keeps its own user and can
    // restore the mode afterwards.
    const pid_t child = fork();
    if (child == 0) {
        // Bounds the child in case the load blocks. _exit ends the child without running the test
        // framework's exit handlers in the copied process.
        alarm(30);
        // Exit code 2 separates a failed drop of rights from a load that wrongly succeeded (exit
        // code 1).
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        KCSessionInfo locked;
        _exit(prefs.LoadPrefInfo(locked) != eNoErr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::filesystem::permissions(PrefPath(), std::filesystem::perms::owner_all);
    // After the failed load the earlier content is still there: a load that cannot open the file
    // does not overwrite it.
    EXPECT_NE(ReadText(PrefPath()).find("UseVellixPlugins Value=\"true\""), std::string::npos);
}

TEST(SessionRecords, StoreKeepsTheWholeChunkAndChecksItsStatus) {
    TestSessionPlugin plugin;
    // Four bytes with two zeros, to show the record keeps the whole chunk and not just the text
    // before the first zero.
    plugin.chunk = std::string("a\0b\0", 4);
    RecentPluginInfo record = MakeRecentPluginInfo(plugin, 2);
    EXPECT_EQ(record.chunk, plugin.chunk);
    EXPECT_EQ(record.position, 2);
    EXPECT_EQ(FourCCToString(record.currentSetup), "Set1");
    // The buffer was handed back through FreeChunk once, after its bytes were copied into the
    // record.
    EXPECT_EQ(plugin.freed, 1);

    plugin.chunkStatus = eGenericErr; // a buffer with a failure: not taken, still freed
    record = MakeRecentPluginInfo(plugin, 0);
    EXPECT_EQ(record.chunk, "");
    EXPECT_EQ(plugin.freed, 2);

    plugin.chunkStatus = eNoErr;
    plugin.giveBuffer = false;
    EXPECT_EQ(MakeRecentPluginInfo(plugin, 0).chunk, "");
    // With no buffer handed out, FreeChunk is not called, so the count stays at 2.
    EXPECT_EQ(plugin.freed, 2);
}

TEST(SessionRecords, RestoreHandsTheBytesAndStopsOnAFailedInit) {
    ScratchFolder scratch;
    WriteText(scratch.File("plug.so"), "x");
    TestSessionPlugin plugin;
    plugin.file = kvFM::KCStPath(scratch.File("plug.so"));
    RecentPluginInfo record;
    record.file = plugin.file;
    record.componentType = plugin.type;
    record.componentSubType = plugin.subType;
    record.chunk = std::string("x\0y", 3);
    record.currentSetup = KV_FOURCC("Set9");
    record.position = 1;
    EXPECT_TRUE(RecordMatches(record, plugin, 1));
    // A record matches only at its own position: the same record checked for position 0 fails.
    EXPECT_FALSE(RecordMatches(record, plugin, 0));
    ASSERT_EQ(RestoreRecentPlugin(plugin, record), eNoErr);
    EXPECT_EQ(plugin.received, record.chunk);
    EXPECT_EQ(FourCCToString(plugin.selected), "Set9");

    // Any failure from InitAlg is passed on unchanged, and the setup is then never selected, as
    // the next check shows.
    plugin.initStatus = -8007;
    plugin.selected = KCFourCC();
    EXPECT_EQ(RestoreRecentPlugin(plugin, record), -8007);
    EXPECT_TRUE(plugin.selected.IsUnset());

    // A record whose file no longer exists matches no plug-in, even with the same codes and
    // position.
    record.file = kvFM::KCStPath(scratch.File("gone.so"));
    EXPECT_FALSE(RecordMatches(record, plugin, 1));
}

} // namespace
