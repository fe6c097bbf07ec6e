// libFuzzer entry of the number texts the logger's pages read (typed into
// their fields, or kept in their settings): decimal, hexadecimal, binary,
// lists, byte lists and the AEQ page's typed values.
#include "loggerui/AeqFilters.h"
#include "loggerui/TextUtils.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace loggerui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The pages hand the toolkit's wide text to the parsers: each byte one
    // character here, so that every value of a character is reached.
    const std::wstring wide(text.begin(), text.end());
    uint32_t value = 0;
    (void)ParseDecimal(wide, value);
    (void)ParseHex(wide, value);
    (void)ParseBinary(wide, value);
    (void)ParseNumber(wide);
    (void)ParseNumberList(wide);
    uint8_t bytes[16] = {};
    for (size_t expected : {size_t(1), size_t(3), size_t(16)})
        (void)ParseByteList(wide, expected, bytes);
    std::vector<std::wstring> pieces;
    (void)SplitText(wide, L", ", pieces);

    if (const auto gain = ParseAeqGain(text); gain && !std::isfinite(*gain))
        __builtin_trap();
    if (const auto q = ParseAeqQ(text); q && !(std::isfinite(*q) && *q > 0))
        __builtin_trap();
    (void)ParseAeqFrequency(text);
    AeqRecord record;
    for (int c = 0; c < 5; ++c)
        (void)SetAeqCoefficient(record, c, text);
    return 0;
}
