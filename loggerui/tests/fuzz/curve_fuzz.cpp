// libFuzzer entry of the volume page's curve files: a curve read is at
// most the page's steps, each within the page's range and in the order
// the first two give; a refused one says why.
#include "loggerui/VolumeCurve.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace loggerui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CurveLoad load = ParseCurve(std::string(reinterpret_cast<const char*>(data), size));
    if (load.messages.empty())
        __builtin_trap(); // every load tells its outcome
    if (!load.accepted)
        return 0;
    const auto& levels = load.levels;
    if (levels.empty() || levels.size() > kMaxCurveSteps)
        __builtin_trap();
    const bool rising = levels.size() > 1 && levels[1] > levels[0];
    for (size_t i = 0; i < levels.size(); ++i) {
        if (!std::isfinite(levels[i]) || levels[i] < -80.0 || levels[i] > 20.0)
            __builtin_trap();
        if (i >= 2 && (rising ? levels[i] < levels[i - 1] : levels[i] > levels[i - 1]))
            __builtin_trap();
    }
    // Each level becomes an encoding of every kind the page offers.
    for (double level : levels)
        for (int target : {0, 1, 9})
            (void)EncodeLevel(EncodingOf(target), level);
    return 0;
}
