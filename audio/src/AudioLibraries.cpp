/*
 * Loads four audio libraries by soname with dlopen the first time any of them is needed, and
 * defines C-linkage functions with the libraries' own names that forward to them. Each library has
 * one static record, reached through Of, whose load is attempted under a once flag by Opened.
 * Load, LoadError and every forwarder's first call go through Opened, so whichever comes first
 * does the loading and all later callers see the same outcome. A forwarder looks its symbol up
 * once and keeps the pointer; when the library or the symbol is missing it returns the fixed value
 * given in its macro line instead.
 */
#include "AudioLibraries.h"

#include <alsa/error.h>
#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>
#include <portmidi.h>
#include <porttime.h>

#include <dlfcn.h>

#include <mutex>

namespace KCAudioLibraries {
namespace {

// The state of one library for the whole process, shared by every thread that asks for it; it
// lives as a function-local static in Of and is never destroyed early.
struct Loaded {
    explicit Loaded(const char* name) : soname(name) {}
    // The Debian packages' sonames (the libraries' ABI versions).
    const char* soname;
    // Guards the single load attempt: a failed load is not retried later, so a library installed
    // after the first attempt stays unloaded until the process restarts.
    std::once_flag once;
    // Stays null when dlopen failed, which makes Load return false and Find return null for every
    // name in this library.
    void* handle = nullptr;
    // Written only when the load failed, so it is empty for a loaded library and LoadError then
    // returns "".
    std::string error;
};

// Maps the enum to its record; the statics are built on first use, and C++ makes that first
// construction safe when several threads call at once.
Loaded& Of(Library library) {
    static Loaded portAudio{"libportaudio.so.2"};
    static Loaded portMidi{"libportmidi.so.0"};
    static Loaded alsa{"libasound.so.2"};
    static Loaded jack{"libjack.so.0"};
    switch (library) {
    case Library::PortAudio:
        return portAudio;
    case Library::PortMidi:
        return portMidi;
    case Library::Alsa:
        return alsa;
    case Library::Jack:
        // Jack leaves the switch and takes the return below, which also catches any value outside
        // the four named ones, so a reference is always returned.
        break;
    }
    return jack;
}

// Every path to a handle goes through here: a thread that arrives while another is inside
// call_once waits for it and then sees handle and error as it left them.
Loaded& Opened(Library library) {
    Loaded& loaded = Of(library);
    // RTLD_NOW resolves all of the library's symbols at once, so unresolved ones make dlopen fail
    // here rather than at a later call; RTLD_LOCAL keeps its symbols out of the global scope used
    // by libraries loaded afterwards.
    std::call_once(loaded.once, [&loaded] {
        // Never closed: the library's threads and exit handlers may run
        // until the process ends.
        loaded.handle = ::dlopen(loaded.soname, RTLD_NOW | RTLD_LOCAL);
        if (loaded.handle == nullptr) {
            const char* why = ::dlerror();
            // When dlerror gives no text, the message is built from the soname, for example
            // "cannot load libjack.so.0".
            loaded.error = why ? why : std::string("cannot load ") + loaded.soname;
        }
    });
    return loaded;
}

// The library's function of that name, or null when the library or the
// function is missing.
template <typename Function>
Function* Find(Library library, const char* name) {
    // Looking up a function is what triggers its library's load.
    Loaded& loaded = Opened(library);
    // dlsym on this handle searches the library and its dependencies, so it finds the library's
    // own function and not the forwarder of the same name below; the cast uses the type that the
    // macro takes from the forwarder's declaration.
    return loaded.handle ? reinterpret_cast<Function*>(::dlsym(loaded.handle, name)) : nullptr;
}

} // namespace

// Attempts the load if no earlier call did; because the outcome is cached, false here stays false
// for the rest of the process.
bool Load(Library library) {
    return Opened(library).handle != nullptr;
}

// Returns a copy, so the caller may keep it; calling this also performs the load when nothing has
// attempted it yet.
std::string LoadError(Library library) {
    return Opened(library).error;
}

} // namespace KCAudioLibraries

// Each function looks its library's function up once, on its first call.
#define KV_AUDIO_FORWARD(library, result, name, parameters, arguments, missing)                    \
    extern "C" result name parameters {                                                            \
        static auto* const function =                                                              \
            KCAudioLibraries::Find<decltype(name)>(KCAudioLibraries::Library::library, #name);     \
        return function ? function arguments : static_cast<result>(missing);                       \
    }

// PortAudio
KV_AUDIO_FORWARD(PortAudio, PaError, Pa_Initialize, (void), (), paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, PaError, Pa_Terminate, (void), (), paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, const char*, Pa_GetErrorText, (PaError error), (error),
                 "the audio library (PortAudio) is not loaded")
KV_AUDIO_FORWARD(PortAudio, const PaHostErrorInfo*, Pa_GetLastHostErrorInfo, (void), (), nullptr)
KV_AUDIO_FORWARD(PortAudio, PaDeviceIndex, Pa_GetDeviceCount, (void), (), paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, PaDeviceIndex, Pa_GetDefaultInputDevice, (void), (), paNoDevice)
KV_AUDIO_FORWARD(PortAudio, PaDeviceIndex, Pa_GetDefaultOutputDevice, (void), (), paNoDevice)
KV_AUDIO_FORWARD(PortAudio, const PaDeviceInfo*, Pa_GetDeviceInfo, (PaDeviceIndex device), (device),
                 nullptr)
KV_AUDIO_FORWARD(PortAudio, const PaHostApiInfo*, Pa_GetHostApiInfo, (PaHostApiIndex api), (api),
                 nullptr)
KV_AUDIO_FORWARD(PortAudio, PaHostApiIndex, Pa_HostApiTypeIdToHostApiIndex, (PaHostApiTypeId type),
                 (type), paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, PaError, Pa_IsFormatSupported,
                 (const PaStreamParameters* input, const PaStreamParameters* output, double rate),
                 (input, output, rate), paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, PaError, Pa_OpenStream,
                 (PaStream * *stream, const PaStreamParameters* input,
                  const PaStreamParameters* output, double rate, unsigned long frames,
                  PaStreamFlags flags, PaStreamCallback* callback, void* user),
                 (stream, input, output, rate, frames, flags, callback, user), paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, PaError, Pa_CloseStream, (PaStream * stream), (stream),
                 paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, PaError, Pa_StartStream, (PaStream * stream), (stream),
                 paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, PaError, Pa_StopStream, (PaStream * stream), (stream), paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, PaError, Pa_AbortStream, (PaStream * stream), (stream),
                 paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, PaError, Pa_IsStreamStopped, (PaStream * stream), (stream),
                 paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, const PaStreamInfo*, Pa_GetStreamInfo, (PaStream * stream), (stream),
                 nullptr)
KV_AUDIO_FORWARD(PortAudio, PaError, Pa_WriteStream,
                 (PaStream * stream, const void* buffer, unsigned long frames),
                 (stream, buffer, frames), paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, signed long, Pa_GetStreamWriteAvailable, (PaStream * stream), (stream),
                 paNotInitialized)
KV_AUDIO_FORWARD(PortAudio, PaError, PaJack_SetClientName, (const char* name), (name),
                 paNotInitialized)

// PortMidi and its PortTime
KV_AUDIO_FORWARD(PortMidi, PmError, Pm_Initialize, (void), (), pmHostError)
KV_AUDIO_FORWARD(PortMidi, PmError, Pm_Terminate, (void), (), pmNoError)
KV_AUDIO_FORWARD(PortMidi, int, Pm_CountDevices, (void), (), 0)
KV_AUDIO_FORWARD(PortMidi, PmDeviceID, Pm_GetDefaultInputDeviceID, (void), (), pmNoDevice)
KV_AUDIO_FORWARD(PortMidi, PmDeviceID, Pm_GetDefaultOutputDeviceID, (void), (), pmNoDevice)
KV_AUDIO_FORWARD(PortMidi, const PmDeviceInfo*, Pm_GetDeviceInfo, (PmDeviceID id), (id), nullptr)
KV_AUDIO_FORWARD(PortMidi, PmError, Pm_OpenInput,
                 (PortMidiStream * *stream, PmDeviceID device, void* driverInfo, int32_t bufferSize,
                  PmTimeProcPtr timeProc, void* timeInfo),
                 (stream, device, driverInfo, bufferSize, timeProc, timeInfo), pmHostError)
KV_AUDIO_FORWARD(PortMidi, PmError, Pm_OpenOutput,
                 (PortMidiStream * *stream, PmDeviceID device, void* driverInfo, int32_t bufferSize,
                  PmTimeProcPtr timeProc, void* timeInfo, int32_t latency),
                 (stream, device, driverInfo, bufferSize, timeProc, timeInfo, latency), pmHostError)
KV_AUDIO_FORWARD(PortMidi, PmError, Pm_Close, (PortMidiStream * stream), (stream), pmBadPtr)
KV_AUDIO_FORWARD(PortMidi, PmError, Pm_Poll, (PortMidiStream * stream), (stream), pmBadPtr)
KV_AUDIO_FORWARD(PortMidi, int, Pm_Read, (PortMidiStream * stream, PmEvent* buffer, int32_t length),
                 (stream, buffer, length), pmBadPtr)
KV_AUDIO_FORWARD(PortMidi, PmError, Pm_Write,
                 (PortMidiStream * stream, PmEvent* buffer, int32_t length),
                 (stream, buffer, length), pmBadPtr)
KV_AUDIO_FORWARD(PortMidi, PmError, Pm_WriteSysEx,
                 (PortMidiStream * stream, PmTimestamp when, unsigned char* message),
                 (stream, when, message), pmBadPtr)
KV_AUDIO_FORWARD(PortMidi, PtError, Pt_Start, (int resolution, PtCallback* callback, void* user),
                 (resolution, callback, user), ptHostError)
KV_AUDIO_FORWARD(PortMidi, PtError, Pt_Stop, (void), (), ptNoError)

// The message hooks of the host APIs' libraries (the ones PortAudio and
// PortMidi load: a library already mapped is not loaded again).
KV_AUDIO_FORWARD(Alsa, int, snd_lib_error_set_handler, (snd_lib_error_handler_t handler), (handler),
                 -1)
KV_AUDIO_FORWARD(Alsa, const char*, snd_strerror, (int error), (error), "unknown error")
KV_AUDIO_FORWARD(Jack, void, jack_set_error_function, (void (*handler)(const char*)), (handler),
                 void())
KV_AUDIO_FORWARD(Jack, void, jack_set_info_function, (void (*handler)(const char*)), (handler),
                 void())
