// Hexadecimal text: bytes written as pairs of digits and digits read back,
// the one helper that every stored form, name and log line carrying
// hexadecimal text goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The letters a writer uses for the digits 10 to 15. Readers take both.
enum class KUHexCase { kLower, kUpper };

// The value (0 to 15) of a hexadecimal digit of either case; -1 for any
// other character. Takes narrow and wide characters alike.
int KUHexDigitValue(char32_t c);

// Appends `byte` as two digits, the high one first. Returns `out`.
std::string& KUAppendHexByte(uint8_t byte, std::string& out, KUHexCase letters);
// Appends every byte of `bytes` as two digits, with no separator. Returns `out`.
std::string& KUAppendHex(std::string_view bytes, std::string& out, KUHexCase letters);
// The bytes of `bytes` as text of two digits each, with no separator.
std::string KUHexText(std::string_view bytes, KUHexCase letters);

// Reads `text` as pairs of digits (either case, no separator, no prefix) and
// appends their bytes to `bytes`. False, leaving `bytes` as it was, for an
// odd length or any character that is no digit.
bool KUAppendHexBytes(std::string_view text, std::string& bytes);

// Reads `digits`, which must be 1 to 16 hexadecimal digits and nothing else,
// as one number. False, with `value` 0, for anything else.
bool KUHexNumber(std::string_view digits, uint64_t& value);
