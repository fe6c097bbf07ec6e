// POP files and command scripts: hexadecimal bytes, one I2C write per line,
// replayed to the chip as raw frames.
#include "foundation/KUHex.h"
#include "guilib/MessageService.h"
#include "plugin/PeqAlg.h"
#include "plugin/WaitCursor.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace {

// Longest data part of a line, in characters, that LineBytes accepts; a longer one fails the whole
// line before any token is read.
constexpr size_t kMaxDataPart = 1023;

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// Skips line breaks and spaces.
void SkipBreaks(std::string_view text, size_t& pos) {
    while (pos < text.size() && (IsLineBreak(text[pos]) || text[pos] == ' '))
        ++pos;
}

// One token read as "%x" reads it: leading white space, an optional 0x,
// the hexadecimal digits up to the first other character. False when no
// digit is found or the value exceeds a byte.
bool ReadToken(std::string_view token, uint8_t& out) {
    size_t i = 0;
    while (i < token.size() && std::isspace(static_cast<unsigned char>(token[i])))
        ++i;
    // The 0x prefix is skipped only when a hex digit follows it, so the token "0x" reads as the
    // single digit 0 and stops at the x.
    if (i + 1 < token.size() && token[i] == '0' && (token[i + 1] == 'x' || token[i + 1] == 'X') &&
        i + 2 < token.size() && KUHexDigitValue(token[i + 2]) >= 0)
        i += 2;
    uint32_t value = 0;
    size_t digits = 0;
    for (; i < token.size() && KUHexDigitValue(token[i]) >= 0; ++i, ++digits) {
        value = value * 16 + static_cast<uint32_t>(KUHexDigitValue(token[i]));
        // The check runs after each digit, so "1FF" fails at its third digit (value 0x1FF), while
        // leading zeros as in "000A" still give 0x0A.
        if (value > 0xFF)
            return false;
    }
    out = static_cast<uint8_t>(value);
    return digits > 0;
}

// The bytes of a data part split at spaces; false on a bad token.
bool LineBytes(std::string_view data, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (data.size() > kMaxDataPart)
        return false;
    size_t pos = 0;
    while (pos < data.size()) {
        // find gives npos when no space follows, and min turns that into the end of the data; runs
        // of spaces give empty tokens, which the check below skips, so "A0  01" yields 0xA0, 0x01.
        const size_t end = std::min(data.find(' ', pos), data.size());
        if (end > pos) {
            uint8_t b = 0;
            if (!ReadToken(data.substr(pos, end - pos), b))
                return false;
            bytes.push_back(b);
        }
        pos = end + 1;
    }
    return true;
}

} // namespace

// Sets the connection's slave address before the replay, so the frames the script sends go to
// `address`.
uint32_t cPEQ_ALG::RunCommanderScript(uint8_t address, const char* text) {
    Connection().SetSlaveAddress(address);
    return RunPopScript(text);
}

uint32_t cPEQ_ALG::RunPopScript(const char* script) {
    const CScopedWaitCursor waitCursor;
    const std::string_view text = script ? std::string_view(script) : std::string_view();
    size_t pos = 0;
    uint32_t line = 0, result = 0;
    std::vector<uint8_t> bytes;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '#' || IsLineBreak(c)) {
            // SkipBreaks also passes spaces; a '#' found after them starts a comment that runs to
            // the end of its line, and any further comment line is taken on the next pass of the
            // loop.
            SkipBreaks(text, pos);
            if (pos < text.size() && text[pos] == '#') {
                while (pos < text.size() && !IsLineBreak(text[pos]))
                    ++pos;
                SkipBreaks(text, pos);
            }
            result = 1;
            continue;
        }
        size_t end = pos;
        // The data part ends at a '#' or a line break, so "A0 01 # gain" sends A0 01 and the rest
        // of that line is passed over by the loop below.
        while (end < text.size() && text[end] != '#' && !IsLineBreak(text[end]))
            ++end;
        const std::string_view data = text.substr(pos, end - pos);
        pos = end;
        while (pos < text.size() && !IsLineBreak(text[pos]))
            ++pos;
        SkipBreaks(text, pos);
        // Only lines that reach here are counted, so blank and comment-only lines get no number
        // and the line in the error message can be lower than the text's own line.
        ++line;
        if (!LineBytes(data, bytes)) {
            char message[64];
            std::snprintf(message, sizeof message, "Error in POP File at line %u", line);
            KMMessageService::Show(message, "POP File Error", KMMessageService::kError);
            // A bad line stops the replay; frames of the lines before it have already been sent.
            break;
        }
        // A line of only spaces gives no bytes and sends nothing.
        if (!bytes.empty()) {
            // Each data line goes out as one raw frame holding all its bytes, and its byte count
            // is added to the result.
            SendFrame(bytes.data(), static_cast<uint32_t>(bytes.size()), kFrameRaw, false);
            result += static_cast<uint32_t>(bytes.size());
        }
    }
    // The pause runs on every return path: after the last line, after an error, and for an empty
    // or null script.
    Clock().Sleep(kCommandPauseMs);
    return result;
}

// For the chip address, PopType 0 picks versionPopPath_ and any other value the user's
// PopFilename; for any other address PopTypeEEPROMExt picks one: 0 and 2 fixed names in
// moduleFolder_, 1 the user's PopFilenameEEPROM, anything else an empty path.
std::string cPEQ_ALG::ResetPopPath() {
    if (Connection().GetSlaveAddress() == kChipAddress)
        return PopType == 0 ? versionPopPath_ : PopFilename;
    switch (PopTypeEEPROMExt) {
    case 0:
        return moduleFolder_ + "EEPROM_ECD.pop";
    case 1:
        return PopFilenameEEPROM;
    case 2:
        return moduleFolder_ + "EEPROM_ECE.pop";
    default:
        return std::string();
    }
}
