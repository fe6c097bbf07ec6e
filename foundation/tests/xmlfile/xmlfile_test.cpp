/*
 * Tests the XML file classes against real files in a temporary folder. A KCXMLFile names its root
 * after the file's base name (sub/A.xml gives "A") and keeps that name when a read fails. A
 * successful Read replaces the whole tree. A failed Write leaves the old file and no temporary
 * file behind, and each way of writing reports the errno behind a failure. Other tests cover the
 * tree builder's file forms, the size and depth limits on reading and writing, and where a
 * preferences file lives.
 */
#include "../fm/TempFolder.h"
#include "foundation/KCMemObj.h"
#include "foundation/XMLFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace kvXML;
using kvFM::KCStPath;

namespace {

size_t AttributeCount(const CXMLElement& e) {
    return e.GetAttribVec().size();
}

} // namespace

TEST(XMLFiles, ReadWriteCycle) {
    TempFolder tmp;
    // The folder "sub" does not exist yet; the later Write creates it along with the file.
    KCXMLFile file(KCStPath(tmp / "sub/A.xml"));
    EXPECT_STREQ(file.GetXML().name.c_str(), "A");
    EXPECT_EQ(file.GetError(), eFMFileNotFound);

    // A child is added before the failing Read so the test can show that a read that finds no file
    // leaves the tree as it was.
    file.GetXML().push_back(new CXMLElement("Keep", "me"));
    EXPECT_EQ(file.Read(), eFMFileNotFound);
    EXPECT_EQ(file.GetError(), eFMFileNotFound);
    ASSERT_EQ(file.GetXML().children.size(), 1u); // untouched

    file.GetXML().AddAttrib("Version", "1");
    EXPECT_EQ(file.Write(), eNoErr);
    EXPECT_EQ(file.GetError(), eNoErr);
    // The written form has no XML declaration, indents children with one tab and ends with a
    // newline.
    EXPECT_EQ(TempFolder::Read(tmp / "sub/A.xml"), "<A Version=\"1\">\n\t<Keep>me</Keep>\n</A>\n");

    KCXMLFile again(KCStPath(tmp / "sub/A.xml"));
    EXPECT_EQ(again.Read(), eNoErr);
    EXPECT_TRUE(again.IsValid());
    ASSERT_EQ(again.GetXML().children.size(), 1u);
    EXPECT_EQ(again.GetXML().children[0]->text, "me");
    EXPECT_TRUE(again.GetXML().IsValid());

    // A copy carries both the tree and the file path.
    KCXMLFile copy(again);
    EXPECT_EQ(copy.GetXML().children.size(), 1u);
    EXPECT_EQ(copy.GetFilePath(), again.GetFilePath());
}

TEST(XMLFiles, ReadReplacesWhateverTheTreeHeld) {
    TempFolder tmp;
    TempFolder::Write(tmp / "B.xml", "<Prefs a=\"1\"/>");
    KCXMLFile file(KCStPath(tmp / "B.xml"));
    // The old child and attribute must be gone after Read: the file's single attribute and no
    // children are all that remain.
    file.GetXML().push_back(new CXMLElement("Old", "x"));
    file.GetXML().AddAttrib("old", "y");
    EXPECT_EQ(file.Read(), eNoErr);
    EXPECT_STREQ(file.GetXML().name.c_str(), "Prefs");
    EXPECT_EQ(AttributeCount(file.GetXML()), 1u);
    EXPECT_TRUE(file.GetXML().children.empty());
}

TEST(XMLFiles, DamagedFilesFailAndKeepTheBaseName) {
    TempFolder tmp;
    // Each case gives the file content, the status Read must return and how many children the root
    // holds afterwards.
    struct {
        const char* content;
        KTErr err;
        size_t children;
    } cases[] = {
        {"<Prefs><a></Prefs>", eXMLParserFailed, 1},
        // A document cut short is a failure, not a success with an
        // incomplete tree.
        {"<Prefs><b/>", eXMLElementIncomplete, 1},
        {"", eXMLParserFailed, 0},
    };
    for (const auto& c : cases) {
        TempFolder::Write(tmp / "Broken.xml", c.content);
        KCXMLFile file(KCStPath(tmp / "Broken.xml"));
        EXPECT_EQ(file.Read(), c.err) << c.content;
        EXPECT_EQ(file.GetError(), c.err);
        EXPECT_FALSE(file.IsValid());
        EXPECT_STREQ(file.GetXML().name.c_str(), "Broken") << c.content;
        // A failed read keeps the elements built before the failure under the root, yet the root
        // keeps the base name and reports itself not valid.
        EXPECT_EQ(file.GetXML().children.size(), c.children) << c.content;
        EXPECT_FALSE(file.GetXML().IsValid());
    }
    // A file no one may read (but the super-user, whose rights pass over
    // the mode: read as another user when the tests run as root).
    TempFolder::Write(tmp / "Locked.xml", "<a/>");
    // Mode 0 takes every right away from the file itself.
    ASSERT_EQ(chmod((tmp / "Locked.xml").c_str(), 0), 0);
    // The folder stays open to other users, so the refusal comes from the file's own mode and not
    // from the folder.
    chmod(tmp.path.c_str(), 0755);
    EXPECT_EQ(RunWithoutPrivileges(tmp.path,
                                   [&] {
                                       KCXMLFile locked(KCStPath(tmp / "Locked.xml"));
                                       return locked.Read() != eNoErr;
                                   }),
              0);
    // A named pipe in the file's place is refused, not waited on.
    ASSERT_EQ(mkfifo((tmp / "Pipe.xml").c_str(), 0600), 0);
    // Read must find that the path is not a regular file and return eFMIsNotAFile instead of
    // opening the pipe and blocking until a writer appears.
    KCXMLFile pipe(KCStPath(tmp / "Pipe.xml"));
    bool hung = false;
    EXPECT_EQ(ReturnsWithoutWaitingOnPipe(
                  tmp / "Pipe.xml", [&] { return pipe.Read(); }, hung),
              eFMIsNotAFile);
    EXPECT_FALSE(hung);
    EXPECT_STREQ(pipe.GetXML().name.c_str(), "Pipe");
    // A relative path is illegal for both reading and writing.
    KCXMLFile invalid((KCStPath("relative.xml")));
    EXPECT_EQ(invalid.Read(), eFMIllegalPathRef);
    EXPECT_EQ(invalid.Write(), eFMIllegalPathRef);
}

TEST(XMLFiles, FilesLargerThanAnXMLFileMayBeAreRefusedUnread) {
    TempFolder tmp;
    // The largest file is read; one byte more is refused before a byte of
    // it is parsed (the rest of the file is a hole).
    std::string largest = "<Prefs>";
    // "<Prefs>" is 7 bytes, padded with spaces to kMaxXMLFileBytes - 8, and "</Prefs>" adds 8
    // more, so the file is exactly kMaxXMLFileBytes long.
    largest.resize(kMaxXMLFileBytes - 8, ' ');
    largest += "</Prefs>";
    TempFolder::Write(tmp / "Largest.xml", largest);
    KCXMLFile read(KCStPath(tmp / "Largest.xml"));
    EXPECT_EQ(read.Read(), eNoErr);
    EXPECT_STREQ(read.GetXML().name.c_str(), "Prefs");

    TempFolder::Write(tmp / "Huge.xml", "<Prefs>");
    for (const uint64_t size : {kMaxXMLFileBytes + 1, uint64_t(2) << 30}) {
        // truncate grows the 7-byte file to one byte over the limit, then to 2 GiB (2 << 30 =
        // 2,147,483,648); Read must refuse both by size alone and leave the root named "Huge" with
        // no children.
        ASSERT_EQ(truncate((tmp / "Huge.xml").c_str(), off_t(size)), 0);
        KCXMLFile huge(KCStPath(tmp / "Huge.xml"));
        EXPECT_EQ(huge.Read(), eFMFileSizeTooBig) << size;
        EXPECT_EQ(huge.GetError(), eFMFileSizeTooBig);
        EXPECT_STREQ(huge.GetXML().name.c_str(), "Huge");
        EXPECT_TRUE(huge.GetXML().children.empty());
    }
    // The builder's file form takes a bound of its own.
    CXMLElement root;
    CXMLTreeBuilder builder(root);
    // The bound passed here is one byte under the file's size, so a file that KCXMLFile itself
    // would read is refused by this bound.
    EXPECT_EQ(BuildFromDataFork(builder, KCStPath(tmp / "Largest.xml"), largest.size() - 1),
              eFMFileSizeTooBig);
}

TEST(XMLFiles, AFailedWriteKeepsTheOldFile) {
    TempFolder tmp;
    TempFolder::Write(tmp / "P.xml", "<P old=\"1\"/>\n");
    KCXMLFile file(KCStPath(tmp / "P.xml"));
    file.GetXML().AddAttrib("new", "2");
    for (int i = 0; i < 20; ++i)
        file.GetXML().push_back(new CXMLElement("Child", "some text"));
    {
        // With a 16-byte file size limit the text of 20 children cannot be written whole.
        FileSizeLimit limit(16); // the write fails part way, as on a full disk
        EXPECT_NE(file.Write(), eNoErr);
    }
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(TempFolder::Read(tmp / "P.xml"), "<P old=\"1\"/>\n");
    int entries = 0;
    // Counting every entry in the folder shows that only P.xml is there.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1); // no temporary file left behind
    // Once the limit's scope has ended, the same tree writes and replaces the old content.
    EXPECT_EQ(file.Write(), eNoErr);
    EXPECT_NE(TempFolder::Read(tmp / "P.xml").find("new=\"2\""), std::string::npos);
}

// Every door to the writer gives the system's reason with its status: a
// write cut short by the file size limit says "file too large", not only
// that it failed.
TEST(XMLFiles, EveryWriteGivesTheSystemsReason) {
    TempFolder tmp;
    // 4,096 bytes are far past the 16-byte limit set below, so every door's write is cut short.
    const std::string big(4096, 'x');
    CXMLElement root("P", big.c_str());
    KCMemObj block;
    ASSERT_EQ(block.Assign(big.data(), static_cast<unsigned long>(big.size())), eNoErr);
    // Each door writes to the given path, checks that the status it returns agrees with
    // result.status, and returns the result so the loop can check errno and the failure text.
    const struct {
        const char* name;
        std::function<kvFM::KTFileResult(const KCStPath&)> write;
    } doors[] = {
        {"KCXMLFile::Write",
         [&](const KCStPath& path) {
             KCXMLFile file(path);
             file.GetXML().text = big.c_str();
             const KTErr status = file.Write();
             kvFM::KTFileResult result = file.GetWriteResult();
             EXPECT_EQ(result.status, status);
             return result;
         }},
        {"WriteToDataFork",
         [&](const KCStPath& path) {
             kvFM::KTFileResult result;
             EXPECT_EQ(WriteToDataFork(root, path, &result), result.status);
             return result;
         }},
        {"WriteFileFromKCMemObj",
         [&](const KCStPath& path) {
             kvFM::KTFileResult result;
             EXPECT_EQ(kvFM::WriteFileFromKCMemObj(path, block, result), result.status);
             return result;
         }},
        {"WriteFileAtomically",
         [&](const KCStPath& path) {
             kvFM::KTFileResult result;
             // This door takes the path's reference and the raw bytes instead of a tree or a
             // memory object.
             EXPECT_EQ(kvFM::WriteFileAtomically(path.GetPathRef(), big.data(), big.size(), result),
                       result.status);
             return result;
         }},
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.name);
        TempFolder::Write(tmp / "P.xml", "<P/>");
        {
            FileSizeLimit limit(16);
            const kvFM::KTFileResult r = door.write(KCStPath(tmp / "P.xml"));
            // EFBIG is the errno a write past the process's file size limit sets.
            EXPECT_EQ(r.errnum, EFBIG);
            EXPECT_EQ(kvFM::WriteFailureText(r), "cannot be written (file too large)");
        }
        // After every failed door the old content is still whole.
        EXPECT_EQ(TempFolder::Read(tmp / "P.xml"), "<P/>");
    }
    block.DisposePtr();
}

TEST(XMLFiles, BuilderFileForms) {
    TempFolder tmp;
    // A document longer than one piece, followed by bytes that are never read.
    std::string doc = "<?xml version=\"1.0\"?>\n<List>";
    for (int i = 0; i < 500; ++i)
        doc += "<Item ID=\"" + std::to_string(i) + "\">text</Item>";
    doc += "</List>";
    // Text after the root's end tag lets the test show that building stops at the end of the root:
    // IsBuildingDone is true and the status is eNoErr.
    TempFolder::Write(tmp / "list.xml", doc + "<<not xml at all");
    CXMLElement root;
    {
        CXMLTreeBuilder builder(root);
        EXPECT_EQ(BuildFromDataFork(builder, KCStPath(tmp / "list.xml")), eNoErr);
        EXPECT_TRUE(builder.IsBuildingDone());
    }
    EXPECT_EQ(root.children.size(), 500u);
    EXPECT_TRUE(root.IsValid());

    CXMLElement none;
    CXMLTreeBuilder missing(none);
    EXPECT_EQ(BuildFromDataFork(missing, KCStPath(tmp / "missing.xml")), eFMFileNotFound);

    // Writing: at the cursor of an open file, and replacing a file's content.
    CXMLElement small("S", "v");
    {
        // eCreateAlways gives an empty file; the head written first lets the test show that
        // AppendToOpenFile writes at the cursor after it.
        kvFM::KCStFileCreate out(KCStPath(tmp / "out.xml"), kvFM::eCreateAlways,
                                 kvFM::eWritePermission);
        ASSERT_TRUE(out.IsValid());
        EXPECT_EQ(out.WriteFromFromString("<!-- head -->\n"), eNoErr);
        EXPECT_EQ(AppendToOpenFile(small, out.GetFileRef()), eNoErr);
    }
    EXPECT_EQ(TempFolder::Read(tmp / "out.xml"), "<!-- head -->\n<S>v</S>\n");
    // Unlike AppendToOpenFile, WriteToDataFork replaces all the file's content, head included.
    EXPECT_EQ(WriteToDataFork(small, KCStPath(tmp / "out.xml")), eNoErr);
    EXPECT_EQ(TempFolder::Read(tmp / "out.xml"), "<S>v</S>\n");
    // WriteToDataFork writes only over a file that exists: for a missing one it returns
    // eFMFileNotFound and creates nothing.
    EXPECT_EQ(WriteToDataFork(small, KCStPath(tmp / "nothing.xml")), eFMFileNotFound);
    EXPECT_FALSE(KCStPath(tmp / "nothing.xml").IsExist());
    EXPECT_EQ(AppendToOpenFile(small, kvFM::GetInvalidOpenFileRef()), eFMIllegalOpenFileRef);
}

TEST(PreferenceFiles, LiveInTheUsersPreferencesFolder) {
    TempFolder tmp;
    // The preferences path is built under XDG_CONFIG_HOME, so pointing it at the temporary folder
    // keeps the test away from the user's real files.
    ScopedEnv config("XDG_CONFIG_HOME", tmp / "config");
    KCXMLPreferencesFile prefs("B.xml");
    EXPECT_EQ(prefs.GetFilePath().GetPathString(), tmp / "config/Quorl Audio/Preferences/B.xml");
    EXPECT_TRUE(prefs.GetFilePath().IsValid());
    // Unlike KCXMLFile, a preferences file's root starts with no name and an uninitialized status,
    // so the test names it and clears the status before writing.
    EXPECT_STREQ(prefs.GetXML().name.c_str(), "");
    EXPECT_EQ(prefs.GetXML().GetError(), eXMLElementUninitalized);

    EXPECT_EQ(prefs.Read(), eFMFileNotFound);
    prefs.GetXML().name = "Prefs";
    prefs.GetXML().SetError(eNoErr);
    prefs.GetXML().AddAttrib("a", "1");
    EXPECT_EQ(prefs.Write(), eNoErr);
    EXPECT_EQ(TempFolder::Read(tmp / "config/Quorl Audio/Preferences/B.xml"), "<Prefs a=\"1\"/>\n");

    KCXMLPreferencesFile back("B.xml");
    EXPECT_EQ(back.Read(), eNoErr);
    EXPECT_STREQ(back.GetXML().name.c_str(), "Prefs");
    EXPECT_EQ(AttributeCount(back.GetXML()), 1u);

    EXPECT_EQ(KCXMLPreferencesFile::kPrefFileType, KV_FOURCC("kvPF"));
    EXPECT_EQ(KCXMLPreferencesFile::kXPreferenceFileType.description, "Preferences File");
    EXPECT_EQ(KCXMLPreferencesFile::kXPreferenceFileType.extension, "xml");
    EXPECT_EQ(KCXMLPreferencesFile::kXPreferenceFileType.creator, KV_FOURCC("KSSD"));

    // With no file name there is no path, and Read refuses at once with eFMIllegalPathRef.
    KCXMLPreferencesFile unnamed;
    EXPECT_EQ(unnamed.GetFilePath().GetError(), eFMIllegalPathRef);
    EXPECT_EQ(unnamed.Read(), eFMIllegalPathRef);
}

namespace {

// `depth` elements, each inside the one before.
std::string NestedDocument(size_t depth) {
    std::string doc;
    // Each level takes 7 bytes, "<e>" and "</e>", so a depth of 1,000,000 makes a 7 MB document.
    doc.reserve(depth * 7);
    for (size_t i = 0; i < depth; ++i)
        doc += "<e>";
    for (size_t i = 0; i < depth; ++i)
        doc += "</e>";
    return doc;
}

// A chain of `depth` elements below `root`.
void AddChain(CXMLElement& root, size_t depth) {
    CXMLElement* at = &root;
    // Each new element is pushed into the last one and becomes the parent of the next, so the
    // chain is depth levels deep below root.
    for (size_t i = 0; i < depth; ++i) {
        auto* child = new CXMLElement("e", "");
        at->push_back(child);
        at = child;
    }
}

} // namespace

TEST(XMLFiles, AHostileDepthIsRefusedWhenReadAndNeverAbortsAWrite) {
    TempFolder tmp;
    // A million nested elements (7 MB): refused while reading, long before
    // the tree or its text could grow with the depth.
    TempFolder::Write(tmp / "Deep.xml", NestedDocument(1000000));
    KCXMLFile deep(KCStPath(tmp / "Deep.xml"));
    // The depth limit makes Read fail with eXMLTreeNotValid, and the root keeps the base name
    // "Deep".
    EXPECT_EQ(deep.Read(), eXMLTreeNotValid);
    EXPECT_STREQ(deep.GetXML().name.c_str(), "Deep");

    // A tree made in memory whose text would take gigabytes: the write
    // fails with a status and the old file stays whole.
    TempFolder::Write(tmp / "Old.xml", "<Old/>\n");
    KCXMLFile file(KCStPath(tmp / "Old.xml"));
    AddChain(file.GetXML(), 100000);
    // The 100,000-level tree written as text fails with eMemNewFailed; the old file must stay as
    // it was.
    EXPECT_EQ(file.Write(), eMemNewFailed);
    EXPECT_EQ(TempFolder::Read(tmp / "Old.xml"), "<Old/>\n");
    std::string text;
    EXPECT_EQ(kvXML::WriteToDataFork(file.GetXML(), KCStPath(tmp / "Old.xml")), eMemNewFailed);
    // On this failure WriteElementText leaves the output string empty instead of holding part of
    // the text.
    EXPECT_EQ(kvXML::WriteElementText(file.GetXML(), text), eMemNewFailed);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(TempFolder::Read(tmp / "Old.xml"), "<Old/>\n");
}
