// The UTF-8 rules and the one way a name (any bytes) is shown in messages;
// in the core, so that the writer family shows its names by the same rule.
#include "foundation/KUUtils.h"

#include <cstdint>

size_t KUUtf8LeadLength(unsigned char lead, KUUtf8Rule rule) {
    if (lead < 0x80)
        return 1;
    // The strict rule refuses the leads of overlong two-byte forms (0xC0,
    // 0xC1) and of code points above U+10FFFF (0xF5 and up).
    const bool strict = rule == KUUtf8Rule::kStrict;
    if (lead >= (strict ? 0xC2 : 0xC0) && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= (strict ? 0xF4 : 0xF7))
        return 4;
    return 0;
}

size_t KUUtf8CharLength(const unsigned char* p, const unsigned char* end, KUUtf8Rule rule) {
    if (p >= end)
        return 0;
    const unsigned char b = p[0];
    const size_t n = KUUtf8LeadLength(b, rule);
    if (n <= 1)
        return n;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (rule == KUUtf8Rule::kStrict) {
        if (b == 0xE0)
            low = 0xA0; // no overlong form
        else if (b == 0xED)
            high = 0x9F; // no surrogate
        else if (b == 0xF0)
            low = 0x90; // no overlong form
        else if (b == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    }
    if (static_cast<size_t>(end - p) < n || p[1] < low || p[1] > high)
        return 0;
    for (size_t k = 2; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    }
    return n;
}

size_t KUUtf8Decode(const unsigned char* p, const unsigned char* end, uint32_t& code,
                    KUUtf8Rule rule) {
    const size_t n = KUUtf8CharLength(p, end, rule);
    if (n == 0)
        return 0;
    // The lead keeps 7, 5, 4 or 3 bits; each continuation byte adds 6.
    uint32_t value = n == 1 ? p[0] : p[0] & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k)
        value = value << 6 | (p[k] & 0x3Fu);
    code = value;
    return n;
}

std::string& KUAppendUtf8(uint32_t code, std::string& out) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

std::string KUShownName(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(bytes.size());
    const auto escape = [&shown](unsigned char byte) {
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 15];
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        uint32_t code = 0;
        const size_t length = KUUtf8Decode(p, end, code);
        // Unicode's bidirectional embeddings, overrides and isolates
        // (U+202A-202E, U+2066-2069) would reorder the text around them.
        const bool bidi = (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
        if (length == 0 || code < 0x20 || code == 0x7F || code == '\\' ||
            (code >= 0x80 && code <= 0x9F) || bidi) {
            // A control character of two or three bytes (C1, bidi) shows
            // them all.
            for (size_t i = 0; i < (length == 0 ? 1 : length); ++i)
                escape(p[i]);
            p += length == 0 ? 1 : length;
            continue;
        }
        shown.append(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    return shown;
}

std::string KUNameFromShown(std::string_view shown) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\\' && shown.size() - i >= 4 && shown[i + 1] == 'x' &&
            digit(shown[i + 2]) >= 0 && digit(shown[i + 3]) >= 0) {
            bytes += static_cast<char>(digit(shown[i + 2]) * 16 + digit(shown[i + 3]));
            i += 3;
            continue;
        }
        bytes += shown[i];
    }
    return bytes;
}

bool KUIsUtf8(std::string_view text, KUUtf8Rule rule) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        const size_t n = KUUtf8CharLength(p, end, rule);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}
