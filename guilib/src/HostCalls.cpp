// The algorithm's operations behind the host's calls: initialisation,
// coefficient refresh, parameter states, setups (and their copy) and the
// coefficient copy.
#include "guilib/Algorithm.h"

#include <algorithm>
#include <cstring>

long cALGORITHM::InitAlg(bool) {
    // The states are set up before the plug-in resets its own, and the hardware comes up after
    // both.
    InitStates();
    ResetStatesSelf();
    // Last: the plug-in brings its hardware up.
    return ResetHardwareSelf();
}

long cALGORITHM::UpdateDSPCoefs(bool) {
    // Only the parameters held by presets are refreshed, all within one ReapplyValues call.
    ReapplyValues([this] {
        for (unsigned long i = 0; i < params_.size(); ++i)
            if (params_[i].IsHeldByPresets())
                UpdateParamState(i);
    });
    return 0;
}

double cALGORITHM::GetParamState(unsigned long param) const {
    // An index past the last parameter gives 0.0.
    if (param >= params_.size())
        return 0.0;
    return params_[param].state[activeSetup_];
}

long cALGORITHM::InitProcessCode() {
    InitProcessCodeSelf();
    return 0;
}

long cALGORITHM::GetDSPCoefs(char* buffer) {
    const std::vector<char>& area = coefs_[activeSetup_];
    // With a null buffer only the size is returned, so a caller can ask for it first; a non-null
    // buffer must hold that many bytes.
    if (buffer && !area.empty())
        std::memcpy(buffer, area.data(), area.size());
    return static_cast<long>(area.size());
}

bool cALGORITHM::ChangeActiveSetup(long setup) {
    // An invalid setup or the one already active returns false, with no notice and no broadcast.
    if (setup < 0 || setup >= kNumSetups || setup == activeSetup_)
        return false;
    activeSetup_ = static_cast<EPluginSetup>(setup);
    NoteParamChange();
    Broadcaster()->Broadcast_ActiveSetupChanged(activeSetup_);
    return true;
}

long cALGORITHM::CopySetup(long from, long to) {
    // Both setups must be valid and different, otherwise eGenericErr and nothing is copied.
    if (from < 0 || from >= kNumSetups || to < 0 || to >= kNumSetups || from == to)
        return eGenericErr;
    NoteParamChange();
    // Each parameter's state, real-world value, disabled mode and graph are copied before the
    // setup-wide coefficient areas and name.
    for (sCONTROL_PARAM& p : params_) {
        p.state[to] = p.state[from];
        p.realWorld[to] = p.realWorld[from];
        p.disabledMode[to] = p.disabledMode[from];
        p.graph[to] = p.graph[from];
    }
    coefs_[to] = coefs_[from];
    bypassCoefs_[to] = bypassCoefs_[from];
    setupNames_[to] = setupNames_[from];
    CopySetupSelf(from, to);
    // Every editor tied to the algorithm shows the copied setup's title.
    Broadcaster()->Broadcast_SetupTitleChanged(static_cast<EPluginSetup>(to), &setupNames_[to]);
    // The coefficients are recomputed only when the target is the setup now in use.
    if (to == activeSetup_)
        UpdateDSPCoefs(true);
    return 0;
}
