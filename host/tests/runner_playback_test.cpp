// The runner playing on the test run's JACK server while the user works its
// transport, input, output and buffer-size commands: every command reaches
// the device's thread only through the hand-overs made for it (the thread
// sanitizer build runs these tests too).
#include "HostTestSupport.h"
#include "host/CmdLineOptions.h"
#include "host/PluginRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Stands first in the chain and notes, on every pull of the device's
// thread, where the file it pulls stood before the pull.
class PositionWatch : public KCChainElement {
public:
    KTErr GetSamples(KCSoundBufList& list, KCStreamState& state) override {
        position.store(state.position);
        pulls.fetch_add(1);
        return input ? input->GetSamples(list, state) : eNoErr;
    }
    std::atomic<int32_t> position{0};
    std::atomic<int> pulls{0};
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class PluginRunnerPlayback : public testing::Test {
protected:
    void SetUp() override {
        GetCmdLineOptions().Reset();
        ASSERT_EQ(runner.Init(), eNoErr);
        ASSERT_EQ(runner.ScanPlugins(kvFM::KCStPath(KV_PLUGIN_FOLDER)), eNoErr);
        ASSERT_EQ(runner.GetComponents().Count(), 1u);
        ASSERT_NE(runner.LoadPlugin(runner.GetComponents().components.front(), false, false),
                  nullptr);
        first = home.File("first.wav");
        second = home.File("second.wav");
        MakeWav(first, 10 * 44100);
        MakeWav(second, 10 * 44100);
        ASSERT_EQ(runner.OpenInputFile(kvFM::KCStPath(first), false), eNoErr);
        ASSERT_EQ(runner.ListAudioDevices(), eNoErr);
        ASSERT_EQ(runner.InitDefaultSink(), eNoErr) << "the JACK server of the test run is needed";
        watch = new PositionWatch; // the chain owns it
        ASSERT_EQ(runner.GetSampleChain().AppendElement(watch), eNoErr);
        ASSERT_EQ(runner.GetSampleChain().Connect(), eNoErr);
        ASSERT_EQ(runner.StartProcessing(), eNoErr);
    }
    void TearDown() override {
        runner.StopProcessing();
        GetCmdLineOptions().Reset();
    }

    // Waits until the device has pulled a few more times.
    void PlaySome(int pulls = 4) {
        const int target = watch->pulls.load() + pulls;
        ASSERT_TRUE(WaitFor([&] { return watch->pulls.load() >= target; }))
            << "the device stopped pulling";
    }

    ScratchHome home;
    KCPluginRunner runner{kvFM::KCStPath(RIGWELL_PATH)};
    std::string first;
    std::string second;
    PositionWatch* watch = nullptr;
};

// A rewind while the file plays takes the next pull back to the start; the
// pulls then go on from there.
TEST_F(PluginRunnerPlayback, RewindWhilePlayingStartsTheFileAgain) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(WaitFor([&] { return watch->position.load() > 22050; }))
            << "the file does not play on";
        EXPECT_TRUE(runner.HandleCommand(301));
        EXPECT_TRUE(WaitFor([&] { return watch->position.load() < 22050; }))
            << "the rewind did not reach the device's pulls";
        ASSERT_TRUE(runner.IsSinkRunning());
    }
}

// The commands that rewire the chain, switch its input or reopen the device
// while it plays: the device plays on after each one.
TEST_F(PluginRunnerPlayback, CommandsWhilePlayingKeepItPlaying) {
    const uint16_t bufferSizes[] = {701, 703, 705, 702, 704};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Noise, the flying saucer, then a file again (command 200's path:
        // a rewind, then the file).
        EXPECT_TRUE(runner.HandleCommand(201));
        PlaySome();
        EXPECT_TRUE(runner.HandleCommand(202));
        PlaySome();
        EXPECT_TRUE(runner.HandleCommand(301));
        ASSERT_EQ(runner.OpenInputFile(kvFM::KCStPath(round % 2 ? first : second), false), eNoErr);
        PlaySome();
        EXPECT_TRUE(runner.HandleCommand(301));
        // Debug tests, then the speakers again.
        EXPECT_TRUE(runner.HandleCommand(902));
        EXPECT_TRUE(runner.HandleCommand(900));
        ASSERT_TRUE(runner.IsSinkRunning());
        PlaySome();
        EXPECT_TRUE(runner.HandleCommand(bufferSizes[round]));
        ASSERT_TRUE(runner.IsSinkRunning());
        PlaySome();
        // The sink that plays is connected again as it stands.
        EXPECT_EQ(runner.GetSampleChain().Connect(), eNoErr);
        PlaySome();
    }
}

} // namespace
