#include "audio/CpuMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

class CpuMeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        CpuMeter::Reset();
        CpuMeter::SetAudioFormat(48000, 480); // 10 ms buffers
        CpuMeter::SetIdleInterval(0.03);
    }
    void TearDown() override { CpuMeter::Reset(); }
};

int64_t ReadProcess(int64_t average) {
    if (average >= 0)
        CpuMeter::AddProcessTime(average);
    int64_t us = 0;
    double pct = 0;
    CpuMeter::GetProcessLoad(us, pct);
    return us;
}

} // namespace

TEST_F(CpuMeterTest, SmoothingRisesFastAndFallsSlowly) {
    EXPECT_EQ(ReadProcess(1000), 950); // 0.95 * 1000 + 0.05 * 0
    EXPECT_EQ(ReadProcess(1000), 998); // rising again: 950 + 0.95 * 50
    CpuMeter::Reset();
    EXPECT_EQ(ReadProcess(1000), 950);
    EXPECT_EQ(ReadProcess(1000), 998);
    EXPECT_EQ(ReadProcess(1000), 1000);
    EXPECT_EQ(ReadProcess(0), 750);  // 0.25 * 0 + 0.75 * 1000
    EXPECT_EQ(ReadProcess(-1), 563); // no calls: average 0
}

TEST_F(CpuMeterTest, AveragesAndPercentages) {
    CpuMeter::AddProcessTime(1000);
    CpuMeter::AddProcessTime(2001);
    int64_t us = 0;
    double pct = -1;
    CpuMeter::GetProcessLoad(us, pct);
    EXPECT_EQ(us, 1425); // average 1500 (truncated), rising: 0.95 * 1500
    EXPECT_NEAR(pct, 14.25, 1e-9);

    CpuMeter::AddIdleTime(3000);
    CpuMeter::AddIdleTime(3001);
    EXPECT_NEAR(CpuMeter::GetIdleLoad(us), 10.0, 1e-9);
    EXPECT_EQ(us, 3000);
    EXPECT_EQ(CpuMeter::GetIdleLoad(us), 0.0); // sums were reset
    EXPECT_EQ(us, 0);
}

TEST_F(CpuMeterTest, FormatWithoutProcessingAndWithoutFormat) {
    EXPECT_EQ(CpuMeter::FormatStatistics(), "\tProcess micSec: 0 CPU usage: 0\n");
    CpuMeter::SetAudioFormat(0, 0);
    CpuMeter::AddProcessTime(100);
    EXPECT_EQ(CpuMeter::FormatStatistics(), "\tProcess micSec: 95 CPU usage: 0\n");
    CpuMeter::SetAudioFormat(44100, 441);
    CpuMeter::AddProcessTime(5000);
    EXPECT_EQ(CpuMeter::FormatStatistics(), "\tProcess micSec: 4755 CPU usage: 47.55\n");
}

// However many times are added without a reading, the average read is the
// average of all that were added: the one-word tally's count (20 bits) and
// sum (44 bits) never wrap, and what they carry out keeps its weight (a
// load that changes after a long time unread is averaged as it was).
TEST_F(CpuMeterTest, AverageStaysTrueAfterAnyNumberOfAdds) {
    struct Case {
        uint64_t firstAdds;
        int64_t first;
        uint64_t thenAdds;
        int64_t then;
    };
    constexpr uint64_t k2to19 = uint64_t{1} << 19;
    const Case cases[] = {
        {(uint64_t{1} << 20) + 1, 100, 0, 0},
        {(uint64_t{1} << 20) + 1000, 100, 0, 0},
        {k2to19, 100, k2to19, 300},
        {uint64_t{1} << 21, 100, uint64_t{1} << 21, 300},
        {3 * k2to19, 0, 10000, 5000},
        // The sum fills first: 20000 idle ticks of 1000 s are about 2^44 us.
        {20000, 1'000'000'000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstAdds << " x " << c.first << ", then "
                                        << c.thenAdds << " x " << c.then);
        for (uint64_t i = 0; i < c.firstAdds + c.thenAdds; ++i) {
            const int64_t time = i < c.firstAdds ? c.first : c.then;
            CpuMeter::AddProcessTime(time);
            CpuMeter::AddIdleTime(time);
        }
        const double average =
            (double(c.firstAdds) * double(c.first) + double(c.thenAdds) * double(c.then)) /
            double(c.firstAdds + c.thenAdds);
        int64_t idle = 0;
        CpuMeter::GetIdleLoad(idle);
        EXPECT_NEAR(double(idle), average, 1.0 + average * 1e-9);
        int64_t process = 0;
        double percentage = 0;
        CpuMeter::GetProcessLoad(process, percentage);
        // The first reading after a reset: 0.95 of the average.
        EXPECT_NEAR(double(process), 0.95 * average, 2.0 + average * 1e-9);
        CpuMeter::Reset();
    }
}

// Times so long that every few adds carry the word out, while another
// thread takes the average: each average taken is the time added, never a
// carried sum without its count or a count without its sum.
TEST_F(CpuMeterTest, AnAverageTakenWhileTheAdderCarriesIsTheTimeAdded) {
    constexpr int64_t kTime = int64_t{1} << 39; // a carry every 16 adds
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> added{0};
    std::thread adder([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            CpuMeter::AddIdleTime(kTime);
            added.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int64_t taken = 0;
    int64_t wrong = 0, firstWrong = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until || added.load() < 1000) {
        int64_t us = 0;
        CpuMeter::GetIdleLoad(us);
        if (us == 0)
            continue;
        ++taken;
        if (us != kTime && wrong++ == 0)
            firstWrong = us;
    }
    stop = true;
    adder.join();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(wrong, 0) << "the first wrong average: " << firstWrong;
}

// The audio callback adds its times while the GUI thread takes the load:
// an average is never more than the longest time added (a time counted in
// the sum but not yet in the count would make one).
TEST_F(CpuMeterTest, TheLoadTakenWhileTheAudioThreadAddsNeverExceedsWhatWasAdded) {
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load(std::memory_order_relaxed))
            CpuMeter::AddProcessTime(1000);
    });
    int64_t highest = 0;
    int64_t seen = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
        int64_t us = 0;
        double pct = 0;
        CpuMeter::GetProcessLoad(us, pct);
        highest = std::max(highest, us);
        seen += us > 0;
        if (seen % 64 == 0)
            CpuMeter::Reset();
    }
    stop = true;
    audio.join();
    EXPECT_GT(seen, 0);
    EXPECT_LE(highest, 1000);
}
