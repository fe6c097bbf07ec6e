// The algorithm base class of the plug-in framework: the parameter records
// and the two setups, the coefficient and state areas handed to the
// process, the coefficient buffers of a parameter change, the meters and
// the presets; a plug-in derives its algorithm object from cALGORITHM and
// overrides the protected hooks named with the suffix Self.
#pragma once

#include "foundation/KCFourCC.h"
#include "foundation/KCScopedValue.h"
#include "foundation/KThread.h"
#include "foundation/XMLElement.h"
#include "guilib/ControlParam.h"
#include "guilib/FilterHelpers.h"
#include "guilib/Presets.h"
#include "guilib/QGLExport.h"
#include "guilib/SystemBar.h"
#include "hosting/BufferDescriptors.h"
#include "hosting/MeterInfo.h"
#include "hosting/PluginInfo.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct KTResContainerType;
class QuorlComponentInfo;
struct QuorlMidiEvent;
struct sQuorlTimeCodeType;
struct LocateInfo;
struct KCDynamicFactoryPreset;
struct SProcessorSpec;
class KCGraphData;
class KCParamExtensionMeter;
class CStandardGUI_X;
class cControl_X;
class CProcCodeDesc;
class cALGORITHM;

// One block of coefficient bytes for the process: `size` bytes that go to
// byte `offset` of the coefficient area of `setup`; blocks form a chain.
struct QGL_API BUFFER_HEADER {
    BUFFER_HEADER* next;
    int32_t setup;
    int32_t offset;
    int32_t size;
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

// Appends `tail` to the end of `head`'s chain; returns the chain's head.
QGL_API BUFFER_HEADER* ChainBufs(BUFFER_HEADER* head, BUFFER_HEADER* tail);
// Frees every block of a chain.
QGL_API void DisposeBufs(BUFFER_HEADER* chain);
struct QGL_API BufferChainDeleter {
    void operator()(BUFFER_HEADER* chain) const { DisposeBufs(chain); }
};
using BufferChain = std::unique_ptr<BUFFER_HEADER, BufferChainDeleter>;

// The algorithm's meters and their listener interface.
class QGL_API KCMeterManager {
public:
    static constexpr double kClipDb = 0.0;
    struct sMeter {
        double value = -144.0;
        double peak = -144.0;
        int32_t clip = 0;
        // What the meter shows (GetMeterInfo).
        int32_t channel = 0;
        double minimumDb = -144.0;
        double maximumDb = 0.0;
        std::string name;
        std::string units;
    };
    class QGL_API Listener {
    public:
        Listener() = default;
        Listener(const Listener&) {}
        Listener& operator=(const Listener&) { return *this; }
        virtual void UpdateMeterDisplay(unsigned long meter, KCParamExtensionMeter* extension) {}
        virtual void ReadMeters(sMeter* meters, unsigned long count, bool reset) {}
        virtual void Meters_ExecuteTrim(double trim) {}
        virtual ~Listener() = default;
    };

    unsigned long GetNumMeters() const { return static_cast<unsigned long>(meters_.size()); }
    double AutoTrimGet() const { return autoTrim_; }
    void SetNumMeters(unsigned long count) { meters_.assign(count, sMeter()); }
    void SetMeters(std::vector<sMeter> meters) { meters_ = std::move(meters); }
    long GetMeterValue(unsigned long meter, double* value, long* clip) const;
    // The meter's channel, range, clip level, name and units; an error for
    // an unknown meter (the record untouched).
    long GetMeterInfo(unsigned long meter, QuorlMeterInfo& info) const;
    long ResetClip(unsigned long meter);
    // Asks `listener` for the current levels, keeps each meter's peak, latches
    // its clip flag at 0 dB or above (until ResetClip) and has every meter
    // redrawn. Returns 0.
    long ReadFromDSP(Listener& listener);

private:
    std::vector<sMeter> meters_;
    double autoTrim_ = 0.0;
    uint8_t flag_ = 0;
    int32_t word_ = 0;
};

// Sends the algorithm's events to its listeners (the editors that show it):
// each broadcast calls the hook of every inserted listener, first inserted
// first. Listeners are not owned; a listener leaves with `erase` before it
// goes. A copy has no listeners: they listen to the broadcaster they
// were inserted in.
class QGL_API KCAlgorithmBroadcaster {
public:
    KCAlgorithmBroadcaster() = default;
    KCAlgorithmBroadcaster(const KCAlgorithmBroadcaster&) {}
    KCAlgorithmBroadcaster& operator=(const KCAlgorithmBroadcaster&) { return *this; }
    virtual ~KCAlgorithmBroadcaster() = default;

    void insert(KCAlgorithmListener* listener);
    // Removes every entry of the listener.
    void erase(KCAlgorithmListener* listener);

    virtual void Broadcast_PresetLoaded();
    virtual void Broadcast_PresetModified(EPluginSetup setup);
    virtual void Broadcast_SetupTitleChanged(EPluginSetup setup, const std::string* title);
    virtual void Broadcast_ActiveSetupChanged(EPluginSetup setup);

private:
    std::list<KCAlgorithmListener*> listeners_;
};

// The algorithm as the preset manager sees it.
class QGL_API CPublicAlg {
public:
    explicit CPublicAlg(cALGORITHM* alg = nullptr) : alg_(alg) {}
    cALGORITHM* Get() const { return alg_; }

private:
    cALGORITHM* alg_;
};
class QGL_API CPresetAPI {};

class QGL_API cALGORITHM : public kvXML::CXMLable, public KCMeterManager::Listener {
public:
    enum EUndoTypes : int32_t { eUndoNone = 0, eUndoParam = 1 };
    // The host's execution callback (its `long` is the plug-in interface's
    // 32-bit word).
    using ExecCallBack = int32_t (*)(int32_t, int32_t, void*, void*, void*);
    // Bits of the capability flags.
    enum ECapability : uint32_t {
        eCapTempoListener = 1u << 1,
        eCapMidiListener = 1u << 2,
        eCapMidiBroadcaster = 1u << 3,
        eCapTrackInfoListener = 1u << 4,
        eCapBeatInfoListener = 1u << 5,
        eCapUsesFunctionFromProcess = 1u << 6,
        eCapUsesVecLibSetup = 1u << 7,
        eCapVarIO = 1u << 8,
    };
    enum ETranslateTextRetType : int32_t { eTranslateInvalid = 0, eTranslateValid = 1 };
    // Number of words of each coefficient area (per setup) and of the state area.
    static constexpr int32_t kCoefWords = 512;
    static constexpr int32_t kStateWords = 64;
    // The resources the framework reads from the plug-in's container. The
    // parameter list is read in place from the bytes of its compact form
    // ('XPRC', see guilib/CompactTree.h; no tree is built) where the
    // container has one, else from its XML ('XPRM'): the same records
    // either way.
    static constexpr short kParamListId = 1000;
    static constexpr short kFactoryPresetsId = 1000;

    // `native`: the process runs on the host processor (8-byte words);
    // otherwise on a 32-bit fixed-word processor.
    cALGORITHM(const QuorlComponentInfo* info, KTResContainerType* container, bool native = true);
    ~cALGORITHM() override;
    // A copy holds copies of the parameters, setups, areas, meters,
    // presets and pending buffers; it has locks of its own and no
    // listeners, and shares the resource container and the component's
    // process-code descriptions (neither is owned).
    cALGORITHM(const cALGORITHM&);
    cALGORITHM& operator=(const cALGORITHM&);

    // Reads the parameter list and the factory presets of the container and
    // initialises the data (InitDataSelf). 0, or the first error.
    long FinishCreate();
    void Dispose();

    void SetNumInputs(long n) { numInputs_ = n; }
    void SetNumOutputs(long n) { numOutputs_ = n; }
    long GetNumInputs() const { return numInputs_; }
    long GetNumOutputs() const { return numOutputs_; }
    bool IsNative() const { return native_; }

    // Parameters. The writable vector is for a caller that changes them:
    // taking it counts as a change (see GetParamChanges), so a writer takes
    // it for each change and keeps no pointer into it to write through
    // later. A reader takes Params(), which counts nothing.
    std::vector<sCONTROL_PARAM>* GetParamVector() {
        NoteParamChange();
        return &params_;
    }
    const std::vector<sCONTROL_PARAM>& Params() const { return params_; }
    // A count that moves with every change of a parameter (every writable
    // access, and the algorithm's own writes): while it stays the same,
    // nothing an editor shows of the parameters has changed. It is only
    // compared for equality.
    uint64_t GetParamChanges() const { return paramChanges_.value.load(std::memory_order_relaxed); }
    void NoteParamChange() { paramChanges_.value.fetch_add(1, std::memory_order_relaxed); }
    EPluginSetup GetActiveSetup() const { return activeSetup_; }
    void SetActiveSetup(EPluginSetup setup) {
        activeSetup_ = setup;
        NoteParamChange();
    }
    // A parameter changed: the update hook runs and its buffers are handed
    // on (or freed while no process takes them). Unknown indices do nothing.
    void UpdateParamState(unsigned long param);
    // Sets a parameter from outside (host, preset, chunk): the value is
    // clamped into its range, its state follows, then UpdateParamState.
    void SetParamRealWorld(unsigned long param, double value);
    void SetParamState(unsigned long param, double state);
    // A control's drag moved the parameter to `state`: SetParamState, then
    // the drag hook (DragParamSelf), whose buffers join the pending ones. A
    // parameter marked "DontUpdateWhileDrag" takes the state (its value
    // and its text follow) without the update hook, which runs once when
    // the drag ends (FinishDrag, or any UpdateParamState of it before).
    void DragParam(unsigned long param, double state);
    // The drag ended: the update hook runs once for each parameter whose
    // update the drag held back.
    void FinishDrag();
    // Calls the refresh hook for every parameter whose update flag is set
    // and rewrites its value text.
    void RefreshAllParams();
    // Gives the parameters the values of a preset payload (clamped, without
    // those it leaves out or that are not savable), each followed by its
    // update.
    void ApplyPresetValues(const sPresetData& data);
    // Runs `apply` as a re-application of values that were set before (a
    // setup made active again, a reset, an undo or redo step): the update
    // hook sees IsApplyingPreset() meanwhile.
    template <typename F>
    void ReapplyValues(F&& apply) {
        const KCScopedValue<bool> applying(applyingPreset_, true);
        const KCScopedValue<bool> reapplying(reapplying_, true);
        apply();
    }
    // True while ReapplyValues or UpdateDSPCoefs runs (not while a preset or
    // a session brings values): what belongs to the instance rather than to
    // a setup (a connection made) stays as it is.
    bool IsReapplyingValues() const { return reapplying_; }
    // True while ApplyPresetValues, UpdateDSPCoefs or ReapplyValues runs:
    // the update hook can tell a value a preset, a session or a setup brings
    // back from the user's own change, and then sends the value without
    // running the action its change stands for (a dialog, a reset).
    bool IsApplyingPreset() const { return applyingPreset_; }

    // Host calls: the operations the plug-in's entry points forward to.
    // InitAlg rewrites the states and ends with the hardware reset hook.
    long InitAlg(bool full);
    // Sends the active setup's values again: the update hook of every
    // parameter a preset holds (IsHeldByPresets), as a preset load runs it.
    long UpdateDSPCoefs(bool full);
    // The parameter's state in the active setup (0 for unknown indices).
    double GetParamState(unsigned long param) const;
    void SetSampleRate(double rate) { sampleRate_ = rate; }
    void SetExecCallBack(ExecCallBack callback, int32_t refValue) {
        executionCallback_ = callback;
        executionRef_ = refValue;
    }
    long InitProcessCode();
    long InitData() { return InitDataSelf(); }
    // Copies the active setup's coefficient area into `buffer`; its size.
    long GetDSPCoefs(char* buffer);
    long GetInitialStates(char* states) { return GetInitialStatesSelf(states); }
    // Active setup by number; false when out of range or unchanged.
    bool ChangeActiveSetup(long setup);
    // Copies setup `from` onto setup `to`: every parameter's state, value,
    // disabled mode and graph, the coefficient areas and the setup's name,
    // then the plug-in's CopySetupSelf; the device takes the values when
    // `to` is active. 0, or eGenericErr for a setup out of range or the
    // same setup twice.
    long CopySetup(long from, long to);
    // The component's sub-type (the module passes it from the component
    // information the instance was made from).
    void SetAlgSubType(KCFourCC subType) { subType_ = subType; }
    KCFourCC GetAlgSubType() const { return subType_; }
    // Information the host asks for and hands over by (category, item)
    // codes: sizes and counts, the external buffers, the process function's
    // module and name, the MIDI questions and the tempo. An unknown pair is
    // an error.
    long GetPluginInfo(uint32_t category, uint32_t item, int32_t* out);
    long SetPluginInfo(uint32_t category, uint32_t item, int32_t count, char* data);
    // External buffer `index`: the record the host handed back after
    // allocating it, else the one the algorithm asks for; null when none.
    const sEXT_BUFF* GetExternalBuffer(long index) const;
    long GetNumExternalBuffers() const { return static_cast<long>(bufferRequests_.size()); }
    // This framework runs its process on the host processor only: there is
    // no networked DSP to locate, no VX process code, and no I/O port.
    unsigned long GetVXProcessSize(long processor, long os) const { return 0; }
    long RetrieveVXProcessCode(long processor, long os, char* buffer);
    long GetIOPortStatus(long port, unsigned long item, int32_t* status);
    long SetIOPortStatus(long port, unsigned long item, long status);
    // Setups travel as chunks ('XPst'), not as raw buffers.
    long LoadSetupFromBuffer(int32_t* buffer, KCFourCC setup, long size);
    long SaveSetupToBuffer(char* buffer, KCFourCC setup);
    long ReceiveMessage(char* message, KCFourCC type) { return ReceiveMessageSelf(message, type); }
    // A MIDI event for the algorithm; whether it handled it.
    bool MidiProcessInput(QuorlMidiEvent& event);
    void TransportChange(bool playing, bool recording, long position, long mode) {
        TransportChangeSelf(playing, recording, position, mode);
    }
    void PreScanData(char* a, long b, long c, char* d, char* e, char* f, char* g) {
        PreScanSelf(a, b, c, d, e, f, g);
    }
    double GetTempo() const { return tempo_; }

    // Coefficient and state areas.
    int32_t GetWordSize() const { return wordSize_; }
    long GetCoefsNum() const { return coefsNum_; }
    long GetCoefsSize() const { return coefsNum_ * wordSize_; }
    long GetStatesNum() const { return statesNum_; }
    long GetStatesSize() const { return statesNum_ * wordSize_; }
    // The address of word `position` of the setup's area, or null outside it.
    char* GetPointerToCoef(long setup, long position);
    char* GetPointerToBypassCoef(long setup, long position);
    char* GetPointerToStates(long position = 0);
    // The word writers in the processor's format; bytes written.
    long (*WriteDouble)(double value, char* destination) = nullptr;
    long (*WriteInteger)(int32_t value, char* destination) = nullptr;
    // Reads a word back (tests and the process side).
    double ReadDoubleWord(const char* source) const;
    int32_t ReadIntegerWord(const char* source) const;
    // A block for `count` words at `position` of the setup's coefficient area.
    BUFFER_HEADER* NewBuffer(long setup, long position, long count);
    // The buffers of the last parameter change (taken by the process side).
    BufferChain TakeBuffers() { return std::move(pending_.chain); }
    // Appends a chain (taken over; null adds nothing) to the pending
    // buffers the process side takes: what a hook or a control returned.
    void QueueBuffers(BUFFER_HEADER* chain);

    // Process and bypass.
    long GetProcessActive() const { return processActive_; }
    void SetProcessActive(long active);
    short GetBypass() const { return bypass_; }
    void SetBypass(bool on);
    // Rewrites the state area with the initial states.
    void InitStates();

    double ReleaseVU(double level, double& hold, double& release, double factor, double floor) {
        return ::ReleaseVU(level, hold, release, factor, floor);
    }
    KCMeterManager& GetMeterManager() { return meters_; }
    // Refreshes the meters from the process states (see KCMeterManager).
    long ReadFromDSP() { return meters_.ReadFromDSP(*this); }
    // Services.
    double GetSampleRate() const { return sampleRate_; }
    // A new sample rate: the rate is taken and the sample-rate hook runs;
    // a rate that is not positive is refused (an error, nothing changes).
    long ChangeSampleRate(double rate);
    // The message service: the plug-in shows the message itself when its
    // DisplayMessageSelf answers non-zero, else the framework's message
    // box does (`kind` a KMMessageService::Kind).
    void DisplayMessage(const std::string& text, const std::string& caption, int kind);
    // Names setup `setup` (-1: every setup); listeners hear
    // SetupTitleChanged for each setup named.
    void SetSetupName(const std::string& name, long setup);
    const std::string& GetSetupName(long setup) const { return setupNames_[setup & 1]; }
    CPresetsManager* GetPresetsManagerPtr() { return presets_.manager.get(); }
    KTResContainerType* GetPluginResContainerRef() const { return container_; }
    // The process-code descriptions of the component the algorithm was made
    // for (not owned); FinishCreate fills the list and has the plug-in
    // adjust them (AdjustProcessCodeSelf).
    std::vector<CProcCodeDesc*>& GetProcCodeDescs() { return procCodes_; }

    // The plug-in information read from the plug-in's information resource
    // ('Xinf' 1000) by FinishCreate; its four information strings are the
    // ones the host shows.
    // (Out of line: the record's code is the library's own.)
    CQuorlInfo* GetQuorlInfo();
    void SetInfoString(int index, const std::string& text);
    const std::string& GetInfoString(int index) const;

    // Capability flags and small accessors.
    bool IsTempoListener() const { return capabilities_ & eCapTempoListener; }
    bool IsMidiListener() const { return capabilities_ & eCapMidiListener; }
    bool IsMidiBroadcaster() const { return capabilities_ & eCapMidiBroadcaster; }
    bool IsTrackInfoListener() const { return capabilities_ & eCapTrackInfoListener; }
    bool IsBeatInfoListener() const { return capabilities_ & eCapBeatInfoListener; }
    bool IsUsesFunctionFromProcess() const { return capabilities_ & eCapUsesFunctionFromProcess; }
    bool IsUsesVecLibSetup() const { return capabilities_ & eCapUsesVecLibSetup; }
    bool CanProcessVarIO() const { return capabilities_ & eCapVarIO; }
    uint32_t GetUndoLevel() const { return undoLevel_; }
    void SetUndoLevel(uint32_t level) { undoLevel_ = level; }
    EUndoTypes GetUndoType() const { return undoType_; }
    void SetUndoType(EUndoTypes type) { undoType_ = type; }
    short GetPresetResourceNumber() const { return presetResourceNumber_; }
    // The lock the host's process call takes (not the algorithm lock).
    kvThread::ThreadMutexInited* GetProcessSemaphoreIDPtr() { return &processLock_.mutex; }
    void LockAlg() { lock_.mutex.obtain(); }
    void UnLockAlg() { lock_.mutex.release(); }
    bool TryLockAlg() { return lock_.mutex.tryobtain(); }

    // Slots in the framework's order.
protected:
    // The algorithm's XML is the preset tree its session chunk carries
    // ("PresetXMLTree" with one preset "Session" of the active setup's
    // values, "*" for those not saved, the plug-in's SaveToPresetSelf part
    // in "PluginSpecificXMLData", and its GetSessionChunk text, in
    // hexadecimal, in "SessionChunk"). Reading applies such a tree as
    // SetChunk does: values clamped, then LoadFromPresetSelf and
    // SetSessionChunk.
    void ReadFromXML(const kvXML::CXMLElement* element) override;
    kvXML::CXMLElement* WriteToXML(kvXML::CXMLElement* parent) const override;

public:
    // The broadcaster of the algorithm's events (never null).
    virtual KCAlgorithmBroadcaster* Broadcaster() { return &broadcaster_; }
    // Typed text to a state: the value TranslateTextToStateSelf reads from
    // it, else the state whose text the parameter shows (its state now or
    // either end of its range, "-Inf" at a level's bottom); invalid when
    // neither.
    virtual ETranslateTextRetType TranslateTextToState(unsigned long param, const std::string& text,
                                                       double& state);
    virtual bool TranslateTextToStateSelf(unsigned long param, const std::string& text,
                                          double& value);
    virtual EPluginSetup ToggleActiveSetup(EPluginSetup setup);
    virtual void SetBypassSelf() {}
    virtual void SetBypassCoefsSelf() {}
    // A plug-in button of the system bar was pressed.
    void ActivatePluginSpecificToolBar(const std::string& name) {
        std::string pressed = name;
        ActivatePluginSpecificToolBarSelf(pressed);
    }
    virtual long MidiProcessInputSelf(QuorlMidiEvent&, bool&) { return 0; }
    virtual void TransportChangeSelf(bool, bool, long, long) {}

protected:
    virtual void CopySetupSelf(long from, long to) {}
    virtual void FinishCreateSelf() {}
    virtual long ChangeSampleRateSelf() { return 0; }
    virtual long InitDataSelf() { return 0; }
    virtual void InitProcessCodeSelf() {}
    virtual void ActivatePluginSpecificToolBarSelf(std::string&) {}
    virtual long ReceiveMessageSelf(char*, KCFourCC) { return 0; }
    virtual void ChangeStreamOutInSizeSelf(long*) {}
    virtual void PreScanSelf(char*, long, long, char*, char*, char*, char*) {}
    virtual void SetTimeCodeDataSelf(sQuorlTimeCodeType*) {}
    virtual void SetTrimModeRatioSelf(double) {}
    virtual void SetTempoSelf() {}

public:
    virtual BUFFER_HEADER* UpdateParamStateSelf(unsigned long param) { return nullptr; }
    virtual long ResetHardwareSelf() { return 0; }
    virtual long ResetStatesSelf() { return 0; }
    virtual long RefreshParamSelf(unsigned long param) {
        if (param < params_.size())
            params_[param].updateFlag = 0;
        return 0;
    }
    virtual long GetInitialStatesSelf(char* states) { return 0; }

protected:
    virtual BUFFER_HEADER* DragParamSelf(unsigned long param, double) { return nullptr; }

public:
    virtual std::string& TranslateParam(unsigned long param, double state, std::string& text);
    virtual long GetParamNumStates(unsigned long param);
    // The names of the plug-in's own functions, primitives and extensions
    // that its parameter list uses (FinishCreate asks before it reads it).
    virtual long PrepareMouseDeltaFunctionsMapSelf(std::map<std::string, double (*)(double)>&) {
        return 0;
    }
    virtual long PrepareScaleFunctionsMapSelf(std::map<std::string, sUserScaleFunctions>&) {
        return 0;
    }
    virtual long PrepareDrawClassFactoryMapSelf(std::map<std::string, KCGraphData* (*)()>&) {
        return 0;
    }
    virtual long PrepareDisplayFunctionsMapSelf(std::map<std::string, DisplayFunc>&) { return 0; }
    virtual long
    PrepareParamExtensionFactoryMapSelf(std::map<std::string, KCParamExtension* (*)()>&) {
        return 0;
    }

protected:
    virtual void DisposeSelf() {}

public:
    virtual void AdjustProcessCodeSelf() {}

protected:
    virtual bool GetDefaultProcessorForComponentSelf(SProcessorSpec&) { return false; }

public:
    // Meters: the state word `word` as an integer level or as a level;
    // `reset` non-zero writes `value` back into the word after reading.
    virtual long ReadVU(long word, short reset, long value);
    virtual double ReadVU(long word, short reset, double value);
    // Meter `meter` was read (ReadFromDSP): the level in `value` may be
    // replaced by the plug-in's own reading.
    virtual void ReadMeterSelf(unsigned long, KCParamExtensionMeter*, double&) {}
    virtual void DumpAllExternals() {}
    virtual CPresetsManager* GetPresetsManager() { return presets_.manager.get(); }
    // Asks the plug-in's filter about a preset (the preset manager asks
    // before it lists, loads or saves one): its answer, accept by default.
    virtual EReplyFromPresetFilter QueryPresetFilter(EQueryPresetFilter query, std::string* name,
                                                     CPresetInfo* preset, long index);
    virtual EReplyFromPresetFilter QueryPresetFilterSelf(EQueryPresetFilter, std::string*,
                                                         CPresetInfo*, long) {
        return eReplyFromPresetFilterAccept;
    }
    virtual long GetPluginDynamicFactoryPresetsDirectories(std::vector<KCDynamicFactoryPreset>&) {
        return -1;
    }
    virtual long LoadFromPresetSelf(kvXML::CXMLElement&, EPluginSetup) { return 0; }
    virtual long LoadFromPresetSelf(CPresetInfo*, EPluginSetup) { return 0; }
    virtual long SaveToPresetSelf(kvXML::CXMLElement&, EPluginSetup) { return 0; }
    virtual long SaveToPresetSelf(CPresetInfo*, EPluginSetup) { return 0; }
    // The session chunk 'XPst': the algorithm's XML (WriteToXML) as text;
    // SetChunk reads it back through ReadFromXML.
    static constexpr uint32_t kChunkID = 0x58507374; // 'XPst'
    virtual long GetNumChunks() { return 1; }
    // Takes exactly `size` bytes; every value is clamped into its range.
    virtual long SetChunk(unsigned id, char* data, unsigned long size);
    virtual long GetChunk(unsigned id, std::string& text, bool flag);
    virtual long GetIndexedChunkID(unsigned long index, KCFourCC& id);
    virtual long GetChunkSize(unsigned id, bool flag, unsigned long& size);
    virtual void GetMidiPortName(std::string& name) { name.clear(); }
    // The editor's idle: every parameter whose update flag is set goes
    // through the refresh hook (graphs recomputed, meters read, texts made),
    // so that the controls drawn next show it.
    virtual long DoIdle(short visible) {
        RefreshAllParams();
        return 0;
    }
    virtual CStandardGUI_X* CreateGUISelf(KTResContainerType*) { return nullptr; }
    virtual long DefaultGUIFinishCreateSelf(CStandardGUI_X*) { return 0; }
    virtual long SetProcessActiveSelf(long) { return 0; }
    virtual long InitDefaultGUISelf(CStandardGUI_X*) { return 0; }
    virtual long DestroyDefaultGUISelf(CStandardGUI_X*) { return 0; }
    virtual cControl_X* CreateSpecificControls(CStandardGUI_X*, std::string&) { return nullptr; }
    virtual long Locate(LocateInfo*, long*, long*);
    // The plug-in's own part of a session: text it puts in the chunk
    // (nothing when empty), and the text read back from one (its
    // result is SetChunk's).
    virtual long GetSessionChunk(std::string&, bool) { return 0; }
    virtual long SetSessionChunk(char*) { return 0; }

protected:
    // A message of the framework for the user: non-zero when the plug-in
    // showed it.
    virtual long DisplayMessageSelf(const std::string&) { return 0; }

public:
    // After the algorithm's own slots, the meter listener's operations:
    // meter m shows the m-th meter parameter (SetMeterParams); reading
    // refreshes the parameter and takes the level its display state stands
    // for (then ReadMeterSelf).
    void ReadMeters(KCMeterManager::sMeter* meters, unsigned long count, bool reset) override;
    void UpdateMeterDisplay(unsigned long meter, KCParamExtensionMeter* extension) override;

protected:
    // Sets the size of the state area in words (before FinishCreate).
    void SetStatesNum(long words) { statesNum_ = words; }
    // The external buffers the process needs (before the host asks).
    void SetExternalBufferRequests(std::vector<sEXT_BUFF> requests) {
        bufferRequests_ = std::move(requests);
        buffers_.clear();
    }
    // The parameters the meters show, in meter order (before FinishCreate).
    void SetMeterParams(std::vector<unsigned long> params) { meterParams_ = std::move(params); }
    // The update flag, state and value of a parameter the plug-in changes
    // itself (value clamped by the caller).
    sCONTROL_PARAM& Param(unsigned long index) {
        NoteParamChange();
        return params_.at(index);
    }
    // The update flag the refresh hook leaves on the parameter it refreshes
    // (not a change: RefreshAllParams sees a flag left set).
    void KeepUpdateFlag(unsigned long index, int32_t flag) {
        if (index < params_.size())
            params_[index].updateFlag = flag;
    }

    // The plug-in's capabilities (ECapability bits), set before the host
    // asks.
    void SetCapability(ECapability bit, bool on) {
        capabilities_ = on ? (capabilities_ | bit) : (capabilities_ & ~static_cast<uint32_t>(bit));
    }

    int32_t wordSize_ = 8;
    ExecCallBack executionCallback_ = nullptr;
    int32_t executionRef_ = 0;
    int32_t processActive_ = 0;
    int16_t bypass_ = 0;
    EPluginSetup activeSetup_ = eSetupA;
    uint32_t capabilities_ = 0;

private:
    void CopyPendingArea(const BUFFER_HEADER* chain);
    // Applies a session's preset tree; 0 or the error.
    long ApplyPresetTree(const kvXML::CXMLElement& root);
    void BuildMeters();

    // A lock that a copy of the algorithm does not share: a copy gets a new
    // one, unlocked.
    class QGL_API OwnLock {
    public:
        OwnLock() { mutex.init(); }
        OwnLock(const OwnLock&) : OwnLock() {}
        OwnLock& operator=(const OwnLock&) { return *this; }
        kvThread::ThreadMutexInited mutex;
    };
    // The coefficient buffers of the last parameter changes; a copy holds
    // copies of the blocks.
    class QGL_API PendingBuffers {
    public:
        PendingBuffers() = default;
        PendingBuffers(const PendingBuffers& other);
        PendingBuffers& operator=(const PendingBuffers& other);
        PendingBuffers(PendingBuffers&&) = default;
        PendingBuffers& operator=(PendingBuffers&&) = default;
        BufferChain chain;
    };
    // The preset manager, copied with the algorithm.
    class QGL_API OwnPresets {
    public:
        OwnPresets() : manager(std::make_unique<CPresetsManager>()) {}
        OwnPresets(const OwnPresets& other)
            : manager(std::make_unique<CPresetsManager>(*other.manager)) {}
        OwnPresets& operator=(const OwnPresets& other) {
            *manager = *other.manager;
            return *this;
        }
        std::unique_ptr<CPresetsManager> manager;
    };
    // Fills the process-code descriptions from the component's and has the
    // plug-in adjust them.
    void FillProcessCodeDescs();

    const QuorlComponentInfo* componentInfo_ = nullptr;
    uint32_t undoLevel_ = 0;
    EUndoTypes undoType_ = eUndoNone;
    CQuorlInfo quorlInfo_;
    OwnLock lock_;
    OwnLock processLock_;
    std::vector<sCONTROL_PARAM> params_;
    std::vector<CProcCodeDesc*> procCodes_;
    long statesNum_ = kStateWords;
    long coefsNum_ = kCoefWords;
    KCMeterManager meters_;
    short presetResourceNumber_ = kFactoryPresetsId;
    KTResContainerType* container_ = nullptr;

    bool native_ = true;
    bool applyingPreset_ = false;
    // Parameters whose update a drag held back.
    std::vector<unsigned long> heldByDrag_;
    bool reapplying_ = false;
    long numInputs_ = 2;
    long numOutputs_ = 2;
    double sampleRate_ = 48000.0;
    std::string setupNames_[kNumSetups];
    std::vector<char> coefs_[kNumSetups];
    std::vector<char> bypassCoefs_[kNumSetups];
    std::vector<char> states_;
    OwnPresets presets_;
    PendingBuffers pending_;
    KCAlgorithmBroadcaster broadcaster_;
    KCFourCC subType_;
    double tempo_ = 120.0;
    std::vector<sEXT_BUFF> bufferRequests_;
    std::vector<sEXT_BUFF> buffers_;
    std::vector<unsigned long> meterParams_;
    // The change count; a copy starts from the count of the original.
    struct QGL_API ChangeCount {
        ChangeCount() = default;
        ChangeCount(const ChangeCount& other)
            : value(other.value.load(std::memory_order_relaxed)) {}
        ChangeCount& operator=(const ChangeCount& other) {
            value.fetch_add(1 + other.value.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
            return *this;
        }
        std::atomic<uint64_t> value{0};
    };
    ChangeCount paramChanges_;
    // The count when RefreshAllParams last found no update flag set
    // (none can be set since while the count stays the same).
    uint64_t refreshedAt_ = ~uint64_t{0};
    // The flag of the chunk being made, and the result of the last read of
    // the algorithm's XML.
    bool chunkFlag_ = false;
    long xmlStatus_ = 0;
};
