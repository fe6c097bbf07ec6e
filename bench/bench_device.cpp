// Audio device benchmark: the cost of the device's callback against a bare
// PortAudio callback, on a JACK dummy server that this program starts itself
// (48 kHz, 64-frame periods, so one period is 1.33 ms).
//
//  BM_Callback_Bare:   a PortAudio callback that copies a precomputed block.
//  BM_Callback_Device: the device pulling a WAV file source through a
//                      pass-through processing element.
//
// Each runs for 10 s; the reported time is the mean time spent inside one
// callback, with the maximum, the callback count and the callbacks whose
// status flags report an under- or overflow.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pa_jack.h>
#include <portaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/KCAudioFileSampleSource.h"
#include "audio/KCAudioIODevice.h"
#include "audio/KCPortAudioSession.h"
#include "audio/KCSampleChain.h"
#include "foundation/KCStPath.h"

// Passed to posix_spawnp so that jackd inherits this process's environment, including the
// JACK_DEFAULT_SERVER and JACK_NO_AUDIO_RESERVATION values set just before the spawn.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// kRate and kFrames also become jackd's -r and -p arguments, so the server's period and the
// stream's buffer agree: 64 frames at 48000 Hz is 64 / 48000 = 1.33 ms per callback.
constexpr int kRate = 48000;
constexpr unsigned kFrames = 64;
constexpr int kChannels = 2;
// Each benchmark iteration streams for this long, which is about 10 s / 1.33 ms ≈ 7500 callbacks.
constexpr auto kRunTime = std::chrono::seconds(10);
// A callback counts once as an xrun when any of these four bits is set in its status flags,
// however many are set.
constexpr PaStreamCallbackFlags kXrunFlags =
    paInputUnderflow | paInputOverflow | paOutputUnderflow | paOutputOverflow;

// Times of the callbacks of one run, written by the audio thread only.
struct CallbackTimes {
    // Report reads these only after the stream or chain has been stopped.
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> totalNs{0};
    std::atomic<int64_t> maxNs{0};
    std::atomic<int64_t> xruns{0};

    // The caller takes start at the callback's entry, so the elapsed time covers everything the
    // callback did before it records.
    void Add(Clock::time_point start, PaStreamCallbackFlags flags) {
        const int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        count.fetch_add(1, std::memory_order_relaxed);
        totalNs.fetch_add(ns, std::memory_order_relaxed);
        // The maximum is kept with a plain load and store, which relies on Add being called from
        // the audio thread only.
        if (ns > maxNs.load(std::memory_order_relaxed))
            maxNs.store(ns, std::memory_order_relaxed);
        if (flags & kXrunFlags)
            xruns.fetch_add(1, std::memory_order_relaxed);
    }
    void Report(benchmark::State& state) const {
        // The divisor is clamped to 1 so that a run with no callbacks reports a mean of 0 instead
        // of dividing by zero.
        const double n = double(std::max<int64_t>(count, 1));
        const double mean = double(totalNs) / n;
        // With manual time, the reported time is the mean callback duration and not the 10 s
        // sleep: for example, 1,500,000 ns over 7500 callbacks gives 200 ns.
        state.SetIterationTime(mean * 1e-9);
        state.counters["mean_us"] = mean / 1000.0;
        state.counters["max_us"] = double(maxNs) / 1000.0;
        state.counters["callbacks"] = double(count);
        state.counters["xruns"] = double(xruns);
    }
};

// The JACK server of this run, with a name of its own.
class JackServer {
public:
    // The name carries the pid, for example "kvbench12345", so that concurrent runs each get a
    // server of their own.
    JackServer() : name("kvbench" + std::to_string(getpid())) {
        // This is set before spawning, so both jackd and this process's PortAudio JACK client use
        // the same server name.
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const std::string rate = std::to_string(kRate), period = std::to_string(kFrames);
        const char* argv[] = {"jackd", "--no-realtime", "-n", name.c_str(),   "-d",   "dummy",
                              "-r",    rate.c_str(),    "-p", period.c_str(), nullptr};
        // The server's chatter (its xrun lines among them) stays out of the report.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // stdout is opened on /dev/null and stderr is then made a copy of it, which silences both.
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&quiet, 1, 2);
        // posix_spawnp searches PATH. On failure pid is -1, so the destructor signals nothing and
        // ready stays false.
        if (posix_spawnp(&pid, "jackd", &quiet, nullptr, const_cast<char**>(argv), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&quiet);
        // jack_wait -w blocks until the server is up and gives up after 10 s. ready is true only
        // if both the spawn and the wait succeeded.
        ready = pid > 0 && std::system("jack_wait -w -t 10 >/dev/null 2>&1") == 0;
    }
    // waitpid after SIGTERM reaps the server before this process goes on.
    ~JackServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string name;
    pid_t pid = -1;
    bool ready = false;
};

struct JackDevices {
    int32_t input = -1;
    int32_t output = -1;
};

JackDevices Devices() {
    JackDevices d;
    // Both indices are filled from the default devices for the JACK host API and start at -1; main
    // checks the output index for a negative value.
    KCPortAudioSession::GetHostApiDefaults(paJACK, d.input, d.output);
    return d;
}

// ---------------------------------------------------------------------------
// (a) a bare callback

struct BareContext {
    // The block is sized to one period of interleaved stereo: 64 * 2 = 128 floats.
    std::vector<float> block = std::vector<float>(kFrames * kChannels);
    CallbackTimes times;
};

int BareCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                 PaStreamCallbackFlags flags, void* user) {
    const Clock::time_point start = Clock::now();
    auto* context = static_cast<BareContext*>(user);
    // The copy is clamped to the block, so a callback that asks for more than 64 frames copies
    // only 128 floats and leaves the rest of the output untouched.
    const size_t floats = std::min<size_t>(frames * kChannels, context->block.size());
    std::copy_n(context->block.data(), floats, static_cast<float*>(output));
    context->times.Add(start, flags);
    return paContinue;
}

void BM_Callback_Bare(benchmark::State& state) {
    const JackDevices jack = Devices();
    BareContext context;
    // The block holds a sine at 0.1 rad per sample with amplitude 0.5. It is filled before the
    // stream opens, and the callback only reads it.
    for (size_t i = 0; i < context.block.size(); ++i)
        context.block[i] = float(0.5 * std::sin(double(i) * 0.1));
    const PaDeviceInfo* in = Pa_GetDeviceInfo(jack.input);
    const PaDeviceInfo* out = Pa_GetDeviceInfo(jack.output);
    // Pa_GetDeviceInfo gives null for an out-of-range index such as the -1 that Devices leaves
    // when there is no JACK device.
    if (!in || !out) {
        state.SkipWithError("no JACK device");
        return;
    }
    PaStreamParameters inParams{jack.input, kChannels, paFloat32, in->defaultLowInputLatency,
                                nullptr};
    PaStreamParameters outParams{jack.output, kChannels, paFloat32, out->defaultLowOutputLatency,
                                 nullptr};
    PaStream* stream = nullptr;
    // The buffer size is fixed at kFrames so that each callback is one JACK period.
    if (Pa_OpenStream(&stream, &inParams, &outParams, kRate, kFrames, paDitherOff, &BareCallback,
                      &context) != paNoError) {
        state.SkipWithError("the stream did not open");
        return;
    }
    // This body runs once under Iterations(1): start, stream for kRunTime, stop, then report the
    // callbacks gathered.
    for (auto _ : state) {
        Pa_StartStream(stream);
        std::this_thread::sleep_for(kRunTime);
        Pa_StopStream(stream);
        context.times.Report(state);
    }
    Pa_CloseStream(stream);
}

// ---------------------------------------------------------------------------
// (b) the device pulling the chain

class TimedDevice : public KCPortAudioAudioIODeviceAsio {
public:
    // This override times the base class's callback from entry to return and passes its status
    // back unchanged.
    KTErr OnStreamCallback(const float* input, float* output, unsigned long frames,
                           const PaStreamCallbackTimeInfo* timeInfo,
                           PaStreamCallbackFlags flags) override {
        const Clock::time_point start = Clock::now();
        const KTErr status =
            KCPortAudioAudioIODeviceAsio::OnStreamCallback(input, output, frames, timeInfo, flags);
        times.Add(start, flags);
        return status;
    }
    CallbackTimes times;
};

// Each output channel copies the input channel of the same index, honouring each buffer's stride.
// It reads in[c] for every c below outCount, and the input count argument is ignored.
void PassThrough(QuorlSoundBuf* in, int32_t, int32_t frames, QuorlSoundBuf* out, int32_t outCount,
                 int32_t*, char*, char*, ExternStruct*, sNativeShellInfo*) {
    for (int32_t c = 0; c < outCount; ++c)
        for (int32_t f = 0; f < frames; ++f)
            out[c].data[f * out[c].stride] = in[c].data[f * in[c].stride];
}

// The value is written little-endian, low byte first, as WAV headers and samples require.
void Put16(std::ofstream& out, uint16_t v) {
    const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
    out.write(bytes, 2);
}
void Put32(std::ofstream& out, uint32_t v) {
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
}

// One second of a stereo 16-bit tone.
std::string WriteToneFile() {
    const std::string path =
        (std::filesystem::path(
             kvFM::KCStPath(kvFM::eUserDomain, kvFM::eTemporaryFolder).GetPathString()) /
         ("kvbench_tone_" + std::to_string(getpid()) + ".wav"))
            .string();
    std::ofstream out(path, std::ios::binary);
    // 48000 frames * 2 channels * 2 bytes = 192000 bytes, which is one second of samples.
    const uint32_t dataBytes = kRate * kChannels * 2;
    out.write("RIFF", 4);
    // The RIFF size is the file length less 8: 4 bytes for "WAVE", 24 for the fmt chunk, 8 for the
    // data header, plus the samples.
    Put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    // The fmt chunk is 16 bytes: PCM format 1, channels, rate, byte rate 192000, block align 4 and
    // 16 bits.
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, kChannels);
    Put32(out, kRate);
    Put32(out, kRate * kChannels * 2);
    Put16(out, kChannels * 2);
    Put16(out, 16);
    out.write("data", 4);
    Put32(out, dataBytes);
    for (int i = 0; i < kRate; ++i) {
        // The signed sample of amplitude 10000 is reinterpreted as unsigned so that Put16 emits
        // its two's-complement bytes. Both channels get the same value.
        const auto v = uint16_t(int16_t(10000.0 * std::sin(double(i) * 0.05)));
        Put16(out, v);
        Put16(out, v);
    }
    return path;
}

void BM_Callback_Device(benchmark::State& state) {
    const JackDevices jack = Devices();
    const std::string file = WriteToneFile();
    // The device is allocated on the heap so that it can be deleted inside the chain's scope,
    // before the chain is destroyed.
    auto* device = new TimedDevice;
    if (device->Open(kChannels, kFrames, KCSampleFormat{kChannels, kRate, 32}, jack.input,
                     jack.output, nullptr, nullptr) != eNoErr) {
        state.SkipWithError("the device did not open");
        delete device;
        return;
    }
    {
        KCSampleChain chain;
        chain.SetInputSource(new KCAudioFileSampleSource(kvFM::KCStPath(file)));
        chain.AppendElement(
            new KCQuorlProcessChainElement(kChannels, kFrames, 0, nullptr, &PassThrough, nullptr));
        chain.SetSink(device->CreateSampleSink());
        // The chain is connected once, and each iteration then starts and stops it.
        chain.Connect();
        for (auto _ : state) {
            chain.Start();
            std::this_thread::sleep_for(kRunTime);
            chain.Stop();
            // This is read after Stop, from the counters that the device's timed callback filled.
            device->times.Report(state);
        }
        delete device; // before the chain, which still holds the device's sink
    }
    std::filesystem::remove(file);
}

BENCHMARK(BM_Callback_Bare)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Callback_Device)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The server is constructed after benchmark flags are parsed, and its destructor stops jackd
    // when main returns.
    JackServer server;
    if (!server.ready) {
        std::fprintf(stderr, "The JACK server %s did not come up.\n", server.name.c_str());
        return 1;
    }
    PaJack_SetClientName("kvbench");
    // Without a JACK output device nothing can be measured, so the run ends with 1 before any
    // benchmark starts.
    if (KCPortAudioSession::Acquire() != eNoErr || Devices().output < 0) {
        std::fprintf(stderr, "PortAudio lists no JACK device.\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The session is terminated after every benchmark has finished and before the server's
    // destructor stops jackd.
    KCPortAudioSession::Terminate();
    return 0;
}
