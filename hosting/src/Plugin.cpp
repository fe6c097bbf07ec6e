/*
 * Hosts one plug-in component through its proxy. Init loads the library, creates the instance,
 * prepares native process memory and the process function, sets up the algorithm and GUI, and then
 * queries channel counts and flags; any failure unloads all of it again. Once it is loaded, GUI
 * events, bypass, presets, transport and sample-rate changes are passed to the proxy. The process
 * chain elements it hands out wrap each processing pass in the plug-in's lock, its memory hooks
 * and CPU timing. Sample rate, channel counts and bypass are kept here and reused by later calls.
 */
#include "hosting/Plugin.h"

#include "audio/CpuMeter.h"

#include "foundation/KCStFile.h"

#include <chrono>
#include <cmath>
#include <vector>

namespace {

constexpr uint32_t Code(const char (&s)[5]) {
    return KV_FOURCC(s);
}

int64_t NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A rate as whole samples per second, truncated; nothing that is not a
// positive number.
uint32_t WholeRate(double rate) {
    // The negated test also turns NaN into 0, along with zero and negative rates; 44100.7 becomes
    // 44100.
    if (!(rate > 0.0))
        return 0;
    // Rates at or above the largest uint32_t are clamped, so the cast below never gets a value out
    // of range.
    if (rate >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(rate);
}

} // namespace

// TesterKCQuorlProcessChainElement

TesterKCQuorlProcessChainElement::TesterKCQuorlProcessChainElement(
    int32_t sideChainChannels, uint32_t framesPerBuffer, int32_t channels,
    NativeProcessFunction function, KCNativeProcessMemory* memory, KCSampleSource* sideChain,
    KCPluginInstanceProxy* proxy)
    : KCQuorlProcessChainElement(channels, framesPerBuffer, sideChainChannels, sideChain, function,
                                 memory),
      proxy(proxy) {}

// The lock is taken first and the clock is read last, so only the processing pass itself is timed.
// EndProcess undoes these steps in reverse order.
void TesterKCQuorlProcessChainElement::BeginProcess() {
    proxy->Call<&SPluginEntryPoints::KP_ProcessFunctionLock>(true);
    if (processMemory != nullptr)
        processMemory->BeginProcess();
    startMicroseconds = NowMicroseconds();
}

void TesterKCQuorlProcessChainElement::EndProcess() {
    CpuMeter::AddProcessTime(NowMicroseconds() - startMicroseconds);
    if (processMemory != nullptr)
        processMemory->EndProcess();
    proxy->Call<&SPluginEntryPoints::KP_ProcessFunctionLock>(false);
}

// KCPlugin

KCPlugin::KCPlugin(const QuorlComponentInfo& component) : proxy(component), callbacks(&memory) {
    shellInfo.words[17] = 0;
    shellInfo.Init();
}

// Unload also cleans up after a failed Init, so it runs on partly loaded state as well.
KCPlugin::~KCPlugin() {
    Unload();
}

bool KCPlugin::IsNetworkedShell() const {
    return proxy.IsNetworkedShell();
}

int32_t KCPlugin::ForwardSampleCounts(int32_t first, int32_t second) {
    return owner != nullptr ? owner->ReceiveSampleCounts(first, second) : 0;
}

void KCPlugin::ForwardRewind() {
    if (owner != nullptr)
        owner->Rewind();
}

int32_t KCPlugin::ForwardReservedRequest() {
    return owner != nullptr ? owner->ReservedRequest() : 0;
}

KTErr KCPlugin::Init(KCPluginRunnerHooks* runner, bool networkedShell, double rate) {
    KTErr status = eGenericErr;
    try {
        // The runner and the sample rate go to the callbacks before any load step, so the plug-in
        // can reach them while it is being set up. Any exception from these steps becomes
        // eGenericErr.
        owner = runner;
        callbacks.SetRunner(runner);
        sampleRate = WholeRate(rate);
        callbacks.SetSampleRate(sampleRate);
        status = InitSteps(networkedShell);
    } catch (...) {
        status = eGenericErr;
    }
    if (status != eNoErr)
        Unload(); // nothing of a failed load stays
    return status;
}

KTErr KCPlugin::InitSteps(bool networkedShell) {
    // A load or create that reports success but leaves the proxy invalid still fails, as
    // eGenericErr.
    if (KTErr err = proxy.Load(); err != eNoErr || !proxy.IsValid())
        return err != eNoErr ? err : eGenericErr;
    if (KTErr err = proxy.CreateInstance(); err != eNoErr || !proxy.IsValid())
        return err != eNoErr ? err : eGenericErr;
    if (!IsNetworkedShell())
        proxy.InitAlgToHardware(static_cast<int32_t>(sampleRate), callbacks.GetToken());
    // The native process function is loaded only for a nonzero instance type; the memory is
    // prepared either way.
    if (KTErr err = PrepareNativeProcess(proxy.GetComponent().ePluginInstanceType != 0))
        return err;
    // A networked shell is only refused after loading and instance creation; Init then unloads it.
    if (KTErr err = RefuseNetworkedShell())
        return err;
    if (KTErr err = InitAlg(true))
        return err;
    if (KTErr err = CreateGUI())
        return err;
    return QueryPluginInfo();
}

KTErr KCPlugin::RefuseNetworkedShell() {
    // This host runs no networked-shell components, whatever the runner
    // allows.
    return IsNetworkedShell() ? eGenericErr : eNoErr;
}

// Teardown runs from the inside out: the process function, then the instance, then the library.
// After it, initialised reads 0.
KTErr KCPlugin::Unload() {
    processFunc.UnloadProcessFunc();
    proxy.DeleteInstance();
    proxy.Unload();
    initialised = 0;
    return eNoErr;
}

KTErr KCPlugin::PrepareNativeProcess(bool loadFunction) {
    if (IsNetworkedShell())
        return eNoErr;
    // Order matters: the memory is sized, then allocated, and processing is made inactive before
    // the first state snapshot. A networked shell skips all of this.
    if (KTErr err = proxy.QuerySizes(memory))
        return err;
    if (KTErr err = proxy.Allocate(memory))
        return err;
    if (KTErr err = proxy.Call<&SPluginEntryPoints::KP_SetProcessActive>(0))
        return err;
    memory.SnapshotStates();
    if (loadFunction)
        return proxy.LoadNativeProcessFunc(processFunc);
    return eNoErr;
}

KTErr KCPlugin::InitAlg(bool update) {
    if (KTErr err = proxy.Call<&SPluginEntryPoints::KP_InitAlg>())
        return err;
    return update ? proxy.Call<&SPluginEntryPoints::KP_UpdateAlg>() : eNoErr;
}

KTErr KCPlugin::CreateGUI() {
    if (KTErr err = proxy.CreateGUI())
        return err;
    return proxy.InitGUI();
}

KTErr KCPlugin::QueryPluginInfo() {
    const uint32_t questions[2] = {Code("isml"), Code("ismb")};
    // A flag is changed only when its query succeeds; a failed query keeps the earlier value and
    // is not an error.
    for (int i = 0; i < 2; ++i) {
        int32_t answer = 0;
        if (proxy.GetPluginInfo(Code("askQ"), questions[i], &answer) == eNoErr)
            midiFlags[i] = answer != 0;
    }
    int32_t sideChain = 0;
    if (KTErr err = proxy.GetPluginInfo(Code("numb"), Code("inpu"), &numInputs))
        return err;
    if (KTErr err = proxy.GetPluginInfo(Code("numb"), Code("nsci"), &sideChain))
        return err;
    // numInputs excludes side-chain inputs: 3 reported inputs with 1 side-chain input leave 2.
    numInputs -= sideChain;
    if (KTErr err = proxy.GetPluginInfo(Code("numb"), Code("outp"), &numOutputs))
        return err;
    double tempoValue = tempo;
    // The tempo is passed as the raw bytes of a local double copy, with a count of 1.
    if (KTErr err = proxy.SetPluginInfo(Code("muti"), Code("temp"), 1,
                                        reinterpret_cast<char*>(&tempoValue)))
        return err;
    // A bypass set before this load is applied again to the new instance. initialised becomes 1
    // only after every query has succeeded.
    if (bypass != 0) {
        if (KTErr err = proxy.Call<&SPluginEntryPoints::KP_SetBypass>(int16_t(1)))
            return err;
    }
    initialised = 1;
    return eNoErr;
}

TesterKCQuorlProcessChainElement* KCPlugin::CreateProcessChainElement(uint32_t frames,
                                                                      KCSampleSource* sideChain) {
    if (IsNetworkedShell())
        return nullptr;
    // The side chain gets one channel only when the runner reports it on. The element is returned
    // to the caller, but it keeps pointers to this plug-in's memory and proxy.
    const bool sideChainOn = owner != nullptr && owner->IsSideChainOn();
    auto* element = new TesterKCQuorlProcessChainElement(sideChainOn ? 1 : 0, frames, numInputs,
                                                         processFunc.GetMainProcessFunc(), &memory,
                                                         sideChain, &proxy);
    if (sideChainOn && sideChain != nullptr)
        element->SetSideChainSource(frames, sideChain, 1);
    return element;
}

int32_t KCPlugin::DoMouseDown(KCEventData* event) {
    return proxy.Call<&SPluginEntryPoints::KP_DoMouseDown>(event);
}
int32_t KCPlugin::DoMouseMove(KCEventData* event) {
    return proxy.Call<&SPluginEntryPoints::KP_DoMouseMove>(event);
}
int32_t KCPlugin::DoMouseUp(KCEventData* event) {
    return proxy.Call<&SPluginEntryPoints::KP_DoMouseUp>(event);
}
int32_t KCPlugin::DoMouseWheel(KCEventData* event) {
    return proxy.Call<&SPluginEntryPoints::KP_DoMouseWheel>(event);
}
int32_t KCPlugin::DoKeyDown(bool& handled, KCEventData* event) {
    // handled is cleared first, so a plug-in that never sets it reports the key as not handled.
    handled = false;
    return proxy.Call<&SPluginEntryPoints::KP_DoKeyDown>(event, &handled);
}

int32_t KCPlugin::ToggleBypass() {
    // Any nonzero bypass counts as on; the toggle always leaves 0 or 1.
    bypass = bypass != 0 ? 0 : 1;
    return proxy.Call<&SPluginEntryPoints::KP_SetBypass>(static_cast<int16_t>(bypass));
}

int32_t KCPlugin::GetDelay() {
    int32_t delay = 0;
    // If the query fails, the delay stays 0.
    proxy.GetPluginInfo(Code("size"), Code("dlay"), &delay);
    return delay;
}

KTErr KCPlugin::LoadPresetFile(const kvFM::KCStPath& path) {
    // An invalid path is reported as a missing file. The read stops at kMaxPresetFileBytes, and
    // its status comes back unchanged.
    if (!path.IsValid())
        return eFMFileNotFound;
    std::string data;
    if (KTErr err = kvFM::ReadRegularFile(path.GetPathString(), data, kMaxPresetFileBytes))
        return err;
    return LoadPresetData(data);
}

KTErr KCPlugin::LoadPresetData(std::string& data) {
    // After the chunk, the algorithm is set up again with KP_InitAlg alone, with no KP_UpdateAlg.
    if (KTErr err = proxy.SetChunk(data.data(), static_cast<uint32_t>(data.size())))
        return err;
    return proxy.Call<&SPluginEntryPoints::KP_InitAlg>();
}

int32_t KCPlugin::GetStemFormat(bool output) {
    int32_t value = 0;
    proxy.GetPluginInfo(Code("stem"), output ? Code("outp") : Code("inpu"), &value);
    // A nonzero answer from the plug-in wins. Otherwise two channels give 101, one gives 100, and
    // any other count gives 0.
    if (value != 0)
        return value;
    const int32_t channels = output ? numOutputs : numInputs;
    return channels == 2 ? 101 : channels == 1 ? 100 : 0;
}

KTErr KCPlugin::Restart(bool update, bool playing, bool recording, int32_t position, int32_t mode) {
    // All three calls are made whatever the one before gave: a plug-in whose
    // algorithm could not be set up is still made active (or inactive) and
    // told of the transport. The first failure is the result.
    KTErr status = eNoErr;
    const auto keep = [&status](KTErr err) {
        if (status == eNoErr)
            status = err;
    };
    if (update)
        keep(InitAlg(false));
    // With update, processing is made active (1); without it, inactive (0).
    keep(proxy.Call<&SPluginEntryPoints::KP_SetProcessActive>(update ? 1 : 0));
    keep(proxy.Call<&SPluginEntryPoints::KP_TransportChange>(playing, recording, position, mode));
    return status;
}

void KCPlugin::ReadMeters() {
    // States are snapshotted only when native memory is in use, and meters are read every time.
    if (!IsNetworkedShell() && processFunc.IsValid())
        memory.SnapshotStates();
    proxy.Call<&SPluginEntryPoints::KP_MetersReadFromDSP>();
}

KTErr KCPlugin::ChangeSampleRate(double rate) {
    const uint32_t whole = WholeRate(rate);
    // A failed change leaves the stored rate as it was; 48000.5 is sent and stored as 48000.
    const KTErr status =
        proxy.Call<&SPluginEntryPoints::KP_ChangeSampleRate>(static_cast<int32_t>(whole));
    if (status == eNoErr) {
        sampleRate = whole;
        callbacks.SetSampleRate(whole);
    }
    return status;
}
