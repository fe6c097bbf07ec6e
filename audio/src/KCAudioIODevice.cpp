/*
 * Connects sample sinks and sources to one PortAudio full-duplex stream per process.
 * KCAudioIODevice keeps non-owning lists of its sinks and sources, plus an atomic current sink
 * that the audio callback pulls output through. KCPortAudioAudioIODevice opens the stream into the
 * shared gProcess record. Its StreamCallback publishes the captured input for ReadInput, applies
 * state requests and fills PortAudio's interleaved output from the sink. Calls go Open, Start,
 * Stop, Close on the GUI thread; Stop returns only after the last callback has left the device.
 * The ASIO subclass adds channel selectors, and the Dulm subclass copies each output block to a
 * second, blocking-write stream.
 */
#include "audio/KCAudioIODevice.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "PortAudioSessionInternal.h"
#include "audio/KCAsioDrivers.h"
#include "audio/KCPortAudioSession.h"
#include "foundation/KUException.h"

namespace {

// The one full-duplex stream of the process and the device that opened it.
// Touched on the GUI thread only.
struct ProcessStream {
    // Null when no stream is open; CloseProcessStream resets both fields together, so owner is
    // null exactly when stream is.
    PaStream* stream = nullptr;
    KCPortAudioAudioIODevice* owner = nullptr;
};
// A device sees the stream only while it is the owner (GetStream), so calls on any other device
// find no stream.
ProcessStream gProcess;

// Negative indexes, such as -1 for no device, give null without asking PortAudio.
const PaDeviceInfo* DeviceInfo(int32_t device) {
    return device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
}

// False for any negative or unknown index, and for a device whose host API is not ASIO.
bool IsAsioDevice(int32_t device) {
    const PaDeviceInfo* info = DeviceInfo(device);
    const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    return api && api->type == paASIO;
}

// Samples are 32-bit float, interleaved because paNonInterleaved is not set; the host-API record
// starts null for SetHostApiStreamInfo to fill.
PaStreamParameters StreamParameters(int32_t device, int32_t channels, double latency) {
    PaStreamParameters p{};
    p.device = device;
    p.channelCount = channels;
    p.sampleFormat = paFloat32;
    p.suggestedLatency = latency;
    p.hostApiSpecificStreamInfo = nullptr;
    return p;
}

// Open refuses anything outside 1 to kMaxSoundBufChannels channels of 32-bit samples at a positive
// rate with a non-empty buffer, before PortAudio is touched.
bool IsUsableFormat(uint32_t frames, const KCSampleFormat& format) {
    return format.channels > 0 && static_cast<uint32_t>(format.channels) <= kMaxSoundBufChannels &&
           format.bitsPerSample == 32 && format.sampleRate > 0 && frames > 0;
}

// A state request: the position in the low word, the flags above it and a
// marker bit that no flag uses.
constexpr uint64_t kStateRequested = uint64_t(1) << 63;
// The mask drops the flags' top bit, which would land on bit 63 after the shift and fake or hide
// the marker.
constexpr uint32_t kRequestFlagsMask = 0x7fffffffu;

// Example: position -1 and flags 5 pack to 0x80000005FFFFFFFF; TakeStateRequest reads back int32
// -1 and 5. Only position and flags travel in this word.
uint64_t PackStateRequest(const KCStreamState& s) {
    return kStateRequested | (uint64_t(s.flags & kRequestFlagsMask) << 32) |
           uint64_t(uint32_t(s.position));
}

template <class T>
void Erase(std::vector<T*>& v, T* item) {
    // Erase-remove drops every copy of item, so a duplicate entry goes too; an absent item leaves
    // the vector as it was.
    v.erase(std::remove(v.begin(), v.end(), item), v.end());
}

} // namespace

// ---------------------------------------------------------------------------
// KCAudioIODevice

KCAudioIODevice::~KCAudioIODevice() {
    // The current sink is cleared first so a running callback finds none. Each sink and source is
    // then detached, so its later calls see no device and its destructor calls no Forget.
    sink.store(nullptr, std::memory_order_release);
    for (auto* s : sinks)
        s->ClearDevice();
    for (auto* s : sources)
        s->ClearDevice();
}

// The caller owns the source: the device only lists it and detaches it on destruction, and the
// source unlists itself in its destructor.
KCAudioIODevice::KCAudioIODeviceSampleSource* KCAudioIODevice::CreateSampleSource() {
    auto* source = new KCAudioIODeviceSampleSource(this);
    sources.push_back(source);
    return source;
}

KCAudioIODevice::KCAudioIODeviceSampleSink* KCAudioIODevice::CreateSampleSink() {
    auto* s = new KCAudioIODeviceSampleSink(this);
    sinks.push_back(s);
    // The newest sink replaces any earlier current sink, which stays listed but is no longer
    // pulled through.
    sink.store(s, std::memory_order_release);
    return s;
}

// Only the current sink needs the stream stopped; removing another listed sink touches nothing
// else. An earlier sink does not become current again.
void KCAudioIODevice::Forget(KCAudioIODeviceSampleSink* s) {
    Erase(sinks, s);
    if (sink.load(std::memory_order_acquire) != s)
        return;
    // The callback may be pulling through this sink right now: the stream
    // stops (after its last callback) before the sink goes.
    if (IsRunning())
        Stop();
    sink.store(nullptr, std::memory_order_release);
}

void KCAudioIODevice::Forget(KCAudioIODeviceSampleSource* s) {
    Erase(sources, s);
}

KCAudioIODevice::KCAudioIODeviceSampleSink::~KCAudioIODeviceSampleSink() {
    if (device)
        device->Forget(this);
}

// A detached sink neither stores nor forwards the state.
void KCAudioIODevice::KCAudioIODeviceSampleSink::SetState(const KCStreamState& s) {
    if (!device)
        return;
    state = s;
    device->SetState(s);
}

KTErr KCAudioIODevice::KCAudioIODeviceSampleSink::Start() {
    if (!device)
        return eUninitalized;
    // The sink's running flag is set before the device starts its stream.
    running = true;
    return device->Start();
}

KTErr KCAudioIODevice::KCAudioIODeviceSampleSink::Stop() {
    if (!device)
        return eUninitalized;
    running = false;
    return device->Stop();
}

KCAudioIODevice::KCAudioIODeviceSampleSource::~KCAudioIODeviceSampleSource() {
    if (device)
        device->Forget(this);
}

KTErr KCAudioIODevice::KCAudioIODeviceSampleSource::GetSamples(KCSoundBufList& list,
                                                               KCStreamState& state) {
    // A source reads captured input only through the device, so a detached source gets
    // eUninitalized.
    return device ? device->ReadInput(list, state) : eUninitalized;
}

// ---------------------------------------------------------------------------
// KCPortAudioAudioIODevice

KCPortAudioAudioIODevice::KCPortAudioAudioIODevice() = default;

KCPortAudioAudioIODevice::KCPortAudioAudioIODevice(uint32_t frames, const KCSampleFormat& f,
                                                   int32_t input, int32_t output)
    : framesPerBuffer(frames), format(f), inputDevice(input), outputDevice(output) {
    // The block list is sized before any stream exists; OnStreamCallback points its buffers into
    // PortAudio's output on each call.
    if (f.channels > 0)
        blockList.Build(frames, nullptr, static_cast<uint32_t>(f.channels), f.channels);
}

KCPortAudioAudioIODevice::~KCPortAudioAudioIODevice() {
    // Also a stream left open behind a device that counts as not open.
    KCPortAudioAudioIODevice::CloseStream();
    blockList.Build(0, nullptr, 0, 0);
    open = false;
}

PaStream* KCPortAudioAudioIODevice::GetStream() const {
    // Any device that does not own the process stream gets null, so its Start fails and its Stop
    // and close find nothing to do.
    return gProcess.owner == this ? gProcess.stream : nullptr;
}

const PaStreamInfo* KCPortAudioAudioIODevice::GetStreamInfo() const {
    PaStream* s = GetStream();
    return s ? Pa_GetStreamInfo(s) : nullptr;
}

double KCPortAudioAudioIODevice::GetStreamSampleRate() const {
    const PaStreamInfo* info = GetStreamInfo();
    return info ? info->sampleRate : 0.0;
}

// While callbacks are off, the whole state is written at once and any pending request is dropped.
// While they run, position and flags go to the callback through the packed word. The channel map
// and reserved field wait until Stop.
void KCPortAudioAudioIODevice::SetState(const KCStreamState& s) {
    if (!callbackRunning.load(std::memory_order_acquire)) {
        // No pull runs (Stop returns after the last callback): the state is
        // written whole.
        state = s;
        stateRequest.store(0, std::memory_order_relaxed);
        mapRequested = false;
        return;
    }
    requestedMap = s.channelMap;
    requestedReserved = s.reserved;
    mapRequested = true;
    stateRequest.store(PackStateRequest(s), std::memory_order_release);
}

void KCPortAudioAudioIODevice::TakeStateRequest() {
    // The exchange clears the word, so a request is applied once. If two SetState calls come
    // before a pull, only the later one applies.
    const uint64_t request = stateRequest.exchange(0, std::memory_order_acq_rel);
    if (!(request & kStateRequested))
        return;
    state.position = int32_t(uint32_t(request));
    state.flags = uint32_t(request >> 32) & kRequestFlagsMask;
}

KTErr KCPortAudioAudioIODevice::Start() {
    PaStream* s = GetStream();
    if (!s || Pa_StartStream(s) != paNoError)
        return eGenericErr;
    running = true;
    // The flag rises only after Pa_StartStream returns, so a callback that comes earlier zeroes
    // its output.
    callbackRunning.store(true, std::memory_order_release);
    return eNoErr;
}

KTErr KCPortAudioAudioIODevice::Stop() {
    KTErr status = eNoErr;
    PaStream* s = GetStream();
    // Pa_IsStreamStopped gives 0 only for a running stream; a stopped, errored or missing stream
    // skips Pa_StopStream. The flags are cleared and pending state applied all the same.
    if (s && Pa_IsStreamStopped(s) == 0 && Pa_StopStream(s) != paNoError)
        status = eGenericErr;
    // Sequentially consistent to pair with the callback's entry counter and flag load, as
    // StreamCallback describes.
    callbackRunning.store(false, std::memory_order_seq_cst);
    running = false;
    WaitForCallbacksToLeave();
    // No callback is inside the device: what the last one did not take is
    // taken here.
    TakeStateRequest();
    if (mapRequested) {
        state.channelMap = requestedMap;
        state.reserved = requestedReserved;
        mapRequested = false;
    }
    return status;
}

KTErr KCPortAudioAudioIODevice::CloseStream() {
    return CloseProcessStream();
}

KTErr KCPortAudioAudioIODevice::CloseProcessStream() {
    // Steps go stop, close, wait, clear: ownership goes only after no callback can still be
    // inside.
    PaStream* s = GetStream();
    if (!s)
        return eNoErr;
    Stop();
    const PaError closed = Pa_CloseStream(s);
    WaitForCallbacksToLeave(); // as in Stop
    gProcess = {};
    KCPortAudioSession::NoteStreamClosed();
    streamInputChannels = 0;
    streamOutputChannels.store(0, std::memory_order_relaxed);
    // Sources that read after the close get zeros from ReadInput.
    inputBuffer.store(nullptr, std::memory_order_release);
    return closed;
}

// If closing fails, open stays true so a later Close retries; the block list is released either
// way.
KTErr KCPortAudioAudioIODevice::Close() {
    if (!open)
        return eNoErr;
    const KTErr status = CloseStream();
    blockList.Build(0, nullptr, 0, 0);
    if (status == eNoErr)
        open = false;
    return status;
}

KTErr KCPortAudioAudioIODevice::Open(int32_t inputChannelCount, uint32_t frames,
                                     const KCSampleFormat& f, int32_t input, int32_t output,
                                     const KCChannelList* inChannels,
                                     const KCChannelList* outChannels) {
    // The channel lists are stored even when the device is already open, but they reach PortAudio
    // only when a stream opens.
    inputChannels = inChannels;
    outputChannels = outChannels;
    // A given input list decides the input channel count, overriding inputChannelCount.
    const int32_t inputCount = inChannels ? inChannels->count : inputChannelCount;
    if (open)
        return eNoErr;

    // Only one device may own the process stream, so opening this one closes the device that held
    // it.
    CloseStream();
    // The stream is the process's: a stream another device opened goes.
    if (gProcess.owner && gProcess.owner != this)
        gProcess.owner->Close();
    framesPerBuffer = frames;
    format = f;
    inputDevice = input;
    outputDevice = output;
    running = false;
    callbackRunning.store(false, std::memory_order_release);
    open = false;

    // Every refusal comes before the stream is opened.
    openError.clear();
    if (!IsUsableFormat(frames, f)) {
        openError = "a format of " + std::to_string(f.channels) + " channels, " +
                    std::to_string(f.sampleRate) + " Hz, " + std::to_string(f.bitsPerSample) +
                    " bits and " + std::to_string(frames) + " frames per buffer is not played";
        return eGenericErr;
    }
    // An exception from OpenStream or Build is turned into openError, and any stream already
    // opened is closed.
    try {
        const KTErr status = OpenStream(inputCount);
        if (status != eNoErr)
            return status;
        // Built after OpenStream because an ASIO driver may have changed framesPerBuffer.
        blockList.Build(framesPerBuffer, nullptr, static_cast<uint32_t>(f.channels), f.channels);
    } catch (...) {
        openError = KUCurrentExceptionText();
        CloseStream();
        return eGenericErr;
    }
    open = true;
    return eNoErr;
}

namespace {

// What PortAudio says of a failed call, with the host API's own text when
// it has one.
std::string PortAudioErrorText(PaError error) {
    // For paUnanticipatedHostError, the host API's own message is appended after a colon when it
    // is not empty.
    std::string text = Pa_GetErrorText(error);
    const PaHostErrorInfo* host =
        error == paUnanticipatedHostError ? Pa_GetLastHostErrorInfo() : nullptr;
    if (host && host->errorText && host->errorText[0] != '\0')
        text += std::string(": ") + host->errorText;
    return text;
}

std::string DeviceName(const PaDeviceInfo* info, int32_t device) {
    // A quoted device name, or the bare index when PortAudio has no name.
    return info && info->name ? "\"" + std::string(info->name) + "\""
                              : "device " + std::to_string(device);
}

} // namespace

KTErr KCPortAudioAudioIODevice::OpenStream(int32_t inputCount) {
    // Acquiring the session comes first; an empty load error means the library loaded but could
    // not start.
    if (KCPortAudioSession::Acquire() != eNoErr) {
        const std::string missing = KCPortAudioSession::LoadError();
        openError = missing.empty() ? "the audio system (PortAudio) cannot start"
                                    : "the audio library (PortAudio) cannot be loaded: " + missing;
        return eGenericErr;
    }
    const PaDeviceInfo* outInfo = DeviceInfo(outputDevice);
    if (!outInfo) {
        openError = outputDevice < 0 ? "no output device was found"
                                     : "there is no output device " + std::to_string(outputDevice);
        return eGenericErr;
    }
    // No capture device (or no channels of it) gives an output-only stream.
    const bool withInput = inputDevice != -1 && inputCount > 0;
    const PaDeviceInfo* inInfo = withInput ? DeviceInfo(inputDevice) : nullptr;
    if (withInput && !inInfo) {
        openError = "there is no input device " + std::to_string(inputDevice);
        return eGenericErr;
    }

    // The input parameters are built even for an output-only stream, but they are passed only when
    // withInput holds.
    PaStreamParameters in =
        StreamParameters(inputDevice, inputCount, inInfo ? inInfo->defaultLowInputLatency : 0.0);
    PaStreamParameters out =
        StreamParameters(outputDevice, format.channels, outInfo->defaultLowOutputLatency);
    // The ASIO subclass attaches channel selectors here; the parameters must already be complete.
    SetHostApiStreamInfo(inputDevice, outputDevice, &in, &out);

    PaStream* stream = nullptr;
    // The fixed buffer size and this device as user data let StreamCallback find the device on
    // each buffer.
    const PaError opened =
        Pa_OpenStream(&stream, withInput ? &in : nullptr, &out, format.sampleRate, framesPerBuffer,
                      paDitherOff, &KCPortAudioAudioIODevice::StreamCallback, this);
    if (opened != paNoError) {
        openError = PortAudioErrorText(opened) + " (" + DeviceName(outInfo, outputDevice) + ", " +
                    std::to_string(format.channels) + " channels at " +
                    std::to_string(format.sampleRate) + " Hz)";
        return eGenericErr;
    }
    // Ownership is recorded only after a successful open; NoteStreamOpened is paired with
    // NoteStreamClosed in CloseProcessStream.
    gProcess = {stream, this};
    KCPortAudioSession::NoteStreamOpened();
    streamInputChannels = withInput ? inputCount : 0;
    streamOutputChannels.store(format.channels, std::memory_order_relaxed);

    // An ASIO driver fixes its own buffer size (only a stream of the ASIO
    // host API runs at that size).
    if (IsAsioDevice(outputDevice)) {
        long minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        // ASIOGetBufferSize returns 0 on success. Example: a request for 256 frames with a driver
        // preferring 512 leaves framesPerBuffer at 512, the size Open builds the block list with.
        if (ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity) == 0 && preferred > 0)
            framesPerBuffer = static_cast<uint32_t>(preferred);
    }
    return eNoErr;
}

int KCPortAudioAudioIODevice::StreamCallback(const void* input, void* output, unsigned long frames,
                                             const PaStreamCallbackTimeInfo* timeInfo,
                                             PaStreamCallbackFlags statusFlags, void* userData) {
    // StreamCallback always returns paContinue, so only Stop or a close ends the stream.
    auto* device = static_cast<KCPortAudioAudioIODevice*>(userData);
    // Entering, then reading the flag, both sequentially consistent, against
    // Stop's clearing the flag, then waiting for callbacks to leave: either
    // this callback sees the flag cleared, or Stop waits for it.
    device->callbacksInside.fetch_add(1, std::memory_order_seq_cst);
    if (!device->callbackRunning.load(std::memory_order_seq_cst)) {
        // A callback that PortAudio still makes as the stream stops touches
        // no more of the device than atomics: not even its virtual table,
        // which the device's destructor rewrites once the stream has stopped.
        device->ZeroOutput(static_cast<float*>(output), frames);
    } else {
        device->OnStreamCallback(static_cast<const float*>(input), static_cast<float*>(output),
                                 frames, timeInfo, statusFlags);
    }
    // The callback's last touch of the device: what it did happens before
    // whatever the GUI thread does once Stop has seen it leave.
    device->callbacksInside.fetch_sub(1, std::memory_order_release);
    return paContinue;
}

// Output is interleaved, so frames times channels floats are cleared: 256 frames of 2 channels
// clear 512 floats. Only an atomic is read, as the stopping path needs.
void KCPortAudioAudioIODevice::ZeroOutput(float* output, unsigned long frames) const {
    const int32_t channels = streamOutputChannels.load(std::memory_order_relaxed);
    if (output && channels > 0)
        std::memset(output, 0, sizeof(float) * frames * static_cast<size_t>(channels));
}

void KCPortAudioAudioIODevice::WaitForCallbacksToLeave() const {
    // At most one callback is inside, for at most one period.
    while (callbacksInside.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

KTErr KCPortAudioAudioIODevice::OnStreamCallback(const float* input, float* output,
                                                 unsigned long frames,
                                                 const PaStreamCallbackTimeInfo*,
                                                 PaStreamCallbackFlags) {
    KCAudioIODeviceSampleSink* current = GetSink();
    // Silence is written when callbacks are off, no sink is current, the sink's GetInput gives
    // null, or PortAudio passes no output buffer.
    if (!callbackRunning.load(std::memory_order_acquire) || !current || !current->GetInput() ||
        !output) {
        ZeroOutput(output, frames);
        return eNoErr;
    }
    // The frame count is stored before the pointer's release store, so a ReadInput that acquires
    // the pointer sees the matching count.
    inputFrames.store(input ? static_cast<uint32_t>(frames) : 0, std::memory_order_relaxed);
    inputBuffer.store(input, std::memory_order_release);
    TakeStateRequest();
    blockList.frames = static_cast<uint32_t>(frames);
    // Channel i starts at output + i in PortAudio's interleaved buffer; the per-frame step comes
    // from the block list as Build set it up.
    for (uint32_t i = 0; i < blockList.channels; ++i)
        blockList.bufs[i].data = output + i;
    const KTErr status = current->PullInput(blockList, state);
    // Cleared after the pull, so ReadInput outside a pull reads zeros.
    inputBuffer.store(nullptr, std::memory_order_release);
    return status;
}

// Channel c of frame f comes from in[f * inChannels + c] and is written at the list buffer's own
// stride; buffers with null data are skipped. Example: 2 captured channels, 256 frames, a
// 4-channel list of 512 frames: channels 0 and 1 get 256 samples then 256 zeros, channels 2 and 3
// all zeros.
KTErr KCPortAudioAudioIODevice::ReadInput(KCSoundBufList& list, KCStreamState& s) {
    // A silent state reads no input at all and fills the list with zeros.
    const float* in = s.IsSilent() ? nullptr : inputBuffer.load(std::memory_order_acquire);
    const uint32_t captured = in ? inputFrames.load(std::memory_order_relaxed) : 0;
    const uint32_t inChannels = static_cast<uint32_t>(std::max(streamInputChannels, 0));
    const uint32_t channels = std::min(list.channels, kMaxSoundBufChannels);
    for (uint32_t c = 0; c < channels; ++c) {
        float* data = list.bufs[c].data;
        if (!data)
            continue;
        const int64_t stride = list.bufs[c].stride;
        const uint32_t readable = c < inChannels ? std::min(captured, list.frames) : 0;
        uint32_t f = 0;
        for (; f < readable; ++f)
            data[f * stride] = in[size_t(f) * inChannels + c];
        for (; f < list.frames; ++f)
            data[f * stride] = 0.0f;
    }
    return eNoErr;
}

// ---------------------------------------------------------------------------
// KCPortAudioAudioIODeviceAsio

namespace {

// Copies a channel list into selectors and describes them in `info`; false
// for no list.
bool FillAsioInfo(const KCChannelList* list, std::vector<int>& selectors,
                  KCPaAsioStreamInfo& info) {
    // A list with a null channel array still counts, with no selectors; a negative count is taken
    // as 0.
    if (!list)
        return false;
    const int32_t count = list->channels ? std::max(list->count, 0) : 0;
    // The selectors live in member vectors, so the pointer given to PortAudio stays valid through
    // Pa_OpenStream.
    selectors.assign(list->channels, list->channels + count);
    info.size = sizeof(KCPaAsioStreamInfo);
    info.hostApiType = paASIO;
    info.version = KCPortAudioAudioIODeviceAsio::kAsioVersion;
    info.flags = KCPortAudioAudioIODeviceAsio::kUseChannelSelectors;
    info.channelSelectors = selectors.data();
    return true;
}

} // namespace

KCPortAudioAudioIODeviceAsio::~KCPortAudioAudioIODeviceAsio() {
    KCPortAudioAudioIODevice::CloseStream();
}

KTErr KCPortAudioAudioIODeviceAsio::SetHostApiStreamInfo(int32_t input, int32_t output,
                                                         PaStreamParameters* in,
                                                         PaStreamParameters* out) {
    // The records reach PortAudio only for a device of its ASIO host API.
    if (FillAsioInfo(outputChannels, outputSelectors, outputAsioInfo) && out &&
        IsAsioDevice(output))
        out->hostApiSpecificStreamInfo = &outputAsioInfo;
    if (FillAsioInfo(inputChannels, inputSelectors, inputAsioInfo) && in && IsAsioDevice(input))
        in->hostApiSpecificStreamInfo = &inputAsioInfo;
    return eNoErr;
}

// ---------------------------------------------------------------------------
// KCDulmStreamPortAudioIODevice

KCDulmStreamPortAudioIODevice::~KCDulmStreamPortAudioIODevice() {
    KCDulmStreamPortAudioIODevice::CloseStream();
}

KTErr KCDulmStreamPortAudioIODevice::Open(int32_t inputChannelCount, uint32_t frames,
                                          const KCSampleFormat& f, int32_t input, int32_t output,
                                          const KCChannelList* inChannels,
                                          const KCChannelList* outChannels, int32_t mirrorDevice) {
    // Already open returns at once, so the mirror is not reopened.
    if (IsOpen())
        return eNoErr;
    KTErr status = KCPortAudioAudioIODevice::Open(inputChannelCount, frames, f, input, output,
                                                  inChannels, outChannels);
    if (status != eNoErr)
        return status;
    if (f.bitsPerSample != 32)
        return eGenericErr;
    // Device 0 is a real device here (the first of ALSA or JACK): only a
    // negative index means "no mirror".
    if (mirrorDevice < 0)
        return eNoErr;
    const PaDeviceInfo* info = DeviceInfo(mirrorDevice);
    PaStreamParameters out =
        StreamParameters(mirrorDevice, f.channels, info ? info->defaultLowOutputLatency : 0.0);
    // No callback is given, so frames reach the mirror through Pa_WriteStream. It runs at the
    // block size the main stream settled on.
    if (!info || Pa_OpenStream(&mirrorStream, nullptr, &out, f.sampleRate, framesPerBuffer,
                               paDitherOff, nullptr, nullptr) != paNoError) {
        mirrorStream = nullptr;
        // The main stream stays open behind a device marked not open; the next Open's virtual
        // CloseStream closes it.
        open = false;
        return eGenericErr;
    }
    KCPortAudioSession::NoteStreamOpened();
    return eNoErr;
}

KTErr KCDulmStreamPortAudioIODevice::Start() {
    // The mirror starts before the main stream, so it is running when the first callback writes to
    // it.
    if (mirrorStream && Pa_IsStreamStopped(mirrorStream) == 1 &&
        Pa_StartStream(mirrorStream) != paNoError)
        return eGenericErr;
    return KCPortAudioAudioIODevice::Start();
}

KTErr KCDulmStreamPortAudioIODevice::Stop() {
    // The main stream stops first, so no callback writes to the mirror while it stops.
    KTErr status = KCPortAudioAudioIODevice::Stop();
    if (mirrorStream && Pa_IsStreamStopped(mirrorStream) == 0 &&
        Pa_StopStream(mirrorStream) != paNoError)
        status = eGenericErr;
    return status;
}

KTErr KCDulmStreamPortAudioIODevice::CloseStream() {
    const KTErr status = KCPortAudioAudioIODevice::CloseStream();
    const KTErr mirror = CloseMirror();
    // A failure of the main stream is reported first, then the mirror's.
    return status != eNoErr ? status : mirror;
}

KTErr KCDulmStreamPortAudioIODevice::CloseMirror() {
    if (!mirrorStream)
        return eNoErr;
    if (Pa_IsStreamStopped(mirrorStream) == 0)
        Pa_AbortStream(mirrorStream);
    const PaError closed = Pa_CloseStream(mirrorStream);
    mirrorStream = nullptr;
    KCPortAudioSession::NoteStreamClosed();
    return closed;
}

KTErr KCDulmStreamPortAudioIODevice::OnStreamCallback(const float* input, float* output,
                                                      unsigned long frames,
                                                      const PaStreamCallbackTimeInfo* timeInfo,
                                                      PaStreamCallbackFlags statusFlags) {
    KTErr status =
        KCPortAudioAudioIODevice::OnStreamCallback(input, output, frames, timeInfo, statusFlags);
    if (!mirrorStream || !output)
        return status;
    // Never waits: only what the mirror stream takes at once is written.
    const signed long available = Pa_GetStreamWriteAvailable(mirrorStream);
    const unsigned long writable =
        available > 0 ? std::min(static_cast<unsigned long>(available), frames) : 0;
    if (writable > 0 && Pa_WriteStream(mirrorStream, output, writable) != paNoError)
        status = eGenericErr;
    if (writable < frames)
        status = eGenericErr;
    return status;
}
