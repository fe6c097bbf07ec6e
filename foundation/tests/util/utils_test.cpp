/*
 * Tests the general utilities: number parsing and formatting, bounded copying, case-blind
 * comparison, wildcard matching and 16-byte alignment. It also covers the raw block helpers of
 * KCMemUtils and the owning block KCMemObj, including what each leaves behind when the heap
 * refuses a request. The UTF-8 reader is checked under its strict and lenient rules, against the
 * single writer, and through the escaped display form of names. Allocation failure is forced with
 * one impossible size, which the sanitizer options let come back as null instead of ending the
 * run.
 */
#include "foundation/KCMemObj.h"
#include "foundation/KUUtils.h"

#include "testsupport/CompiledLocale.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

// Allocation failures are provoked with impossible sizes; the sanitizer must
// answer them with null as the plain heap does (the address sanitizer's build
// and the thread sanitizer's, beside their own settings).
// (Called while the runtime starts: it touches no memory.)
extern "C" const char* KvProgramSanitizerOptions() {
    return "allocator_may_return_null=1";
}

namespace {

// Every allocation of this size is expected to fail, and each test that checks the failure path
// relies on that.
constexpr unsigned long kImpossibleSize = ULONG_MAX / 2;

// Spaces and tabs before the number are skipped but a newline is not, so "\n7" gives 0. Only one
// sign is taken, and a space after the sign ends the number.
TEST(UtilNumberParsing, AtoiRules) {
    struct {
        const char* text;
        int value;
    } cases[] = {
        {"  \t-42abc", -42},
        {"- 5", 0},
        {"+-5", 0},
        {"\n7", 0},
        {"+17", 17},
        {"", 0},
        {"abc", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MIN}, // 32-bit wrap-around
        {"-2147483648", INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KUAtoi(c.text), c.value) << '"' << c.text << '"';
        // KUAtol gives the same results, including the 32-bit wrap of 2147483648 to INT_MIN.
        EXPECT_EQ(KUAtol(c.text), c.value) << '"' << c.text << '"';
    }
    // A null text gives 0 rather than failing.
    EXPECT_EQ(KUAtoi(nullptr), 0);
}

TEST(UtilNumberParsing, AtofRules) {
    struct {
        const char* text;
        double value;
    } cases[] = {
        {"\t1.5", 0.0},
        {" -2.5e2", -250.0},
        {"1e-3", 0.001},
        {".5", 0.5},
        {"+3.25", 3.25},
        {"12abc", 12.0},
        {"1E+2", 100.0},
        {"0.1", 0.1},
        {"", 0.0},
        {"x1", 0.0},
        {"123456789012345678901234", 1.2345678901234568e23},
    };
    // Unlike KUAtoi, a leading tab stops KUAtof ("\t1.5" gives 0) while a leading space is
    // skipped. The 24-digit case checks that long mantissas round to the nearest double.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(KUAtof(c.text), c.value) << '"' << c.text << '"';
    // A lone minus sign gives negative zero, so only the sign bit tells it apart from 0.
    EXPECT_TRUE(std::signbit(KUAtof("-")));
    // Far exponents stay finite or zero instead of wrapping.
    EXPECT_EQ(KUAtof("1e-400"), 0.0);
    // Exponents beyond the double range underflow to 0 or overflow to infinity.
    EXPECT_TRUE(std::isinf(KUAtof("1e400")));
}

TEST(UtilNumberFormatting, RadixDigits) {
    struct {
        unsigned long value;
        unsigned long radix;
        const char* text;
    } cases[] = {{255, 16, "FF"},
                 {0, 10, "0"},
                 {5, 2, "101"},
                 {35, 36, "Z"},
                 {7, 1, ""},
                 {7, 37, ""},
                 {ULONG_MAX, 16, "FFFFFFFFFFFFFFFF"}};
    // Each call appends to "x" and returns the string. A radix outside 2 to 36, such as 1 or 37,
    // appends nothing.
    for (const auto& c : cases) {
        std::string out = "x";
        EXPECT_EQ(KUUtoa(c.value, out, c.radix), std::string("x") + c.text);
    }
    std::string out;
    EXPECT_EQ(KULtoa(-7, out, 10), "-7");
    out.clear();
    // LONG_MIN has no positive long, yet its magnitude 0x8000000000000000 is written in full after
    // the sign.
    EXPECT_EQ(KULtoa(LONG_MIN, out, 16), "-8000000000000000");
}

TEST(UtilStrings, SafeStrcpy) {
    char dest[300];
    std::strcpy(dest, "keep");
    // A limit of 256 copies nothing and keeps "keep", while 255 is accepted below.
    KUSafeStrcpy(dest, "abc", 256);
    EXPECT_STREQ(dest, "keep");
    // With a limit of 3, only the first three characters of "abcdef" are copied and the result is
    // still terminated.
    KUSafeStrcpy(dest, "abcdef", 3);
    EXPECT_STREQ(dest, "abc");
    KUSafeStrcpy(dest, "xy", 255);
    EXPECT_STREQ(dest, "xy");
    // A null source leaves the destination as it was.
    KUSafeStrcpy(dest, nullptr, 3);
    EXPECT_STREQ(dest, "xy");
}

TEST(UtilStrings, CompareNoCase) {
    EXPECT_EQ(KUCompareNoCase("Hello", "hELLO"), 0);
    EXPECT_LT(KUCompareNoCase("abc", "ABD"), 0);
    // When one string is a prefix of the other, the shorter compares as less.
    EXPECT_LT(KUCompareNoCase("ab", "ABC"), 0);
    EXPECT_GT(KUCompareNoCase("b", "A"), 0);
}

// Upper-casing follows the "C" locale whatever the process locale is: here a
// locale in which only 'a' and 'b' have capitals (as 'i' has none in some
// languages).
TEST(UtilStrings, CompareNoCaseIgnoresTheProcessLocale) {
    CompiledLocale compiled;
    std::string why;
    // The locale gives capitals only to 'a' and 'b', so under it toupper('i') stays 'i'.
    const bool set = compiled.Set(LC_CTYPE,
                                  "LC_CTYPE\n"
                                  "upper <U0041>..<U005A>\n"
                                  "lower <U0061>..<U007A>\n"
                                  "toupper (<U0061>,<U0041>);(<U0062>,<U0042>)\n"
                                  "END LC_CTYPE\n",
                                  why);
    // Setting the locale may succeed while the system still upper-cases every letter. In that case
    // the test has nothing to prove, and the reason is kept for the skip message.
    if (set && std::toupper('i') == 'I')
        why = "the compiled locale upper-cases every letter";
    const bool oddLocale = set && std::toupper('i') != 'I';
    // The test passes only if the comparison folds 'i', 'l' and 'e' as the "C" locale does.
    EXPECT_EQ(KUCompareNoCase("file", "FILE"), 0);
    // After folding, 'A' sorts before 'E', so "fila" is less than "FILE".
    EXPECT_LT(KUCompareNoCase("fila", "FILE"), 0);
    // The process locale is put back to "C" before the possible skip, so later tests never run
    // under the odd locale.
    std::setlocale(LC_CTYPE, "C");
    if (!oddLocale)
        GTEST_SKIP() << "no locale with other capitals: " << why;
}

// Matching stops with success once the pattern is used up, so a pattern only has to match a prefix
// of the text. '?' takes exactly one character, and '*' may take none.
TEST(UtilStrings, MatchWildcard) {
    struct {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"abcdef", "a?c", true}, // the pattern is used up first
        {"abc", "abd", false},
        {"ab", "abd", false}, // the text ran out first
        {"anything", "", true},
        {"", "", true},
        {"", "a", false},
        {"a", "a*", true},
        {"file.txt", "*.txt", true},
        {"file.txt", "*.doc", false},
        {"abc", "a?c", true},
        {"ab", "a?c", false},
        {"x", "?", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KUMatchWildcard(c.text, c.pattern), c.match)
            << '"' << c.text << "\" vs \"" << c.pattern << '"';
}

TEST(UtilAlignment, Align16Bytes) {
    alignas(16) char buffer[32];
    EXPECT_EQ(Align16Bytes(buffer, 0), 0);
    // The result is the distance from the pointer to the first 16-byte boundary at or after
    // pointer + size.
    EXPECT_EQ(Align16Bytes(buffer, 1), 16);
    EXPECT_EQ(Align16Bytes(buffer, 16), 16);
    // 0x1003 + 2 = 0x1005, whose next boundary is 0x1010, and 0x1010 - 0x1003 = 13.
    EXPECT_EQ(Align16Bytes(reinterpret_cast<char*>(0x1003), 2), 13);
}

TEST(UtilMemUtils, BlocksAndResize) {
    void* block = KCMemUtils::NewKTPtrClear(8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "\0\0\0\0\0\0\0\0", 8), 0);
    std::memcpy(block, "abcdefgh", 8);
    // Shrinking keeps the leading bytes.
    EXPECT_EQ(KCMemUtils::ResizeKTPtr(block, 4), eNoErr);
    EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);

    // A failed reallocation reports an error and keeps the old block.
    void* before = block;
    EXPECT_NE(KCMemUtils::ResizeKTPtr(block, kImpossibleSize), eNoErr);
    EXPECT_EQ(block, before);
    EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
    // DisposeKTPtr frees the block and sets the caller's pointer to null.
    KCMemUtils::DisposeKTPtr(block);
    EXPECT_EQ(block, nullptr);

    // Resizing a null pointer allocates a new block.
    EXPECT_EQ(KCMemUtils::ResizeKTPtr(block, 16), eNoErr);
    EXPECT_NE(block, nullptr);
    KCMemUtils::DisposeKTPtr(block);
    // When there is no old block to keep, the failure gives eMemNewTPtrFailed and the pointer
    // stays null.
    EXPECT_EQ(KCMemUtils::ResizeKTPtr(block, kImpossibleSize), eMemNewTPtrFailed);
    EXPECT_EQ(block, nullptr);
}

TEST(UtilMemUtils, DuplicateReportsFailure) {
    void* copy = reinterpret_cast<void*>(1);
    EXPECT_EQ(KCMemUtils::DuplicateKTPtr("xyz", 3, copy), eNoErr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, "xyz", 3), 0);
    KCMemUtils::DisposeKTPtr(copy);

    char source[8] = {};
    // On a refused allocation, the result pointer is null and the error is eMemNewTPtrFailed.
    EXPECT_EQ(KCMemUtils::DuplicateKTPtr(source, kImpossibleSize, copy), eMemNewTPtrFailed);
    EXPECT_EQ(copy, nullptr);
    // A null source is reported as its own error, eMemNullPointer, before any allocation.
    EXPECT_EQ(KCMemUtils::DuplicateKTPtr(nullptr, 4, copy), eMemNullPointer);
    EXPECT_EQ(copy, nullptr);
}

TEST(UtilMemObj, ConstructCopyAssign) {
    KCMemObj empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.GetPtr(), nullptr);

    KCMemObj cleared(6, true);
    EXPECT_EQ(cleared.GetPtrSize(), 6u);
    EXPECT_EQ(std::memcmp(cleared.GetPtr(), "\0\0\0\0\0\0", 6), 0);

    // A block the heap refused leaves no size behind.
    KCMemObj failed(kImpossibleSize, false);
    EXPECT_EQ(failed.GetPtr(), nullptr);
    EXPECT_EQ(failed.GetPtrSize(), 0u);
    EXPECT_TRUE(failed.Empty());
    EXPECT_EQ(failed.NewPtrClear(kImpossibleSize), nullptr);
    EXPECT_EQ(failed.GetPtrSize(), 0u);

    KCMemObj data;
    ASSERT_EQ(data.Assign("0123456789", 10u), eNoErr);
    EXPECT_EQ(data.GetPtrSize(), 10u);
    KCMemObj copy(data);
    // Copying makes a new block with the same bytes, never a shared one.
    EXPECT_NE(copy.GetPtr(), data.GetPtr());
    EXPECT_EQ(std::memcmp(copy.GetPtr(), "0123456789", 10), 0);
    copy = copy; // self-assignment keeps the block
    EXPECT_EQ(copy.GetPtrSize(), 10u);

    const char text[] = "abc";
    // Assign also takes a begin and end pair, whose size is the distance between them.
    ASSERT_EQ(copy.Assign(text, text + 3), eNoErr);
    EXPECT_EQ(copy.GetPtrSize(), 3u);
    EXPECT_EQ(std::memcmp(copy.GetPtr(), "abc", 3), 0);

    // A failed resize changes nothing.
    EXPECT_NE(copy.ResizePtr(kImpossibleSize), eNoErr);
    EXPECT_EQ(copy.GetPtrSize(), 3u);
    EXPECT_EQ(copy.ResizePtr(2), eNoErr);
    EXPECT_EQ(copy.GetPtrSize(), 2u);

    cleared.DisposePtr();
    copy.DisposePtr();
    data.DisposePtr();
    EXPECT_EQ(data.GetPtr(), nullptr);
    EXPECT_EQ(data.GetPtrSize(), 0u);
}

TEST(UtilMemObj, TakeOverAndSwap) {
    KCMemObj a, b;
    ASSERT_EQ(a.Assign("aaaa", 4u), eNoErr);
    ASSERT_EQ(b.Assign("bb", 2u), eNoErr);
    void* blockA = a.GetPtr();
    // Swap exchanges both the blocks and their sizes, without copying.
    KCMemObj::Swap(a, b);
    EXPECT_EQ(b.GetPtr(), blockA);
    EXPECT_EQ(b.GetPtrSize(), 4u);
    EXPECT_EQ(a.GetPtrSize(), 2u);

    // TakeOver moves b's block and size into a, and leaves b empty.
    a.TakeOver(b); // frees a's own block
    EXPECT_EQ(a.GetPtr(), blockA);
    EXPECT_EQ(a.GetPtrSize(), 4u);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.GetPtr(), nullptr);
    a.DisposePtr();
}

// One reader of UTF-8 with two rules: the strict one takes well-formed
// characters only, the lenient one the structure of lead and continuation
// bytes alone.
TEST(UtilUtf8, CharacterLengthsUnderBothRules) {
    const struct {
        const char* what;
        std::string bytes;
        size_t strict;
        size_t lenient;
    } cases[] = {
        {"ASCII", "A", 1, 1},
        {"NUL", std::string(1, '\0'), 1, 1},
        {"two bytes", "\xC3\xA9", 2, 2},
        {"three bytes", "\xE2\x82\xAC", 3, 3},
        {"four bytes", "\xF0\x9F\x8E\xB5", 4, 4},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4, 4},
        {"overlong two bytes", "\xC0\xAF", 0, 2},
        {"overlong two bytes, C1", "\xC1\xBF", 0, 2},
        {"overlong three bytes", "\xE0\x80\xAF", 0, 3},
        {"overlong four bytes", "\xF0\x80\x80\xAF", 0, 4},
        {"surrogate", "\xED\xA0\x80", 0, 3},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 4},
        {"lead F5", "\xF5\x80\x80\x80", 0, 4},
        {"lead F7", "\xF7\xBF\xBF\xBF", 0, 4},
        {"lead F8", "\xF8\x80\x80\x80\x80", 0, 0},
        {"lead FF", "\xFF", 0, 0},
        {"stray continuation", "\x80", 0, 0},
        {"cut short", "\xE2\x82", 0, 0},
        {"ASCII where a continuation belongs",
         "\xE2"
         "A\x82",
         0, 0},
        {"lead where a continuation belongs", "\xC3\xC3", 0, 0},
    };
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
        const auto* end = p + c.bytes.size();
        // When no rule is given, the strict rule applies, so the first two calls must agree.
        EXPECT_EQ(KUUtf8CharLength(p, end), c.strict) << c.what;
        EXPECT_EQ(KUUtf8CharLength(p, end, KUUtf8Rule::kStrict), c.strict) << c.what;
        EXPECT_EQ(KUUtf8CharLength(p, end, KUUtf8Rule::kLenient), c.lenient) << c.what;
        // KUIsUtf8 is true only when every byte belongs to a well-formed character. A case holding
        // one character counts only when the strict length covers all its bytes.
        const bool whole = c.bytes.size() == 1 || c.strict == c.bytes.size();
        EXPECT_EQ(KUIsUtf8(c.bytes), c.strict != 0 && whole) << c.what;
        // ASCII is placed on both sides, so the lenient reading must use up exactly the case's
        // bytes. A character cut short is then followed by a space and fails.
        EXPECT_EQ(KUIsUtf8("ok " + c.bytes + " ok", KUUtf8Rule::kLenient),
                  c.lenient == c.bytes.size())
            << c.what;
    }
    // An empty or null range holds no character.
    EXPECT_EQ(KUUtf8CharLength(nullptr, nullptr), 0u);
    EXPECT_TRUE(KUIsUtf8(""));
    EXPECT_EQ(KUUtf8LeadLength(0xC2), 2u);
    EXPECT_EQ(KUUtf8LeadLength(0xC1), 0u);
    // 0xC1 can begin only an overlong form. The strict rule gives it no length, while the lenient
    // rule follows its bit pattern.
    EXPECT_EQ(KUUtf8LeadLength(0xC1, KUUtf8Rule::kLenient), 2u);
    EXPECT_EQ(KUUtf8LeadLength(0xF4), 4u);
    EXPECT_EQ(KUUtf8LeadLength(0xF5), 0u);
    EXPECT_EQ(KUUtf8LeadLength(0xF7, KUUtf8Rule::kLenient), 4u);
    // A continuation byte never starts a character, under either rule.
    EXPECT_EQ(KUUtf8LeadLength(0xBF, KUUtf8Rule::kLenient), 0u);
    // Decoding gives the code point, or leaves it alone.
    const struct {
        const char* bytes;
        KUUtf8Rule rule;
        size_t length;
        uint32_t code;
    } decoded[] = {
        {"A", KUUtf8Rule::kStrict, 1, 0x41},
        {"\x7F", KUUtf8Rule::kStrict, 1, 0x7F},
        {"\xC2\x80", KUUtf8Rule::kStrict, 2, 0x80},
        {"\xC3\xA9", KUUtf8Rule::kStrict, 2, 0xE9},
        {"\xDF\xBF", KUUtf8Rule::kStrict, 2, 0x7FF},
        {"\xE0\xA0\x80", KUUtf8Rule::kStrict, 3, 0x800},
        {"\xE2\x82\xAC", KUUtf8Rule::kStrict, 3, 0x20AC},
        {"\xEF\xBF\xBF", KUUtf8Rule::kStrict, 3, 0xFFFF},
        {"\xF0\x90\x80\x80", KUUtf8Rule::kStrict, 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", KUUtf8Rule::kStrict, 4, 0x10FFFF},
        {"\xED\xA0\x80", KUUtf8Rule::kLenient, 3, 0xD800},
        {"\xC0\xAF", KUUtf8Rule::kLenient, 2, 0x2F},
        {"\xF7\xBF\xBF\xBF", KUUtf8Rule::kLenient, 4, 0x1FFFFF},
        {"\xED\xA0\x80", KUUtf8Rule::kStrict, 0, 12345},
        {"\xE2\x82", KUUtf8Rule::kLenient, 0, 12345},
    };
    for (const auto& d : decoded) {
        const auto* p = reinterpret_cast<const unsigned char*>(d.bytes);
        uint32_t code = 12345;
        // The length comes from strlen, so no decoded case may hold a NUL.
        EXPECT_EQ(KUUtf8Decode(p, p + std::strlen(d.bytes), code, d.rule), d.length) << d.bytes;
        // On failure the code point is left as it was, which the 12345 cases show.
        EXPECT_EQ(code, d.code) << d.bytes;
    }
    // XML text keeps to the strict rule.
    EXPECT_TRUE(KUIsXMLText("caf\xC3\xA9"));
    EXPECT_FALSE(KUIsXMLText("\xED\xA0\x80"));
    EXPECT_FALSE(KUIsXMLText("\xC0\xAF"));
}

// The one UTF-8 writer: every character reads back as itself through the
// strict reader, and what UTF-8 cannot hold is written as U+FFFD.
TEST(UtilUtf8, EveryCharacterIsWrittenAsTheReaderReadsIt) {
    const struct {
        uint32_t code;
        const char* bytes;
    } cases[] = {
        {0, ""},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        EXPECT_EQ(&KUAppendUtf8(c.code, out), &out);
        // Code 0 appends a single NUL byte, which a C string in the table cannot hold.
        const std::string want = "x" + (c.code == 0 ? std::string(1, '\0') : std::string(c.bytes));
        EXPECT_EQ(out, want) << std::hex << c.code;
    }
    // Every scalar value is written and read back. Surrogates are skipped because they are written
    // as U+FFFD.
    for (uint32_t code = 0; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        std::string out;
        KUAppendUtf8(code, out);
        const auto* p = reinterpret_cast<const unsigned char*>(out.data());
        uint32_t back = 0xFFFFFFFF;
        // ASSERT stops at the first failure, instead of reporting up to a million of them.
        ASSERT_EQ(KUUtf8Decode(p, p + out.size(), back), out.size()) << std::hex << code;
        ASSERT_EQ(back, code);
    }
}

} // namespace

// A name is shown as UTF-8 where it is UTF-8 and printable, escaped where
// it is not, and the shown form gives its bytes back.
TEST(UtilUtf8, ShownNamesAreUnambiguousAndGiveTheirBytesBack) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"Song.tqs", "Song.tqs"},
        {"caf\xC3\xA9.tqs", "caf\xC3\xA9.tqs"}, // UTF-8 as it is
        {"caf\xE9.tqs", "caf\\xE9.tqs"},        // Latin-1 byte
        {"a\\xE9", "a\\x5CxE9"},                // the backslash itself
        {std::string("n\0l", 3), "n\\x00l"},    // C0 and NUL
        {"tab\there\x7F", "tab\\x09here\\x7F"}, // C0 and DEL
        {"c1\xC2\x85", "c1\\xC2\\x85"},         // a C1 character, both bytes
        {"\xC0\xAF", "\\xC0\\xAF"},             // an overlong form
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},    // a surrogate
        {"cut\xE2\x82", "cut\\xE2\\x82"},       // a character cut short
        // Bidirectional controls, which would reorder what follows them:
        // the embeddings and overrides U+202A-202E, the isolates
        // U+2066-2069; their neighbours stay as they are.
        {"a\xE2\x80\xAE"
         "cod.exe",
         "a\\xE2\\x80\\xAEcod.exe"},
        {"\xE2\x80\xAA\xE2\x80\xAD", "\\xE2\\x80\\xAA\\xE2\\x80\\xAD"},
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\\xE2\\x81\\xA6x\\xE2\\x81\\xA9"},
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"", ""},
    };
    // Each case is checked both ways: bytes to shown form, and shown form back to bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(KUShownName(c.bytes), c.shown);
        EXPECT_EQ(KUNameFromShown(c.shown), c.bytes);
    }
    // Text that only looks like an escape stays as it is.
    EXPECT_EQ(KUNameFromShown("\\x4"), "\\x4");
    // An escape without two hex digits is kept as literal text.
    EXPECT_EQ(KUNameFromShown("\\xZZ"), "\\xZZ");
    // Lower-case escape digits are accepted when reading, though the writer uses upper case.
    EXPECT_EQ(KUNameFromShown("\\xe9"), "\xE9");
}
