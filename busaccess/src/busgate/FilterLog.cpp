/*
 * Formats printf-style text into strings bounded by a byte limit, always in the C locale, and
 * builds hex dumps of bus transfers that wrap every 15 bytes. The filter log's text methods format
 * through these and hand the result on to PutText, PutError or PutInfo.
 */
#include "busaccess/busgate/FilterLog.h"

#include "foundation/KUHex.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace busgate {

namespace {

locale_t CLocale() {
    // Made once and kept for the process, so each call only switches to it.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

} // namespace

std::string FormatC(std::size_t limit, const char* format, va_list args) {
    if (limit == 0)
        return {};
    char stackBuffer[1024];
    std::string heap;
    char* buffer = stackBuffer;
    if (limit > sizeof stackBuffer) {
        heap.resize(limit);
        buffer = heap.data();
    }
    // Switching this thread to the C locale keeps number formats, such as the decimal point, the
    // same whatever locale the process uses; the previous locale is put back right after.
    const locale_t previous = uselocale(CLocale());
    int n = std::vsnprintf(buffer, limit, format, args);
    uselocale(previous);
    if (n < 0)
        return {};
    // vsnprintf reports the full length it wanted: with limit 8 and nine characters n is 9, so 7
    // characters are kept.
    const std::size_t length = static_cast<std::size_t>(n) < limit ? n : limit - 1;
    return std::string(buffer, length);
}

std::string FormatC(std::size_t limit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatC(limit, format, args);
    va_end(args);
    return text;
}

std::string HexDump(int direction, uint8_t slave, uint32_t length, const uint8_t* bytes,
                    uint32_t category) {
    std::string out;
    if (category == 7)
        return out;
    // Reserve estimate: 16 for the prefix, 5 for each "0xNN " byte and 22 for each line break.
    out.reserve(16 + length * 5 + (length / 15) * 22);
    if (category == 1)
        out += "// ";
    out += direction == 1 ? "I2C R 0x" : "I2C W 0x";
    KUAppendHexByte(slave, out, KUHexCase::kUpper);
    out += ": ";
    for (uint32_t i = 0; i < length; ++i) {
        out += "0x";
        KUAppendHexByte(bytes[i], out, KUHexCase::kUpper);
        out += ' ';
        // This runs after every 15th byte, including the last one when the length is a multiple of
        // 15, so a 30-byte dump ends with a break.
        if ((i + 1) % 15 == 0) // line break, 20 spaces, and the space of "%s "
            out.append("\n                     ");
    }
    return out;
}

void CFilterLog::Text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PutText(FormatC(FormatLimit(), format, args));
    va_end(args);
}

void CFilterLog::ErrorText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PutError(FormatC(FormatLimit(), format, args));
    va_end(args);
}

void CFilterLog::InfoText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PutInfo(FormatC(FormatLimit(), format, args));
    va_end(args);
}

} // namespace busgate
