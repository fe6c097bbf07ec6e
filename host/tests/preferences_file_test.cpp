/*
 * Tests where KCPreferencesFile finds the plugin folder: the preferences file, the registry, or a
 * scripted folder dialog, and that a found folder is written back to the file byte for byte. The
 * fixture resolves the preferences file path before each test and clears the dialog service after
 * it. A last test shows LoadPrefsResOrFile replacing an XML resource with the user's file of the
 * same name, and keeping the resource when that file cannot be read.
 */
#include "HostTestSupport.h"
#include "host/PreferencesFile.h"

#include "foundation/RM.h"
#include "foundation/ResConverters.h"
#include "foundation/XMLFile.h"
#include "foundation/kvFMDialogs.h"
#include "registry/KVRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

class PreferencesFileTest : public testing::Test {
protected:
    // Each test reads and writes this one path, which resolves under the scratch home's config
    // folder.
    void SetUp() override { ASSERT_EQ(prefs.GetPathToPrefFile(prefFile), eNoErr); }
    // The scripted dialog service is a local in its test, so the global pointer is reset before
    // that object is gone.
    void TearDown() override { kvFM::SetDialogService(nullptr); }

    // Writes the registry value that GetPathToPluginFolder falls back on when the preferences file
    // names no folder.
    void SetRegistryLocation(const std::string& text) {
        KVHKEY key = nullptr;
        ASSERT_EQ(KVRegCreateKey(KV_HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorl", &key), KV_REG_SUCCESS);
        ASSERT_EQ(KVRegSetString(key, "Location", text), KV_REG_SUCCESS);
        KVRegCloseKey(key);
    }
    std::string FileText() const { return ReadText(prefFile.GetPathString()); }

    // Members are built in declaration order, so the scratch home exists before prefs and
    // prefFile.
    ScratchHome home;
    KCPreferencesFile prefs{"ShellPrefs.xml"};
    kvFM::KCStPath prefFile;
};

// The registry is set only after the file holds a folder, and the file's folder is still returned.
TEST_F(PreferencesFileTest, FolderFromTheFileAsksNobodyElse) {
    EXPECT_EQ(prefFile.GetPathString(), home.Config("Quorl Audio/Preferences/ShellPrefs.xml"));
    const std::string folder = home.scratch.MakeFolder("plugins");
    ASSERT_EQ(prefs.UpdatePrefFile(prefFile, kvFM::KCStPath(folder)), eNoErr);
    EXPECT_NE(FileText().find("<PluginFolderLocation>" + folder + "</PluginFolderLocation>"),
              std::string::npos);
    SetRegistryLocation(home.scratch.MakeFolder("other"));
    kvFM::KCStPath out;
    ASSERT_EQ(prefs.GetPathToPluginFolder(out, false), eNoErr);
    EXPECT_EQ(out.GetPathString(), folder);
}

// The folder read back from the file is the folder written, byte for
// byte: a name that is not UTF-8, blanks at its end.
TEST_F(PreferencesFileTest, TheFolderIsKeptByteForByte) {
    // The first leaf is split into two literals because a hex escape takes every hex digit after
    // it, and "\xE9dm" would read "d" as part of the escape. The loop writes the same file each
    // time, so each pass overwrites the last.
    for (const std::string leaf : {"caf\xE9"
                                   "dm",
                                   "plug-ins  ", " x\xE9 "}) {
        SCOPED_TRACE(leaf);
        const std::string folder = home.scratch.MakeFolder(leaf);
        ASSERT_EQ(prefs.UpdatePrefFile(prefFile, kvFM::KCStPath(folder)), eNoErr);
        kvFM::KCStPath out;
        ASSERT_EQ(prefs.GetPathToPluginFolderFromPrefFile(prefFile, out), eNoErr) << FileText();
        EXPECT_EQ(out.GetPathString(), folder) << FileText();
    }
}

// With no preferences file yet, the registry folder is returned and also saved, so reading the
// file gives the same folder.
TEST_F(PreferencesFileTest, RegistryFolderIsWrittenIntoANewFile) {
    const std::string folder = home.scratch.MakeFolder("installed");
    SetRegistryLocation(folder);
    kvFM::KCStPath out;
    ASSERT_EQ(prefs.GetPathToPluginFolder(out, false), eNoErr);
    EXPECT_EQ(out.GetPathString(), folder);
    kvFM::KCStPath fromFile;
    ASSERT_EQ(prefs.GetPathToPluginFolderFromPrefFile(prefFile, fromFile), eNoErr);
    EXPECT_EQ(fromFile.GetPathString(), folder);
}

// The registry names a path that is no folder here. Without asking, this gives eFMFileNotFound.
// Asking while SetAskUser(false) is set gives eUserCanceled without showing a dialog.
TEST_F(PreferencesFileTest, NoSourceAndTheUser) {
    SetRegistryLocation("C:\\");
    kvFM::KCStPath out;
    EXPECT_EQ(prefs.GetPathToPluginFolderFromIndicator(out), eMemNullPointer);
    EXPECT_EQ(prefs.GetPathToPluginFolder(out, false), eFMFileNotFound);
    prefs.SetAskUser(false);
    EXPECT_EQ(prefs.GetPathToPluginFolder(out, true), eUserCanceled);

    // The scripted service answers in push order: the first call is cancelled, the second gets the
    // chosen folder.
    kvFM::KCScriptedDialogService dialogs;
    kvFM::SetDialogService(&dialogs);
    prefs.SetAskUser(true);
    prefs.SetFolderSelectionDialogTexts("first", "second");
    dialogs.PushCancel();
    EXPECT_EQ(prefs.GetPathToPluginFolder(out, true), eUserCanceled);
    const std::string chosen = home.scratch.MakeFolder("chosen");
    dialogs.Push(chosen);
    ASSERT_EQ(prefs.GetPathToPluginFolder(out, true), eNoErr);
    EXPECT_EQ(out.GetPathString(), chosen);
    // Two entries mean one dialog per asking call. Entry 1 is the dialog that returned the folder.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].options.flags, kvFM::eDialogSelectFolder);
    EXPECT_EQ(dialogs.shown[1].options.text1, "first");
    // The choice is kept in the file.
    KCPreferencesFile later{"ShellPrefs.xml"};
    ASSERT_EQ(later.GetPathToPluginFolder(out, false), eNoErr);
    EXPECT_EQ(out.GetPathString(), chosen);
}

// A folder that no longer exists is still written, but reading it back fails. An empty path adds
// no child element.
TEST_F(PreferencesFileTest, MissingFolderInTheFile) {
    ASSERT_EQ(prefs.UpdatePrefFile(prefFile, kvFM::KCStPath(home.File("gone"))), eNoErr);
    kvFM::KCStPath out;
    EXPECT_EQ(prefs.GetPathToPluginFolderFromPrefFile(prefFile, out), eFMFileNotFound);
    kvXML::CXMLElement element("ShellPrefs", "");
    KCPreferencesFile::WriteToXML(&element, kvFM::KCStPath());
    EXPECT_TRUE(element.children.empty());
}

} // namespace

namespace {

// The program's own resources with a user file of the same name over them.
TEST_F(PreferencesFileTest, UserFileOverridesTheResource) {
    // The resource container is opened on a copy of the program rather than the built file itself.
    const std::string copy = home.File("program");
    std::filesystem::copy_file(RIGWELL_PATH, copy);
    ASSERT_EQ(RMInit(0), eNoErr);
    KTResContainerType* container = nullptr;
    ASSERT_EQ(RMOpenResContainer(kvFM::KCStPath(copy), 0, container), eNoErr);
    const KCFourCC type = KV_FOURCC("XPrf");
    // Without a resource and a file: a new element of that name.
    ASSERT_EQ(KCPreferencesFile::LoadPrefsResOrFile(container, "HostPrefs", type, 1000), eNoErr);
    kvXML::CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
    ASSERT_EQ(GetXMLResource(container, type, 1000, root, resource), eNoErr);
    EXPECT_TRUE(root->name == "HostPrefs");
    EXPECT_TRUE(root->children.empty());
    // Each GetXMLResource is paired with a release before the next load.
    RMReleaseResource(resource);
    // With the user's file, its content replaces the resource's.
    WriteText(home.Config("Quorl Audio/Preferences/HostPrefs"),
              "<HostPrefs><Size>3</Size></HostPrefs>");
    ASSERT_EQ(KCPreferencesFile::LoadPrefsResOrFile(container, "HostPrefs", type, 1000), eNoErr);
    ASSERT_EQ(GetXMLResource(container, type, 1000, root, resource), eNoErr);
    ASSERT_EQ(root->children.size(), 1u);
    EXPECT_EQ(root->children[0]->text, "3");
    RMReleaseResource(resource);

    // A user file that cannot be taken is reported, never read as success,
    // and the resource keeps what it held.
    const std::string user = home.Config("Quorl Audio/Preferences/HostPrefs");
    // One byte over kMaxXMLFileBytes. It is made before the cases so the second case only has to
    // rename it into place.
    const std::string grown = home.File("grown");
    WriteText(grown, "<HostPrefs>");
    std::filesystem::resize_file(grown, kvXML::kMaxXMLFileBytes + 1);
    // The cases run in order on the same user path: damaged text, then the oversized file over it,
    // then a FIFO in its place. After each failure, the resource still holds the Size of 3 from
    // the last successful load.
    struct Case {
        const char* name;
        std::function<void()> make;
        KTErr status;
    } cases[] = {
        {"damaged", [&] { WriteText(user, "<HostPrefs><Size>4</Si"); }, eXMLElementIncomplete},
        {"too large", [&] { std::filesystem::rename(grown, user); }, eFMFileSizeTooBig},
        {"a FIFO",
         [&] {
             std::filesystem::remove(user);
             // A named pipe is not a regular file, so loading it must report eFMIsNotAFile.
             ASSERT_EQ(mkfifo(user.c_str(), 0600), 0);
         },
         eFMIsNotAFile},
    };
    for (const Case& c : cases) {
        c.make();
        EXPECT_EQ(KCPreferencesFile::LoadPrefsResOrFile(container, "HostPrefs", type, 1000),
                  c.status)
            << c.name;
        ASSERT_EQ(GetXMLResource(container, type, 1000, root, resource), eNoErr);
        ASSERT_EQ(root->children.size(), 1u) << c.name;
        EXPECT_EQ(root->children[0]->text, "3") << c.name;
        RMReleaseResource(resource);
    }
    // The container is closed before RMDispose, reversing the init and open at the start.
    RMCloseResContainer(container);
    RMDispose();
}

} // namespace
