/*
 * Tests the foundation's module and file helpers against a small library built with the suite.
 * Lookups go through the native loader; header, section, soname and export queries run on an
 * in-memory copy of the file; the code section is also read straight from disk. It also covers
 * whole-file reads and writes through KCMemObj, and system helpers for time, process id, version
 * resources and the trace beep. Each image test takes its own copy from ModuleBytes, so a test
 * that damages bytes leaves the others untouched.
 */
#include "TempFolder.h"
#include "foundation/CGeneralSysUtils.h"
#include "foundation/KCMemObj.h"
#include "foundation/KCStFile.h"
#include "foundation/KUDLL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kvFM;

TEST(DynamicLibraries, LoadBindRelease) {
    KTNativeDLLRefType* lib = nullptr;
    ASSERT_EQ(KULoadDLL(KCStPath(KV_TEST_MODULE), 0, lib), eNoErr);
    ASSERT_NE(lib, nullptr);
    auto answer = reinterpret_cast<int (*)()>(KUGetSymbol(lib, "kvfm_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // The out-parameter starts non-null so that the later check shows a failed lookup writing
    // nullptr, not just keeping an old value.
    void* address = reinterpret_cast<void*>(1);
    // This overload reports a status and hands the address back through its last argument; for a
    // data symbol that address is read as the int it holds.
    EXPECT_EQ(KUGetSymbol(lib, std::string("kvfm_counter"), address), eNoErr);
    EXPECT_EQ(*static_cast<int*>(address), 7);
    EXPECT_EQ(KUGetSymbol(lib, std::string("no_such_symbol"), address), eGenericErr);
    EXPECT_EQ(address, nullptr);
    // hidden_helper is present in the library but not exported, so the plain lookup gives null.
    EXPECT_EQ(KUGetSymbol(lib, "hidden_helper"), nullptr);
    KUReleaseDLL(lib);
    // Release clears the caller's reference, so the second call below gets null and is expected to
    // do nothing.
    EXPECT_EQ(lib, nullptr);
    KUReleaseDLL(lib); // harmless
}

TEST(DynamicLibraries, FailuresAreClassified) {
    TempFolder tmp;
    // Seeded non-null so the test can see that a failed load clears the reference.
    KTNativeDLLRefType* lib = reinterpret_cast<KTNativeDLLRefType*>(1);
    // Failures differ by kind: a missing file gives eFMFileNotFound, an existing file that is not
    // a library gives eGenericErr, and an empty path gives eFMIllegalPathRef.
    EXPECT_EQ(KULoadDLL(KCStPath(tmp / "missing.so"), 0, lib), eFMFileNotFound);
    EXPECT_EQ(lib, nullptr);
    TempFolder::Write(tmp / "junk.so", "not a library at all");
    EXPECT_EQ(KULoadDLL(KCStPath(tmp / "junk.so"), 0, lib), eGenericErr);
    EXPECT_EQ(KULoadDLL(KCStPath(), 0, lib), eFMIllegalPathRef);
}

namespace {

// The image functions take a pointer and a size, so the file's text is copied into unsigned bytes.
std::vector<unsigned char> ModuleBytes() {
    const std::string text = TempFolder::Read(KV_TEST_MODULE);
    return std::vector<unsigned char>(text.begin(), text.end());
}

} // namespace

TEST(ModuleImages, ReadHeadersSectionsAndExports) {
    auto bytes = ModuleBytes();
    ASSERT_GT(bytes.size(), sizeof(Elf64_Ehdr));
    const void* image = bytes.data();
    ASSERT_NE(KUGetModuleHeader(image, bytes.size()), nullptr);
    // ".TEXT" and later "KVFM_ANSWER" differ in case from the real names, so the test expects
    // section and export names to match without regard to case.
    const Elf64_Shdr* text = KUGetSectionHeader(".TEXT", image, bytes.size());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->sh_type, unsigned(SHT_PROGBITS));
    EXPECT_EQ(KUGetSectionHeader(".nothing", image, bytes.size()), nullptr);

    char name[64];
    EXPECT_TRUE(KUGetModuleFileName(image, bytes.size(), name, sizeof name));
    EXPECT_STREQ(name, KV_TEST_MODULE_SONAME);
    // With a 4-byte buffer the soname is cut to 3 characters plus the terminator, and the call
    // still reports success.
    char tiny[4];
    EXPECT_TRUE(KUGetModuleFileName(image, bytes.size(), tiny, sizeof tiny));
    EXPECT_EQ(std::strlen(tiny), 3u);

    const void* proc = KUGetProcAddress(image, bytes.size(), "KVFM_ANSWER");
    ASSERT_NE(proc, nullptr);
    // The export's address lies inside the .text bytes of this buffer, between sh_offset and
    // sh_offset + sh_size, so it is a position in the file image and not a load address.
    EXPECT_GE(static_cast<const unsigned char*>(proc), bytes.data() + text->sh_offset);
    EXPECT_LT(static_cast<const unsigned char*>(proc),
              bytes.data() + text->sh_offset + text->sh_size);
    EXPECT_EQ(KUGetProcAddress(image, bytes.size(), "hidden_helper"), nullptr);

    // Called with null arrays and a capacity of 0, it returns how many exports there are; the
    // second call fills both arrays up to that count.
    const int count = KUGetExportedProcsList(image, bytes.size(), nullptr, nullptr, 0);
    std::vector<const char*> names(count);
    std::vector<const void*> procs(count);
    EXPECT_EQ(KUGetExportedProcsList(image, bytes.size(), names.data(), procs.data(), count),
              count);
    std::vector<std::string> got(names.begin(), names.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "kvfm_answer"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "kvfm_counter"), got.end());
    // A function that an export calls internally does not become an export itself.
    EXPECT_EQ(std::find(got.begin(), got.end(), "hidden_helper"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "kvfm_uses_helper"), got.end());
}

TEST(ModuleImages, DamagedImagesNeverReadOutside) {
    const auto good = ModuleBytes();
    // A fixed seed gives every run the same damage, so a failure can be repeated.
    std::mt19937 rng(1234);
    // Truncations and random byte changes: every answer stays inside the
    // buffer (AddressSanitizer watches) and nothing crashes.
    for (int round = 0; round < 300; ++round) {
        std::vector<unsigned char> bytes = good;
        // Every third round cuts the image to a random length from 0 to one byte short of the
        // whole file.
        if (round % 3 == 0)
            bytes.resize(rng() % good.size());
        for (int k = 0; k < 20; ++k)
            if (!bytes.empty())
                bytes[rng() % bytes.size()] = static_cast<unsigned char>(rng());
        // A fresh allocation of the exact size makes any overrun visible.
        std::vector<unsigned char> exact(bytes);
        exact.shrink_to_fit();
        const void* image = exact.data();
        // Results are ignored here; what counts is that no call reads outside the buffer.
        KUGetModuleHeader(image, exact.size());
        KUGetSectionHeader(".text", image, exact.size());
        char name[32];
        KUGetModuleFileName(image, exact.size(), name, sizeof name);
        // Damage may still leave a findable export, but then its address must lie inside the
        // buffer.
        if (const void* p = KUGetProcAddress(image, exact.size(), "kvfm_answer")) {
            EXPECT_GE(static_cast<const unsigned char*>(p), exact.data());
            EXPECT_LT(static_cast<const unsigned char*>(p), exact.data() + exact.size());
        }
        KUGetExportedProcsList(image, exact.size(), nullptr, nullptr, 0);
    }
    // A text without the ELF signature; sizeof counts the closing NUL as well.
    const char notElf[] = "MZ\x90\x00 plainly not an ELF image, just text";
    EXPECT_EQ(KUGetModuleHeader(notElf, sizeof notElf), nullptr);
    EXPECT_EQ(KUGetSectionHeader(".text", notElf, sizeof notElf), nullptr);
    // A null image gives null even when a nonzero size is passed.
    EXPECT_EQ(KUGetModuleHeader(nullptr, 100), nullptr);
}

TEST(ModuleImages, CodeSegmentOfAFile) {
    auto bytes = ModuleBytes();
    const Elf64_Shdr* text = KUGetSectionHeader(".text", bytes.data(), bytes.size());
    ASSERT_NE(text, nullptr);

    void* block = nullptr;
    // Returns the size of the .text section and a new[] block with its bytes, which the caller
    // owns and frees with delete[].
    const unsigned long size = LoadDataSegmentToMemory(const_cast<char*>(KV_TEST_MODULE), block);
    ASSERT_EQ(size, text->sh_size);
    EXPECT_EQ(std::memcmp(block, bytes.data() + text->sh_offset, size), 0);
    delete[] static_cast<char*>(block);

    // The extra parentheses keep this from being parsed as a function declaration.
    KCStFileReadCodeSegment file((KCStPath(KV_TEST_MODULE)));
    KCMemObj code;
    EXPECT_EQ(file.ReadCodeSegment(code), eNoErr);
    EXPECT_EQ(code.GetPtrSize(), text->sh_size);
    // Freed here so that the same object can be filled again by the failing read below.
    code.DisposePtr();

    void* whole = nullptr;
    // Returns the file's full size and a new[] block that the caller frees.
    EXPECT_EQ(LoadFileToMemory(const_cast<char*>(KV_TEST_MODULE), whole), bytes.size());
    delete[] static_cast<char*>(whole);

    TempFolder tmp;
    TempFolder::Write(tmp / "plain.txt", "just text");
    KCStFileReadCodeSegment plain((KCStPath(tmp / "plain.txt")));
    EXPECT_NE(plain.ReadCodeSegment(code), eNoErr);
    // A file that is not a module gives 0 and leaves the block null.
    EXPECT_EQ(LoadDataSegmentToMemory(const_cast<char*>((tmp / "plain.txt").c_str()), block), 0u);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(LoadFileToMemory(const_cast<char*>((tmp / "none").c_str()), whole), 0u);
}

TEST(MemoryFiles, WholeFilesInAndOut) {
    TempFolder tmp;
    // The sub folder does not exist yet; the write is still expected to succeed and create it.
    KCStPath path(tmp / "sub/mem.bin");
    KCMemObj block;
    ASSERT_EQ(block.Assign("0123456789", 10), eNoErr);
    EXPECT_EQ(WriteFileFromKCMemObj(path, block), eNoErr);
    EXPECT_EQ(TempFolder::Read(path.GetPathString()), "0123456789");
    block.DisposePtr();

    KCMemObj back;
    EXPECT_EQ(ReadFileToKCMemObj(path, back), eNoErr);
    ASSERT_EQ(back.GetPtrSize(), 10u);
    EXPECT_EQ(std::memcmp(back.GetPtr(), "0123456789", 10), 0);
    back.DisposePtr();

    KCStFileRead reader(path);
    // The cursor is moved to 7, yet all 10 bytes come back, so the whole-file read does not depend
    // on the cursor.
    reader.SetCursor(7, eFromStart);
    KCMemObj whole;
    EXPECT_EQ(ReadTheWholeFile(reader.GetFileRef(), whole), eNoErr); // rewinds
    EXPECT_EQ(whole.GetPtrSize(), 10u);
    whole.DisposePtr();

    EXPECT_EQ(ReadFileToKCMemObj(KCStPath(tmp / "missing"), back), eFMFileNotFound);
    EXPECT_EQ(ReadTheWholeFile(GetInvalidOpenFileRef(), whole), eFMIllegalOpenFileRef);
}

TEST(MemoryFiles, FilesOf4GiBAreRefused) {
    TempFolder tmp;
    KCStPath path(tmp / "huge");
    {
        // The inner scope closes the created file before it is opened again for reading.
        KCStFileCreate f(path, eCreateAlways, eReadWritePermission);
        // A sparse file: no disk space is used.
        ASSERT_EQ(SetFileSize(f.GetFileRef(), 0x100000000ull), eNoErr);
    }
    KCStFileRead reader(path);
    KCMemObj block;
    // 0x100000000 bytes is 4 GiB, one more than a 32-bit size can hold; all three readers refuse
    // it and leave the block null.
    EXPECT_EQ(ReadTheWholeFile(reader.GetFileRef(), block), eFMFileSizeTooBig);
    EXPECT_EQ(reader.ReadToKCMemObj(block), eFMFileSizeTooBig);
    std::string text;
    EXPECT_EQ(reader.ReadToStdString(text), eFMFileSizeTooBig);
    EXPECT_EQ(block.GetPtr(), nullptr);
}

TEST(SystemUtils, ClockAndTexts) {
    UMicroseconds a;
    // Sleep takes milliseconds here: 10 ms must show as at least 10000 microseconds, and 2 s
    // leaves room for a slow machine.
    CGeneralSysUtils::Sleep(10);
    UMicroseconds b;
    const int64_t diff = b.Get() - a.Get();
    EXPECT_GE(diff, 10000);
    EXPECT_LT(diff, 2000000);
    // 2500000 microseconds reads back as 2.5 seconds, 2500 milliseconds and the raw count.
    UMicroseconds c(2500000);
    EXPECT_DOUBLE_EQ(c.Seconds(), 2.5);
    EXPECT_DOUBLE_EQ(c.MilliSeconds(), 2500.0);
    EXPECT_EQ(static_cast<uint64_t>(c), 2500000u);

    EXPECT_EQ(CGeneralSysUtils::GetCurrentProcessID(), static_cast<int>(getpid()));
    std::string when;
    EXPECT_EQ(CGeneralSysUtils::GetCurrentDateAndTimeString(when), eNoErr);
    ASSERT_FALSE(when.empty());
    // The date and time text is expected to end with a newline.
    EXPECT_EQ(when.back(), '\n');
}

// A module's version is its own, from the version resource written into it
// at build; a file without one has no version information (-4003).
TEST(SystemUtils, VersionStringIsTheModulesOwn) {
    std::string version = "unchanged";
    EXPECT_EQ(CGeneralSysUtils::GetVersionString(KCStPath(KV_VERSIONED_MODULE), version), eNoErr);
    EXPECT_EQ(version, KV_PROJECT_VERSION);

    TempFolder tmp;
    TempFolder::Write(tmp / "notes.txt", "not a module\n");
    // A library without a version resource, a text file and a path that does not exist all give
    // the same status and leave the output untouched.
    for (const std::string& module :
         {std::string(KV_TEST_MODULE), tmp / "notes.txt", std::string("/no/such/module.so")}) {
        std::string none = "unchanged";
        EXPECT_EQ(CGeneralSysUtils::GetVersionString(KCStPath(module), none), eMemNullPointer)
            << module;
        EXPECT_EQ(none, "unchanged");
    }
}

// A module named by a relative text is found below the current folder, as
// the file calls find one, and gives its own version; a path that was never
// made gives its own status, not "no version information".
TEST(SystemUtils, VersionStringOfARelativePath) {
    const std::string module = KV_VERSIONED_MODULE;
    // For a module at /b/out/lib/v.so: folder is /b/out/lib, parent /b/out, leaf v.so, and
    // inFolder lib/v.so.
    const std::string folder = module.substr(0, module.rfind('/'));
    const std::string parent = folder.substr(0, folder.rfind('/'));
    const std::string leaf = module.substr(module.rfind('/') + 1);
    const std::string inFolder = folder.substr(folder.rfind('/') + 1) + "/" + leaf;
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    struct Case {
        const char* name;
        std::string current;
        std::string text;
    };
    const Case cases[] = {
        {"leaf in the current folder", folder, leaf},
        {"dot-slash leaf", folder, "./" + leaf},
        {"below a folder", parent, inFolder},
        {"up and down again", folder, "../" + inFolder},
    };
    for (const Case& c : cases) {
        // The previous folder is restored before any assertion, so a failing case cannot leave
        // later tests running in the wrong folder.
        ASSERT_EQ(::chdir(c.current.c_str()), 0) << c.name;
        std::string byText = "unchanged";
        std::string byChars = "unchanged";
        const KTErr textErr = CGeneralSysUtils::GetVersionString(c.text, byText);
        // The std::string and the const char* overloads must give the same answer for each case.
        const KTErr charsErr = CGeneralSysUtils::GetVersionString(c.text.c_str(), byChars);
        ASSERT_EQ(::chdir(previous), 0);
        EXPECT_EQ(textErr, eNoErr) << c.name;
        EXPECT_EQ(byText, KV_PROJECT_VERSION) << c.name;
        EXPECT_EQ(charsErr, eNoErr) << c.name;
        EXPECT_EQ(byChars, KV_PROJECT_VERSION) << c.name;
    }
    // A relative text naming nothing there has no version information.
    ASSERT_EQ(::chdir(parent.c_str()), 0);
    std::string none = "unchanged";
    const KTErr missing = CGeneralSysUtils::GetVersionString(leaf, none);
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(missing, eMemNullPointer);
    EXPECT_EQ(none, "unchanged");
    // An empty path, as an object or as an empty text, gives eFMIllegalPathRef and leaves the
    // output untouched.
    EXPECT_EQ(CGeneralSysUtils::GetVersionString(KCStPath(), none), eFMIllegalPathRef);
    EXPECT_EQ(CGeneralSysUtils::GetVersionString(std::string(), none), eFMIllegalPathRef);
    EXPECT_EQ(none, "unchanged");
}

TEST(SystemUtils, BeepGoesToTheTraceFile) {
    TempFolder tmp;
    // The trace variable names the file the beep writes to; one beep writes exactly "Beep\n".
    ScopedEnv trace("QUORL_TRACE", tmp / "trace.txt");
    CGeneralSysUtils::DefaultSystemBeep();
    EXPECT_EQ(TempFolder::Read(tmp / "trace.txt"), "Beep\n");

    // A named pipe that nobody reads does not stop the program.
    ASSERT_EQ(mkfifo((tmp / "pipe").c_str(), 0600), 0);
    ScopedEnv pipe("QUORL_TRACE", tmp / "pipe");
    bool hung = false;
    // Opening a FIFO for writing blocks until a reader appears unless the open is non-blocking;
    // the helper reports through hung whether the beep failed to return.
    ReturnsWithoutWaitingOnPipe(
        tmp / "pipe",
        [] {
            CGeneralSysUtils::DefaultSystemBeep();
            return true;
        },
        hung);
    EXPECT_FALSE(hung);
}
