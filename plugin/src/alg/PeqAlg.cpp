// The algorithm object: construction and destruction, connections, meters,
// the coefficient area, the data hooks and the chip-dependent controls.
#include "plugin/PeqAlg.h"

#include "foundation/KCScopedValue.h"
#include "foundation/KUHex.h"
#include "hosting/ComponentInfo.h"
#include "hosting/ProcCodeDesc.h"
#include "plugin/ConnectDimax.h"
#include "plugin/ConnectTelos.h"
#include "plugin/ConnectTerovan.h"
#include "plugin/DisplayFunctions.h"
#include "plugin/RegistryEx.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

using namespace dulm;

namespace {

constexpr int32_t kCoefMagic = 0x9E3779;
// The largest positive 24-bit signed value.
constexpr int32_t kMeterFull = 0x7FFFFF;
// The meters' resting reading, matching the -144 dB floor set in the constructor.
constexpr double kMeterRest = -144.0;
// From this subversion on, a 0x6000 chip counts as newer: bands 8-10 and the controls that depend
// on that.
constexpr uint16_t kNewerChipSubVersion = 0x0606;

// The folder of the module holding the plug-in's code, ending in '/'.
std::string ModuleFolderOf(const void* symbol) {
    // dladdr finds the module that holds the symbol; without a file name the result is empty.
    Dl_info info{};
    if (!dladdr(symbol, &info) || !info.dli_fname)
        return std::string();
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // Example: "/a/b/lib.so" gives "/a/b/". A name with no slash is returned whole.
    return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

bool AboveOrAt(uint16_t version, uint16_t sub, uint16_t v, uint16_t s) {
    // The version is compared first, then the subversion: 0x6000 with 0x0100 is at or above 0x5010
    // with 0x0401.
    return version > v || (version == v && sub >= s);
}

} // namespace

ConnectionFactory BridgeConnectionFactory(std::shared_ptr<CTickClock> clock) {
    // Types 0 to 2 each make one adapter sharing the given clock; any other type gives null, which
    // SelectConnection treats as no connection.
    return [clock](int32_t type) -> std::unique_ptr<CConnectI2C> {
        switch (type) {
        case 0:
            return std::make_unique<CConnectDimax>(DimaxLibraryApi(), clock);
        case 1:
            return std::make_unique<CConnectTelos>(clock);
        case 2:
            return std::make_unique<CConnectTerovan>(clock);
        default:
            return nullptr;
        }
    };
}

cPEQ_ALG::cPEQ_ALG(const QuorlComponentInfo* info, KTResContainerType* container, bool native,
                   std::shared_ptr<CTickClock> clock, ConnectionFactory connections)
    : cALGORITHM(info, container, native), CChipRegisters(clock),
      connections_(connections ? std::move(connections) : BridgeConnectionFactory(clock)) {
    if (info)
        SetAlgSubType(KCFourCC(info->componentSubType.Get()));
    // The band-position map: the edge band 0 sits after the inner bands.
    const int n = std::max(1, static_cast<int>(bandCount_));
    sectionCount_ = static_cast<int16_t>(n);
    bandPositionMap_.fill(-1);
    bandPositionMap_[0] = static_cast<int16_t>(n - 2);
    bandPositionMap_[n - 1] = static_cast<int16_t>(n - 1);
    bandPositionMap_[n] = static_cast<int16_t>(n);
    for (int i = 1; i < n / 2; ++i) {
        bandPositionMap_[i] = static_cast<int16_t>(i - 1);
        bandPositionMap_[n - 1 - i] = static_cast<int16_t>(n - 2 - i);
    }
    if (n % 2 == 1)
        bandPositionMap_[(n - 1) / 2] = static_cast<int16_t>((n - 1) / 2 - 1);
    normaliserBand_ = n > 2 ? 1 : 0;
    sectionCount_ = static_cast<int16_t>(bandCount_ + 1);
    coefScale_ = IsNative() ? 1.0 : 0.5;
    shelfQLimits_[0] = std::numbers::sqrt2;
    shelfQLimits_[1] = std::sqrt(0.5);
    shelfQLimits2_[0] = std::sqrt(0.5);
    shelfQLimits2_[1] = std::numbers::sqrt2;
    // Five coefficients per section plus two words: eleven sections give 57.
    stageLength_ = static_cast<int16_t>(5 * sectionCount_ + 2);
    SetNumInputs(outputCount_);
    SetNumOutputs(outputCount_);
    secondMeterWord_ = outputCount_ == 2 ? 12 : 8;
    // The framework's meters are the output level meters; the process works
    // in one external buffer, sized by the process-code rule.
    SetMeterParams(outputCount_ == 2 ? std::vector<unsigned long>{PARAM_OUT_VU_L, PARAM_OUT_VU_R}
                                     : std::vector<unsigned long>{PARAM_OUT_VU_L});
    SProcCodeCounts counts;
    // The counts start from a default SProcCodeCounts; only the buffer size and access count are
    // used here.
    AdjustProcessCodeCounts(counts, sectionCount_, outputCount_, stageLength_);
    sEXT_BUFF buffer;
    buffer.MemSpace = KCFourCC(KV_FOURCC("YMEM"));
    buffer.Count = counts.externalBufferSize;
    buffer.lNumAccessesPerSample = counts.externalBufferAccesses;
    SetExternalBufferRequests({buffer});
    meterFloor_ = dbToGain(-144);
    activeSetup_ = eSetupA;
    // Seeds NextRandom from the object's address, so instances alive at the same time start from
    // different seeds.
    seed_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    // Any function of this module serves to find its file.
    moduleFolder_ = ModuleFolderOf(reinterpret_cast<const void*>(&dbToGainStage));

    // The loaded record is kept so that the destructor writes back only what changed.
    LoadDulmSettings(loadedSettings_);
    PopType = loadedSettings_.popType;
    PopTypeEEPROMExt = loadedSettings_.popTypeEEPROMExt;
    PopFilename = loadedSettings_.popFilename;
    PopFilenameEEPROM = loadedSettings_.popFilenameEEPROM;
    PopRunPath = loadedSettings_.popRunPath;
    maxBands_ = static_cast<int32_t>(loadedSettings_.maxBands);
    bandLimit_ = maxBands_;
    SelectConnection(kConnectionNone);
}

cPEQ_ALG::~cPEQ_ALG() {
    // The connection is dropped before the settings are written.
    SetConnection(nullptr);
    // Only what this instance changed is written back: an unload that
    // changed nothing leaves the registry alone.
    SDulmSettings settings = loadedSettings_;
    settings.popType = PopType;
    settings.popTypeEEPROMExt = PopTypeEEPROMExt;
    settings.popFilename = PopFilename;
    settings.popFilenameEEPROM = PopFilenameEEPROM;
    settings.popRunPath = PopRunPath;
    SaveChangedDulmSettings(settings, loadedSettings_);
}

void cPEQ_ALG::SetEditorServices(std::shared_ptr<CPeqEditorServices> services) {
    services_ = std::move(services);
}

CStandardGUI_X* cPEQ_ALG::CreateGUISelf(KTResContainerType* container) {
    // Null without a factory or a container. An allocation failure inside the factory also gives
    // null instead of an exception.
    if (!editorFactory_ || !container)
        return nullptr;
    try {
        return editorFactory_(container);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool cPEQ_ALG::SelectConnection(int32_t type) {
    // A change of type closes the old link and forgets what was known of the chip before a new one
    // is made.
    if (hasConnection_ && currentConnectionType_ != type) {
        SetConnection(nullptr);
        hasConnection_ = false;
        deviceAnswered_ = false;
        chipToJudge_ = false;
        JudgeLink(0);
    }
    if (!hasConnection_) {
        currentConnectionType_ = type;
        if (type >= 0 && type <= 2) {
            if (std::unique_ptr<CConnectI2C> c = connections_(type)) {
                SetConnection(std::move(c));
                hasConnection_ = true;
            }
            // Any type from 0 to 2 is remembered, even when the factory gave no adapter.
            rememberedConnectionType_ = type;
        }
    }
    if (hasConnection_) {
        Connection().Connect();
        return true;
    }
    // Without an adapter, a base connection with tracing on is installed, so Connection() still
    // has an object to call.
    auto none = std::make_unique<CConnectI2C>();
    none->SetTrace(1);
    SetConnection(std::move(none));
    return false;
}

void cPEQ_ALG::SelectConnectionAfresh(int32_t type) {
    // A connection kept through a lost link waits for the board without a
    // word.
    if (hasConnection_ && type == currentConnectionType_)
        SelectConnection(kConnectionNone);
    SelectConnection(type);
}

void cPEQ_ALG::ChooseConnection(int32_t type) {
    // A lost link turns the switch off with the lamp while the connection is
    // kept to bring the chip back at its return: Connect is still on then.
    const bool connectOn =
        Value(PARAM_CONNECTIVITY_ON_OFF) != 0 || (hasConnection_ && hardwareEnabled_);
    const int32_t requested = connectOn ? type : kConnectionNone;
    if (hasConnection_ && requested == currentConnectionType_ && !linkLost_) {
        // A link opened anew may have reset the chip (the bus library's
        // evaluation-board page does at every opening by default): the next
        // idle check brings it back to what the editor shows, as after a
        // change of connection.
        if (Connection().ConnectAgain())
            deviceAnswered_ = false;
    } else {
        SelectConnectionAfresh(requested);
    }
    // The requested type is remembered even when the switch is off and no connection was made.
    rememberedConnectionType_ = type;
    // The user's own choice hears why it failed, as a switch-on does.
    reportFailedDetection_ = currentConnectionType_ == type;
}

std::string cPEQ_ALG::ConnectionFailureReason() {
    // Only the Dimax adapter's library tells why (its last result code).
    auto* dimax = dynamic_cast<CConnectDimax*>(&Connection());
    const int32_t status = dimax ? dimax->GetStatus() : U2C_SUCCESS;
    // Success, or any adapter without a status, gives an empty reason.
    return status == U2C_SUCCESS ? std::string() : U2CStatusName(static_cast<uint32_t>(status));
}

bool cPEQ_ALG::IsTenBandChip() const {
    // Strictly above 0x6000 with 0x0605, where the other checks use at-or-above: 0x6000 with
    // 0x0606 is a ten-band chip, 0x6000 with 0x0605 is not.
    return ChipVersion() > 0x6000 || (ChipVersion() == 0x6000 && ChipSubVersion() > 0x0605);
}
bool cPEQ_ALG::IsChip5010Plus() const {
    return AboveOrAt(ChipVersion(), ChipSubVersion(), 0x5010, 0x0401);
}
bool cPEQ_ALG::IsChip5000Plus() const {
    return AboveOrAt(ChipVersion(), ChipSubVersion(), 0x5000, 0x0401);
}
bool cPEQ_ALG::IsChip6000Plus() const {
    return AboveOrAt(ChipVersion(), ChipSubVersion(), 0x6000, 0x0500);
}
bool cPEQ_ALG::IsChip5010Exactly() const {
    return ChipVersion() == 0x5010 && ChipSubVersion() == 0x0401;
}
bool cPEQ_ALG::IsAeqActive() {
    return Value(PARAM_AEQ_ACTIVE) != 0;
}
bool cPEQ_ALG::IsSubVersion(uint8_t major, uint8_t minor) const {
    // Example: IsSubVersion(6, 6) matches 0x0606.
    return ChipSubVersion() == major * 256 + minor;
}

sCONTROL_PARAM* cPEQ_ALG::ParamAt(unsigned long index) {
    std::vector<sCONTROL_PARAM>& params = *GetParamVector();
    // Null for an index past the end of the list; every caller checks before writing.
    return index < params.size() ? &params[index] : nullptr;
}

const sCONTROL_PARAM* cPEQ_ALG::ReadParam(unsigned long index) const {
    const std::vector<sCONTROL_PARAM>& params = Params();
    return index < params.size() ? &params[index] : nullptr;
}

double cPEQ_ALG::Value(unsigned long index) {
    const sCONTROL_PARAM* p = ReadParam(index);
    // Reads from the active setup; a missing parameter reads as 0.
    return p ? p->realWorld[activeSetup_] : 0.0;
}

void cPEQ_ALG::SetValueAndFlag(unsigned long index, double value) {
    if (sCONTROL_PARAM* p = ParamAt(index))
        p->SetRealWorldAndUpdate(value, activeSetup_);
}

void cPEQ_ALG::SetStateAndFlag(unsigned long index, double state) {
    if (sCONTROL_PARAM* p = ParamAt(index)) {
        p->state[activeSetup_] = state;
        // Sets the same flag value 3 that RefreshParam sets.
        p->updateFlag = 3;
    }
}

double cPEQ_ALG::ValueAtState(unsigned long index, double state) {
    const sCONTROL_PARAM* p = ReadParam(index);
    return p ? p->StateToRealWorld(state) : 0.0;
}

void cPEQ_ALG::RefreshParam(unsigned long index) {
    if (sCONTROL_PARAM* p = ParamAt(index))
        p->updateFlag = 3;
}

uint32_t cPEQ_ALG::NextRandom() {
    // One step of a linear congruential generator, wrapping modulo 2^32.
    seed_ = seed_ * 0xB504F3u + 1u;
    return seed_;
}

void cPEQ_ALG::ResetMeters() {
    autoTrim_ = 0.0;
    SetStateAndFlag(PARAM_AUTO_TRIM, 0.0);
    if (sCONTROL_PARAM* clip = ParamAt(PARAM_CLIP_LIGHT)) {
        clip->realWorld[activeSetup_] = 0.0;
        clip->updateFlag = 3;
    }
    for (unsigned long m : {PARAM_OUT_VU_L, PARAM_OUT_VU_R})
        if (sCONTROL_PARAM* p = ParamAt(m)) {
            p->realWorld[activeSetup_] = kMeterRest;
            p->state[activeSetup_] = 0.0;
            p->updateFlag = 3;
        }
}

bool cPEQ_ALG::ComputeAutoTrim() {
    double peak = Value(PARAM_OUT_VU_L);
    if (outputCount_ >= 2)
        peak = std::max(peak, Value(PARAM_OUT_VU_R));
    // The trim is the headroom below 0 dB less 0.1, capped at 12: a peak of -6 gives 5.9, a peak
    // of -20 gives 12. The return value tells whether the trim changed.
    const double t = std::min(-peak - 0.1, 12.0);
    if (t == autoTrim_)
        return false;
    autoTrim_ = t;
    RefreshParam(PARAM_AUTO_TRIM);
    return true;
}

void cPEQ_ALG::ResetCoefficientArea() {
    // The area begins with kCoefMagic and then 1. Bands whose map entry is -1 are not redesigned.
    char* p = GetPointerToCoef(activeSetup_, 0);
    WriteInt(p, kCoefMagic);
    WriteInt(p, 1);
    Active().normaliser[0] = 0.0;
    for (int32_t b = 0; b < bandCount_; ++b)
        if (bandPositionMap_[b] != -1)
            DisposeBufs(DesignBand(b, false));
    autoTrim_ = 0.0;
    if (sCONTROL_PARAM* trim = ParamAt(PARAM_AUTO_TRIM))
        trim->realWorld[activeSetup_] = 0.0;
    RefreshParam(PARAM_GRAPH_PEQ);
    RefreshParam(PARAM_GRAPH_AEQ);
    for (unsigned long m : {PARAM_OUT_VU_L, PARAM_OUT_VU_R})
        if (sCONTROL_PARAM* v = ParamAt(m))
            v->realWorld[activeSetup_] = kMeterRest;
    // Clearing the hold and release state keeps an old peak from coming back after the reset.
    std::fill(std::begin(meterHold_), std::end(meterHold_), 0.0);
    std::fill(std::begin(meterRelease_), std::end(meterRelease_), 0.0);
    if (sCONTROL_PARAM* clip = ParamAt(PARAM_CLIP_LIGHT)) {
        clip->state[activeSetup_] = 0.0;
        clip->realWorld[activeSetup_] = 0.0;
    }
}

long cPEQ_ALG::ResetHardwareSelf() {
    // Always returns 0; the outcome of the reset is kept in deviceAnswered_.
    deviceAnswered_ = ResetAndRunPop(false);
    return 0;
}

long cPEQ_ALG::ResetStatesSelf() {
    for (unsigned long m : {PARAM_OUT_VU_L, PARAM_OUT_VU_R})
        if (sCONTROL_PARAM* p = ParamAt(m))
            p->updateFlag = 2;
    autoTrim_ = 0.0;
    if (sCONTROL_PARAM* trim = ParamAt(PARAM_AUTO_TRIM))
        trim->realWorld[activeSetup_] = 0.0;
    return 0;
}

long cPEQ_ALG::RefreshParamSelf(unsigned long index) {
    const sCONTROL_PARAM* seen = ReadParam(index);
    if (!seen)
        return 0;
    KeepUpdateFlag(index, 0);
    // The right meter is served only when there are two outputs.
    if (index == PARAM_OUT_VU_L || (index == PARAM_OUT_VU_R && outputCount_ >= 2)) {
        // The meters are read every idle tick: a level that stays where it
        // is changes nothing (the parameter is taken to write only when it
        // moves).
        const int o = static_cast<int>(index - PARAM_OUT_VU_L);
        KeepUpdateFlag(index, 2);
        // With processing stopped, the meter's state is set to zero and nothing is read.
        if (processActive_ == 0) {
            KeepUpdateFlag(index, 0);
            if (seen->state[activeSetup_] != 0.0)
                ParamAt(index)->state[activeSetup_] = 0.0;
            return 0;
        }
        // Native mode passes -1 and the other mode 0. A negative level means no reading, and the
        // meter is left as it is.
        double level =
            ReadVU(o == 0 ? firstMeterWord_ : secondMeterWord_, 1, IsNative() ? -1.0 : 0.0);
        if (level < 0)
            return 0;
        // Undoes the chip's gain shift: a shift of 2 multiplies the level by 4.
        if (bypass_ == 0)
            level = std::ldexp(level, Active().stageShift[o]);
        else if (!IsNative())
            level = std::ldexp(level, Active().bypassShift[o]);
        const double hold = ReleaseVU(level + 6e-8, meterHold_[o], meterRelease_[o], 0.95, 0.0);
        // A held level above full scale lights the clip light; it stays lit until ResetMeters or
        // ResetCoefficientArea clears it.
        if (hold > 1.0 && Value(PARAM_CLIP_LIGHT) < 1)
            if (sCONTROL_PARAM* clip = ParamAt(PARAM_CLIP_LIGHT)) {
                clip->state[activeSetup_] = 1.0;
                clip->realWorld[activeSetup_] = 1.0;
                clip->updateFlag = 2;
            }
        const double L = std::log10(std::max(hold, meterFloor_));
        // A held level of 1.0 gives L = 0 and state 1000. Lower levels fall by meterSlope_ and are
        // clamped at 0.
        const double state = std::clamp(std::trunc((L * meterSlope_ + 1) * 1000), 0.0, 1000.0);
        // The value in dB never drops below the one already shown, so the readout holds its peak
        // until a reset sets kMeterRest again.
        const double value = std::max(20 * L, seen->realWorld[activeSetup_]);
        if (state != seen->state[activeSetup_] || value != seen->realWorld[activeSetup_]) {
            sCONTROL_PARAM* p = ParamAt(index);
            p->state[activeSetup_] = state;
            p->realWorld[activeSetup_] = value;
        }
        ComputeAutoTrim();
        return 0;
    }
    sCONTROL_PARAM* p = ParamAt(index);
    if (index == PARAM_GRAPH_PEQ || index == PARAM_GRAPH_AEQ) {
        // The graph's offset from PARAM_GRAPH_PEQ picks the curve to rebuild.
        UpdateResponseGraph(static_cast<int32_t>(index - PARAM_GRAPH_PEQ));
        // The total curve is the sum of the two: it follows either.
        UpdateResponseGraph(2);
        p->updateFlag = 0;
    } else if (index == PARAM_AUTO_TRIM) {
        p->realWorld[activeSetup_] = autoTrim_;
    } else if (index == PARAM_SPEAKER) {
        // The sub-woofer frequency is enabled only when the speaker value is 1.
        if (sCONTROL_PARAM* sub = ParamAt(PARAM_SUB_FREQ))
            sub->UpdateDisabledMode(Value(PARAM_SPEAKER) != 1, activeSetup_);
    } else if (index == PARAM_ENABLE_BASS_HP_FREQ) {
        if (sCONTROL_PARAM* hp = ParamAt(PARAM_DULM_BASS_HP_FREQ))
            hp->UpdateDisabledMode(!(Value(PARAM_ENABLE_BASS_HP_FREQ) != 0 && IsChip5010Plus()),
                                   activeSetup_);
    }
    return 0;
}

long cPEQ_ALG::GetInitialStatesSelf(char* states) {
    for (unsigned long m : {PARAM_OUT_VU_L, PARAM_OUT_VU_R})
        if (sCONTROL_PARAM* p = ParamAt(m); p && (m == PARAM_OUT_VU_L || outputCount_ == 2))
            p->updateFlag = 2;
    // The whole states area is zeroed first; each write below is skipped once a word would run
    // past the end.
    std::memset(states, 0, static_cast<size_t>(GetStatesSize()));
    char* end = states + GetStatesSize();
    char* p = states;
    auto integer = [&](int32_t v) {
        if (p + GetWordSize() <= end)
            p += WriteInteger(v, p);
    };
    auto real = [&](double v) {
        if (p + GetWordSize() <= end)
            p += WriteDouble(v, p);
    };
    const sEXT_BUFF* buffer = GetExternalBuffer(0);
    // Layout: two random words, the external buffer's offset, the section count less one, the
    // buffer count less one, then four words for each output.
    integer(static_cast<int32_t>(NextRandom()));
    integer(static_cast<int32_t>(NextRandom()));
    integer(buffer ? buffer->Offset : 0);
    integer(sectionCount_ - 1);
    integer((buffer ? buffer->Count : 0) - 1);
    for (int32_t o = 0; o < outputCount_; ++o) {
        real(0.0);
        real(0.0);
        integer(kMeterFull);
        real(0.0);
    }
    return 1;
}

void cPEQ_ALG::SetBypassCoefsSelf() {
    char* p = GetPointerToBypassCoef(activeSetup_, 0);
    auto integer = [&](int32_t v) {
        if (p)
            p += WriteInteger(v, p);
    };
    auto gainSection = [&](double b0) {
        WriteCoef(p, b0);
        for (int i = 0; i < 4; ++i)
            WriteCoef(p, 0.0);
    };
    // Two header words of zero come before the output blocks.
    integer(0);
    integer(0);
    SDesignBlock& d = Active();
    // The block keeps the shape of the coefficient area's output stages.
    const int passThrough = std::max(sectionCount_ - 3, 0);
    for (int32_t o = 0; o < outputCount_; ++o) {
        // A zero normaliser counts as 1.
        const double n = d.normaliser[o] != 0 ? d.normaliser[o] : 1.0;
        const double pre = d.preGain[o], post = d.postGain[o];
        for (int i = 0; i < passThrough; ++i)
            gainSection(i == 0 ? n : 1.0);
        gainSection((passThrough == 0 ? n : 1.0) * pre);
        // g undoes n, pre and post, so the whole chain has a gain of n x pre x g x post = 1. A
        // zero gain, which makes g infinite, falls back to 1.
        double g = 1.0 / (post * pre * n);
        if (!std::isfinite(g))
            g = 1.0;
        // Outside native mode, GainStage splits g into a value and a shift. The shift is kept in
        // bypassShift so that the meters can undo it in bypass.
        if (!IsNative()) {
            int16_t shift = 0;
            GainStage(&g, &shift);
            d.bypassShift[o] = shift;
        }
        gainSection(g);
        gainSection(post);
        integer(0);
        integer(d.bypassShift[o]);
    }
}

void cPEQ_ALG::CopySetupSelf(long from, long to) {
    // Setups out of range, or a setup copied onto itself, are ignored.
    if (from >= 0 && from < kNumSetups && to >= 0 && to < kNumSetups && from != to)
        design_[to] = design_[from];
}

long cPEQ_ALG::ChangeSampleRateSelf() {
    ResetDesignBlocks();
    return 0;
}

long cPEQ_ALG::InitDataSelf() {
    std::vector<sCONTROL_PARAM>& params = *GetParamVector();
    // Indices past the end of the list are skipped. A converter pair is set together whenever the
    // entry has toRealWorld.
    for (const SAttachment& a : Attachments())
        for (int i = a.first; i <= a.last && i < static_cast<int>(params.size()); i += a.step) {
            sCONTROL_PARAM& p = params[static_cast<size_t>(i)];
            if (a.display)
                p.SetDisplayFunc(a.display);
            if (a.toRealWorld) {
                p.stateToRealWorld = a.toRealWorld;
                p.realWorldToState = a.toState;
            }
        }
    // The stereo span's values are 5, 10 and 15 (states 0-2). Its initial
    // value is a state, which the list's linear scale made a value of 0-2:
    // both setups take the value of that state on the span's own scale.
    if (sCONTROL_PARAM* span = ParamAt(PARAM_STEREO_SPAN)) {
        span->scaleInfo.minimum = 5;
        span->scaleInfo.maximum = 15;
        for (int s = 0; s < kNumSetups; ++s)
            span->UpdateRealWorldFromState(static_cast<EPluginSetup>(s));
    }
    // Every state is recomputed from its value in both setups, so the converters just attached
    // take effect.
    for (sCONTROL_PARAM& p : params)
        for (int s = 0; s < kNumSetups; ++s)
            p.UpdateStateFromRealWorld(static_cast<EPluginSetup>(s));

    CPresetsManager* presets = GetPresetsManager();
    if (presets)
        if (CPresetInfo* reset = presets->FindFactoryPreset("Full Reset - All");
            reset && !reset->GetPresetDataVec()->empty()) {
            const sPresetData& data = *reset->GetPresetDataVec()->front();
            const size_t n = std::min(data.parameterValues.size(), params.size());
            for (size_t i = 0; i < n; ++i) {
                sCONTROL_PARAM& p = params[i];
                // Parameters that are not saved, or that the preset holds no value for, keep their
                // own reset values.
                if ((p.flags & (kParamNotSavable | kParamDontSaveToPreset)) || !data.HasValue(i))
                    continue;
                p.resetRealWorld = data.parameterValues[i];
                p.resetState = p.RealWorldToState(p.resetRealWorld);
                p.updateFlag = 3;
            }
        }
    if (presets) {
        // The reset values leave the connection as the user set it.
        const KCScopedValue<bool> keep(keepConnectionSwitch_, true);
        presets->LoadFactoryPresetToPlugin(CPublicAlg(this), "Full Reset - All");
    }
    // The first kBandFields display functions are saved so that ApplyBandPresence can give them
    // back to a field it re-enables.
    for (int f = 0; f < kBandFields && f < static_cast<int>(params.size()); ++f)
        savedBandDisplay_[f] = params[static_cast<size_t>(f)].displayFunc;
    // UpdateControlAvailability touches the band fields only once this is set.
    bandDisplaySaved_ = true;
    // No reset has loaded a patch file yet.
    ShowPatchFile("");
    Connection().Connect();
    SetSetupName("", -1);
    ResetDesignBlocks();
    // The area carries its header from the start, before any reset.
    ResetCoefficientArea();
    return 0;
}

bool cPEQ_ALG::TranslateTextToStateSelf(unsigned long i, const std::string& text, double& value) {
    sCONTROL_PARAM* p = ParamAt(i);
    if (!p)
        return false;
    if (i == PARAM_DIG_IO_CONFIG_LB || i == PARAM_DIG_IO_CONFIG_HB) {
        // Hexadecimal digits only (an "0x" before them is allowed): any
        // other text is refused rather than read as zeros.
        std::string hex = text;
        // Spaces and tabs are trimmed at both ends; the min stops npos from going past the size,
        // so all-blank text becomes empty.
        hex.erase(0, std::min(hex.find_first_not_of(" \t"), hex.size()));
        hex.erase(std::min(hex.find_last_not_of(" \t") + 1, hex.size()));
        // A bare "0x" is kept as it is and is then refused as text that is not a digit.
        if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X'))
            hex.erase(0, 2);
        if (hex.empty() ||
            !std::all_of(hex.begin(), hex.end(), [](char c) { return KUHexDigitValue(c) >= 0; }))
            return false;
        // Only the last six digits count: "1234567" reads as 0x234567.
        const std::string tail = hex.size() > 6 ? hex.substr(hex.size() - 6) : hex;
        double sum = 0;
        for (size_t k = 0; k < tail.size(); ++k) {
            const char c = tail[tail.size() - 1 - k];
            sum += KUHexDigitValue(c) * std::pow(16.0, static_cast<double>(k));
        }
        value = sum;
    } else if (i == PARAM_BALANCE) {
        // Steps from the centre: a number ("-12"), or the side and the
        // distance as the editor shows them ("L 12", "Centre", "R 12").
        std::string t = text;
        t.erase(0, std::min(t.find_first_not_of(" \t"), t.size()));
        t.erase(std::min(t.find_last_not_of(" \t") + 1, t.size()));
        auto lower = [](std::string s) {
            std::transform(s.begin(), s.end(), s.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return s;
        };
        double typed = 0;
        if (lower(t) != "centre") {
            double side = 1;
            if (!t.empty() && (t[0] == 'L' || t[0] == 'l' || t[0] == 'R' || t[0] == 'r')) {
                side = (t[0] == 'L' || t[0] == 'l') ? -1 : 1;
                t.erase(0, std::min(t.find_first_not_of(" \t", 1), t.size()));
                // A side letter must be followed by a digit once the spaces are skipped: "L 12"
                // passes, "Left" and a lone "R" are refused.
                if (t.empty() || !std::isdigit(static_cast<unsigned char>(t[0])))
                    return false;
            }
            // Magnitudes above 1e6 are refused, which keeps the integer step arithmetic in range.
            if (!p->ParseTypedValue(t, typed) || std::fabs(typed) > 1e6)
                return false;
            typed *= side;
        }
        // Turns steps back into the raw value, the inverse of BalanceSteps: 0 gives 120, 45 gives
        // 240 and -45 gives 0.
        value = (8 * static_cast<long>(std::trunc(typed)) + 360) / 3;
    } else {
        // A number, with the parameter's unit after it when the user gives
        // one; anything else is refused rather than read as 0.
        double v = 0;
        if (!p->ParseTypedValue(text, v))
            return false;
        // The typed value is snapped to the nearest state and back, then limited to the
        // parameter's range.
        const double s = std::floor(p->RealWorldToState(v) + 0.5);
        value = p->StateToRealWorld(s);
        p->LimitRealWorld(value);
    }
    return p->ValidateRealWorld(value);
}

// B is the section count, C the output count, P the stage length. Example: B = 11 and C = 2 give a
// buffer of (110 - 4) x 2 = 212 and 6 x 11 x 2 - 2 = 130 accesses. A cycle count of -1 is never
// changed.
void AdjustProcessCodeCounts(SProcCodeCounts& c, int16_t B, int16_t C, int16_t P) {
    c.internalY += C * P;
    c.externalBufferSize = (10 * B - 4) * C;
    c.externalBufferAccesses = 6 * B * C - 2;
    if (c.processorFamily != 1)
        return;
    const int32_t grow[3] = {B * (C == 2 ? 80 : 40), B * (C == 2 ? 80 : 40),
                             B * (C == 2 ? 50 : 25)};
    for (int i = 0; i < 3; ++i)
        if (c.cycles[i] != -1)
            c.cycles[i] += grow[i];
}

// The descriptions are the hosting's records, reached through their inline
// accessors only: the plug-in does not link their out-of-line code, so the
// dynamic-type check (which needs their type information) stays off here.
__attribute__((no_sanitize("vptr"))) void cPEQ_ALG::AdjustProcessCodeSelf() {
    const int16_t B = sectionCount_;
    const int16_t C = outputCount_;
    const int16_t P = stageLength_;
    for (CProcCodeDesc* desc : GetProcCodeDescs()) {
        if (!desc)
            continue;
        SProcCodeCounts c;
        c.internalY = static_cast<int32_t>(desc->InternalY());
        c.processorFamily = static_cast<int32_t>(desc->ProcessorFamily());
        std::vector<int32_t>& cycles = desc->CyclesList();
        // At most three cycle counts are used. Slots that the description lacks keep
        // SProcCodeCounts' defaults and are not written back.
        for (size_t i = 0; i < 3 && i < cycles.size(); ++i)
            c.cycles[i] = cycles[i];
        AdjustProcessCodeCounts(c, B, C, P);
        desc->InternalY() = static_cast<uint32_t>(c.internalY);
        // A description without external buffers has no size to set.
        if (!desc->ExternBuffDescs().empty()) {
            desc->ExternBuffDescs()[0].theSize = c.externalBufferSize;
            desc->ExternBuffDescs()[0].accessCount = c.externalBufferAccesses;
        }
        for (size_t i = 0; i < 3 && i < cycles.size(); ++i)
            cycles[i] = c.cycles[i];
    }
}

namespace {

// "Shape 4" and "Shape 5": the band types without gain and Q.
bool IsButterworthType(double type) {
    const auto t = static_cast<int32_t>(std::trunc(type));
    // Types 3 and 4.
    return t == 3 || t == 4;
}

sCONTROL_PARAM* At(std::vector<sCONTROL_PARAM>& params, unsigned long index) {
    return index < params.size() ? &params[index] : nullptr;
}

} // namespace

void cPEQ_ALG::ApplyBandPresence(std::vector<sCONTROL_PARAM>& params, int32_t band, bool present) {
    // A band's fields are contiguous, starting at band x kBandFields.
    const unsigned long f = static_cast<unsigned long>(band * kBandFields);
    const sCONTROL_PARAM* type = At(params, f + kBandType);
    const bool butterworth = IsButterworthType(type ? type->realWorld[activeSetup_] : 0.0);
    for (int field = 0; field < kBandFields; ++field) {
        sCONTROL_PARAM* p = At(params, f + field);
        if (!p)
            continue;
        // The two Butterworth sections have neither a gain nor a Q.
        const bool enabled = present && ((field != kBandQ && field != kBandGain) || !butterworth);
        p->UpdateDisabledMode(!enabled, activeSetup_);
        // A disabled field loses its display function; an enabled one gets back the one saved in
        // InitDataSelf.
        p->SetDisplayFunc(enabled ? savedBandDisplay_[field] : nullptr);
        p->updateFlag = 3;
    }
    if (sCONTROL_PARAM* state = At(params, f + kBandState)) {
        // presenceWord is -1 for a band that is present and 0 for one that is not.
        state->presenceWord = present ? -1 : 0;
        state->SetCurrentImage(present ? -1 : 0);
    }
}

void cPEQ_ALG::ApplyShapeFields(std::vector<sCONTROL_PARAM>& params, unsigned long first) {
    const sCONTROL_PARAM* type = At(params, first + kBandType);
    const bool butterworth = IsButterworthType(type ? type->realWorld[activeSetup_] : 0.0);
    for (int field : {kBandGain, kBandQ}) {
        const unsigned long index = first + static_cast<unsigned long>(field);
        sCONTROL_PARAM* p = At(params, index);
        if (!p)
            continue;
        p->UpdateDisabledMode(butterworth, activeSetup_);
        // Each index's display function is looked up by name once, then kept in listDisplay_,
        // which grows as needed.
        if (listDisplay_.size() <= index)
            listDisplay_.resize(index + 1);
        if (!listDisplay_[index])
            listDisplay_[index] = FrameworkDisplayFunc(p->displayFuncName);
        p->SetDisplayFunc(butterworth ? nullptr : *listDisplay_[index]);
        p->updateFlag = 3;
    }
}

void cPEQ_ALG::UpdateControlAvailability() {
    // One writable access notes the change for every field written here.
    std::vector<sCONTROL_PARAM>& params = *GetParamVector();
    const auto value = [&](unsigned long index) {
        return index < params.size() ? params[index].realWorld[activeSetup_] : 0.0;
    };
    // Sub-woofer Q scales by band type.
    for (int s = 0; s < 2; ++s) {
        const unsigned long typeIndex = PARAM_SUBEQ_BAND1_TYPE + s * kBandFields;
        // The sub-woofer band's Q is the field three past its type.
        sCONTROL_PARAM* q = At(params, typeIndex + 3);
        if (!q)
            continue;
        const int32_t type = static_cast<int32_t>(std::trunc(value(typeIndex)));
        // Shelf types 1 and 2 get a Q range of 0.707 to 1.414 that resets to 1.414; other types
        // get 0.4 to 6 that resets to 3.
        const bool shelf = type == 1 || type == 2;
        if (shelf)
            q->SetScaleLog(std::sqrt(0.5), std::numbers::sqrt2, 0.01);
        else
            q->SetScaleLog(0.4, 6.0, 0.01);
        q->resetRealWorld = shelf ? std::numbers::sqrt2 : 3.0;
        q->resetState = q->RealWorldToState(q->resetRealWorld);
        // The state is recomputed because the scale under the stored value has changed.
        q->UpdateStateFromRealWorld(activeSetup_);
        ApplyShapeFields(params, typeIndex - kBandType);
    }
    for (int b = kRightBandsFirst; b <= kRightBandsLast; b += kBandFields)
        ApplyShapeFields(params, static_cast<unsigned long>(b));
    // The section count follows the band count; the output stages keep
    // their places (they are fixed by the stage length).
    sectionCount_ = static_cast<int16_t>(bandCount_);
    const bool newer = ChipVersion() > 0x6000 ||
                       (ChipVersion() == 0x6000 && ChipSubVersion() >= kNewerChipSubVersion);
    const bool connected = hardwareEnabled_ && deviceAnswered_;
    const bool oldAndConnected = !newer && connected;
    auto disable = [&](unsigned long index, bool disabled) {
        if (sCONTROL_PARAM* p = At(params, index))
            p->UpdateDisabledMode(disabled, activeSetup_);
    };
    // Delay needs chip version 0x5010 or later; with no chip, version 0, it stays off.
    disable(PARAM_DELAY, ChipVersion() < 0x5010);
    disable(PARAM_DULM_BASS_HP_FREQ, value(PARAM_ENABLE_BASS_HP_FREQ) != 1);
    disable(PARAM_DULM_BASS_ORIGINAL_BASS, oldAndConnected);
    // Bands 8-10 exist only on a newer chip: without a chip (version 0) they
    // are not there either.
    if (bandDisplaySaved_)
        for (int32_t b = 0; b < bandCount_; ++b)
            ApplyBandPresence(params, b, b < 7 || newer);
    // Modes above 6 leave these controls as they are; mode 4 disables all of them.
    if (processingMode_ <= 6) {
        static const unsigned long trebleStereo[] = {127, 118, 136, 137, 111, 128, 117, 91, 92};
        static const unsigned long dialog[] = {154, 155, 156};
        if (processingMode_ == 4) {
            for (unsigned long i : trebleStereo)
                disable(i, true);
            for (unsigned long i : dialog)
                disable(i, true);
            for (unsigned long i : {120, 130, 178})
                disable(i, true);
        } else {
            for (unsigned long i : trebleStereo)
                disable(i, false);
            disable(PARAM_LEVELER_ON_OFF, false);
            for (unsigned long i : {154, 155, 156, 151, 152})
                disable(i, oldAndConnected);
            for (unsigned long i : {130, 178})
                disable(i, newer || !connected);
        }
    }
}
