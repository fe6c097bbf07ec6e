// libFuzzer entry of POP files and command scripts: the text replayed to
// the simulated chip as raw frames, one per line.
#include "FuzzAlg.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dulmfuzz::FuzzAlg& f = dulmfuzz::FuzzAlg::Get();
    f.NewInput();
    // The script ends at its first zero byte, as a file's text in memory.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint32_t result = f.alg->RunPopScript(text.c_str());

    size_t lines = 1;
    for (const char* c = text.c_str(); *c; ++c)
        lines += *c == '\n' || *c == '\r';
    // One frame per line at most, each of the bytes one data part holds
    // (a part is at most 1023 characters: 512 one-digit bytes); a script
    // that sent anything has a result (0 is "no valid data").
    const auto writes = f.sim.Writes();
    if (writes.size() > lines || (!writes.empty() && result == 0))
        __builtin_trap();
    for (const auto& w : writes)
        if (w.empty() || w.size() > 512)
            __builtin_trap();
    // A bad line stops the script with one box that names it.
    if (f.boxes > 1 ||
        (f.boxes == 1 && f.lastBox.rfind("POP File Error|Error in POP File at line ", 0) != 0))
        __builtin_trap();
    return 0;
}
