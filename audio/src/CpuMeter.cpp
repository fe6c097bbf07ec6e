#include "audio/CpuMeter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <locale>
#include <sstream>

namespace {

// A sum of times and their count, so that a reader on another thread takes
// both together, whatever the adders do meanwhile. The recent adds are in
// one word (the count in the top 20 bits, the sum of microseconds in the 44
// below): an add is one atomic add. Before either field can fill, the adder
// that fills it carries the word out into two totals that only grow (a
// count and a sum, 64 bits each), written under a sequence number that is
// odd while a carry is written, so that a reader sees each carry's count
// and sum together or not at all; the reader takes from the totals what
// they gained since its last take. However long it goes without a
// reading, the average taken is the average added.
constexpr int kCountShift = 44;
constexpr uint64_t kSumMask = (uint64_t{1} << kCountShift) - 1;
// One time counts at most this much (about 12 days): a few adders at once,
// each adding up to it to a sum just under kCarrySum, never carry into the
// count.
constexpr uint64_t kMaxTime = (uint64_t{1} << 40) - 1;
constexpr uint64_t kCarryCount = uint64_t{1} << 19;
constexpr uint64_t kCarrySum = uint64_t{1} << 43;

struct Tally {
    std::atomic<uint64_t> recent{0};
    std::atomic<uint64_t> carriedCount{0};
    std::atomic<uint64_t> carriedSum{0};
    std::atomic<uint64_t> carrying{0};
    // The totals as the last take saw them: the reading thread's own (the
    // statistics are read on one thread, as the smoothing needs).
    uint64_t takenCount = 0;
    uint64_t takenSum = 0;
};

struct Meter {
    Tally idle;
    Tally process;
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
    return (both >> kCountShift) >= kCarryCount || (both & kSumMask) >= kCarrySum;
}

// Adds one time to a sum and its count: one atomic add; the adder that
// fills the word carries it out.
void Add(Tally& tally, int64_t microseconds) {
    const uint64_t time =
        microseconds > 0 ? std::min(static_cast<uint64_t>(microseconds), kMaxTime) : 0;
    const uint64_t step = (uint64_t{1} << kCountShift) + time;
    if (!Full(tally.recent.fetch_add(step, std::memory_order_relaxed) + step))
        return;
    // Another adder (or a reading) may have taken the word meanwhile.
    const uint64_t both = tally.recent.exchange(0, std::memory_order_relaxed);
    if (both == 0)
        return;
    // One carry at a time: another adder's, as rare, is a few instructions.
    // (The odd number's exchange comes before the totals' stores, which
    // come before the even one: a reader that sees a store sees the odd
    // number after it.)
    uint64_t sequence = tally.carrying.load(std::memory_order_relaxed);
    while ((sequence & 1) != 0 ||
           !tally.carrying.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed)) {
        sequence = tally.carrying.load(std::memory_order_relaxed);
    }
    tally.carriedCount.store(tally.carriedCount.load(std::memory_order_relaxed) +
                                 (both >> kCountShift),
                             std::memory_order_release);
    tally.carriedSum.store(tally.carriedSum.load(std::memory_order_relaxed) + (both & kSumMask),
                           std::memory_order_release);
    tally.carrying.store(sequence + 2, std::memory_order_release);
}

// Takes what was added since the last take (the recent word, left 0, and
// what the totals gained) and returns its truncated average.
int64_t TakeAverage(Tally& tally) {
    const uint64_t both = tally.recent.exchange(0, std::memory_order_relaxed);
    uint64_t count = 0, sum = 0;
    for (;;) {
        const uint64_t before = tally.carrying.load(std::memory_order_acquire);
        count = tally.carriedCount.load(std::memory_order_acquire);
        sum = tally.carriedSum.load(std::memory_order_acquire);
        if ((before & 1) == 0 && tally.carrying.load(std::memory_order_relaxed) == before)
            break;
    }
    const uint64_t n = (both >> kCountShift) + (count - tally.takenCount);
    const uint64_t total = (both & kSumMask) + (sum - tally.takenSum);
    tally.takenCount = count;
    tally.takenSum = sum;
    return n > 0 ? static_cast<int64_t>(total / n) : 0;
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
    TakeAverage(m.idle);
    TakeAverage(m.process);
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
