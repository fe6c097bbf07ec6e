#include "TempFolder.h"
#include "foundation/KCStFile.h"
#include "foundation/KCStPath.h"
#include "foundation/kvFMFolders.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvFM;

TEST(Paths, TextsAreNormalisedOrRefused) {
    struct {
        const char* text;
        KTErr err;
        const char* stored;
    } cases[] = {
        {"/", 0, "/"},
        {"/usr/lib", 0, "/usr/lib"},
        {"/usr/lib/", 0, "/usr/lib"},
        // A backslash is a character of a name, never a separator.
        {"/usr/lib/../share", 0, "/usr/share"},
        {"/D/a\\b.wav", 0, "/D/a\\b.wav"},
        {"\\usr\\lib", eFMIncompletePath, ""},
        // ".." after a component that is not there is left to the kernel.
        {"/a//b/./c/../d", 0, "/a/b/c/../d"},
        {"/../a", 0, "/a"},
        {"relative/x", eFMIncompletePath, ""},
        {"", eFMPathTooShort, ""},
        // Only NUL and '/' are not part of a name.
        {"/a/b|c", 0, "/a/b|c"},
        {"/a/b\x01", 0, "/a/b\x01"},
        {"/a/\"q\"", 0, "/a/\"q\""},
        {"/a/x:y. ", 0, "/a/x:y. "},
    };
    for (const auto& c : cases) {
        KTPathType* ref = reinterpret_cast<KTPathType*>(1);
        EXPECT_EQ(CreatePathRefFromString(c.text, ref), c.err) << c.text;
        EXPECT_STREQ(GetPathAsString(ref), c.stored) << c.text;
        EXPECT_EQ(IsValid(ref), c.err == eNoErr) << c.text;
        DisposePathRef(ref);
        EXPECT_EQ(ref, nullptr);
    }
    KTPathType* ref = nullptr;
    EXPECT_EQ(CreatePathRefFromString(nullptr, ref), eMemNullPointer);
}

// A name with a backslash names that file, not one in a folder of the part
// before it.
TEST(Paths, ABackslashNamesTheFileItStandsIn) {
    TempFolder folder;
    ASSERT_EQ(::mkdir((folder.path + "/a").c_str(), 0700), 0);
    TempFolder::Write(folder.path + "/a/b.wav", "the other file");
    TempFolder::Write(folder.path + "/a\\b.wav", "the named file");
    const KCStPath named(folder.path + "/a\\b.wav");
    ASSERT_TRUE(named.IsValid());
    EXPECT_EQ(named.GetLeaf(), "a\\b.wav");
    EXPECT_EQ(named.GetFileSize(), 14u);
    const KCStPath inFolder(KCStPath(folder.path), "a\\b.wav");
    ASSERT_TRUE(inFolder.IsValid());
    EXPECT_EQ(inFolder.GetPathString(), folder.path + "/a\\b.wav");
    EXPECT_TRUE(inFolder == named);
}

TEST(Paths, TooLongTextsFailInsteadOfBeingCut) {
    const std::string longText = "/" + std::string(PATH_MAX + 10, 'a');
    KTPathType* ref = nullptr;
    EXPECT_EQ(CreatePathRefFromString(longText.c_str(), ref), eFMPathTooLong);
    EXPECT_EQ(ref, nullptr);

    KTPathString out;
    const std::string fits1100 = "/" + std::string(1100, 'b');
    EXPECT_EQ(NormalizePathString(fits1100.c_str(), out), eFMPathTooLong);

    // A path over 1,023 characters is still a path; only the returned
    // KTPathString copies are cut.
    std::string deep = "/x";
    while (deep.size() < 1500)
        deep += "/component";
    KCStPath p(deep);
    ASSERT_TRUE(p.IsValid());
    EXPECT_EQ(p.GetPathString(), deep);
    EXPECT_EQ(std::strlen(GetNativePathAsString(p.GetPathRef(), out)), 1023u);
    // The texts that the path object hands back whole are never cut: a cut
    // text names another file or folder (here the folder above).
    EXPECT_EQ(p.GetNativePathString(), deep);
    EXPECT_EQ(p.GetPosixPathString(), deep);

    // Appending past the system's limit fails and leaves no reference.
    KCStPath q("/base");
    q.Append(std::string(PATH_MAX, 'c'));
    EXPECT_EQ(q.GetError(), eFMPathTooLong);
    EXPECT_FALSE(q.IsValid());
}

TEST(Paths, LeafBaseExtension) {
    KCStPath p("/a/b.tar.gz");
    EXPECT_EQ(p.GetLeaf(), "b.tar.gz");
    EXPECT_EQ(p.GetBase(), "b.tar");
    EXPECT_EQ(p.GetExtension(), "gz");
    EXPECT_EQ(p.GetPosixPathString(), "/a/b.tar.gz");
    KCStPath noExt("/a/README");
    EXPECT_EQ(noExt.GetBase(), "README");
    EXPECT_EQ(noExt.GetExtension(), "");
    KTPathString s;
    EXPECT_STREQ(GetLeaf(nullptr, s), "");
}

TEST(Paths, RelativeDifference) {
    struct {
        const char* from;
        const char* to;
        const char* rel;
    } cases[] = {
        {"/a/b", "/a/c/d", "../c/d"},
        {"/a", "/a/c", "c"},
        {"/a/b/x", "/a/c", "../../c"},
        {"/a/b", "/a/b", ""},
        {"/a/b", "/a", ".."},            // `to` above `from`
        {"/a/b/c", "/a/bx", "../../bx"}, // the difference right after a separator
        {"/a/bc", "/a/b", "../b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KCStPath(c.from).GetRelativeDifference(KCStPath(c.to)), c.rel)
            << c.from << " -> " << c.to;
    KTPathString out;
    KCStPath a("/a");
    EXPECT_EQ(GetRelativeDifference(a.GetPathRef(), nullptr, out), eMemNullPointer);
}

TEST(Paths, ObjectStateAndAssignment) {
    KCStPath empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.GetError(), eFMIllegalPathRef);
    EXPECT_EQ(KCStPath(std::string()).GetError(), eFMIllegalPathRef);

    KCStPath rel("some/where");
    EXPECT_FALSE(rel.IsValid());
    EXPECT_EQ(rel.GetError(), eFMIncompletePath);

    KCStPath a("/x/y");
    KCStPath b("/x/y");
    KTPathType* before = b.GetPathRef();
    b.SetError(-77);
    b = a; // same path: nothing changes, not even the error
    EXPECT_EQ(b.GetPathRef(), before);
    EXPECT_EQ(b.GetError(), -77);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a.GetPathRef() == b);

    KCStPath c("/other");
    c = a;
    EXPECT_EQ(c.GetPathString(), "/x/y");
    EXPECT_NE(c.GetPathRef(), a.GetPathRef());
    EXPECT_TRUE(c.IsValid());

    c = empty; // a source without a reference clears the target
    EXPECT_FALSE(c.IsValid());
    EXPECT_EQ(c.GetError(), eFMIllegalPathRef);

    KCStPath d(a, "z/w");
    EXPECT_EQ(d.GetPathString(), "/x/y/z/w");
    KCStPath e(empty, "z");
    EXPECT_EQ(e.GetError(), eFMIllegalPathRef);

    a.Append("../q"); // no /x/y on this system: the kernel answers for it
    EXPECT_EQ(a.GetPathString(), "/x/y/../q");
    a.Append("a|b");
    EXPECT_EQ(a.GetPathString(), "/x/y/../q/a|b");

    KTPathType* copy = d.CreatePathRefCopy();
    KCStPath f;
    f.TakeOver(copy);
    EXPECT_TRUE(f.IsValid());
    EXPECT_EQ(f, d);
}

TEST(Paths, AbsoluteOrRelativeUsesTheCurrentFolder) {
    TempFolder tmp;
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    KCStPathAbsoluteOrRelative rel("sub/../file.txt");
    KCStPathAbsoluteOrRelative abs("/etc/hosts");
    ASSERT_EQ(chdir(old), 0);
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmp.path.c_str(), real), nullptr);
    EXPECT_TRUE(rel.IsValid());
    EXPECT_EQ(rel.GetPathString(), std::string(real) + "/file.txt");
    EXPECT_EQ(abs.GetPathString(), "/etc/hosts");
    EXPECT_EQ(KCStPathAbsoluteOrRelative("").GetError(), eFMIllegalPathRef);
}

TEST(Paths, QueriesOnDisk) {
    TempFolder tmp;
    TempFolder::Write(tmp / "f.txt", "12345");
    mkdir((tmp / "d").c_str(), 0755);
    KCStPath file(tmp / "f.txt"), folder(tmp / "d"), missing(tmp / "nope");

    EXPECT_TRUE(file.IsFile());
    EXPECT_FALSE(file.IsFolder());
    EXPECT_TRUE(folder.IsFolder());
    EXPECT_FALSE(folder.IsFile());
    EXPECT_TRUE(file.IsExist());
    EXPECT_FALSE(missing.IsExist());
    EXPECT_FALSE(DoesFileExist(nullptr));
    EXPECT_EQ(file.GetFileSize(), 5u);
    EXPECT_EQ(file.GetError(), eNoErr);
    EXPECT_EQ(folder.GetFileSize(), 0u);
    EXPECT_EQ(folder.GetError(), eFMIsNotAFile);
    EXPECT_GT(file.GetFileLastWriteTime(), 1600000000);
    int64_t t = 5;
    EXPECT_EQ(GetFileLastWriteTimeFromPathRef(missing.GetPathRef(), t), eFMFileNotFound);
    EXPECT_EQ(t, 0);

    EXPECT_TRUE(IsSameFile(file.GetPathRef(), KCStPath(tmp / "d/../f.txt").GetPathRef()));
    EXPECT_FALSE(IsSameFile(file.GetPathRef(), missing.GetPathRef()));

    bool locked = true;
    EXPECT_EQ(IsLocked(file.GetPathRef(), locked), eNoErr);
    EXPECT_FALSE(locked);
    chmod((tmp / "f.txt").c_str(), 0444);
    EXPECT_TRUE(file.IsLocked());
    EXPECT_EQ(IsLocked(missing.GetPathRef(), locked), eFMFileNotFound);
    EXPECT_EQ(IsLocked(nullptr, locked), eMemNullPointer);
    // Not writable for anyone but the super-user, whose rights pass over the
    // mode: asked as another user when the tests run as root.
    ::chmod(tmp.path.c_str(), 0755);
    EXPECT_EQ(RunWithoutPrivileges(tmp.path, [&] { return !file.IsWritable(); }), 0);
    chmod((tmp / "f.txt").c_str(), 0644);
    EXPECT_TRUE(file.IsWritable());
}

TEST(Paths, CachePathMirrorsTheFileBelowTheCacheFolder) {
    TempFolder tmp;
    ScopedEnv config("XDG_CONFIG_HOME", tmp / "config");
    KCStCachePath cache(KCStPath("/dir/f.xml"));
    EXPECT_TRUE(cache.IsValid());
    EXPECT_EQ(cache.GetPathString(), tmp / "config/Quorl Audio/Caches/dir/f.xml");
    KTPathType* bad = nullptr;
    EXPECT_EQ(CreatePathRefToCacheFile(nullptr, bad), eFMIllegalPathRef);
}

// A name may hold any byte but NUL and '/': each of these names the file
// made under it, byte for byte.
TEST(Paths, NamesOfAnyByteButNulAndSlash) {
    TempFolder tmp;
    const char* const names[] = {"say \"hi\".wav", "A | B.wav", "lt<gt>.wav", "tab\tname.wav",
                                 "bell\x07.wav",   "\x1f",      "q?*:.wav"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const KCStPath path(KCStPath(tmp.path), name);
        ASSERT_TRUE(path.IsValid());
        EXPECT_EQ(path.GetLeaf(), name);
        KCStFileCreate file(path, eCreateNew, eWritePermission);
        ASSERT_EQ(file.GetError(), eNoErr);
        EXPECT_TRUE(std::filesystem::is_regular_file(tmp / name));
        EXPECT_EQ(KCStPath(tmp / name), path);
    }
}

// ".." is what the kernel makes of it: after a link, the folder above the
// link's target, not the folder that holds the link.
TEST(Paths, DotDotIsResolvedAsTheKernelResolvesIt) {
    TempFolder tmp;
    ASSERT_EQ(mkdir((tmp / "real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tmp / "real/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real/sub", (tmp / "L").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "real/sub").c_str(), (tmp / "real/sub/self").c_str()), 0);
    TempFolder::Write(tmp / "real/target.wav", "the kernel's file");
    TempFolder::Write(tmp / "target.wav", "another file");
    TempFolder::Write(tmp / "plain", "");
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmp.path.c_str(), real), nullptr);
    const std::string base = real;
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        {tmp / "L/../target.wav", base + "/real/target.wav"},
        {tmp / "L/self/../../target.wav", base + "/target.wav"},
        {tmp / "real/sub/../target.wav", tmp / "real/target.wav"},
        // What cannot be known yet stays for the kernel to answer.
        {tmp / "missing/../target.wav", tmp / "missing/../target.wav"},
        {tmp / "plain/../target.wav", tmp / "plain/../target.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const KCStPath path(c.text);
        ASSERT_TRUE(path.IsValid());
        EXPECT_EQ(path.GetPathString(), c.stored);
        // The file the reference names is the one the kernel opens.
        std::string bytes;
        const KTErr read = ReadRegularFile(path.GetPathString(), bytes);
        std::string kernel;
        const KTErr direct = ReadRegularFile(c.text, kernel);
        EXPECT_EQ(read, direct);
        EXPECT_EQ(bytes, kernel);
    }
    // The same through a folder and a leaf.
    const KCStPath joined(KCStPath(tmp / "L"), "../target.wav");
    EXPECT_EQ(TempFolder::Read(joined.GetPathString()), "the kernel's file");

    // The kernel looks ".." up in the folder itself: through a folder the
    // user may not search (directly or through a link) there is no file.
    // No one but the super-user may search the folder, its owner included:
    // the lookups run as any other user would make them.
    ::chmod(tmp.path.c_str(), 0755);
    ::chmod((tmp / "real").c_str(), 0755);
    ASSERT_EQ(::chmod((tmp / "real/sub").c_str(), 0600), 0);
    ::chmod((tmp / "real/target.wav").c_str(), 0644);
    for (const std::string& text : {tmp / "real/sub/../target.wav", tmp / "L/../target.wav"}) {
        SCOPED_TRACE(text);
        const int outcome = RunWithoutPrivileges(tmp.path, [&] {
            std::string bytes, kernel;
            const KTErr direct = ReadRegularFile(text, kernel);
            return direct != eNoErr &&
                   ReadRegularFile(KCStPath(text).GetPathString(), bytes) == direct;
        });
        EXPECT_EQ(outcome, 0);
    }
    ::chmod((tmp / "real/sub").c_str(), 0755);
}

// A path with no reference equals another one: a record that names no file
// reads back equal to itself.
TEST(Paths, PathsWithoutAReferenceAreEqual) {
    const KCStPath none, other, some("/x");
    EXPECT_TRUE(none == other);
    EXPECT_FALSE(none != other);
    EXPECT_FALSE(none == some);
    EXPECT_FALSE(some == none);
    EXPECT_TRUE(none == static_cast<KTPathType*>(nullptr));
    EXPECT_FALSE(some == static_cast<KTPathType*>(nullptr));
}
