#include "audio/CpuMeter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <locale>
#include <sstream>

namespace {

// A sum of times and their count, in one word, so that a reader on another
// thread takes both at once: the count in the top 20 bits, the sum of
// microseconds in the 44 below. Before either field can fill, the tally is
// halved (count and sum alike, so the average stays), however long it goes
// without a reading.
constexpr int kCountShift = 44;
constexpr uint64_t kSumMask = (uint64_t{1} << kCountShift) - 1;
// One time counts at most this much (about 12 days): a few adders at once,
// each adding up to it to a sum just under kHalveSum, never carry into the
// count.
constexpr uint64_t kMaxTime = (uint64_t{1} << 40) - 1;
constexpr uint64_t kHalveCount = uint64_t{1} << 19;
constexpr uint64_t kHalveSum = uint64_t{1} << 43;

struct Meter {
    std::atomic<uint64_t> idle{0};
    std::atomic<uint64_t> process{0};
    std::atomic<int64_t> smoothed{0};
    std::atomic<int32_t> sampleRate{0};
    std::atomic<int32_t> bufferSize{0};
    std::atomic<double> idleInterval{0.03};
};

Meter& TheMeter() {
    static Meter meter;
    return meter;
}

bool Full(uint64_t both) {
    return (both >> kCountShift) >= kHalveCount || (both & kSumMask) >= kHalveSum;
}

// Adds one time to a sum and its count: one atomic add; the adder that
// fills the tally halves it.
void Add(std::atomic<uint64_t>& tally, int64_t microseconds) {
    const uint64_t time =
        microseconds > 0 ? std::min(static_cast<uint64_t>(microseconds), kMaxTime) : 0;
    const uint64_t step = (uint64_t{1} << kCountShift) + time;
    if (!Full(tally.fetch_add(step, std::memory_order_relaxed) + step))
        return;
    uint64_t both = tally.load(std::memory_order_relaxed);
    // A reading (or another adder's halving) in between changes the word:
    // it is looked at again.
    while (Full(both)) {
        const uint64_t count = both >> kCountShift;
        const uint64_t half = count / 2;
        // count >= 8 whenever the sum is full; sum * half < 2^64.
        const uint64_t sum = count > 1 ? (both & kSumMask) * half / count : (both & kSumMask) / 2;
        if (tally.compare_exchange_weak(both, (half << kCountShift) + sum,
                                        std::memory_order_relaxed))
            break;
    }
}

// Takes the sum and count (leaving both 0) and returns the truncated average.
int64_t TakeAverage(std::atomic<uint64_t>& tally) {
    const uint64_t both = tally.exchange(0, std::memory_order_relaxed);
    const uint64_t n = both >> kCountShift;
    return n > 0 ? static_cast<int64_t>((both & kSumMask) / n) : 0;
}

} // namespace

void CpuMeter::AddIdleTime(int64_t microseconds) {
    Add(TheMeter().idle, microseconds);
}

void CpuMeter::AddProcessTime(int64_t microseconds) {
    Add(TheMeter().process, microseconds);
}

void CpuMeter::SetAudioFormat(int32_t sampleRate, int32_t bufferSize) {
    TheMeter().sampleRate = sampleRate;
    TheMeter().bufferSize = bufferSize;
}

void CpuMeter::SetIdleInterval(double seconds) {
    TheMeter().idleInterval = seconds;
}

int32_t CpuMeter::GetSampleRate() {
    return TheMeter().sampleRate;
}
int32_t CpuMeter::GetBufferSize() {
    return TheMeter().bufferSize;
}
double CpuMeter::GetIdleInterval() {
    return TheMeter().idleInterval;
}

double CpuMeter::GetIdleLoad(int64_t& microseconds) {
    Meter& m = TheMeter();
    microseconds = TakeAverage(m.idle);
    const double interval = m.idleInterval;
    if (interval <= 0.0)
        return 0.0;
    return double(microseconds) / 1000000.0 / interval * 100.0;
}

void CpuMeter::GetProcessLoad(int64_t& microseconds, double& percentage) {
    Meter& m = TheMeter();
    const int64_t average = TakeAverage(m.process);
    const int64_t previous = m.smoothed.load(std::memory_order_relaxed);
    const double k = previous > average ? 0.75 : 0.05;
    const int64_t smoothed =
        static_cast<int64_t>((1.0 - k) * double(average) + k * double(previous) + 0.5);
    m.smoothed.store(smoothed, std::memory_order_relaxed);
    microseconds = smoothed;
    const double rate = m.sampleRate;
    const double frames = m.bufferSize;
    if (rate <= 0.0 || frames <= 0.0) {
        percentage = 0.0;
        return;
    }
    percentage = double(smoothed) / 1000000.0 / (frames / rate) * 100.0;
}

void CpuMeter::Reset() {
    Meter& m = TheMeter();
    m.idle = 0;
    m.process = 0;
    m.smoothed = 0;
}

std::string CpuMeter::FormatStatistics() {
    int64_t microseconds = 0;
    double percentage = 0.0;
    GetProcessLoad(microseconds, percentage);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "\tProcess micSec: " << microseconds << " CPU usage: " << percentage << "\n";
    return out.str();
}
