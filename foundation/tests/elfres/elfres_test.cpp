/*
 * Tests the ELF resource writer and reader end to end. Most tests copy a fixture library or
 * program into a TempFolder, write a resource set with WriteResources, then reopen it with
 * Image::OpenFile and check keys and bytes through Types, Ids and Find. They also require that a
 * written file still loads or runs, keeps its mode and its symbolic link, does not grow on
 * rewrite, and stays byte for byte the same when a write is refused. Open only records a failure
 * and may return a null image, so each caller asserts on it before use.
 */
#include "TestFiles.h"
#include "foundation/ElfRes.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using kvElfRes::Image;
using kvElfRes::ResName;
using kvElfRes::Resource;
using kvElfRes::WriteResources;

namespace {

ResName N(const char* name) {
    return ResName::Name(name);
}
ResName Num(uint16_t number) {
    return ResName::Number(number);
}

// A failed open is reported with EXPECT, not ASSERT, so the test goes on and the caller's
// ASSERT_TRUE stops it on the null image.
std::unique_ptr<Image> Open(const fs::path& p) {
    std::unique_ptr<Image> image;
    EXPECT_EQ(Image::OpenFile(p, image), eNoErr) << p;
    return image;
}

// The bytes of a resource as text, or "<missing>".
std::string Text(const Image& image, const ResName& type, const ResName& id) {
    // Builds the string from Data and the view's size rather than a terminator, so embedded zero
    // bytes survive and a zero-size resource gives "", which is distinct from "<missing>".
    const kvElfRes::ResourceView* r = image.Find(type, id);
    if (r == nullptr)
        return "<missing>";
    return std::string(reinterpret_cast<const char*>(image.Data(*r)), r->size);
}

// A container with the kinds of keys a file can hold: four-character
// types, a three-character type, a numbered type and a named resource.
std::vector<Resource> MixedResources() {
    // The keys are deliberately out of order (XPLL 1001 before 1000, PNG_ 1001 before 1000) so the
    // expected lists below prove the reader sorts; EMPT carries no bytes at all.
    return {
        {N("XPLL"), Num(1001), Bytes("<a/>")},     {N("PNG_"), Num(1001), Bytes("png 1001")},
        {N("PNG_"), Num(1000), Bytes("png 1000")}, {N("XPLL"), Num(1000), Bytes("<b/>")},
        {N("XPLL"), N("NAMED"), Bytes("by name")}, {N("ABC"), Num(1), Bytes("three")},
        {Num(10), Num(1), Bytes("numbered type")}, {N("EMPT"), Num(5), {}},
    };
}

} // namespace

TEST(ElfResources, WrittenLibraryListsSortedKeysAndStillLoads) {
    TempFolder dir;
    const fs::path lib = dir / "libfixture.so";
    fs::copy_file(KV_FIXTURE_LIB, lib);
    ASSERT_EQ(WriteResources(lib, MixedResources()), eNoErr);

    auto image = Open(lib);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->HasResourceSection());
    // The expected order puts the numbered type first, then names in byte order; for ids, numbers
    // come before the name NAMED.
    const std::vector<ResName> types = {Num(10), N("ABC"), N("EMPT"), N("PNG_"), N("XPLL")};
    EXPECT_EQ(image->Types(), types);
    const std::vector<ResName> ids = {Num(1000), Num(1001), N("NAMED")};
    EXPECT_EQ(image->Ids(N("XPLL")), ids);
    // An unknown type answers an empty list rather than an error.
    EXPECT_TRUE(image->Ids(N("NONE")).empty());
    EXPECT_EQ(Text(*image, N("PNG_"), Num(1000)), "png 1000");
    EXPECT_EQ(Text(*image, N("XPLL"), N("NAMED")), "by name");
    EXPECT_EQ(Text(*image, Num(10), Num(1)), "numbered type");
    ASSERT_NE(image->Find(N("EMPT"), Num(5)), nullptr);
    // An empty resource is still found, with size 0; a null result would mean it was dropped.
    EXPECT_EQ(image->Find(N("EMPT"), Num(5))->size, 0u);
    EXPECT_EQ(image->Find(N("XPLL"), Num(999)), nullptr);
    EXPECT_EQ(image->Find(N("xpll"), Num(1000)), nullptr) << "the reader compares exactly";

    // The loader still accepts the rewritten library and runs its code.
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The fixture's exported function returns 42; a damaged text or dynamic section would make
    // dlopen or this call fail.
    auto answer = reinterpret_cast<int (*)()>(dlsym(handle, "kv_fixture_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    dlclose(handle);
}

TEST(ElfResources, RewritingReplacesTheSetWithoutGrowingTheFile) {
    TempFolder dir;
    const fs::path lib = dir / "lib.so";
    fs::copy_file(KV_FIXTURE_LIB, lib);
    ASSERT_EQ(WriteResources(lib, MixedResources()), eNoErr);
    // Remembered both to show a second identical write keeps the size and, at the end, that an
    // empty set shrinks the file.
    const auto firstSize = fs::file_size(lib);
    ASSERT_EQ(WriteResources(lib, MixedResources()), eNoErr);
    EXPECT_EQ(fs::file_size(lib), firstSize) << "a rewrite must drop the old section";

    // Writing replaces the whole set: the mixed resources are gone afterwards, not merged.
    ASSERT_EQ(WriteResources(lib, {{N("XCLI"), Num(1000), Bytes("only")}}), eNoErr);
    auto image = Open(lib);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Types(), std::vector<ResName>{N("XCLI")});
    EXPECT_EQ(Text(*image, N("XCLI"), Num(1000)), "only");

    // An empty set leaves an empty section: a container without resources.
    ASSERT_EQ(WriteResources(lib, {}), eNoErr);
    image = Open(lib);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->Types().empty());
    EXPECT_LT(fs::file_size(lib), firstSize);
}

TEST(ElfResources, WrittenProgramStillRunsAndKeepsItsMode) {
    TempFolder dir;
    const fs::path exe = dir / "program";
    fs::copy_file(KV_FIXTURE_EXE, exe);
    const auto modeBefore = fs::status(exe).permissions();
    ASSERT_EQ(WriteResources(exe, {{N("XPLL"), Num(1001), Bytes("<x/>")}}), eNoErr);
    EXPECT_EQ(fs::status(exe).permissions(), modeBefore);
    // std::system returns a wait status, so WIFEXITED and WEXITSTATUS decode it; the fixture
    // program exits with 7.
    const int status = std::system(exe.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    auto image = Open(exe);
    ASSERT_TRUE(image);
    EXPECT_EQ(Text(*image, N("XPLL"), Num(1001)), "<x/>");
}

TEST(ElfResources, WritingThroughALinkRewritesItsTarget) {
    TempFolder dir;
    const fs::path lib = dir / "libreal.so.1";
    fs::copy_file(KV_FIXTURE_LIB, lib);
    // The link target is relative, so it resolves inside dir; the write must follow it and leave
    // the link itself a link.
    fs::create_symlink("libreal.so.1", dir / "libreal.so");
    ASSERT_EQ(WriteResources(dir / "libreal.so", {{N("XINF"), Num(1000), Bytes("i")}}), eNoErr);
    EXPECT_TRUE(fs::is_symlink(dir / "libreal.so"));
    auto image = Open(lib);
    ASSERT_TRUE(image);
    EXPECT_EQ(Text(*image, N("XINF"), Num(1000)), "i");
}

TEST(ElfResources, FailedWritesLeaveTheFileAndFolderAsTheyWere) {
    TempFolder dir;
    const fs::path lib = dir / "lib.so";
    fs::copy_file(KV_FIXTURE_LIB, lib);
    ASSERT_EQ(WriteResources(lib, {{N("XPLL"), Num(1), Bytes("old")}}), eNoErr);
    // Snapshot taken after one good write, so every refused case below must leave exactly these
    // bytes.
    const auto original = ReadBytes(lib);

    struct Case {
        const char* what;
        std::vector<Resource> resources;
        KTErr expected;
    } cases[] = {
        {"duplicate key", {{N("A"), Num(1), {}}, {N("A"), Num(1), {}}}, eRMResExists},
        {"empty name", {{N(""), Num(1), {}}}, eRMInvalidResID},
        {"long name", {{ResName::Name(std::string(256, 'x')), Num(1), {}}}, eRMInvalidResID},
    };
    for (const Case& c : cases) {
        // Each case is invalid as a set (a repeated key, a name of length 0 or 256), so it must be
        // refused before the file is touched.
        EXPECT_EQ(WriteResources(lib, c.resources), c.expected) << c.what;
        EXPECT_EQ(ReadBytes(lib), original) << c.what;
    }

    // A read-only file, then a read-only folder: their owner's rights, over
    // which the super-user's pass, so the writes are made by the user
    // "nobody", given both, when the tests run as root.
    if (geteuid() == 0) {
        // 65534 is used as an unprivileged uid and gid; the folder and file are given to it so the
        // owner bits set below bind the child after it drops root.
        ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(lib.c_str(), 65534, 65534), 0);
    }
    // Only the forked child changes its user; the parent keeps its rights to check the result and
    // remove the folder.
    const pid_t child = fork();
    if (child == 0) {
        // A child that hangs is killed by SIGALRM after 30 seconds, which shows up as an abnormal
        // status below.
        alarm(30);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        fs::permissions(lib, fs::perms::owner_read);
        if (WriteResources(lib, {}) != eFMPermissionErr)
            _exit(3);
        fs::permissions(lib, fs::perms::owner_read | fs::perms::owner_write);
        // With the folder at read and execute only, no new entry can be made in it, so a write
        // that needs one must be refused.
        fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
        const bool refused = WriteResources(lib, {}) == eFMPermissionErr;
        // Rights are given back before exiting so the parent can list the folder and the
        // TempFolder can remove it.
        fs::permissions(dir.path, fs::perms::owner_all);
        _exit(refused ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "3: a read-only file, 4: a read-only folder was written (" << status << ")";
    EXPECT_EQ(ReadBytes(lib), original);
    // Only the library may remain, so a refused write must not leave a temporary file beside it.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"lib.so"}) << "no temporary file may remain";
}

TEST(ElfResources, FilesThatAreNoElfImageFailFast) {
    TempFolder dir;
    WriteBytes(dir / "text", Bytes("just some text that is long enough to hold an ELF header, "
                                   "but is not one at all......"));
    WriteBytes(dir / "empty", {});
    auto elf32 = ReadBytes(KV_FIXTURE_LIB);
    // Byte EI_CLASS of e_ident is rewritten to claim a 32-bit image while the rest stays 64-bit.
    elf32[EI_CLASS] = ELFCLASS32;
    WriteBytes(dir / "elf32", elf32);
    auto object = ReadBytes(KV_FIXTURE_LIB);
    // e_type begins at offset 16, right after the 16-byte e_ident; setting it to ET_REL makes a
    // relocatable object.
    object[16] = ET_REL;
    WriteBytes(dir / "object", object);
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0); // no writer will ever come

    struct Case {
        const char* name;
        KTErr expected;
    } cases[] = {{"text", eRMInvalidResContainer},   {"empty", eRMInvalidResContainer},
                 {"elf32", eRMInvalidResContainer},  {"object", eRMInvalidResContainer},
                 {"folder", eRMInvalidResContainer}, {"fifo", eRMInvalidResContainer},
                 {"missing", eFMFileNotFound}};
    for (const Case& c : cases) {
        std::unique_ptr<Image> image;
        // A refused open must leave the output pointer null, not half-built.
        EXPECT_EQ(Image::OpenFile(dir / c.name, image), c.expected) << c.name;
        EXPECT_FALSE(image) << c.name;
        if (c.expected != eRMInvalidResContainer)
            continue;
        // A folder or a FIFO cannot be read back with ReadBytes (the FIFO would block), so only
        // the writer's error is checked.
        if (!fs::is_regular_file(dir / c.name)) {
            EXPECT_EQ(WriteResources(dir / c.name, {}), eRMInvalidResContainer) << c.name;
            continue;
        }
        const auto before = ReadBytes(dir / c.name);
        EXPECT_EQ(WriteResources(dir / c.name, {}), eRMInvalidResContainer) << c.name;
        EXPECT_EQ(ReadBytes(dir / c.name), before);
    }
}

TEST(ElfResources, ElfWithoutResourcesIsAnEmptyContainer) {
    auto image = Open(KV_FIXTURE_LIB);
    ASSERT_TRUE(image);
    // The unmodified fixture has no resource section, which must read as an empty container rather
    // than an error.
    EXPECT_FALSE(image->HasResourceSection());
    EXPECT_TRUE(image->Types().empty());
    EXPECT_TRUE(image->Resources().empty());
}

TEST(ElfResources, HeaderOnlyImageGainsASectionTable) {
    // An ELF header and nothing else: no program or section headers.
    Elf64_Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = ELFCLASS64;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = ET_DYN;
    h.e_machine = EM_X86_64;
    h.e_version = EV_CURRENT;
    h.e_ehsize = sizeof h;
    // The file is exactly the 64-byte header, so the writer must add a section header table where
    // none existed.
    std::vector<uint8_t> bytes(sizeof h);
    std::memcpy(bytes.data(), &h, sizeof h);

    TempFolder dir;
    WriteBytes(dir / "bare", bytes);
    auto image = Open(dir / "bare");
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->HasResourceSection());

    ASSERT_EQ(WriteResources(dir / "bare", {{N("XPLL"), Num(7), Bytes("seven")}}), eNoErr);
    image = Open(dir / "bare");
    ASSERT_TRUE(image);
    EXPECT_EQ(Text(*image, N("XPLL"), Num(7)), "seven");
    ASSERT_EQ(WriteResources(dir / "bare", {{N("XPLL"), Num(8), Bytes("eight")}}), eNoErr);
    image = Open(dir / "bare");
    ASSERT_TRUE(image);
    // The second write dropped resource 7, so the header-only image was rewritten, not appended
    // to.
    EXPECT_EQ(image->Find(N("XPLL"), Num(7)), nullptr);
    EXPECT_EQ(Text(*image, N("XPLL"), Num(8)), "eight");
}

TEST(ElfResources, TypeNamesOfFourCharacterCodes) {
    EXPECT_EQ(kvElfRes::TypeNameOf(0x58506c6c), N("XPLL")); // 'XPll'
    EXPECT_EQ(kvElfRes::TypeNameOf(0x504e475f), N("PNG_"));
    EXPECT_EQ(kvElfRes::TypeNameOf(0x61620000), N("AB")) << "a zero byte ends the name";
}
