/*
 * Tests the shared status codes: their names and reasons, and their conversion from Windows,
 * file-system-library and POSIX errors. It then tests the small value types: KUValidatable,
 * KCFourCC with its alphanumeric stepping, KCFixedString's cutting and comparing, and KURect with
 * KCPoint.
 */
#include "foundation/KCFixedString.h"
#include "foundation/KCFourCC.h"
#include "foundation/KTErr.h"
#include "foundation/KURect.h"
#include "foundation/KUValidatable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>

TEST(StatusCodes, NamesOfKnownAndUnknownCodes) {
    EXPECT_STREQ(KTErrName(0), "eNoErr");
    EXPECT_STREQ(KTErrName(-4006), "eGMInstanciationFailed");
    EXPECT_STREQ(KTErrName(-1010), "eFMKTPathRefCreationFailed");
    EXPECT_STREQ(KTErrName(-1038), "eFMTooManySymlinks");
    EXPECT_STREQ(KTErrName(-7972), "eIllegalChunkID");
    EXPECT_STREQ(KTErrName(-12001), "eKMEventNotHandled");
    // Codes outside the table, including positive ones and INT32_MIN, all get the same fallback
    // name.
    for (KTErr unknown : {-3, -3007, -8008, 1, -12002, -1039, -5000, INT32_MIN})
        EXPECT_STREQ(KTErrName(unknown), "eUnknownErr") << unknown;
    EXPECT_EQ(KTErrCount(), 115);
}

TEST(StatusCodes, PlatformErrorTables) {
    struct {
        unsigned long win;
        KTErr err;
    } win[] = {{0, 0},       {2, -1002}, {3, -1002}, {126, -1002}, {14, -4001},
               {183, -1003}, {5, -1},    {32, -1},   {127, -1}};
    for (auto c : win)
        EXPECT_EQ(ConvertErrorWIN(c.win), c.err) << c.win;

    const KTErr fs[] = {0,     -1,    -1,    -1006, -1006, -1025, -1002, -1002, -1018,
                        -1007, -1003, -1028, -1019, -1027, -4009, -4009, -1};
    // Walks every category from 0 to 16, one table entry each; category 0 is the only one that
    // gives success.
    for (int cat = 0; cat <= 16; ++cat)
        EXPECT_EQ(ConvertErrorFS(cat), fs[cat]) << cat;

    // The system's errors give the statuses that say the same.
    const struct {
        int errnum;
        KTErr err;
    } posix[] = {{0, eNoErr},
                 {ENOENT, eFMFileNotFound},
                 {ENOMEM, eMemNewFailed},
                 {EEXIST, eFMFileAllreadyExists},
                 {EACCES, eFMPermissionErr},
                 {EPERM, eFMPermissionErr},
                 {EROFS, eFMPermissionErr},
                 {ENAMETOOLONG, eFMPathTooLong},
                 {ENOTDIR, eFMIsNotAFolder},
                 {EISDIR, eFMIsAFolder},
                 {ENOSPC, eFMDiskFull},
                 {EDQUOT, eFMDiskFull},
                 {EFBIG, eFMFileSizeTooBig},
                 {EIO, eFMIOError},
                 {EBUSY, eFMBusyErr},
                 {ENOTEMPTY, eFMFileNotEmpty},
                 {EMFILE, eFMTooManyOpenFiles},
                 {ELOOP, eFMTooManySymlinks},
                 {EPROTO, eGenericErr},
                 {EXDEV, eGenericErr}};
    for (auto c : posix)
        EXPECT_EQ(ConvertErrorPOSIX(c.errnum), c.err) << c.errnum;
    const struct {
        KTErr err;
        const char* reason;
    } reasons[] = {{eFMPermissionErr, "permission denied"},
                   {eFMPathTooLong, "name too long"},
                   {eFMFileNotFound, "no such file"},
                   {eFMDiskFull, "no space left on the device"},
                   {ePresetFileProblem, "ePresetFileProblem"}};
    for (auto c : reasons)
        EXPECT_STREQ(KTErrReason(c.err), c.reason) << c.err;
    // Through its category, a name that is too long counts as not found, unlike
    // ConvertErrorPOSIX(ENAMETOOLONG) above, which gives eFMPathTooLong.
    EXPECT_EQ(StatusOfFSError(std::make_error_code(std::errc::filename_too_long)), eFMFileNotFound);

    // A caught file-system error never yields success.
    EXPECT_EQ(StatusOfFSError(std::make_error_code(std::errc::no_such_file_or_directory)), -1002);
    EXPECT_EQ(StatusOfFSError(std::make_error_code(std::errc::permission_denied)), -1006);
    EXPECT_EQ(StatusOfFSError(std::make_error_code(std::errc::directory_not_empty)), -1028);
    // An empty error_code, whose value is zero, gives -1 rather than eNoErr.
    EXPECT_EQ(StatusOfFSError(std::error_code()), -1);
}

// A file-system library error takes the status of its category, whatever
// errno is behind it: a file too large is the category "out of space"
// (eFMDiskFull), never the system calls' eFMFileSizeTooBig.
TEST(StatusCodes, FileSystemErrorsGoThroughTheirCategory) {
    EXPECT_EQ(StatusOfFSError(std::error_code(EFBIG, std::generic_category())), eFMDiskFull);
    EXPECT_EQ(StatusOfFSError(std::error_code(EFBIG, std::system_category())), -1027);
    EXPECT_EQ(ConvertErrorPOSIX(EFBIG), eFMFileSizeTooBig); // a system call's own
    // For errno 1 to 133 in both the generic and the system category, the status is the category's
    // own, with eGenericErr standing in wherever the category would map to eNoErr.
    for (int errnum = 1; errnum < 134; ++errnum) {
        const KTErr byCategory =
            ConvertErrorFS(FSErrorCategory(std::error_code(errnum, std::generic_category())));
        EXPECT_EQ(StatusOfFSError(std::error_code(errnum, std::generic_category())),
                  byCategory == eNoErr ? eGenericErr : byCategory)
            << errnum;
        EXPECT_EQ(StatusOfFSError(std::error_code(errnum, std::system_category())),
                  byCategory == eNoErr ? eGenericErr : byCategory)
            << errnum;
    }
}

// Every errno that open(2), openat(2), read(2), write(2), lseek(2), fsync(2),
// close(2), rename(2)/renameat2(2), link(2), unlink(2), mkdir(2), fstat(2),
// readlink(2), flock(2) and ftruncate(2) can give has its own words, in the
// one table a message takes them from; none falls back to the generic text.
TEST(StatusCodes, EveryErrnoOfTheFileCallsHasItsWords) {
    const struct {
        int errnum;
        const char* words;
    } table[] = {
        {EPERM, "operation not permitted"},
        {ENOENT, "no such file"},
        {EINTR, "interrupted system call"},
        {EIO, "input/output error"},
        {ENXIO, "no such device or address"},
        {EBADF, "bad file descriptor"},
        {EAGAIN, "resource temporarily unavailable"},
        {ENOMEM, "out of memory"},
        {EACCES, "permission denied"},
        {EFAULT, "bad address"},
        {EBUSY, "busy"},
        {EEXIST, "file exists"},
        {EXDEV, "invalid cross-device link"},
        {ENODEV, "no such device"},
        {ENOTDIR, "not a folder"},
        {EISDIR, "is a folder"},
        {EINVAL, "invalid argument"},
        {ENFILE, "too many open files in the system"},
        {EMFILE, "too many open files"},
        {ETXTBSY, "text file busy"},
        {EFBIG, "file too large"},
        {ENOSPC, "no space left on the device"},
        {ESPIPE, "illegal seek"},
        {EROFS, "read-only file system"},
        {EMLINK, "too many links"},
        {EPIPE, "broken pipe"},
        {ENAMETOOLONG, "name too long"},
        {ENOLCK, "no locks available"},
        {ENOSYS, "function not implemented"},
        {ENOTEMPTY, "folder not empty"},
        {ELOOP, "too many levels of links"},
        {EOVERFLOW, "value too large for defined data type"},
        {EOPNOTSUPP, "operation not supported"},
        {ESTALE, "stale file handle"},
        {EDQUOT, "disk quota exceeded"},
        {EWOULDBLOCK, "resource temporarily unavailable"}, // the same number as EAGAIN
    };
    for (const auto& c : table)
        EXPECT_STREQ(ErrnoReason(c.errnum), c.words) << c.errnum;
    // An errno without its own words, such as EPROTO, gets the generic text.
    EXPECT_STREQ(ErrnoReason(EPROTO), "unknown system error");
    // A status says the words of the errno it stands for.
    EXPECT_STREQ(KTErrReason(ConvertErrorPOSIX(ENOTEMPTY)), ErrnoReason(ENOTEMPTY));
    EXPECT_STREQ(KTErrReason(eFMIsNotAFile), "not a regular file");
}

namespace {
// A validatable whose own check can be switched off, to show that IsValid consults IsValidSelf.
struct Picky : KUValidatable {
    bool ok = true;
    bool IsValidSelf() const override { return ok; }
};
} // namespace

TEST(Validatable, ErrorAndSelfCheck) {
    KUValidatable v(-1012);
    KTErr out = 0;
    // IsValid hands back the stored error through its argument, and ErrorName turns the same code
    // into its name.
    EXPECT_FALSE(v.IsValid(out));
    EXPECT_EQ(out, -1012);
    EXPECT_STREQ(v.ErrorName(), "eFMIllegalPathRef");
    v.SetError(0);
    EXPECT_TRUE(v.IsValid());

    Picky p;
    EXPECT_TRUE(p.IsValid());
    // With no error stored, the override alone decides validity.
    p.ok = false;
    EXPECT_FALSE(p.IsValid());
}

TEST(FourCC, TextConversions) {
    EXPECT_EQ(uint32_t(StringToFourCC("XPst")), 0x58507374u);
    EXPECT_EQ(KV_FOURCC("XPst"), 0x58507374u);
    EXPECT_EQ(FourCCToString(KCFourCC(0x58507374)), "XPst");
    EXPECT_EQ(uint32_t(KCFourCC()), 0x3F3F3F3Fu);
    // A zero byte inside the code is kept, so the string is four characters long rather than
    // ending at the NUL.
    EXPECT_EQ(FourCCToString(KCFourCC(0x41004243)), std::string("A\0BC", 4));
    EXPECT_EQ(KCFourCC::SwapBytes(0x11223344), 0x44332211u);
    // Characters by position, the first from the most significant byte.
    const KCFourCC code(KV_FOURCC("XP\xE9t"));
    // A byte above 0x7F comes back unchanged at its position, and index 4, past the last
    // character, gives a NUL.
    EXPECT_EQ(std::string({code[0], code[1], code[2], code[3]}), "XP\xE9t");
    EXPECT_EQ(code[4], '\0');
}

TEST(FourCC, AlphanumericStepping) {
    // Stepping cycles through 62 characters, digits then capitals then lower case: 'z' plus one
    // wraps to '0', '9' plus one gives 'A', and 'Z' plus one gives 'a'. A character outside that
    // set, such as '?', steps to 'A' going up and to '9' going down, and 62 steps return to the
    // start.
    struct {
        const char* from;
        long index; // -1: every character
        long steps;
        const char* to;
    } cases[] = {
        {"aaaa", -1, 1, "bbbb"}, {"zzzz", 0, 1, "0zzz"},  {"0000", 3, -1, "000z"},
        {"????", 0, 1, "A???"},  {"????", 1, -1, "?9??"}, {"9999", -1, 1, "AAAA"},
        {"ZZZZ", 2, 1, "ZZaZ"},  {"abcd", -1, 0, "abcd"}, {"0000", 0, 62, "0000"},
    };
    for (auto c : cases) {
        KCFourCC code = StringToFourCC(c.from);
        KCFourCC got = c.index < 0
                           ? OffsetOSTypeAlphanumerically(code, c.steps)
                           : OffsetOSTypeAlphanumerically(code, (unsigned long)c.index, c.steps);
        EXPECT_EQ(FourCCToString(got), c.to) << c.from << " " << c.index << " " << c.steps;
    }

    // Any count is a few steps of work: 62 steps lead back to the start.
    const KCFourCC mixed = StringToFourCC("a?Z0");
    // Each huge count is folded to an equivalent one of the same sign between 1 and 62 in
    // magnitude: 62 * 1000000000 + 5 gives 62000000004 % 62 + 1 = 5.
    for (long steps : {LONG_MAX, LONG_MIN, 62L * 1000000000L + 5, -62L * 1000000000L - 5}) {
        // For negative counts, steps + 1 is negated rather than steps itself, so LONG_MIN never
        // overflows. The -1 and +1 keep a multiple of 62 at 62 rather than 0.
        const long same = steps > 0 ? (steps - 1) % 62 + 1 : -((-(steps + 1)) % 62 + 1);
        EXPECT_EQ(OffsetOSTypeAlphanumerically(mixed, steps),
                  OffsetOSTypeAlphanumerically(mixed, same))
            << steps;
    }
}

TEST(FixedString, CutsAndCompares) {
    std::string longText(200, 'x');
    // Capacity 63: a 200-character source keeps its first 63 characters, and appending to a full
    // string adds nothing.
    KCFixedString<63> s(longText.c_str());
    EXPECT_EQ(s.size(), 63u);
    EXPECT_EQ(std::string(s.c_str()), std::string(63, 'x'));
    s << "more";
    EXPECT_EQ(s.size(), 63u);
    // An index past the end is clamped, so s[200] reads position 63, the terminator.
    EXPECT_EQ(s[200], '\0'); // past the end: the character at position 63

    KCFixedString<63> b("b");
    EXPECT_LT(b.compare("aa"), 0);
    // compare gives -1, 0 or 1 and compares bytes as unsigned, so 0xFF sorts after 'a'; an empty
    // string compared with null is equal.
    EXPECT_EQ(KCFixedString<63>("ab").compare("aa"), 1);
    EXPECT_EQ(KCFixedString<63>("aa").compare("ab"), -1);
    EXPECT_EQ(KCFixedString<63>("\xff").compare("a"), 1); // unsigned bytes
    EXPECT_EQ(KCFixedString<63>().compare(nullptr), 0);

    // A copy is independent of its source, self-assignment keeps the text, and assigning a null
    // pointer empties the string.
    KCFixedString<63> copy(b);
    copy << "c";
    EXPECT_STREQ(copy.c_str(), "bc");
    EXPECT_STREQ(b.c_str(), "b");
    copy = copy;
    EXPECT_STREQ(copy.c_str(), "bc");
    copy = static_cast<const char*>(nullptr);
    EXPECT_EQ(copy.size(), 0u);

    // An attribute's value is cut to 127 characters, and copying an attribute keeps its name and
    // value.
    KTXMLAttribute pair("name", std::string(300, 'v').c_str());
    KTXMLAttribute other = pair;
    EXPECT_EQ(other.value.size(), 127u);
    EXPECT_STREQ(other.name.c_str(), "name");
}

// At capacity 63, 62 x plus a 2-byte character is 64 bytes, so the whole character is dropped
// rather than half of it kept, while 60 x plus a 3-byte character is exactly 63 and fits. A 0xE9
// byte not followed by continuation bytes is treated as 8-bit text and kept.
TEST(FixedString, CutNeverSplitsAUtf8Character) {
    const std::string x61(61, 'x'), x62(62, 'x'), x63(63, 'x');
    struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {x62 + "\xC3\xA9", x62},         // a 2-byte character at the cut
        {x61 + "\xE2\x82\xAC", x61},     // a 3-byte character at the cut
        {x62 + "\xF0\x9F\x8E\xB5", x62}, // a 4-byte one
        {std::string(60, 'x') + "\xE2\x82\xAC", std::string(60, 'x') + "\xE2\x82\xAC"},
        {x63 + "\xC3\xA9", x63},            // cut between characters
        {x62 + "\xE9" + "a", x62 + "\xE9"}, // 8-bit text, not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(KCFixedString<63>(c.text.c_str()).c_str()), c.kept) << c.text;
        // Appending the rest of the text to 60 characters must cut at the same place as building
        // from the whole text.
        KCFixedString<63> appended(std::string(60, 'x').c_str());
        appended << c.text.substr(60).c_str();
        EXPECT_EQ(std::string(appended.c_str()), c.kept) << c.text;
    }
}

TEST(Rect, GeometryAndIntersection) {
    // The four numbers are top, left, bottom and right: width 20 is right minus left, and height
    // 10 is bottom minus top.
    KURect<short> r(0, 0, 10, 20);
    EXPECT_EQ(r.Width(), 20);
    EXPECT_EQ(r.Height(), 10);
    // KCPoint takes horizontal then vertical. The right and bottom edges lie outside the
    // rectangle, so (20, 9) and (19, 10) both miss.
    EXPECT_TRUE(r.PointInRect(KCPoint<short>(19, 9)));
    EXPECT_FALSE(r.PointInRect(KCPoint<short>(20, 9)));
    EXPECT_FALSE(r.PointInRect(KCPoint<short>(19, 10)));

    KURect<short> out(1, 1, 1, 1);
    // Rectangles that only share an edge do not intersect, and the output is reset to an empty
    // rectangle rather than left as it was.
    EXPECT_FALSE(r.GetIntersection(KURect<short>(0, 20, 10, 30), out)); // shares an edge
    EXPECT_EQ(out, KURect<short>());
    EXPECT_TRUE(r.GetIntersection(KURect<short>(5, 15, 50, 50), out));
    EXPECT_EQ(out, KURect<short>(5, 15, 10, 20));

    KURect<long> wh;
    // The arguments are top, left, width and height: right = 10 + 30 = 40 and bottom = 20 + 40 =
    // 60.
    wh.SetTopLeftWidthHeight(20, 10, 30, 40);
    EXPECT_EQ(wh.right, 40);
    EXPECT_EQ(wh.bottom, 60);

    KCPoint<short> p(1, 2);
    p += KCPoint<short>(3, 4);
    EXPECT_EQ(p, KCPoint<short>(4, 6));
    EXPECT_EQ(p - KCPoint<short>(1, 1), KCPoint<short>(3, 5));
}
