// Audio engine benchmarks: sample-rate conversion 44100 -> 48000 stereo
// float (ours, libsamplerate, soxr) with the measured signal-to-noise ratio
// and alias rejection of each, and WAV read/write throughput on a 100 MB
// file (ours, libsndfile) in a temporary folder that is removed afterwards.
// After the runs, the converter's time is set beside soxr's together with
// the quality of each (SNR at 1 and 10 kHz): a speed ratio means little
// without the quality it buys.
#include <benchmark/benchmark.h>

#include <samplerate.h>
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audio/KCOnTheFlySRC.h"
#include "audio/WavFile.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KCStPath.h"

namespace {

constexpr double kInRate = 44100.0;
constexpr double kOutRate = 48000.0;
constexpr size_t kChannels = 2;

// A converter of interleaved stereo float as a stream: each call feeds the
// whole buffer and returns what came out.
class Converter {
public:
    virtual ~Converter() = default;
    virtual std::vector<float> Process(const std::vector<float>& in) = 0;
};

// Sizes an output buffer with headroom: the nominal frame count at the 48000/44100 ratio plus 4096
// frames, times two channels. For 44100 input frames that is (48000 + 4096) × 2 = 104192 floats.
size_t OutCapacity(size_t frames) {
    return size_t(double(frames) * kOutRate / kInRate + 4096) * kChannels;
}

// Ours a frame at a time (ReadSample, OutSample).
class OursPerFrameConverter : public Converter {
public:
    // Feeds one input frame per step. While need is zero, the loop drains outputs, treating each
    // OutSample call as writing one frame at o and refreshing need.
    std::vector<float> Process(const std::vector<float>& in) override {
        const size_t frames = in.size() / kChannels;
        std::vector<float> out(OutCapacity(frames));
        float* o = out.data();
        for (size_t i = 0; i < frames; ++i) {
            src.ReadSample(&in[i * kChannels]);
            while (need == 0) {
                src.OutSample(need, o);
                o += kChannels;
            }
            // One input frame has now been consumed toward the next output.
            --need;
        }
        // Shrinks the capacity-sized buffer to the frames actually written.
        out.resize(size_t(o - out.data()));
        return out;
    }

private:
    KCOnTheFlySRC src{long(kInRate), long(kOutRate), eSRCDefault, long(kChannels)};
    // Kept across Process calls along with src, so successive calls continue one stream instead of
    // restarting it.
    long need = 0;
};

// Ours a block at a time (Process).
class OursConverter : public Converter {
public:
    std::vector<float> Process(const std::vector<float>& in) override {
        const long frames = long(in.size() / kChannels);
        // ProcessLength sizes the buffer for this block, and Process's return value (frames
        // produced) trims it.
        std::vector<float> out(size_t(src.ProcessLength(frames)) * kChannels);
        out.resize(size_t(src.Process(in.data(), frames, out.data())) * kChannels);
        return out;
    }

private:
    KCOnTheFlySRC src{long(kInRate), long(kOutRate), eSRCDefault, long(kChannels)};
};

class LibSamplerateConverter : public Converter {
public:
    // The type picks the libsamplerate sinc variant, and the state is set up for interleaved
    // stereo.
    explicit LibSamplerateConverter(int type) {
        int err = 0;
        s = src_new(type, int(kChannels), &err);
    }
    ~LibSamplerateConverter() override { src_delete(s); }
    // Feeds the input in chunks of at most 4096 frames. end_of_input stays 0, so the stream is
    // never flushed and leftover state carries into the next call, as with the other converters.
    std::vector<float> Process(const std::vector<float>& in) override {
        const size_t frames = in.size() / kChannels;
        std::vector<float> out(OutCapacity(frames));
        SRC_DATA d{};
        d.src_ratio = kOutRate / kInRate;
        size_t done = 0, produced = 0;
        constexpr size_t kChunk = 4096;
        while (done < frames) {
            d.data_in = in.data() + done * kChannels;
            d.input_frames = long(std::min(kChunk, frames - done));
            d.data_out = out.data() + produced * kChannels;
            // Room left in out, counted in frames, after what earlier chunks produced.
            d.output_frames = long(out.size() / kChannels - produced);
            d.end_of_input = 0;
            src_process(s, &d);
            done += size_t(d.input_frames_used);
            produced += size_t(d.output_frames_gen);
            // Stops when a call neither consumes nor produces anything, so a full output buffer
            // cannot spin this loop forever.
            if (d.input_frames_used == 0 && d.output_frames_gen == 0)
                break;
        }
        out.resize(produced * kChannels);
        return out;
    }

private:
    SRC_STATE* s = nullptr;
};

class SoxrConverter : public Converter {
public:
    SoxrConverter() {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        // Interleaved float32 on both sides with soxr's high-quality preset.
        s = soxr_create(kInRate, kOutRate, unsigned(kChannels), &err, &io, &q, nullptr);
    }
    ~SoxrConverter() override { soxr_delete(s); }
    std::vector<float> Process(const std::vector<float>& in) override {
        const size_t frames = in.size() / kChannels;
        std::vector<float> out(OutCapacity(frames));
        size_t idone = 0, odone = 0;
        // One call hands soxr the whole buffer without a flush call, so any samples soxr holds
        // back stay inside it until a later call.
        soxr_process(s, in.data(), frames, &idone, out.data(), out.size() / kChannels, &odone);
        out.resize(odone * kChannels);
        return out;
    }

private:
    soxr_t s = nullptr;
};

using Factory = std::function<std::unique_ptr<Converter>()>;

// Tone at amplitude 0.5, identical on both channels, with phase taken at the input rate. For
// example, at 1000 Hz sample 441 is exactly 10 cycles in.
std::vector<float> StereoSine(double freq, size_t frames) {
    std::vector<float> v(frames * kChannels);
    for (size_t i = 0; i < frames; ++i)
        v[2 * i] = v[2 * i + 1] =
            float(0.5 * std::sin(2.0 * std::numbers::pi * freq * double(i) / kInRate));
    return v;
}

// Least-squares fit of a sine of `freq` to channel 0 of `out` over its
// middle half: returns the fitted sine's power and leaves the residual in
// `residual`.
double FitPower(const std::vector<float>& out, double freq, std::vector<double>& residual) {
    // Only the middle half of the output is used, which keeps start-up and tail samples out of the
    // fit. For 48000 frames that is m from 12000 to 36000. The samples come from residual, indexed
    // m - a; out only sets the window.
    const size_t frames = out.size() / kChannels;
    const size_t a = frames / 4, b = frames * 3 / 4;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t m = a; m < b; ++m) {
        const double w = 2.0 * std::numbers::pi * freq * double(m) / kOutRate;
        const double s = std::sin(w), c = std::cos(w), y = residual[m - a];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
    }
    // Solves the 2×2 normal equations [ss sc; sc cc]·[ka kb] = [ys yc] by Cramer's rule for the
    // sine and cosine weights.
    const double det = ss * cc - sc * sc;
    const double ka = (ys * cc - yc * sc) / det, kb = (yc * ss - ys * sc) / det;
    double power = 0;
    for (size_t m = a; m < b; ++m) {
        const double w = 2.0 * std::numbers::pi * freq * double(m) / kOutRate;
        const double fit = ka * std::sin(w) + kb * std::cos(w);
        // Removing the fit leaves residual ready for a second call that fits another frequency to
        // what remains.
        residual[m - a] -= fit;
        power += fit * fit;
    }
    // Mean power of the fitted sine over the window.
    return power / double(b - a);
}

// SNR (tone against everything else) and alias rejection (tone against its
// image folded back to f + 3900 Hz) of a converter for one tone, in dB.
void Quality(const Factory& make, double freq, double& snr, double& alias) {
    // A fresh converter processes one second of the tone, so the timed converter's stream state is
    // untouched.
    const auto out = make()->Process(StereoSine(freq, size_t(kInRate)));
    const size_t frames = out.size() / kChannels;
    std::vector<double> residual;
    for (size_t m = frames / 4; m < frames * 3 / 4; ++m)
        residual.push_back(out[m * kChannels]);
    // Fits and removes the tone. Everything left over, the alias image included, counts as noise.
    const double tone = FitPower(out, freq, residual);
    double noise = 0;
    for (double r : residual)
        noise += r * r;
    noise /= double(residual.size());
    // The image sits at 48000 − (44100 − f) = f + 3900 Hz, for example 4900 Hz for a 1 kHz tone
    // and 13900 Hz for 10 kHz. The second fit runs on what the tone fit left.
    const double image = FitPower(out, kOutRate - (kInRate - freq), residual);
    // The 1e-30 floor keeps a perfect result from dividing by zero or taking the log of infinity.
    snr = 10.0 * std::log10(tone / std::max(noise, 1e-30));
    alias = 10.0 * std::log10(tone / std::max(image, 1e-30));
}

// One converter is reused across iterations, so each timed call continues its stream. Quality is
// measured after the timing loop with fresh converters, so it adds no time.
void RunConverter(benchmark::State& state, const Factory& make) {
    const auto in = StereoSine(997.0, size_t(kInRate)); // one second
    auto converter = make();
    for (auto _ : state) {
        auto out = converter->Process(in);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are input frames: 44100 per iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kInRate));
    double snr = 0, alias = 0;
    Quality(make, 1000.0, snr, alias);
    state.counters["snr_1k_dB"] = snr;
    state.counters["alias_1k_dB"] = alias;
    Quality(make, 10000.0, snr, alias);
    state.counters["snr_10k_dB"] = snr;
    state.counters["alias_10k_dB"] = alias;
}

void BM_SRC_Ours(benchmark::State& s) {
    RunConverter(s, [] { return std::make_unique<OursConverter>(); });
}
void BM_SRC_OursPerFrame(benchmark::State& s) {
    RunConverter(s, [] { return std::make_unique<OursPerFrameConverter>(); });
}
void BM_SRC_SincFastest(benchmark::State& s) {
    RunConverter(s, [] { return std::make_unique<LibSamplerateConverter>(SRC_SINC_FASTEST); });
}
void BM_SRC_SincMedium(benchmark::State& s) {
    RunConverter(s,
                 [] { return std::make_unique<LibSamplerateConverter>(SRC_SINC_MEDIUM_QUALITY); });
}
void BM_SRC_SoxrHQ(benchmark::State& s) {
    RunConverter(s, [] { return std::make_unique<SoxrConverter>(); });
}

// All five converters are timed in milliseconds on the same one-second input.
BENCHMARK(BM_SRC_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SRC_OursPerFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SRC_SincFastest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SRC_SincMedium)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SRC_SoxrHQ)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// WAV files: 100 MB of 16-bit stereo at 44100 Hz

constexpr int64_t kWavFrames = 100'000'000 / 4;

// Holds 25,000,000 frames of test signal in two layouts. planar stores all of channel 0 and then
// all of channel 1, as WriteOurs takes it. interleaved alternates samples, as libsndfile takes it.
// The right channel is the negated left.
struct WavFixture {
    WavFixture() {
        std::string made;
        // Without a scratch folder no WAV benchmark can run, so the process stops.
        if (!kvFM::CreateFolderInTemporaryFolder("kvbench_", made).Ok())
            std::abort();
        folder = made;
        planar.resize(size_t(kWavFrames) * 2);
        interleaved.resize(planar.size());
        for (int64_t i = 0; i < kWavFrames; ++i) {
            // A sine stepping 0.0123 radians per sample, kept at 0.8 so it stays inside 16-bit
            // full scale.
            const float v = float(0.8 * std::sin(double(i) * 0.0123));
            planar[size_t(i)] = interleaved[size_t(2 * i)] = v;
            planar[size_t(kWavFrames + i)] = interleaved[size_t(2 * i + 1)] = -v;
        }
    }
    ~WavFixture() {
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing during static destruction.
        std::filesystem::remove_all(folder, ec);
    }
    std::string File(const char* leaf) const { return folder + "/" + leaf; }
    std::string folder;
    std::vector<float> planar, interleaved;
};

// A function-local static, built on the first WAV benchmark that runs, so converter-only runs skip
// the large allocation and its fill. It is destroyed at exit, which removes the folder.
WavFixture& Fixture() {
    static WavFixture fixture;
    return fixture;
}

void WriteOurs(const std::string& path) {
    cWavFileWrite w{kvFM::KCStPath(path)};
    w.SetBitDepth(16);
    w.SetNumChans(2);
    w.SetSampleRate(44100);
    w.SetNumSamples(kWavFrames);
    // Any failed write or close aborts, so a timed run never measures a failed write.
    if (w.SaveSampleDataFromFloat(Fixture().planar.data()) != eNoErr || w.Close() != eNoErr)
        std::abort();
}

void WriteSndfile(const std::string& path) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f || sf_writef_float(f, Fixture().interleaved.data(), kWavFrames) != kWavFrames)
        std::abort();
    sf_close(f);
}

void BM_WavWrite_Ours(benchmark::State& state) {
    const auto path = Fixture().File("ours.wav");
    for (auto _ : state)
        WriteOurs(path);
    // Counted as the file's sample bytes: 4 bytes per 16-bit stereo frame, so 100,000,000 per
    // iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWavFrames * 4);
}

void BM_WavWrite_Sndfile(benchmark::State& state) {
    const auto path = Fixture().File("sndfile.wav");
    for (auto _ : state)
        WriteSndfile(path);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWavFrames * 4);
}

void BM_WavRead_Ours(benchmark::State& state) {
    const auto path = Fixture().File("read.wav");
    // Written once before the loop and outside the timing. Both read benchmarks write the file
    // with this same writer, so they read identical data.
    WriteOurs(path);
    std::vector<float> out(size_t(kWavFrames) * 2);
    for (auto _ : state) {
        cWavFileRead r{kvFM::KCStPath(path)};
        if (!r.IsValid() || r.GetSampleDataAsFloat(out.data(), r.GetNumSamples()) != eNoErr)
            std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWavFrames * 4);
}

void BM_WavRead_Sndfile(benchmark::State& state) {
    const auto path = Fixture().File("read.wav");
    WriteOurs(path);
    std::vector<float> out(size_t(kWavFrames) * 2);
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        // Reads the frame count the file header reports, and aborts on a short read.
        if (!f || sf_readf_float(f, out.data(), info.frames) != info.frames)
            std::abort();
        sf_close(f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWavFrames * 4);
}

BENCHMARK(BM_WavWrite_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WavWrite_Sndfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WavRead_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WavRead_Sndfile)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace {

// The console report, and each run's time and counters noted by name.
class NotingReporter : public benchmark::ConsoleReporter {
public:
    // A run's per-iteration real time and its counter values, kept by benchmark name.
    struct Noted {
        double time = 0; // in the run's own unit
        benchmark::TimeUnit unit = benchmark::kNanosecond;
        std::map<std::string, double> counters;
    };
    // Keeps only plain iteration runs and skips aggregates such as mean or median. A later run
    // with the same name overwrites the earlier one. The console output itself is unchanged.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            Noted& noted = runs_[run.benchmark_name()];
            // Per-iteration real time, already in the run's own time unit.
            noted.time = run.GetAdjustedRealTime();
            noted.unit = run.time_unit;
            for (const auto& [name, counter] : run.counters)
                noted.counters[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Null when the named benchmark did not run. The pointer refers into runs_ and lives as long
    // as the reporter.
    const Noted* Find(const std::string& name) const {
        const auto it = runs_.find(name);
        return it == runs_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Noted> runs_;
};

void PrintConverterBesideSoxr(const NotingReporter& reporter) {
    const auto* ours = reporter.Find("BM_SRC_Ours");
    const auto* soxr = reporter.Find("BM_SRC_SoxrHQ");
    // Prints nothing unless both converters ran, for instance under a filter, and share a time
    // unit, so the ratio compares like with like.
    if (ours == nullptr || soxr == nullptr || ours->unit != soxr->unit)
        return;
    const auto quality = [](const NotingReporter::Noted& n) {
        char text[96];
        std::snprintf(text, sizeof text, "SNR %.1f dB at 1 kHz, %.1f dB at 10 kHz",
                      n.counters.at("snr_1k_dB"), n.counters.at("snr_10k_dB"));
        return std::string(text);
    };
    const char* unit = benchmark::GetTimeUnitString(ours->unit);
    // The ratio is ours over soxr: for example, 2.0 ms against 4.0 ms prints 0.50x. The dB figures
    // are our SNR minus soxr's, so positive means ours is cleaner.
    std::printf("\nsample-rate converter 44100 -> 48000, one second of stereo float:\n"
                "  ours     %8.3f %s, %s\n"
                "  soxr HQ  %8.3f %s, %s\n"
                "  ours takes %.2fx soxr's time, at %+.1f dB (1 kHz) and %+.1f dB (10 kHz) of "
                "SNR against soxr's\n",
                ours->time, unit, quality(*ours).c_str(), soxr->time, unit, quality(*soxr).c_str(),
                ours->time / soxr->time,
                ours->counters.at("snr_1k_dB") - soxr->counters.at("snr_1k_dB"),
                ours->counters.at("snr_10k_dB") - soxr->counters.at("snr_10k_dB"));
}

} // namespace

// A custom main lets the noting reporter replace the default one, so the comparison can be printed
// after every benchmark has run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the run with status 1 before any benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    NotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintConverterBesideSoxr(reporter);
    benchmark::Shutdown();
    return 0;
}
