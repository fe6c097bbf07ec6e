/*
 * Keeps one process-wide PortAudio session. Acquire loads the PortAudio library, installs the
 * library message hooks and initialises PortAudio once. Terminate shuts it down only while no
 * stream is counted open. All state lives in one heap Session that every entry point locks first.
 * Streams report themselves through NoteStreamOpened and NoteStreamClosed. ListDevices and
 * GetHostApiDefaults acquire the session themselves before querying PortAudio.
 */
#include "audio/KCPortAudioSession.h"

#include <portaudio.h>

#include <cstdlib>
#include <mutex>

#include "AudioLibraries.h"
#include "AudioLibraryMessages.h"
#include "PortAudioSessionInternal.h"

namespace KCPortAudioSession {
namespace {

struct Session {
    std::mutex lock;
    bool active = false;
    bool exitHandlerSet = false;
    int openStreams = 0;
};

Session& TheSession() {
    static Session* session = new Session; // outlives every static destructor
    return *session;
}

// Registered with atexit by the first successful Acquire. If streams are still counted open,
// Terminate refuses, its error is dropped here, and PortAudio stays initialised.
void TerminateAtExit() {
    Terminate();
}

bool IsOfferedHostApi(PaHostApiTypeId type) {
    // Only ALSA and JACK devices reach ListDevices' result.
    return type == paALSA || type == paJACK;
}

KCAudioDeviceInfo DescribeDevice(PaDeviceIndex index, const PaDeviceInfo& device,
                                 const PaHostApiInfo& api) {
    KCAudioDeviceInfo info;
    info.index = index;
    // A null name from PortAudio becomes an empty string.
    info.name = device.name ? device.name : "";
    info.hostApi = api.name ? api.name : "";
    info.hostApiType = api.type;
    info.maxInputChannels = device.maxInputChannels;
    info.maxOutputChannels = device.maxOutputChannels;
    // The default flags compare against this host API's defaults, not a global default device.
    info.defaultInput = api.defaultInputDevice == index;
    info.defaultOutput = api.defaultOutputDevice == index;
    info.defaultLowInputLatency = device.defaultLowInputLatency;
    info.defaultLowOutputLatency = device.defaultLowOutputLatency;
    info.defaultSampleRate = device.defaultSampleRate;
    return info;
}

} // namespace

KTErr Acquire() {
    Session& s = TheSession();
    std::lock_guard guard(s.lock);
    // There is no reference count, so a single Terminate ends the session for every caller that
    // acquired it.
    if (s.active)
        return eNoErr;
    if (!KCAudioLibraries::Load(KCAudioLibraries::Library::PortAudio))
        return eGenericErr;
    KCAudioLibraryMessages::Install();
    // On failure active stays false, so a later Acquire retries the load and the initialisation.
    if (Pa_Initialize() != paNoError)
        return eGenericErr;
    s.active = true;
    // The handler is registered at most once across Acquire and Terminate cycles. If atexit fails,
    // the next Acquire tries again.
    if (!s.exitHandlerSet)
        s.exitHandlerSet = std::atexit(TerminateAtExit) == 0;
    return eNoErr;
}

std::string LoadError() {
    return KCAudioLibraries::LoadError(KCAudioLibraries::Library::PortAudio);
}

bool IsActive() {
    Session& s = TheSession();
    std::lock_guard guard(s.lock);
    return s.active;
}

KTErr Terminate() {
    Session& s = TheSession();
    std::lock_guard guard(s.lock);
    if (!s.active)
        return eNoErr;
    // Shutdown is refused under an open stream, and the session stays active.
    if (s.openStreams > 0)
        return eGenericErr;
    // active is cleared even if Pa_Terminate fails, so the next Acquire initialises again.
    s.active = false;
    return Pa_Terminate() == paNoError ? eNoErr : eGenericErr;
}

void NoteStreamOpened() {
    Session& s = TheSession();
    std::lock_guard guard(s.lock);
    ++s.openStreams;
}

void NoteStreamClosed() {
    Session& s = TheSession();
    std::lock_guard guard(s.lock);
    // Extra closes are ignored, so the count never goes negative.
    if (s.openStreams > 0)
        --s.openStreams;
}

KTErr ListDevices(std::vector<KCAudioDeviceInfo>& out) {
    out.clear();
    if (Acquire() != eNoErr)
        return eGenericErr;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0)
        return eGenericErr;
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* device = Pa_GetDeviceInfo(i);
        // A device with missing device or host API info is skipped rather than failing the whole
        // list.
        const PaHostApiInfo* api = device ? Pa_GetHostApiInfo(device->hostApi) : nullptr;
        if (api && IsOfferedHostApi(api->type))
            out.push_back(DescribeDevice(i, *device, *api));
    }
    return eNoErr;
}

KTErr GetHostApiDefaults(int32_t hostApiType, int32_t& input, int32_t& output) {
    // Both outputs stay -1 on every failure path.
    input = output = -1;
    if (Acquire() != eNoErr)
        return eGenericErr;
    const PaHostApiIndex api =
        Pa_HostApiTypeIdToHostApiIndex(static_cast<PaHostApiTypeId>(hostApiType));
    const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
    if (!info)
        return eGenericErr;
    // Any negative default index is normalised to -1.
    input = info->defaultInputDevice >= 0 ? info->defaultInputDevice : -1;
    output = info->defaultOutputDevice >= 0 ? info->defaultOutputDevice : -1;
    return eNoErr;
}

} // namespace KCPortAudioSession
