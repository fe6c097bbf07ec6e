/*
 * Tests how plug-in folders are scanned: which files yield component descriptions, and how the
 * folder is found from the caller, the preferences, the registry or a folder dialog. It also
 * checks which folder is remembered, and how definitions too large or too costly to expand are
 * refused. Each refused file gets one named reason while the other plug-ins are still listed. Each
 * test runs in private temporary folders, with the configuration, registry and marker locations
 * redirected through environment variables. A scan must only read resources: the marker fixture
 * leaves a file behind if its library is ever loaded.
 */
#include "hosting/FileRefusal.h"
#include "hosting/PluginScanner.h"
#include "hosting/ShellPreferences.h"

#include "HostingFixture.h"

#include "foundation/XMLFile.h"
#include "foundation/kvFMDialogs.h"
#include "hosting/PluginInfo.h"
#include "registry/KVRegistry.h"
#include "testsupport/ScopedEnv.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using kvFM::KCStPath;
using ::testing::ElementsAre;

namespace {

// A folder of its own for each test, removed with everything in it.
class TempDir {
public:
    // mkdtemp fills in the XXXXXX in place and creates the folder, so each TempDir is unique.
    TempDir() {
        std::string pattern = fs::temp_directory_path().string() + "/kvscanXXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path operator/(const std::string& leaf) const { return path / leaf; }
    fs::path path;
};

class PluginScanning : public HostingResources {
protected:
    // The plug-in folder gets five libraries, of which only libPEQ gives components, plus a text
    // file: six entries in all.
    void SetUp() override {
        HostingResources::SetUp();
        ASSERT_EQ(spec.ReadFromResource(host), eNoErr);
        fs::create_directories(plugins.path);
        fs::create_directories(empty.path);
        fs::copy_file(KV_HOSTING_FIXTURE_PLUGIN, plugins / "libPEQ.so");
        fs::copy_file(KV_HOSTING_FIXTURE_NOINFO, plugins / "libNoInfo.so");
        fs::copy_file(KV_HOSTING_FIXTURE_API38, plugins / "libOldAPI.so");
        fs::copy_file(KV_HOSTING_FIXTURE_PDPI, plugins / "libDSPOnly.so");
        fs::copy_file(KV_HOSTING_FIXTURE_MARKER, plugins / "libMarker.so");
        std::ofstream(plugins / "ReadMe.txt") << "not a plug-in\n";
    }

    KCStPath Path(const fs::path& p) const { return KCStPath(p.string()); }

    // The complete plug-in gives exactly two components, 'raPI' then 'vxPI'. Both share the
    // sub-type, the process function name and one extern buffer description.
    static void ExpectPEQComponents(const KCQuorlComponentInfoList& list) {
        ASSERT_EQ(list.Count(), 2u);
        EXPECT_EQ(list.components[0].componentType.Get(), KV_FOURCC("raPI"));
        EXPECT_EQ(list.components[1].componentType.Get(), KV_FOURCC("vxPI"));
        for (const QuorlComponentInfo& c : list.components) {
            EXPECT_EQ(c.componentSubType.Get(), KV_FOURCC("PQ5S"));
            ASSERT_NE(c.compProcCodeDesc, nullptr);
            EXPECT_STREQ(c.compProcCodeDesc->GetProcessFuncName(), "PEQSproc");
            EXPECT_EQ(c.compProcCodeDesc->ExternBuffDescs().size(), 1u);
        }
    }

    KCPluginLoadSpec spec;
    TempDir scratch;
    TempDir plugins, empty;
    // Members are built in declaration order, so scratch already exists when its paths are handed
    // to the environment overrides.
    ScopedEnv config{"XDG_CONFIG_HOME", (scratch / "config").string()};
    ScopedEnv registry{"QUORL_REGISTRY_DIR", (scratch / "registry").string()};
    ScopedEnv marker{"KV_HOSTING_MARKER_FILE", (scratch / "marker").string()};
};

struct Found {
    std::vector<std::string> names;
    // Called for each component found, together with the container it was read from. user is the
    // Found object that collects the names.
    static void Hook(void* user, const QuorlComponentInfo& c, KTResContainerType* container) {
        EXPECT_NE(container, nullptr);
        static_cast<Found*>(user)->names.push_back(FourCCToString(c.componentType));
    }
};

TEST_F(PluginScanning, OnlyTheCompletePluginContributesAndNothingRuns) {
    KCPluginDiskScanner scanner;
    scanner.SetLoadSpec(spec);
    scanner.SetFolder(Path(plugins.path));
    Found found;
    scanner.SetComponentFoundHook(Found::Hook, &found);
    std::vector<size_t> progress;
    // Encodes each report as item × 10 + count, so 16 to 66 stand for items 1 to 6 of the folder's
    // six entries.
    scanner.SetProgressObserver(
        [&](const KCStPath&, size_t item, size_t count) { progress.push_back(item * 10 + count); });

    KCQuorlComponentInfoList list;
    EXPECT_EQ(scanner.CreateList(list), eNoErr);
    ExpectPEQComponents(list);
    EXPECT_EQ(scanner.NumberOfPluginFiles(), 1u);
    EXPECT_THAT(found.names, ElementsAre("raPI", "vxPI"));
    EXPECT_THAT(progress, ElementsAre(16, 26, 36, 46, 56, 66));
    EXPECT_EQ(scanner.GetListSourceName(), plugins.path.string());
    EXPECT_FALSE(fs::exists(scratch / "marker")) << "no library was loaded";
}

TEST_F(PluginScanning, FilesAndFoldersThatGiveNothing) {
    KCPluginDiskScanner scanner;
    scanner.SetLoadSpec(spec);
    KCQuorlComponentInfoList list;
    struct Case {
        const char* file;
        KTErr status;
    };
    // NoInfo is not a plug-in file. OldAPI and DSPOnly are read without error but add no
    // components. A text file or a missing file is no resource container.
    for (const Case& c : {Case{"libNoInfo.so", eNotAPluginFile}, Case{"libOldAPI.so", eNoErr},
                          Case{"libDSPOnly.so", eNoErr}, Case{"ReadMe.txt", eRMInvalidResContainer},
                          Case{"missing.so", eRMInvalidResContainer}}) {
        EXPECT_EQ(scanner.ScanFile(Path(plugins / c.file), list), c.status) << c.file;
    }
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(scanner.NumberOfPluginFiles(), 0u);

    scanner.SetFolder(Path(plugins / "nowhere"));
    // A missing folder and an empty path both give eFMFileNotFound, and a plain file gives
    // eFMIsNotAFolder.
    EXPECT_EQ(scanner.CreateList(list), eFMFileNotFound);
    scanner.SetFolder(KCStPath());
    EXPECT_EQ(scanner.CreateList(list), eFMFileNotFound);
    scanner.SetFolder(Path(plugins / "ReadMe.txt"));
    EXPECT_EQ(scanner.CreateList(list), eFMIsNotAFolder);

    KCPluginDiskScanner refusing; // a fresh load specification accepts nothing
    refusing.SetFolder(Path(plugins.path));
    EXPECT_EQ(refusing.CreateList(list), eNoErr);
    EXPECT_EQ(list.Count(), 0u);
}

TEST_F(PluginScanning, ScannerTextsOfTheHost) {
    KCPluginDiskScannerWithGUI scanner(host);
    EXPECT_EQ(scanner.GetConstructionStatus(), eNoErr);
    EXPECT_EQ(scanner.GetPrefsFileName(), "Rigwell_Preferences_5.9.7a20");
    EXPECT_EQ(scanner.GetGUI().FolderSelectionDialogTitle, "Select Quorl 5.9.7a20 Plugins Folder");
    EXPECT_EQ(scanner.GetGUI().FolderSelectionDialogMessage,
              "Please Locate Quorl 5.9.7a20 Plugins Folder");
    EXPECT_EQ(scanner.GetGUI().PreferencesDialogTitle, "Quorl 5.9.7a20 Preferences");
    // The host's load specification holds five component entries.
    EXPECT_EQ(scanner.GetLoadSpec().GetThngs().size(), 5u);
    std::string name;
    EXPECT_EQ(KCPluginDiskScanner::ReadPrefsFileName(name, host), eNoErr);
    EXPECT_EQ(name, "Rigwell_Preferences_5.9.7a20");
    // The plug-in's resources hold no preferences name.
    EXPECT_EQ(KCPluginDiskScanner::ReadPrefsFileName(name, plugin), eRMResNotFound);
}

// Stores the folder location under the machine-wide key that the registry lookup reads.
void SetRegistryLocation(const std::string& location) {
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorl", &key), KV_REG_SUCCESS);
    ASSERT_EQ(KVRegSetString(key, "Location", location), KV_REG_SUCCESS);
    KVRegCloseKey(key);
}

TEST_F(PluginScanning, RegistryFolder) {
    KCStPath path("/kept");
    // Before any key exists, the lookup answers not-found and leaves path as it was.
    EXPECT_EQ(GetPluginFolderFromRegistry(path), eFMFileNotFound);
    SetRegistryLocation("/a");
    // The location '/a' is refused with eMemNullPointer, and path is still left alone.
    EXPECT_EQ(GetPluginFolderFromRegistry(path), eMemNullPointer);
    EXPECT_EQ(path.GetPathString(), "/kept");
    SetRegistryLocation(plugins.path.string());
    EXPECT_EQ(GetPluginFolderFromRegistry(path), eNoErr);
    EXPECT_EQ(path.GetPathString(), plugins.path.string());
}

TEST_F(PluginScanning, PreferencesRememberOnlyAFolderThatGaveComponents) {
    const std::string prefsName = "ScanPrefs";
    const fs::path prefsFile = scratch / "config/Quorl Audio/Preferences" / prefsName;
    KCQuorlComponentInfoList list;
    {
        KCPluginDiskScannerWithPrefs scanner;
        scanner.SetLoadSpec(spec);
        scanner.SetPrefsFileName(prefsName);
        scanner.SetFolder(Path(empty.path));
        // With neither preferences nor a registry entry to fall back on, an empty folder ends the
        // scan and nothing is remembered.
        EXPECT_EQ(scanner.CreateList(list), eFMFileNotFound) << "no preferences, no registry";
        EXPECT_EQ(list.Count(), 0u);
        EXPECT_FALSE(fs::exists(prefsFile));
    }
    {
        // The preferences name the folder; what else they hold is kept.
        KCShellPreferences prefs(prefsName);
        prefs.SetPluginFolderLocation(plugins.path.string());
        prefs.SetPluginManagerAddress("host", 80);
        ASSERT_EQ(prefs.Write(), eNoErr);
        KCPluginDiskScannerWithPrefs scanner;
        scanner.SetLoadSpec(spec);
        scanner.SetPrefsFileName(prefsName);
        // The folder given is empty, so the folder named in the preferences is scanned instead.
        scanner.SetFolder(Path(empty.path));
        EXPECT_EQ(scanner.CreateList(list), eNoErr);
        ExpectPEQComponents(list);
    }
    {
        // The registry's folder when the preferences name an empty one.
        list.Clear();
        KCShellPreferences prefs(prefsName);
        // The preferences are read first, so the manager address survives the rewrite.
        prefs.Read();
        prefs.SetPluginFolderLocation(empty.path.string());
        ASSERT_EQ(prefs.Write(), eNoErr);
        SetRegistryLocation(plugins.path.string());
        KCPluginDiskScannerWithPrefs scanner;
        scanner.SetLoadSpec(spec);
        scanner.SetPrefsFileName(prefsName);
        // No folder is given here. The empty folder in the preferences yields nothing, so the
        // registry's folder is scanned and then written into the preferences.
        EXPECT_EQ(scanner.CreateList(list), eNoErr);
        ExpectPEQComponents(list);
        KCShellPreferences reread(prefsName);
        ASSERT_EQ(reread.Read(), eNoErr);
        std::string location, ip;
        uint16_t port = 0;
        EXPECT_TRUE(reread.GetPluginFolderLocation(location));
        EXPECT_EQ(location, plugins.path.string());
        EXPECT_TRUE(reread.GetPluginManagerAddress(ip, port));
        EXPECT_EQ(port, 80);
    }
}

// A folder found once is found again from the preferences, whatever bytes
// its name holds: one that is not UTF-8, one that ends in blanks.
TEST_F(PluginScanning, TheRememberedFolderIsTheFolderByteForByte) {
    const std::string prefsName = "ScanPrefs";
    // The literal is split after \xE9 so that the following 'd' is not read as part of the hex
    // escape.
    const std::string names[] = {"caf\xE9"
                                 "dm",
                                 "plug-ins  ", " x\xE9 "};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path folder = scratch / name;
        fs::create_directories(folder);
        fs::copy_file(KV_HOSTING_FIXTURE_PLUGIN, folder / "libPEQ.so",
                      fs::copy_options::overwrite_existing);
        // Each name starts with no preferences file.
        fs::remove(scratch / "config/Quorl Audio/Preferences" / prefsName);
        {
            // Found in the folder given: remembered.
            KCQuorlComponentInfoList list;
            KCPluginDiskScannerWithPrefs scanner;
            scanner.SetLoadSpec(spec);
            scanner.SetPrefsFileName(prefsName);
            scanner.SetFolder(Path(folder));
            ASSERT_EQ(scanner.CreateList(list), eNoErr);
            ExpectPEQComponents(list);
        }
        KCShellPreferences reread(prefsName);
        ASSERT_EQ(reread.Read(), eNoErr);
        std::string location;
        EXPECT_TRUE(reread.GetPluginFolderLocation(location));
        EXPECT_EQ(location, folder.string());
        // The next scan, with no folder given, finds the same components,
        // and leaves the file that holds the folder as it is.
        const fs::path file = scratch / "config/Quorl Audio/Preferences" / prefsName;
        // Records the file's inode before the scan. A rewrite that replaces the file would give it
        // a new inode.
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        KCQuorlComponentInfoList list;
        KCPluginDiskScannerWithPrefs scanner;
        scanner.SetLoadSpec(spec);
        scanner.SetPrefsFileName(prefsName);
        EXPECT_EQ(scanner.CreateList(list), eNoErr);
        ExpectPEQComponents(list);
        // The remembered folder comes back byte for byte, trailing blanks included.
        EXPECT_EQ(scanner.GetFolder().GetNativePathString(), folder.string());
        // Nothing needed writing, and that still counts as success.
        EXPECT_EQ(scanner.GetPrefsWriteResult().status, eNoErr);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the unchanged folder was written again";
    }
}

namespace {

// Reads the component list straight from a library's resources, and closes the container whatever
// the status.
KTErr ReadComponents(const char* file, std::vector<QuorlComponentInfo>& out) {
    KTResContainerType* container = nullptr;
    KTErr status = RMOpenResContainer(KCStPath(file), 0, container);
    if (status == eNoErr)
        status = ReadSubComponentList(container, out);
    RMCloseResContainer(container);
    return status;
}

} // namespace

TEST_F(PluginScanning, DefinitionsOfMoreComponentsThanAPluginOffersAreRefused) {
    // 100 sub-types with 100 component types each: at the limit every
    // component is made; with one "thng" more none is.
    std::vector<QuorlComponentInfo> components;
    EXPECT_EQ(ReadComponents(KV_HOSTING_FIXTURE_ATLIMIT, components), eNoErr);
    ASSERT_EQ(components.size(), kMaxComponentsPerPlugin);
    EXPECT_EQ(FourCCToString(components.back().componentSubType), "SADV");
    components.clear();
    // One "thng" over the limit refuses the whole list, so nothing partial is left in components.
    EXPECT_EQ(ReadComponents(KV_HOSTING_FIXTURE_OVERLIMIT, components), eSubComponentRejected);
    EXPECT_TRUE(components.empty());
}

TEST_F(PluginScanning, AHostilePluginIsNamedOnceAndTheOthersAreStillScanned) {
    static const char* const kMergeRefusal =
        "its component definitions would copy more than 1000000 elements of process-code "
        "descriptions for its components";
    struct Case {
        const char* fixture;
        const char* reason;
        KTErr status = eSubComponentRejected;
    };
    const Case cases[] = {
        // 2000 sub-types times 2000 component types: four million
        // components from a 142 KB resource.
        {KV_HOSTING_FIXTURE_HOSTILE, "its component definitions make more than 10000 components"},
        // 10000 components, each selecting 1000 descriptions of its own:
        // ten million copies from a 140 KB resource.
        {KV_HOSTING_FIXTURE_HOSTILEMERGE, kMergeRefusal},
        // 9999 components, each copying one description of 100000
        // elements: a billion elements copied from a 900 KB resource.
        {KV_HOSTING_FIXTURE_HOSTILECOPY, kMergeRefusal},
        // 600000 empty elements in a 4.8 MB resource.
        {KV_HOSTING_FIXTURE_HUGETREE,
         "its component definitions hold more than 500000 XML elements and attributes, or "
         "nest deeper than 4096 elements",
         eXMLTreeNotValid},
    };
    for (const Case& c : cases) {
        const fs::path hostile = plugins / "libHostile.so";
        // Each case puts its fixture under the same name, next to the PEQ plug-in.
        fs::copy_file(c.fixture, hostile, fs::copy_options::overwrite_existing);
        KCPluginDiskScanner scanner;
        scanner.SetLoadSpec(spec);
        scanner.SetFolder(Path(plugins.path));
        KCQuorlComponentInfoList list;
        // Two scans run with one scanner. The hostile file still leaves PEQ's two components each
        // time, and across both scans it is refused only once.
        for (int scan = 0; scan < 2; ++scan) {
            list.Clear();
            EXPECT_EQ(scanner.CreateList(list), eNoErr) << c.fixture;
            ExpectPEQComponents(list);
        }
        ASSERT_EQ(scanner.GetRefusals().size(), 1u) << c.fixture;
        const KSFileRefusal& refusal = scanner.GetRefusals().front();
        EXPECT_EQ(refusal.file.GetPathString(), hostile.string());
        EXPECT_EQ(refusal.status, c.status) << c.fixture;
        EXPECT_EQ(refusal.reason, c.reason);
    }
}

TEST_F(PluginScanning, PreferencesTooLargeToReadAreNamedAndKept) {
    const std::string prefsName = "HugePrefs";
    const fs::path prefsFile = scratch / "config/Quorl Audio/Preferences" / prefsName;
    fs::create_directories(prefsFile.parent_path());
    std::ofstream(prefsFile) << "<ShellPrefs>";
    // The file is one byte over the XML size limit, written sparse.
    const uintmax_t size = kvXML::kMaxXMLFileBytes + 1;
    fs::resize_file(prefsFile, size);
    KCPluginDiskScannerWithPrefs scanner;
    scanner.SetLoadSpec(spec);
    scanner.SetPrefsFileName(prefsName);
    scanner.SetFolder(Path(plugins.path));
    KCQuorlComponentInfoList list;
    // The scan goes on with the folder given, despite the refused preferences.
    EXPECT_EQ(scanner.CreateList(list), eNoErr);
    ExpectPEQComponents(list);
    ASSERT_EQ(scanner.GetRefusals().size(), 1u);
    EXPECT_EQ(scanner.GetRefusals().front().file.GetPathString(), prefsFile.string());
    EXPECT_EQ(scanner.GetRefusals().front().reason,
              "larger than 8 MB, the most a preferences file may be");
    EXPECT_EQ(fs::file_size(prefsFile), size) << "the user's file is not written over";
}

// Installs its scripted dialog service for its lifetime and restores the previous service
// afterwards.
class ScriptedDialogs {
public:
    // SetDialogService returns the service it replaces, which the destructor puts back.
    ScriptedDialogs() : previous(kvFM::SetDialogService(&service)) {}
    ~ScriptedDialogs() { kvFM::SetDialogService(previous); }
    kvFM::KCScriptedDialogService service;

private:
    kvFM::KCDialogService* previous;
};

TEST_F(PluginScanning, TheWindowedScannerAsksUntilComponentsAreFound) {
    struct Case {
        const char* what;
        std::vector<std::string> answers; // "" cancels, "!" fails the dialog
        KTErr status;
        size_t components;
        size_t dialogs;
    };
    const std::string emptyFolder = empty.path.string(), pluginFolder = plugins.path.string();
    // Cancelling gives eUserCanceled, and a folder that gives nothing makes the scanner ask again.
    // A failing dialog ends the search with its status.
    const Case cases[] = {
        {"cancel at once", {""}, eUserCanceled, 0, 1},
        {"an empty folder, then the plug-ins", {emptyFolder, pluginFolder}, eNoErr, 2, 2},
        {"a failing dialog ends the search", {"!"}, eFMFileNotFound, 0, 1},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDialogs dialogs;
        for (const std::string& a : c.answers) {
            if (a == "!")
                dialogs.service.PushFailure(eFMFileNotFound);
            else if (a.empty())
                dialogs.service.PushCancel();
            else
                dialogs.service.Push(a);
        }
        KCPluginDiskScannerWithGUI scanner(host);
        // Each run uses a fresh preferences name, so no folder remembered by an earlier case is
        // found.
        scanner.SetPrefsFileName("WindowedPrefs" + std::to_string(++run));
        KCQuorlComponentInfoList list;
        EXPECT_EQ(scanner.CreateList(list), c.status);
        EXPECT_EQ(list.Count(), c.components);
        ASSERT_EQ(dialogs.service.shown.size(), c.dialogs);
        EXPECT_EQ(dialogs.service.shown[0].options.title, "Select Quorl 5.9.7a20 Plugins Folder");
        EXPECT_EQ(dialogs.service.shown[0].options.flags, kvFM::eDialogSelectFolder);
    }

    // Without any dialog service (headless) the search ends at once.
    kvFM::KCDialogService* previous = kvFM::SetDialogService(nullptr);
    KCPluginDiskScannerWithGUI scanner(host);
    KCQuorlComponentInfoList list;
    // With no dialog service, the scanner answers eGenericErr without asking.
    EXPECT_EQ(scanner.CreateList(list), eGenericErr);
    kvFM::SetDialogService(previous);
}

} // namespace

// A file that cannot be read says the system's reason in its own words.
TEST(FileRefusal, SaysTheSystemsReason) {
    // Permission and name-length failures each map to their own wording inside the parentheses
    // after "cannot be read".
    EXPECT_EQ(FileRefusalReason(eFMPermissionErr, 1024, "a batch file"),
              "cannot be read (permission denied)");
    EXPECT_EQ(FileRefusalReason(eFMPathTooLong, 1024, "a batch file"),
              "cannot be read (name too long)");
}
