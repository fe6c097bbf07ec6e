/*
 * Converts between bytes and two-digit hexadecimal text in either letter case, and reads hex text
 * back into bytes or a 64-bit number. The reading functions share KUHexDigitValue, which accepts
 * either case.
 */
#include "foundation/KUHex.h"

namespace {

char Digit(unsigned value, KUHexCase letters) {
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    // Masking keeps the low four bits, so one call serves both halves of a byte.
    return (letters == KUHexCase::kUpper ? kUpper : kLower)[value & 15u];
}

} // namespace

int KUHexDigitValue(char32_t c) {
    if (c >= U'0' && c <= U'9')
        return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f')
        return static_cast<int>(c - U'a') + 10;
    if (c >= U'A' && c <= U'F')
        return static_cast<int>(c - U'A') + 10;
    // Any other character, including a non-ASCII code point, gives -1, which the callers here
    // treat as failure.
    return -1;
}

std::string& KUAppendHexByte(uint8_t byte, std::string& out, KUHexCase letters) {
    out += Digit(byte >> 4, letters);
    out += Digit(byte, letters);
    return out;
}

std::string& KUAppendHex(std::string_view bytes, std::string& out, KUHexCase letters) {
    out.reserve(out.size() + bytes.size() * 2);
    for (const char c : bytes)
        KUAppendHexByte(static_cast<uint8_t>(c), out, letters);
    return out;
}

std::string KUHexText(std::string_view bytes, KUHexCase letters) {
    std::string text;
    return KUAppendHex(bytes, text, letters);
}

bool KUAppendHexBytes(std::string_view text, std::string& bytes) {
    if (text.size() % 2 != 0)
        return false;
    const size_t start = bytes.size();
    bytes.reserve(start + text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = KUHexDigitValue(static_cast<unsigned char>(text[i]));
        const int low = KUHexDigitValue(static_cast<unsigned char>(text[i + 1]));
        // A bad digit cuts bytes back to its size on entry, so a failed call leaves it unchanged;
        // "4a" appends 0x4A.
        if (high < 0 || low < 0) {
            bytes.resize(start);
            return false;
        }
        bytes += static_cast<char>(high << 4 | low);
    }
    return true;
}

bool KUHexNumber(std::string_view digits, uint64_t& value) {
    value = 0;
    // Sixteen digits fill 64 bits exactly, so the shifts below cannot overflow; on any failure
    // value stays 0.
    if (digits.empty() || digits.size() > 16)
        return false;
    uint64_t read = 0;
    for (const char c : digits) {
        const int d = KUHexDigitValue(static_cast<unsigned char>(c));
        if (d < 0)
            return false;
        read = read << 4 | static_cast<uint64_t>(d);
    }
    value = read;
    return true;
}
