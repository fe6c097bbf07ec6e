/*
 * Standalone helpers for number parsing, radix conversion, a bounded copy, case-insensitive
 * comparison, an XML character check, wildcard matching and 16-byte alignment of offsets. KUAtol
 * builds on KUAtoi and KULtoa on KUUtoa.
 */
#include "foundation/KUUtils.h"

#include <cmath>
#include <cstdint>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

int KUAtoi(const char* text) {
    if (text == nullptr)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Unsigned accumulation wraps modulo 2^32 instead of overflowing; negation wraps too, so "-12"
    // gives 4294967284, which casts back to -12.
    uint32_t value = 0;
    for (; IsDigit(*text); ++text)
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

long KUAtol(const char* text) {
    // Only the int range is produced, whatever the width of long.
    return KUAtoi(text);
}

double KUAtof(const char* text) {
    if (text == nullptr)
        return 0.0;
    constexpr uint64_t kMantissaLimit = uint64_t(1) << 56;
    while (*text == ' ')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';

    // Digits go into mantissa until it reaches 2^56; further integer digits only raise the decimal
    // exponent, and further fraction digits are dropped. For "1.5e2" mantissa is 15 and exponent
    // ends at -1 + 2 = 1.
    uint64_t mantissa = 0;
    long long exponent = 0;
    for (; IsDigit(*text); ++text) {
        if (mantissa < kMantissaLimit)
            mantissa = mantissa * 10 + static_cast<uint64_t>(*text - '0');
        else
            ++exponent;
    }
    if (*text == '.') {
        for (++text; IsDigit(*text); ++text) {
            if (mantissa < kMantissaLimit) {
                mantissa = mantissa * 10 + static_cast<uint64_t>(*text - '0');
                --exponent;
            }
        }
    }
    if (*text == 'E' || *text == 'e') {
        ++text;
        bool negativeExp = false;
        if (*text == '+' || *text == '-')
            negativeExp = *text++ == '-';
        long long e = 0;
        for (; IsDigit(*text); ++text) {
            // The cap keeps e from overflowing on a long run of exponent digits.
            if (e < 100000)
                e = e * 10 + (*text - '0');
        }
        exponent += negativeExp ? -e : e;
    }

    // 10^e = 5^e * 2^e: 5^|e| from the powers 5^(2^i) of the set bits of |e|.
    double value = static_cast<double>(mantissa);
    if (mantissa != 0 && exponent != 0) {
        unsigned long long magnitude = exponent < 0 ? -exponent : exponent;
        double factor = 1.0;
        double power = 5.0;
        while (magnitude != 0) {
            if (magnitude & 1)
                factor *= power;
            magnitude >>= 1;
            if (magnitude != 0)
                power *= power;
        }
        // With "1.5e2": factor is 5, so 15 * 5 = 75, and ldexp by 1 doubles it to 150.
        value = exponent < 0 ? value / factor : value * factor;
        const int binary = exponent < -100000 ? -100000 : static_cast<int>(exponent);
        value = std::ldexp(value, binary);
    }
    return negative ? -value : value;
}

std::string& KUUtoa(unsigned long value, std::string& out, unsigned long radix) {
    if (radix < 2 || radix > 36)
        return out;
    // One char per bit covers radix 2, the longest case. Digits come out least significant first
    // and are pushed back in reverse; a radix outside 2..36 appends nothing.
    char digits[sizeof(unsigned long) * 8];
    size_t n = 0;
    do {
        const unsigned long d = value % radix;
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
        value /= radix;
    } while (value != 0);
    while (n > 0)
        out.push_back(digits[--n]);
    return out;
}

std::string& KULtoa(long value, std::string& out, unsigned long radix) {
    unsigned long magnitude = static_cast<unsigned long>(value);
    if (value < 0) {
        out.push_back('-');
        // Negating in unsigned arithmetic also yields the magnitude of the most negative long,
        // which no positive long can hold.
        magnitude = 0ul - magnitude;
    }
    return KUUtoa(magnitude, out, radix);
}

// Copies at most limit characters and then terminates, so dest needs limit + 1 bytes; a null
// pointer or a limit above 255 leaves dest untouched.
void KUSafeStrcpy(char* dest, const char* src, unsigned long limit) {
    if (dest == nullptr || src == nullptr || limit > 255)
        return;
    unsigned long n = 0;
    while (n < limit && src[n] != '\0') {
        dest[n] = src[n];
        ++n;
    }
    dest[n] = '\0';
}

int KUCompareNoCase(const std::string& a, const std::string& b) {
    // The "C" locale's capitals, whatever the process locale is.
    const auto upper = [](std::string text) {
        for (char& c : text) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    };
    // The result follows compare's sign: negative, zero or positive. Only ASCII letters are
    // folded.
    return upper(a).compare(upper(b));
}

bool KUIsXMLText(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        // Tab, line feed and carriage return are the only control bytes accepted; a length of 0
        // from KUUtf8CharLength also ends the check with false.
        if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r')
            return false;
        const size_t n = KUUtf8CharLength(p, end);
        if (n == 0 || (n == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE))
            return false; // U+FFFE and U+FFFF are no characters
        p += n;
    }
    return true;
}

bool KUMatchWildcard(const std::string& text, const std::string& pattern) {
    size_t t = 0, p = 0;
    while (t < text.size() && p < pattern.size()) {
        if (text[t] == pattern[p] || pattern[p] == '?') {
            ++t;
            ++p;
        } else if (pattern[p] == '*') {
            ++t;
            ++p;
            if (p < pattern.size()) {
                const size_t found = text.find(pattern[p], t);
                if (found == std::string::npos)
                    return false;
                t = found + 1;
                ++p;
            }
        } else {
            return false;
        }
    }
    // A used-up pattern is a prefix of the text. A used-up text matches only
    // when nothing but '*' is left of the pattern.
    for (; p < pattern.size(); ++p) {
        if (pattern[p] != '*')
            return false;
    }
    return true;
}

long Align16Bytes(char* base, long offset) {
    const auto address = reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(offset);
    // The outer % 16 turns an aligned address into a step of 0 rather than 16; an address that is
    // 5 mod 16 gets 11 added.
    return offset + static_cast<long>((16 - address % 16) % 16);
}
