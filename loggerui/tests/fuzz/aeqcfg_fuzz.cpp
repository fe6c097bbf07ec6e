// libFuzzer entry of the AEQ page's settings files (.AeqCfg): the records
// read are what the page then shows, sends and exports, and writing them
// gives a file that reads back to the same bytes.
#include "loggerui/AeqFilters.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace loggerui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<AeqRecords> read =
        ParseAeqCfg(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read)
        return 0;
    AeqRecords records = *read;
    const std::string written = AeqCfgBytes(records);
    const std::optional<AeqRecords> again = ParseAeqCfg(written);
    if (!again || AeqCfgBytes(*again) != written)
        __builtin_trap();
    // What the page does with the records it loaded.
    for (int i = 0; i < static_cast<int>(records.size()); ++i) {
        (void)AeqListEntry(i, records[static_cast<size_t>(i)]);
        for (int c = 0; c < 5; ++c)
            (void)AeqCoefficientText(records[static_cast<size_t>(i)], c);
    }
    (void)AeqLoadBlock(records);
    if (!AeqExportRefusal(records)) {
        (void)AeqFileText(records);
        (void)AeqProposedName(0x0505, records);
    }
    for (AeqRecord& r : records)
        (void)DesignBiquad(r);
    return 0;
}
