/*
 * Holds the algorithm side of a plug-in: parameter states for each setup, coefficient and state
 * memory, meters, listeners and the queue of coefficient buffers waiting for the DSP. The
 * constructor picks the word width (8 bytes native, 4 otherwise) and the matching writers.
 * FinishCreate then reads the parameter list, plug-in information and factory presets from the
 * resource container, sizes the word arrays and runs the plug-in's hooks in a fixed order. Every
 * parameter change stores the state, moves the change count with NoteParamChange, and hands the
 * buffer chain returned by the plug-in's update hook to the pending chain through QueueBuffers.
 */
#include "guilib/Algorithm.h"

#include "foundation/KCScopedValue.h"
#include "foundation/KTErr.h"
#include "foundation/KUUtils.h"
#include "foundation/RM.h"
#include "foundation/ResConverters.h"
#include "guilib/CompactTree.h"
#include "guilib/MessageService.h"
#include "hosting/ComponentInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Puts `state`, limited to the parameter's states, into `setup` with its
// real-world value, and marks the parameter to be drawn and updated.
void StoreState(sCONTROL_PARAM& p, EPluginSetup setup, double state) {
    // Toggles are limited to their own steps and other types to 0..1000; with numStates 2 a state
    // of 1.7 becomes 1. The max keeps clamp's low bound at or under its high one when numStates is
    // 0 or less, so the range then shrinks to 0.
    const double top = p.type == eParamToggle ? p.numStates - 1 : 1000.0;
    state = std::isnan(state) ? 0.0 : std::clamp(state, 0.0, std::max(0.0, top));
    p.state[setup] = state;
    // Without a conversion the real-world value of that setup is left as it was.
    if (p.stateToRealWorld)
        p.realWorld[setup] = p.StateToRealWorld(state);
    p.updateFlag = 3;
}

// Native words: 8 bytes, a double or a 32-bit integer widened.
long WriteNativeDouble(double value, char* destination) {
    std::memcpy(destination, &value, sizeof value);
    return sizeof value;
}
long WriteNativeInteger(int32_t value, char* destination) {
    // Sign-extended, so ReadIntegerWord's truncation back to 32 bits gives the same value, -1
    // included.
    const int64_t wide = value;
    std::memcpy(destination, &wide, sizeof wide);
    return sizeof wide;
}
// Words of a 32-bit processor: a float or a 32-bit integer.
long WriteWordFloat(double value, char* destination) {
    // Narrowing to float loses precision: the value read back is the float, not the double that
    // was written.
    const float f = static_cast<float>(value);
    std::memcpy(destination, &f, sizeof f);
    return sizeof f;
}
long WriteWordInteger(int32_t value, char* destination) {
    std::memcpy(destination, &value, sizeof value);
    return sizeof value;
}

// Reads one tree resource of the container (XML, or the compact form by
// `convert`) into `use`; 0 or the error.
template <typename Use>
long WithTreeResource(KTResContainerType* container, const char* type, short id,
                      const KSResConvertFuncs& convert, Use use) {
    // When RMGetAResource fails, the function returns before any release; after it succeeds, the
    // resource is released on every path.
    KTResourceType* resource = nullptr;
    if (const long err =
            RMGetAResource(container, KCFourCC(QGLFourCC(type)), id, resource, &convert))
        return err;
    void* data = nullptr;
    const long err = RMGetResData(resource, data);
    const auto* root = static_cast<const kvXML::CXMLElement*>(data);
    // A data error wins over a null root; `use` runs only with data and a root, and a null root
    // gives eXMLTreeEmpty.
    const long result = err != 0 ? err : root ? use(*root) : static_cast<long>(eXMLTreeEmpty);
    RMReleaseResource(resource);
    return result;
}

template <typename Use>
long WithXMLResource(KTResContainerType* container, const char* type, short id, Use use) {
    return WithTreeResource(container, type, id, kXMLResConvertFuncs, use);
}

// The parameter list into `useCompact` (its compact form read in place, no
// tree built), else its XML tree into `useTree`.
template <typename UseCompact, typename UseTree>
long WithParameterList(KTResContainerType* container, short id, UseCompact useCompact,
                       UseTree useTree) {
    // The compact "XPRC" form is tried first; only eRMResNotFound falls back to the XML "XPRM"
    // tree, and any other error is returned without a fallback.
    KTResourceType* resource = nullptr;
    long err = RMGetAResource(container, KCFourCC(QGLFourCC("XPRC")), id, resource,
                              &kDefaultResConvertFuncs);
    if (err == eRMResNotFound)
        return WithXMLResource(container, "XPRM", id, useTree);
    if (err)
        return err;
    void* data = nullptr;
    unsigned long size = 0;
    err = RMGetResData(resource, data);
    if (err == 0)
        err = RMGetResSize(resource, size);
    if (err == 0) {
        CompactTreeView view;
        // The view reads the resource's bytes in place, so useCompact must finish with it before
        // the release below.
        err = view.Read(data, size);
        if (err == 0)
            err = useCompact(view);
    }
    RMReleaseResource(resource);
    return err;
}

// The library keeps its own resource manager: initialised when loaded.
__attribute__((constructor)) void InitLibraryResources() {
    // Runs at library load, before any algorithm can ask the resource manager for a resource.
    RMInit(0);
}

} // namespace

// Walks to the last block of `head` and links `tail` after it, returning the chain's first block;
// a null head gives `tail` alone. Chaining A→B with C gives A→B→C.
BUFFER_HEADER* ChainBufs(BUFFER_HEADER* head, BUFFER_HEADER* tail) {
    if (!head)
        return tail;
    BUFFER_HEADER* last = head;
    while (last->next)
        last = last->next;
    last->next = tail;
    return head;
}

// Each block is one allocation holding its header and data, so a single free per block releases
// it.
void DisposeBufs(BUFFER_HEADER* chain) {
    while (chain) {
        BUFFER_HEADER* next = chain->next;
        std::free(chain);
        chain = next;
    }
}

// An out-of-range meter gives eGenericErr; a null `value` or `clip` pointer is skipped.
long KCMeterManager::GetMeterValue(unsigned long meter, double* value, long* clip) const {
    if (meter >= meters_.size())
        return eGenericErr;
    if (value)
        *value = meters_[meter].value;
    if (clip)
        *clip = meters_[meter].clip;
    return 0;
}

long KCMeterManager::ResetClip(unsigned long meter) {
    if (meter >= meters_.size())
        return eGenericErr;
    meters_[meter].clip = 0;
    return 0;
}

// The listener fills the values in place. Each peak keeps the highest value seen, and clip latches
// at kClipDb or above until ResetClip clears it.
long KCMeterManager::ReadFromDSP(Listener& listener) {
    if (meters_.empty())
        return 0;
    listener.ReadMeters(meters_.data(), static_cast<unsigned long>(meters_.size()), false);
    for (unsigned long i = 0; i < meters_.size(); ++i) {
        sMeter& m = meters_[i];
        m.peak = std::max(m.peak, m.value);
        if (m.value >= kClipDb)
            m.clip = 1;
        listener.UpdateMeterDisplay(i, nullptr);
    }
    return 0;
}

// A null listener is ignored; there is no duplicate check, so a listener inserted twice is called
// twice by each broadcast.
void KCAlgorithmBroadcaster::insert(KCAlgorithmListener* listener) {
    if (listener)
        listeners_.push_back(listener);
}

void KCAlgorithmBroadcaster::erase(KCAlgorithmListener* listener) {
    listeners_.remove(listener);
}

// Listeners are called in the order they were inserted.
void KCAlgorithmBroadcaster::Broadcast_PresetLoaded() {
    for (KCAlgorithmListener* l : listeners_)
        l->PresetLoaded();
}

void KCAlgorithmBroadcaster::Broadcast_PresetModified(EPluginSetup setup) {
    for (KCAlgorithmListener* l : listeners_)
        l->PresetModified(setup);
}

void KCAlgorithmBroadcaster::Broadcast_SetupTitleChanged(EPluginSetup setup,
                                                         const std::string* title) {
    for (KCAlgorithmListener* l : listeners_)
        l->SetupTitleChanged(setup, title);
}

void KCAlgorithmBroadcaster::Broadcast_ActiveSetupChanged(EPluginSetup setup) {
    for (KCAlgorithmListener* l : listeners_)
        l->ActiveSetupChanged(setup);
}

namespace {

// Builds a deep copy, each block copied as its header plus `size` data bytes with `next` reset, so
// copies never share blocks. If an allocation fails, the copy stops with the blocks already made.
BUFFER_HEADER* CopyOfChain(const BUFFER_HEADER* chain) {
    BUFFER_HEADER* head = nullptr;
    BUFFER_HEADER** tail = &head;
    for (; chain; chain = chain->next) {
        const size_t bytes = sizeof(BUFFER_HEADER) + static_cast<size_t>(chain->size);
        auto* copy = static_cast<BUFFER_HEADER*>(std::malloc(bytes));
        if (!copy)
            break; // the copy keeps the blocks it could make
        std::memcpy(copy, chain, bytes);
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

} // namespace

// Deep copies let two algorithms each own and free their own pending blocks.
cALGORITHM::PendingBuffers::PendingBuffers(const PendingBuffers& other)
    : chain(CopyOfChain(other.chain.get())) {}

cALGORITHM::PendingBuffers& cALGORITHM::PendingBuffers::operator=(const PendingBuffers& other) {
    if (this != &other)
        chain.reset(CopyOfChain(other.chain.get()));
    return *this;
}

// Word width follows `native`: ten coefficients then take 80 bytes native, 40 otherwise.
cALGORITHM::cALGORITHM(const QuorlComponentInfo* info, KTResContainerType* container, bool native)
    : componentInfo_(info), container_(container), native_(native) {
    wordSize_ = native ? 8 : 4;
    WriteDouble = native ? WriteNativeDouble : WriteWordFloat;
    WriteInteger = native ? WriteNativeInteger : WriteWordInteger;
}

cALGORITHM::~cALGORITHM() = default;
cALGORITHM::cALGORITHM(const cALGORITHM&) = default;
cALGORITHM& cALGORITHM::operator=(const cALGORITHM&) = default;

long cALGORITHM::FinishCreate() {
    long err = 0;
    if (container_) {
        // The names the plug-in adds to the framework's.
        sParamListNames names;
        // The plug-in's names are gathered before the parameter list is read, so the list can
        // refer to them.
        PrepareMouseDeltaFunctionsMapSelf(names.mouseDeltaFunctions);
        PrepareScaleFunctionsMapSelf(names.scaleFunctions);
        PrepareDrawClassFactoryMapSelf(names.drawClasses);
        PrepareDisplayFunctionsMapSelf(names.displayFunctions);
        PrepareParamExtensionFactoryMapSelf(names.paramExtensions);
        err = WithParameterList(
            container_, kParamListId,
            [&](const CompactTreeView& view) {
                // The change count moves before params_ is refilled, so the next RefreshAllParams
                // walks again.
                NoteParamChange();
                return ReadParameterList(view, params_, names);
            },
            [&](const kvXML::CXMLElement& root) {
                NoteParamChange();
                return ReadParameterList(root, params_, names);
            });
        // The plug-in information is the plug-in's own description; a
        // plug-in without one still works.
        WithXMLResource(container_, "Xinf", kPluginInfoID, [&](const kvXML::CXMLElement& root) {
            quorlInfo_.ReadFromXML(&root);
            return 0L;
        });
        // Factory presets are read only when the parameter list was read.
        if (err == 0) {
            std::vector<std::unique_ptr<CPresetInfo>> presets;
            // A plug-in without factory presets is still whole.
            if (WithXMLResource(container_, "XPST", presetResourceNumber_,
                                [&](const kvXML::CXMLElement& root) {
                                    return ReadFactoryPresets(root, presets);
                                }) == 0)
                presets_.manager->SetFactoryPresets(std::move(presets));
        }
    }
    // The word arrays are sized even when reading failed, so the pointer accessors stay within
    // bounds.
    for (int s = 0; s < kNumSetups; ++s) {
        coefs_[s].assign(static_cast<size_t>(coefsNum_ * wordSize_), 0);
        bypassCoefs_[s].assign(static_cast<size_t>(coefsNum_ * wordSize_), 0);
    }
    states_.assign(static_cast<size_t>(statesNum_ * wordSize_), 0);
    // On a read error, none of the plug-in's setup hooks run.
    if (err != 0)
        return err;
    BuildMeters();
    FinishCreateSelf();
    // The error from InitDataSelf is kept, but the states and process-code descriptions are still
    // prepared before it is returned.
    const long initErr = InitDataSelf();
    InitStates();
    FillProcessCodeDescs();
    return initErr;
}

// The component information is the host's record: only its description
// pointer is read, so its type information is not needed here.
__attribute__((no_sanitize("vptr"))) void cALGORITHM::FillProcessCodeDescs() {
    // The adjustment hook adds to the counts, so the list is filled only once and only when a
    // description exists.
    if (!procCodes_.empty() || !componentInfo_ || !componentInfo_->compProcCodeDesc)
        return; // filled once: the adjustment adds to the counts
    procCodes_.push_back(componentInfo_->compProcCodeDesc.get());
    AdjustProcessCodeSelf();
}

void cALGORITHM::Dispose() {
    DisposeSelf();
    // Buffers still queued are dropped without being sent.
    pending_.chain.reset();
}

void cALGORITHM::UpdateParamState(unsigned long param) {
    if (param >= params_.size())
        return;
    // The parameter is sent now, so it no longer waits for FinishDrag.
    std::erase(heldByDrag_, param);
    QueueBuffers(UpdateParamStateSelf(param));
}

void cALGORITHM::QueueBuffers(BUFFER_HEADER* chain) {
    // Ownership of the pending chain passes through ChainBufs and back; a null chain leaves the
    // queue as it is.
    if (chain)
        pending_.chain.reset(ChainBufs(pending_.chain.release(), chain));
}

void cALGORITHM::SetParamRealWorld(unsigned long param, double value) {
    if (param >= params_.size())
        return;
    sCONTROL_PARAM& p = params_[param];
    p.LimitRealWorld(value);
    p.realWorld[activeSetup_] = value;
    p.UpdateStateFromRealWorld(activeSetup_);
    p.updateFlag = 3;
    NoteParamChange();
    UpdateParamState(param);
}

void cALGORITHM::SetParamState(unsigned long param, double state) {
    if (param >= params_.size())
        return;
    StoreState(params_[param], activeSetup_, state);
    NoteParamChange();
    UpdateParamState(param);
}

void cALGORITHM::DragParam(unsigned long param, double state) {
    if (param >= params_.size())
        return;
    sCONTROL_PARAM& p = params_[param];
    // Parameters without kParamDontUpdateWhileDrag update at once. The others only store their
    // state and wait in heldByDrag_, each listed once, until FinishDrag. DragParamSelf hears the
    // limited state either way.
    if (!(p.flags & kParamDontUpdateWhileDrag)) {
        SetParamState(param, state);
    } else {
        StoreState(p, activeSetup_, state);
        NoteParamChange();
        if (std::find(heldByDrag_.begin(), heldByDrag_.end(), param) == heldByDrag_.end())
            heldByDrag_.push_back(param);
    }
    QueueBuffers(DragParamSelf(param, p.state[activeSetup_]));
}

void cALGORITHM::FinishDrag() {
    // Moved out first because UpdateParamState erases from heldByDrag_; clear gives the moved-from
    // vector a known empty state.
    const std::vector<unsigned long> held = std::move(heldByDrag_);
    heldByDrag_.clear();
    for (unsigned long param : held)
        UpdateParamState(param);
}

void cALGORITHM::RefreshAllParams() {
    // A flag is set only through a change, which moves the count: while it
    // stays where the last walk that left no flag found it, none is set.
    const uint64_t start = GetParamChanges();
    // For example, a walk at count 7 that leaves no flag stores 7, and later calls return here
    // until the count moves. A walk that leaves a flag set stores nothing, so the next call walks
    // again.
    if (start == refreshedAt_)
        return;
    bool flagLeft = false;
    for (unsigned long i = 0; i < params_.size(); ++i) {
        if (params_[i].updateFlag == 0)
            continue;
        // The hook changes what it changes through the counted accessors.
        RefreshParamSelf(i);
        params_[i].UpdateValueString(activeSetup_);
        flagLeft = flagLeft || params_[i].updateFlag != 0;
    }
    if (!flagLeft)
        refreshedAt_ = start;
}

void cALGORITHM::ApplyPresetValues(const sPresetData& data) {
    // applyingPreset_ stays true for the whole loop and is restored when the scope ends.
    const KCScopedValue<bool> applying(applyingPreset_, true);
    // Only values present in both the preset and the parameter list are applied; unsavable
    // parameters and those kept out of presets keep their current values.
    const size_t n = std::min(data.parameterValues.size(), params_.size());
    for (size_t i = 0; i < n; ++i) {
        sCONTROL_PARAM& p = params_[i];
        if (!data.HasValue(i) || (p.flags & (kParamNotSavable | kParamDontSaveToPreset)))
            continue;
        double value = data.parameterValues[i];
        p.LimitRealWorld(value);
        p.realWorld[activeSetup_] = value;
        p.UpdateStateFromRealWorld(activeSetup_);
        p.updateFlag = 3;
        NoteParamChange();
        UpdateParamState(static_cast<unsigned long>(i));
    }
}

char* cALGORITHM::GetPointerToCoef(long setup, long position) {
    if (setup < 0 || setup >= kNumSetups || position < 0 || position >= coefsNum_ ||
        coefs_[setup].empty())
        return nullptr;
    // Words are wordSize_ apart: position 3 of a native setup starts at byte 24.
    return coefs_[setup].data() + position * wordSize_;
}

char* cALGORITHM::GetPointerToBypassCoef(long setup, long position) {
    if (setup < 0 || setup >= kNumSetups || position < 0 || position >= coefsNum_ ||
        bypassCoefs_[setup].empty())
        return nullptr;
    return bypassCoefs_[setup].data() + position * wordSize_;
}

char* cALGORITHM::GetPointerToStates(long position) {
    if (position < 0 || position >= statesNum_ || states_.empty())
        return nullptr;
    return states_.data() + position * wordSize_;
}

double cALGORITHM::ReadDoubleWord(const char* source) const {
    if (native_) {
        double d;
        std::memcpy(&d, source, sizeof d);
        return d;
    }
    float f;
    std::memcpy(&f, source, sizeof f);
    return f;
}

int32_t cALGORITHM::ReadIntegerWord(const char* source) const {
    if (native_) {
        int64_t wide;
        std::memcpy(&wide, source, sizeof wide);
        return static_cast<int32_t>(wide);
    }
    int32_t v;
    std::memcpy(&v, source, sizeof v);
    return v;
}

BUFFER_HEADER* cALGORITHM::NewBuffer(long setup, long position, long count) {
    // Both the first and the last word must lie inside the setup's coefficients. Four words at
    // position 2 with 4-byte words give offset 8 and size 16, the data zeroed by calloc.
    if (count <= 0 || !GetPointerToCoef(setup, position) ||
        !GetPointerToCoef(setup, position + count - 1))
        return nullptr;
    const size_t bytes = static_cast<size_t>(count * wordSize_);
    auto* b = static_cast<BUFFER_HEADER*>(std::calloc(1, sizeof(BUFFER_HEADER) + bytes));
    if (!b)
        return nullptr;
    b->next = nullptr;
    b->setup = static_cast<int32_t>(setup);
    b->offset = static_cast<int32_t>(position * wordSize_);
    b->size = static_cast<int32_t>(bytes);
    return b;
}

void cALGORITHM::SetProcessActive(long active) {
    processActive_ = static_cast<int32_t>(active);
    // The meters read while no process runs differently.
    NoteParamChange();
    SetProcessActiveSelf(active);
    // While no process runs, queued buffers are dropped rather than kept for later.
    if (!active)
        pending_.chain.reset();
}

void cALGORITHM::SetBypass(bool on) {
    bypass_ = on ? 1 : 0;
    // Bypass coefficients are filled only when bypass turns on; SetBypassSelf hears both
    // directions.
    if (on)
        SetBypassCoefsSelf();
    SetBypassSelf();
}

void cALGORITHM::InitStates() {
    // Zeroed first, so words the hook does not set start at 0.
    std::fill(states_.begin(), states_.end(), 0);
    if (!states_.empty())
        GetInitialStatesSelf(states_.data());
}

double cALGORITHM::ReadVU(long word, short reset, double value) {
    char* p = GetPointerToStates(word);
    if (!p)
        return -1.0;
    // The level read before any reset is returned; an out-of-range word gives -1.
    const double level = ReadDoubleWord(p);
    if (reset)
        WriteDouble(value, p);
    return level;
}

long cALGORITHM::ReadVU(long word, short reset, long value) {
    char* p = GetPointerToStates(word);
    if (!p)
        return -1;
    const long level = ReadIntegerWord(p);
    if (reset)
        WriteInteger(static_cast<int32_t>(value), p);
    return level;
}

long cALGORITHM::ChangeSampleRate(double rate) {
    // The negated comparison also rejects NaN, along with zero, negative and infinite rates.
    if (!(rate > 0) || !std::isfinite(rate))
        return eGenericErr;
    sampleRate_ = rate;
    return ChangeSampleRateSelf();
}

CQuorlInfo* cALGORITHM::GetQuorlInfo() {
    return &quorlInfo_;
}

void cALGORITHM::SetInfoString(int index, const std::string& text) {
    quorlInfo_.SetInfoString(index, text);
}

const std::string& cALGORITHM::GetInfoString(int index) const {
    // The index wraps to 0..3: index 5 reads string 1.
    return quorlInfo_.infoStrings[index & 3];
}

void cALGORITHM::DisplayMessage(const std::string& text, const std::string& caption, int kind) {
    // The message service shows the text only when DisplayMessageSelf returns 0.
    if (DisplayMessageSelf(text) == 0)
        KMMessageService::Show(text, caption, static_cast<KMMessageService::Kind>(kind));
}

void cALGORITHM::SetSetupName(const std::string& name, long setup) {
    // A setup of -1 names every setup, with one broadcast for each.
    for (int s = 0; s < kNumSetups; ++s)
        if (setup == -1 || setup == s) {
            setupNames_[s] = name;
            Broadcaster()->Broadcast_SetupTitleChanged(static_cast<EPluginSetup>(s),
                                                       &setupNames_[s]);
        }
}

cALGORITHM::ETranslateTextRetType
cALGORITHM::TranslateTextToState(unsigned long param, const std::string& text, double& state) {
    if (param >= params_.size())
        return eTranslateInvalid;
    // The text the parameter shows now is taken back without a change,
    // even where reading it as a value would give a neighbouring step.
    const sCONTROL_PARAM& p = params_[param];
    const double now = p.state[activeSetup_];
    if (p.ShowsText(now, text)) {
        state = now;
        return eTranslateValid;
    }
    double value = 0.0;
    // Second try: the plug-in's reading of the text as a real-world value, turned into a state.
    if (TranslateTextToStateSelf(param, text, value)) {
        state = p.RealWorldToState(value);
        return eTranslateValid;
    }
    // The text of an end of its range is taken back as that end (a level's
    // "-Inf").
    for (const double shown : {0.0, static_cast<double>(std::max(1, p.numStates) - 1)})
        if (p.ShowsText(shown, text)) {
            state = shown;
            return eTranslateValid;
        }
    return eTranslateInvalid;
}

bool cALGORITHM::TranslateTextToStateSelf(unsigned long param, const std::string& text,
                                          double& value) {
    const sCONTROL_PARAM& p = params_.at(param);
    // The parsed value is limited to the parameter's range before it is validated, so an
    // out-of-range number is accepted at its limit unless validation refuses it.
    if (!p.ParseTypedValue(text, value))
        return false;
    p.LimitRealWorld(value);
    return p.ValidateRealWorld(value);
}

EPluginSetup cALGORITHM::ToggleActiveSetup(EPluginSetup setup) {
    // Toggles away from the given setup, not from the active one: passing eSetupB always gives
    // eSetupA.
    activeSetup_ = setup == eSetupA ? eSetupB : eSetupA;
    NoteParamChange();
    Broadcaster()->Broadcast_ActiveSetupChanged(activeSetup_);
    return activeSetup_;
}

std::string& cALGORITHM::TranslateParam(unsigned long param, double state, std::string& text) {
    if (param < params_.size())
        params_[param].TranslateValueString(state, text);
    return text;
}

long cALGORITHM::GetParamNumStates(unsigned long param) {
    // An unknown parameter gives 0 states.
    return param < params_.size() ? params_[param].numStates : 0;
}

EReplyFromPresetFilter cALGORITHM::QueryPresetFilter(EQueryPresetFilter query, std::string* name,
                                                     CPresetInfo* preset, long index) {
    return QueryPresetFilterSelf(query, name, preset, index);
}
