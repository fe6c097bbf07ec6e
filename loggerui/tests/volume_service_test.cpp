// The volume page's sends, curve files and sweep on the simulated board.
#include "loggerui/VolumeService.h"

#include "SimBus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sstream>

using namespace loggerui;
using namespace busgate::testing;
using u2c::Bytes;

namespace {

// Members are built in declaration order, so sim exists before tweaks and volume take references
// to its bus. The settings path does not exist, so the tweaks service starts without stored
// values.
struct Volume {
    explicit Volume(SimBusConfig config = {}) : sim(config), tweaks(*sim.bus, "/nonexistent") {
        sim.OpenBridgeOnly();
        // Sends need the chip marked ready; with ready at 0 nothing goes out.
        sim.bus->State().ready = 1;
    }
    SimBus sim;
    TweaksService tweaks;
    VolumeService volume{*sim.bus, tweaks};
};

TEST(VolumeService, OpeningSendsStepZeroAndRestoringSendsTheRememberedGain) {
    Volume v;
    // A gain frame seen in the traffic makes the bus remember 0x64 as the last gain.
    v.sim.Send({0x00, 0xD0, 0x64}); // the traffic sets DulmVolume
    v.sim.board->clearLog();
    // Recomputing the curve applies step 0 at once, with the text showing the level and, in
    // parentheses, the step.
    v.volume.RecomputeCurve();
    EXPECT_EQ(v.sim.Writes(), (std::vector<Bytes>{{0x01, 0xD0, 0x90}}));
    EXPECT_EQ(v.volume.CurrentText(), "0.00 dB (0)");
    EXPECT_EQ(v.sim.bus->LastVolumeGain(), 0x64u); // the page's own send is not remembered
    v.sim.board->clearLog();
    // Restoring resends the remembered 0x64 in the same three-byte frame the traffic used.
    v.volume.RestoreTarget();
    EXPECT_EQ(v.sim.Writes(), (std::vector<Bytes>{{0x00, 0xD0, 0x64}}));
}

TEST(VolumeService, MixerStepsGoAsOneFrameByFirmware) {
    // Target 9 uses the linear encoding, so step 1 of the default curve (-0.8 dB) gives 7650500.
    // That number is 0x74BCC4, and those three bytes close both frame layouts big-endian.
    for (uint32_t firmware : {0x0606u, 0x0704u}) {
        SCOPED_TRACE(firmware);
        Volume v(WithChip(0x7000, firmware));
        v.volume.SelectTarget(9);
        v.sim.board->clearLog();
        v.volume.ApplyStep(1, false);
        EXPECT_EQ(v.volume.Encoded(1).raw, 7650500);
        const auto writes = v.sim.Writes();
        ASSERT_EQ(writes.size(), 1u);
        // Firmware 0x0704 gets a six-byte frame for the one target. Firmware 0x0606 gets a single
        // 57-byte frame that starts 0x00 0xA4 0x11 and ends 0x00 0xC8 0x00.
        if (firmware == 0x0704) {
            EXPECT_EQ(writes[0], (Bytes{0x00, 0xEA, 0x09, 0x74, 0xBC, 0xC4}));
        } else {
            ASSERT_EQ(writes[0].size(), 57u);
            EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 3), (Bytes{0x00, 0xA4, 0x11}));
            EXPECT_EQ(Bytes(writes[0].begin() + 27, writes[0].begin() + 30),
                      (Bytes{0x74, 0xBC, 0xC4})); // mixer 9
            EXPECT_EQ(Bytes(writes[0].end() - 3, writes[0].end()), (Bytes{0x00, 0xC8, 0x00}));
        }
    }
    // Step 0 is 0 dB, which the linear encoding gives as full scale 0x7FFFFF. Target 15 gets its
    // own command byte.
    Volume v(WithChip(0x7000, 0x0704));
    v.volume.SelectTarget(15);
    v.sim.board->clearLog();
    v.volume.ApplyStep(0, false);
    EXPECT_EQ(v.sim.Writes().at(0), (Bytes{0x00, 0xEB, 0x00, 0x7F, 0xFF, 0xFF}));
}

// Boxes carry the prefix "Load Curve from File: ", and EndStep becomes the last index (3 of 4
// steps).
TEST(VolumeService, CurveFilesAreCheckedBeforeTheyReplaceTheCurve) {
    Volume v;
    EXPECT_TRUE(v.volume.LoadCurveText("0 -1\n-1 -3\n"));
    EXPECT_EQ(v.volume.StepCount(), 4u);
    EXPECT_EQ(v.volume.EndStep(), 3u);
    EXPECT_EQ(v.sim.Boxes().back(), "Load Curve from File: Found 4 steps");

    // The three texts fail in order on direction, emptiness and range (30 is above 20 dB). Each
    // leaves the 4-step curve as it was.
    for (const char* bad : {"0 -1 2", "", "10 30"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(v.volume.LoadCurveText(bad));
        EXPECT_EQ(v.volume.StepCount(), 4u);
        EXPECT_DOUBLE_EQ(v.volume.Requested(3), -3.0);
    }
    // Error boxes are marked by a leading '!'.
    EXPECT_NE(std::find(v.sim.Boxes().begin(), v.sim.Boxes().end(),
                        "!Load Curve from File: Volume is not monotonic down. Step 3, found "
                        "2.000000 dB."),
              v.sim.Boxes().end());
    // The empty file says it was refused; no box claims a curve of 0 steps.
    const std::vector<std::string> boxes = v.sim.Boxes();
    EXPECT_NE(
        std::find(boxes.begin(), boxes.end(), "!Load Curve from File: " + std::string(kEmptyCurve)),
        boxes.end());
    EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "Load Curve from File: Found 0 steps"),
              boxes.end());

    // 1200 values fall by 0.05 dB from 0. The first 1000 reach -49.95 dB, all within range, so the
    // capped curve is accepted.
    std::ostringstream many;
    for (int i = 0; i < 1200; ++i)
        many << -0.05 * i << "\n";
    EXPECT_TRUE(v.volume.LoadCurveText(many.str()));
    EXPECT_EQ(v.volume.StepCount(), 1000u);
    // A missing file and a folder both give the box and keep the curve.
    const std::string folder = ::testing::TempDir() + "curve-folder.txt";
    std::filesystem::create_directories(folder);
    for (const std::string& path : {std::string("/nonexistent/curve.txt"), folder}) {
        SCOPED_TRACE(path);
        const std::size_t before = v.sim.Boxes().size();
        EXPECT_FALSE(v.volume.LoadCurveFile(path));
        ASSERT_EQ(v.sim.Boxes().size(), before + 1);
        EXPECT_EQ(v.sim.Boxes().back(), "!Load curve from file: Fail to open curve file.");
        EXPECT_EQ(v.volume.StepCount(), 1000u);
    }
    std::filesystem::remove_all(folder);

    // A file past what a curve holds is refused, named with its reason, and
    // the curve is kept; one at the bound loads.
    const std::string large = ::testing::TempDir() + "curve-large.txt";
    // The text is padded with spaces to exactly kMaxCurveFileBytes: a file at the bound loads its
    // two steps, and one more byte makes it refused.
    std::string text = "-1\n-2\n";
    text.resize(kMaxCurveFileBytes, ' ');
    std::ofstream(large, std::ios::binary) << text;
    EXPECT_TRUE(v.volume.LoadCurveFile(large));
    EXPECT_EQ(v.volume.StepCount(), 2u);
    std::ofstream(large, std::ios::binary | std::ios::app) << ' ';
    const std::size_t before = v.sim.Boxes().size();
    EXPECT_FALSE(v.volume.LoadCurveFile(large));
    ASSERT_EQ(v.sim.Boxes().size(), before + 1);
    EXPECT_EQ(v.sim.Boxes().back(), "!Load curve from file: Fail to open curve file <" + large +
                                        ">: it is larger than 1 MB, more than a volume curve "
                                        "holds.");
    EXPECT_EQ(v.volume.StepCount(), 2u);
    std::filesystem::remove(large);
}

// A one-step sweep writes three frames: mute on (0xC7 0x01), the step, then mute off (0xC7 0x00).
// It takes about no time.
TEST(VolumeService, SweepsMuteStepAndTakeTheirTime) {
    Volume v;
    v.volume.RecomputeCurve();
    v.volume.SetStartStep(5);
    v.volume.SetEndStep(5);
    v.sim.board->clearLog();
    EXPECT_NEAR(v.volume.RunSweep(nullptr), 0.0, 0.01);
    const std::vector<Bytes> quick = v.sim.Writes();
    ASSERT_EQ(quick.size(), 3u);
    EXPECT_EQ(quick[0], (Bytes{0x00, 0xC7, 0x01}));
    EXPECT_EQ(quick[2], (Bytes{0x00, 0xC7, 0x00}));

    // From 0 to 99 the sweep waits at least 0.1 s for each of its 99 moves. It calls the pump
    // while it waits and is no longer sweeping when it returns.
    v.volume.SetStartStep(0);
    v.volume.SetEndStep(99);
    int pumped = 0;
    const double seconds = v.volume.RunSweep([&] { ++pumped; });
    EXPECT_GE(seconds, 99 * 0.1);
    EXPECT_EQ(v.volume.CurrentStep(), 99u);
    EXPECT_GT(pumped, 0);
    EXPECT_FALSE(v.volume.Sweeping());

    // A click during the sweep ends it at the end step.
    v.volume.SetStartStep(99);
    v.volume.SetEndStep(0);
    bool clicked = false;
    v.volume.RunSweep([&] {
        if (v.volume.CurrentStep() == 90 && !clicked) {
            clicked = true;
            v.volume.RunSweep(nullptr);
        }
    });
    EXPECT_TRUE(clicked);
    EXPECT_EQ(v.volume.CurrentStep(), 0u);
}

// When the chip is not ready, RunSweep returns a negative time and no call writes anything.
TEST(VolumeService, NothingIsSentWhileTheChipIsNotReady) {
    Volume v;
    v.sim.bus->State().ready = 0;
    v.volume.RecomputeCurve();
    v.volume.RestoreTarget();
    EXPECT_LT(v.volume.RunSweep(nullptr), 0.0);
    EXPECT_TRUE(v.sim.Writes().empty());
}

} // namespace
