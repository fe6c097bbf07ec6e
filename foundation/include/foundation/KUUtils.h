// Number parsing and formatting with fixed rules (independent of the process
// locale), bounded string copies, text comparisons and alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Skips tabs and blanks, reads one optional sign and decimal digits up to the
// first other character. 32-bit wrap-around, no error; no digits give 0.
int KUAtoi(const char* text);
long KUAtol(const char* text);

// Skips blanks (not tabs), an optional sign, digits, an optional fraction and
// an optional exponent ('E' or 'e'). No digits give 0.
double KUAtof(const char* text);

// Appends the digits of `value` in `radix` (2 to 36; '0'-'9' then 'A'-'Z'),
// most significant first; any other radix appends nothing. Returns `out`.
std::string& KUUtoa(unsigned long value, std::string& out, unsigned long radix);
// As KUUtoa, with a leading "-" for a negative value.
std::string& KULtoa(long value, std::string& out, unsigned long radix);

// Copies at most `limit` characters of `src` and a terminator (`dest` needs
// limit + 1 places). Does nothing for a null pointer or a limit above 255.
void KUSafeStrcpy(char* dest, const char* src, unsigned long limit);

// Compares upper-cased copies ("C" locale capitals, whatever the process
// locale is) as std::string::compare does.
int KUCompareNoCase(const std::string& a, const std::string& b);

// How strictly UTF-8 is read. kStrict takes well-formed characters only.
// kLenient judges the structure alone: a lead byte 0xC0 to 0xF7 and the
// continuation bytes it announces, so that overlong forms, surrogates and
// code points up to U+1FFFFF pass too (the logger's panes show such text as
// UTF-8).
enum class KUUtf8Rule { kStrict, kLenient };

// The length (1 to 4) of the character a byte leads under `rule`; 0 for a
// byte that leads none (a continuation byte, or a lead the rule refuses).
size_t KUUtf8LeadLength(unsigned char lead, KUUtf8Rule rule = KUUtf8Rule::kStrict);
// The length (1 to 4) of the UTF-8 character at `p` (before `end`); 0 when
// the bytes there are not one: with kStrict a stray or overlong form, a
// surrogate, a code point above U+10FFFF, or a sequence cut short.
size_t KUUtf8CharLength(const unsigned char* p, const unsigned char* end,
                        KUUtf8Rule rule = KUUtf8Rule::kStrict);
// As KUUtf8CharLength, and the character's code point in `code` (left as it
// was when there is no character).
size_t KUUtf8Decode(const unsigned char* p, const unsigned char* end, uint32_t& code,
                    KUUtf8Rule rule = KUUtf8Rule::kStrict);
// Whether `text` is made only of UTF-8 characters under `rule`.
bool KUIsUtf8(std::string_view text, KUUtf8Rule rule = KUUtf8Rule::kStrict);
// Appends the UTF-8 bytes (1 to 4) of the character `code`. A surrogate or a
// code point above U+10FFFF, which well-formed UTF-8 cannot hold, is written
// as U+FFFD. Returns `out`.
std::string& KUAppendUtf8(uint32_t code, std::string& out);
// A name (any bytes) as it is shown in messages, menus and UTF-8 files:
// well-formed UTF-8 characters as they are, and as "\xNN" (two upper-case
// hex digits) every byte that is not part of one, every control byte (C0
// and DEL, and both bytes of a C1 character), every byte of a bidirectional
// control (U+202A-202E, U+2066-2069) and the backslash itself, so that the
// shown form is unambiguous, keeps its order on screen and gives the bytes
// back.
std::string KUShownName(std::string_view bytes);
// The bytes of a shown name: each "\xNN" (hex digits of either case) is the
// byte; any other text is taken as it is.
std::string KUNameFromShown(std::string_view shown);
// Whether `text` is made only of characters that XML text can carry:
// well-formed UTF-8 without U+FFFE, U+FFFF and without control characters
// other than tab, line feed and carriage return.
bool KUIsXMLText(const std::string& text);

// '?' matches one character, '*' the mismatching character and then skips to
// the pattern's next character. A pattern that is used up matches (prefix
// test); a text that is used up matches only when the rest of the pattern is
// made of '*'. An empty pattern matches.
bool KUMatchWildcard(const std::string& text, const std::string& pattern);

// The offset plus the bytes (0 to 15) that bring base + offset to the next
// multiple of 16.
long Align16Bytes(char* base, long offset);

struct PDoubleWithPrecision {
    PDoubleWithPrecision(double v, int p) : value(v), precision(p) {}
    double value;
    int precision;
};

struct PCurrentDateAndTime {};
