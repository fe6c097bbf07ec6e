// libFuzzer entry of user presets files with the plug-in's own parameter
// list: the file opened as the user's presets file, then every preset it
// lists loaded into the plug-in (and so to the simulated chip).
#include "FuzzAlg.h"
#include "guilib/Presets.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dulmfuzz::FuzzAlg& f = dulmfuzz::FuzzAlg::Get();
    f.NewInput();
    cPEQ_ALG& alg = *f.alg;
    CPresetsManager& presets = *alg.GetPresetsManager();
    const CPublicAlg pub(&alg);
    const std::string path = f.File("User Presets.xml", data, size);
    if (presets.UserPresetFile_Open(pub, kvFM::KCStPath(path)) != 0)
        return 0;
    const size_t count = std::min<size_t>(presets.UserPresets().size(), CPresetsManager::kCmdRange);
    for (size_t i = 0; i < count; ++i) {
        presets.RunLoadMenuCommand(pub, CPresetsManager::kCmdUserBase + static_cast<long>(i));
        if (!f.ValuesInRange())
            __builtin_trap();
    }
    return 0;
}
