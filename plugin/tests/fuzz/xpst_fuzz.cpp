// libFuzzer entry of the session chunk 'XPst' with the plug-in's own
// parameter list: what is accepted leaves every value in its range, and
// the chunk written from it reads back to the same chunk.
#include "FuzzAlg.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dulmfuzz::FuzzAlg& f = dulmfuzz::FuzzAlg::Get();
    f.NewInput();
    cPEQ_ALG& alg = *f.alg;
    std::vector<char> bytes(data, data + size);
    if (alg.SetChunk(cALGORITHM::kChunkID, bytes.data(), bytes.size()) != 0)
        return 0;
    if (!f.ValuesInRange())
        __builtin_trap();
    std::string written;
    if (alg.GetChunk(cALGORITHM::kChunkID, written, false) != 0)
        __builtin_trap();
    bytes.assign(written.begin(), written.end());
    if (alg.SetChunk(cALGORITHM::kChunkID, bytes.data(), bytes.size()) != 0)
        __builtin_trap();
    std::string again;
    if (alg.GetChunk(cALGORITHM::kChunkID, again, false) != 0 || again != written)
        __builtin_trap();
    return 0;
}
