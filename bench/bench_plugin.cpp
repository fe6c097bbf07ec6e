// The host's processing element adds under 0.1% of a 64-frame block at
// 48 kHz (1.3 microseconds) per block over the audio engine's plain element
// running the same process function; and the time a scan takes per file.
#include "foundation/KCStPath.h"
#include "hosting/Plugin.h"
#include "hosting/PluginScanner.h"

#include "HostLoadSpec.h"
#include "foundation/RM.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Fills every channel of each requested block with 1.0f, stepping by the buffer's stride, so the
// process function always sees the same non-silent input.
class Ones : public KCInputSampleSource {
public:
    KTErr GetSamples(KCSoundBufList& list, KCStreamState&) override {
        for (uint32_t c = 0; c < list.channels; ++c)
            for (uint32_t f = 0; f < list.frames; ++f)
                list.bufs[c].data[f * list.bufs[c].stride] = 1.0f;
        return eNoErr;
    }
};

// Runner hooks handed to `Init` that answer every sample-count report with 0.
struct NoRunner : KCPluginRunnerHooks {
    int32_t ReceiveSampleCounts(int32_t, int32_t) override { return 0; }
};

// Returns the average seconds per block over `blocks` pulls of 64 frames from `element`. For
// example, 20,000 blocks in 0.02 s give 1 microsecond.
double SecondsPerBlock(KCChainElement& element, int blocks) {
    Ones source;
    element.input = &source;
    // 64 frames times 2 channels: 128 floats backing the list built below.
    std::vector<float> samples(64 * 2);
    KCSoundBufList list;
    list.Build(64, samples.data(), 2, 2);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i) {
        // Each block gets a fresh stream state, so no block carries state from the one before.
        KCStreamState state;
        element.GetSamples(list, state);
    }
    benchmark::DoNotOptimize(samples.data());
    // `source` is local to this call, so the element must not keep pointing at it once this
    // returns.
    element.input = nullptr;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / blocks;
}

void BM_ElementOverhead(benchmark::State& state) {
    RMInit(0);
    QuorlComponentInfo component;
    component.Path() = kvFM::KCStPath(KV_BENCH_TEST_PLUGIN);
    component.componentType = KV_FOURCC("raPI");
    NoRunner runner;
    double bestHost = 1e9, bestPlain = 1e9;
    {
        KCPlugin plugin(component);
        if (plugin.Init(&runner, false, 48000) != eNoErr)
            throw std::runtime_error("the test plug-in does not load");
        std::unique_ptr<KCChainElement> host(plugin.CreateProcessChainElement(64, nullptr));
        // The plain element runs the plug-in's own main process function, so any difference in
        // time comes from the host element alone.
        KCQuorlProcessChainElement plain(
            2, 64, 0, nullptr, plugin.GetProcessFunc().GetMainProcessFunc(), &plugin.GetMemory());
        // Both elements run in every iteration, and the fastest time of each is kept.
        for (auto _ : state) {
            const double h = SecondsPerBlock(*host, 20000);
            const double p = SecondsPerBlock(plain, 20000);
            bestHost = std::min(bestHost, h);
            bestPlain = std::min(bestPlain, p);
            state.SetIterationTime(h + p);
        }
    }
    RMDispose();
    state.counters["host_us"] = bestHost * 1e6;
    state.counters["plain_us"] = bestPlain * 1e6;
    // For example, host 2.0 µs and plain 1.2 µs give 0.8 µs added.
    state.counters["added_us"] = (bestHost - bestPlain) * 1e6; // target: under 1.3
}
BENCHMARK(BM_ElementOverhead)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_ScanPerFile(benchmark::State& state) {
    const auto copies = static_cast<int>(state.range(0));
    const fs::path folder =
        fs::path(kvFM::KCStPath(kvFM::eUserDomain, kvFM::eTemporaryFolder).GetPathString()) /
        ("kvbenchscan" + std::to_string(copies));
    // Clearing the folder first keeps files left by an earlier run out of the count.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int i = 0; i < copies; ++i)
        fs::copy_file(KV_BENCH_TEST_PLUGIN, folder / ("libPlugin" + std::to_string(i) + ".so"));
    const KCPluginLoadSpec spec = ReadHostLoadSpec(KV_BENCH_HOST);
    double best = 1e9;
    for (auto _ : state) {
        KCPluginDiskScanner scanner;
        scanner.SetLoadSpec(spec);
        scanner.SetFolder(kvFM::KCStPath(folder.string()));
        KCQuorlComponentInfoList list;
        const auto start = std::chrono::steady_clock::now();
        // Each copy offers two components, so 100 copies must list 200.
        if (scanner.CreateList(list) != eNoErr || list.Count() != size_t(2 * copies))
            throw std::runtime_error("the scan did not find every copy");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        state.SetIterationTime(seconds);
    }
    RMDispose();
    fs::remove_all(folder);
    state.counters["files"] = copies;
    // For example, a best scan of 0.5 s over 1,000 files gives 0.5 ms per file.
    state.counters["ms_per_file"] = best * 1e3 / copies;
}
BENCHMARK(BM_ScanPerFile)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
