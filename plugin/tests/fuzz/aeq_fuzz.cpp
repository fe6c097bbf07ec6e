// libFuzzer entry of AEQ coefficient files: read as a file and sent to the
// simulated chip as a block of equaliser sections.
#include "FuzzAlg.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dulmfuzz::FuzzAlg& f = dulmfuzz::FuzzAlg::Get();
    // The AEQ switched on, so that the file's sections reach the records.
    static const bool active = (f.alg->SetParamRealWorld(dulm::PARAM_AEQ_ACTIVE, 1), true);
    (void)active;
    f.NewInput();
    const std::string path = f.File("fuzzed.aeq", data, size);
    const bool sent = f.alg->LoadAeqFile(path);
    const auto writes = f.sim.Writes();
    if (!sent) {
        // A refused file reaches no chip.
        if (!writes.empty())
            __builtin_trap();
        return 0;
    }
    // A block of at most ten sections, five 24-bit coefficients each, after
    // its two 24-bit words and the frame's own bytes.
    for (const auto& w : writes)
        if (w.size() > 3 + 6 + 10 * 5 * 3)
            __builtin_trap();
    // The design records hold finite coefficients only.
    for (int setup = 0; setup < kNumSetups; ++setup)
        for (const auto& r : f.alg->DesignBlock(setup).aeq)
            if (!std::isfinite(r.b0) || !std::isfinite(r.b1) || !std::isfinite(r.b2) ||
                !std::isfinite(r.a1) || !std::isfinite(r.a2))
                __builtin_trap();
    return 0;
}
