/*
 * Tests the hex helpers. It checks the digit value of every character below 0x300, and the
 * two-digit text of every byte value in both cases, read back to the same bytes. It checks that
 * each writer appends to what the string already holds, and that refused text leaves the output
 * untouched. It ends with KUHexNumber, which puts the parsed number in `value` on success and 0 on
 * failure.
 */
#include "foundation/KUHex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UtilHex, DigitValues) {
    // The range reaches past ASCII, so characters whose low byte matches a digit are also covered.
    // For example, 0x130 has low byte 0x30 ('0') and must still give -1.
    for (char32_t c = 0; c < 0x300; ++c) {
        int expected = -1;
        if (c >= '0' && c <= '9')
            expected = static_cast<int>(c - '0');
        else if (c >= 'a' && c <= 'f')
            expected = static_cast<int>(c - 'a') + 10;
        else if (c >= 'A' && c <= 'F')
            expected = static_cast<int>(c - 'A') + 10;
        EXPECT_EQ(KUHexDigitValue(c), expected) << "character " << static_cast<unsigned>(c);
    }
    // Wide and narrow characters that only look like digits, or share a
    // digit's low byte, are none.
    EXPECT_EQ(KUHexDigitValue(L'\xFF21'), -1); // fullwidth A
    // 0x10041 has the same low sixteen bits as 'A' (0x41), so this catches a lookup that truncates
    // to a 16-bit character.
    EXPECT_EQ(KUHexDigitValue(U'\x10041'), -1);
    // Byte 0xC1 has the same low seven bits as 'A'. It must not be taken as a digit, whether char
    // is signed or not.
    EXPECT_EQ(KUHexDigitValue(static_cast<char>(0xC1)), -1);
    EXPECT_EQ(KUHexDigitValue(L'f'), 15);
}

TEST(UtilHex, EveryByteInBothCasesAndBack) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string lower = KUHexText(all, KUHexCase::kLower);
    const std::string upper = KUHexText(all, KUHexCase::kUpper);
    // Two digits for each of the 256 bytes gives 512.
    ASSERT_EQ(lower.size(), 512u);
    EXPECT_EQ(lower.substr(0, 8), "00010203");
    // Byte 0x9A (154) starts at offset 2 * 154 = 308.
    EXPECT_EQ(lower.substr(2 * 0x9A, 2), "9a");
    // Offset 496 = 2 * 0xF8, so this is the text of the last eight bytes.
    EXPECT_EQ(lower.substr(496), "f8f9fafbfcfdfeff");
    EXPECT_EQ(upper.substr(496), "F8F9FAFBFCFDFEFF");
    for (const std::string* text : {&lower, &upper}) {
        std::string back;
        ASSERT_TRUE(KUAppendHexBytes(*text, back));
        EXPECT_EQ(back, all);
    }
    std::string mixed;
    // Upper and lower case may be mixed, even within one pair.
    ASSERT_TRUE(KUAppendHexBytes("aBcD0f", mixed));
    EXPECT_EQ(mixed, "\xAB\xCD\x0F");
}

TEST(UtilHex, AppendsToWhatIsThere) {
    std::string out = "I2C W 0x";
    KUAppendHexByte(0x4A, out, KUHexCase::kUpper);
    EXPECT_EQ(out, "I2C W 0x4A");
    KUAppendHex(std::string("\x00\xff", 2), out, KUHexCase::kLower);
    EXPECT_EQ(out, "I2C W 0x4A00ff");
    std::string bytes = "ab";
    ASSERT_TRUE(KUAppendHexBytes("00ff", bytes));
    EXPECT_EQ(bytes, std::string("ab\x00\xff", 4));
    EXPECT_EQ(KUHexText("", KUHexCase::kUpper), "");
}

TEST(UtilHex, RefusedTextLeavesTheBytesAlone) {
    // The cases are an odd count of digits, a non-digit in either place, a space, a "0x" prefix, a
    // trailing newline, a hyphen and non-ASCII bytes. A partly decoded prefix, such as the first
    // pair of "12 34", must not stay appended.
    for (const char* text : {"0", "abc", "0g", "g0", "12 34", "0x12", "12\n", "ab-d", "\xC3\xA9"}) {
        std::string bytes = "kept";
        EXPECT_FALSE(KUAppendHexBytes(text, bytes)) << text;
        EXPECT_EQ(bytes, "kept") << text;
    }
    // A NUL inside the text is no digit either.
    std::string bytes;
    EXPECT_FALSE(KUAppendHexBytes(std::string("1\0", 2), bytes));
    // Empty text succeeds and appends nothing.
    EXPECT_TRUE(KUAppendHexBytes("", bytes));
    EXPECT_EQ(bytes, "");
}

TEST(UtilHex, Numbers) {
    struct {
        const char* digits;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"fF", true, 255},
        {"DEADbeef", true, 0xDEADBEEF},
        {"ffffffffffffffff", true, ~uint64_t(0)},
        {"10000000000000000", false, 0}, // 17 digits
        {"", false, 0},
        {"0x1", false, 0},
        {"12 ", false, 0},
        {"-1", false, 0},
    };
    for (const auto& c : cases) {
        // The value starts at 99, so each case shows that the call always writes `value`, even
        // when it refuses. A 17-digit number is refused rather than wrapped.
        uint64_t value = 99;
        EXPECT_EQ(KUHexNumber(c.digits, value), c.ok) << c.digits;
        EXPECT_EQ(value, c.value) << c.digits;
    }
}

} // namespace
