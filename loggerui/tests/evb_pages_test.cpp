// The evaluation-board pages' hooks and actions against the simulated board
// and its peripherals.
#include "loggerui/EvbPages.h"

#include "SimBus.h"
#include "busaccess/busgate/EvalBoard.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using namespace loggerui;
using busgate::testing::SimBus;
using busgate::testing::SimBusConfig;
using u2c::Bytes;

namespace {

// The pins the tests read for the analog amplifiers' state. Connect and AfterSetup leave A high
// and B low, and BeforeReset sets the reverse.
constexpr uint8_t kPinAnalogA = 0x0D;
constexpr uint8_t kPinAnalogB = 0x0E;

// Simulated board whose I2CMS strap input reads high, with no EEPROM blocks, an optional
// amplifier, an S/PDIF transmitter and a receiver at rxAddress. The fixture without a receiver
// passes 0 here.
SimBusConfig Board(bool amplifier, uint8_t rxAddress) {
    SimBusConfig c;
    c.board.pinInputs[busgate::pin::kI2cmsStrap] = true;
    u2csim::PeripheralConfig p;
    p.eeprom.blocks = 0;
    p.amplifier = amplifier;
    p.spdif.tx = true;
    p.spdif.rxAddress = rxAddress;
    c.peripherals = p;
    return c;
}

// The defaults give board type 1 (the QX410x page) with the amplifier and a receiver at 0x13.
// Fixtures derived from it pass other values.
struct EvbPage : ::testing::Test {
    explicit EvbPage(int boardType = 1, bool amplifier = true, uint8_t rx = 0x13)
        : sim(Board(amplifier, rx)), page(*sim.bus, boardType) {}
    // Opens only the bridge and marks the bus state open by hand. It then clears the log, so later
    // checks see only what the test itself caused.
    void OpenBus() {
        sim.OpenBridgeOnly();
        sim.bus->State().open = 1;
        sim.ClearLog();
    }
    // Searches the whole log text, across every source.
    bool Logged(const char* line) const { return sim.Text().find(line) != std::string::npos; }
    // Register writes to the amplifier (not the pointer writes of reads).
    std::vector<Bytes> AmplifierWrites() const {
        // Single-byte writes are dropped because they only set the register pointer before a read.
        // What remains are register writes of address plus data.
        std::vector<Bytes> writes;
        for (const Bytes& w : sim.Writes(busgate::kTas5713Address))
            if (w.size() > 1)
                writes.push_back(w);
        return writes;
    }

    // Members are built in declaration order, and page takes *sim.bus. So sim must stay declared
    // before page.
    SimBus sim;
    EvbBoardPage page;
};

// BoardIdentified is the connect hook. With the reset and strap boxes on by default, it pulses
// nRESET and forces both straps.
TEST_F(EvbPage, ConnectResetsWithTheStrapsAndUnmutesTheAnalogAmplifiers) {
    OpenBus();
    page.BoardIdentified();
    for (const char* line :
         {"[EVB] --> Set DulmAudio nRESET LOW. \n ", "[EVB] --> Force REF strap to 0. \n ",
          "[EVB] --> Force I2CMS strap to 1. \n ", "[EVB] --> Set DulmAudio nRESET HIGH. \n "})
        EXPECT_TRUE(Logged(line)) << line;
    EXPECT_TRUE(sim.board->pinLevel(kPinAnalogA));
    EXPECT_FALSE(sim.board->pinLevel(kPinAnalogB));
    // The USB audio path feeds SDI0.
    EXPECT_EQ(sim.board->memWord(0x50000038) & 0x8, 0x8u);
    // A timer request is taken once: the first take returns 3000 ms and the next finds nothing
    // (-1).
    EXPECT_EQ(page.TakeTimerRequest(), 3000);
    EXPECT_EQ(page.TakeTimerRequest(), -1);

    sim.ClearLog();
    EXPECT_EQ(page.StatusTimer(true), 3000);
    const std::string status = sim.Text("evb");
    EXPECT_NE(status.find(" STRAP REF: Crystal as reference clock. \n "), std::string::npos);
    EXPECT_NE(status.find(" STRAP I2CMS: I2C Slave (use MCU). \n "), std::string::npos);
}

TEST_F(EvbPage, WithoutTheResetBoxConnectNeitherResetsNorTouchesTheStraps) {
    OpenBus();
    // The strap value passed is true, yet it ends false because the straps box follows the reset
    // box.
    page.ResetOrStrapsClicked(false, true);
    EXPECT_FALSE(page.Settings().reset);
    EXPECT_FALSE(page.Settings().straps); // the strap box follows the reset box
    page.BoardIdentified();
    EXPECT_FALSE(Logged("nRESET"));
    EXPECT_FALSE(Logged("strap"));
    // -1 means the REF strap was never forced.
    EXPECT_EQ(sim.bus->Evb().refStrap, -1);
    sim.ClearLog();
    page.StatusTimer(true);
    EXPECT_EQ(sim.Text("evb").find("STRAP"), std::string::npos);
    // Hidden, or while the user is in the pane, the QX410x page only re-arms.
    sim.ClearLog();
    // With the page hidden (false), or with auto update off, the timer re-arms at 3000 ms without
    // writing any status records.
    EXPECT_EQ(page.StatusTimer(false), 3000);
    page.SetStatusAutoUpdate(false);
    EXPECT_EQ(page.StatusTimer(true), 3000);
    EXPECT_TRUE(sim.records.empty());
}

TEST_F(EvbPage, TheStatusTimerStopsWhileTheBusIsClosed) {
    // With the bus never opened, the timer returns 0, which stops it, and a red line explains why.
    EXPECT_EQ(page.StatusTimer(true), 0);
    EXPECT_TRUE(sim.HasLine("evb", busgate::kColourRed, "I2C connection is close. \n "));
}

TEST_F(EvbPage, TheVolumeLabelWithTheBusClosedAndTheAmplifierWrites) {
    // Each step is 0.5 dB. Position 0 gives +24.0 and 48 gives 0.0 (48 steps × 0.5). 248 gives 0.0
    // − 200 × 0.5 = −100.0. 249 and above show Mute.
    const std::pair<int, const char*> closed[] = {
        {248, "-100.0 dBFS"}, {249, " Mute "}, {48, "0.0 dBFS"}, {0, "24.0 dBFS"}, {255, " Mute "}};
    for (const auto& [position, label] : closed) {
        page.VolumeChanged(position);
        EXPECT_EQ(page.Volume().label, label) << position;
    }
    // While the bus is closed, volume changes only relabel; nothing is written.
    EXPECT_TRUE(AmplifierWrites().empty());

    OpenBus();
    page.VolumeChanged(100);
    // The bus is open but the amplifier is not yet configured, so the label shows the placeholder
    // level.
    EXPECT_EQ(page.Volume().label, "-999.0 dBFS"); // open, amplifier not configured
    page.AmplifierClicked(true);
    ASSERT_TRUE(sim.bus->Evb().ampInitialised);
    EXPECT_TRUE(page.Volume().labelShown);
    // −26.0 dBFS matches position 100 under the 0.5 dB steps: 24 − 100 × 0.5.
    EXPECT_EQ(page.Volume().label, "-26.0 dBFS"); // read back from the amplifier
    const size_t before = AmplifierWrites().size();
    page.VolumeChanged(248);
    page.VolumeChanged(249);
    const std::vector<Bytes> writes = AmplifierWrites();
    ASSERT_EQ(writes.size(), before + 2);
    // Register 0x07 takes the position itself (0xF8 = 248). Position 249 is written as 0xFF, the
    // mute value.
    EXPECT_EQ(writes[before], (Bytes{0x07, 0xF8}));
    EXPECT_EQ(writes[before + 1], (Bytes{0x07, 0xFF}));
    EXPECT_EQ(page.Volume().label, " Mute ");

    // Unchecking the amplifier box hides the label, disables the slider, and stops any further
    // register writes.
    page.AmplifierClicked(false);
    EXPECT_FALSE(sim.bus->Evb().ampInitialised);
    EXPECT_FALSE(page.Volume().labelShown);
    EXPECT_FALSE(page.Volume().sliderEnabled);
    page.VolumeChanged(10);
    EXPECT_EQ(AmplifierWrites().size(), before + 2); // no writes while not configured
}

// The chip is ready, so enabling S/PDIF needs a reset and first asks. Answering no leaves the box
// unchecked and the bridge open.
TEST_F(EvbPage, NoToTheResetQuestionLeavesTheBoxAndTheBridge) {
    OpenBus();
    sim.bus->State().ready = 1;
    sim.boxes->answers = {false};
    page.SpdifClicked(true);
    EXPECT_FALSE(page.Settings().spdif);
    EXPECT_TRUE(sim.board->deviceOpen());
    ASSERT_EQ(sim.boxes->asked.size(), 1u);
    EXPECT_EQ(sim.boxes->shown.size(), 1u);

    sim.boxes->answers = {true};
    page.SpdifClicked(true);
    EXPECT_TRUE(page.Settings().spdif);
    EXPECT_FALSE(sim.board->deviceOpen());
    // Answering yes adds two boxes after the first run's one. The third box names the new I2S
    // roles.
    ASSERT_EQ(sim.boxes->shown.size(), 3u);
    EXPECT_EQ(sim.boxes->shown[2].caption,
              "S/PDIF Enable - Set S/PDIF RX as I2S Master; set QX410x as I2S Slave");
}

// The chip is not ready, so the S/PDIF box changes at once: one informational box is shown and
// nothing is asked.
TEST_F(EvbPage, WithTheChipNotReadyTheBoxChangesWithoutAQuestion) {
    page.SpdifClicked(true);
    EXPECT_TRUE(page.Settings().spdif);
    ASSERT_EQ(sim.boxes->shown.size(), 1u);
    EXPECT_TRUE(sim.boxes->asked.empty());
    page.SpdifClicked(false);
    EXPECT_EQ(sim.boxes->shown.back().caption, "S/PDIF Disable - Set QX410x as I2S Master");
}

TEST_F(EvbPage, AReceiverChoiceWithTheBridgeClosedIsAppliedByTheNextConnect) {
    // With the bridge closed, the choice is only stored. No box is shown, and a 100 ms timer is
    // requested.
    page.SelectSource(kSdiOptical);
    EXPECT_EQ(page.Settings().sdi0, kSdiOptical);
    EXPECT_TRUE(sim.boxes->shown.empty());
    EXPECT_EQ(page.TakeTimerRequest(), 100);

    // S/PDIF disabled: the receiver is not ready, External is taken.
    OpenBus();
    page.BoardIdentified();
    // S/PDIF is off, so the receiver is not ready and the stored optical choice falls back to
    // External.
    EXPECT_EQ(page.Settings().sdi0, kSdiExternal);

    // Open, S/PDIF on: the receiver is ready and the choice goes to it.
    page.SpdifClicked(true);
    OpenBus();
    page.BoardIdentified();
    ASSERT_TRUE(sim.bus->Evb().rxConfigured);
    page.SelectSource(kSdiRca);
    EXPECT_EQ(page.Settings().sdi0, kSdiRca);
    // Once the receiver is configured, each choice is also sent to it. USB maps to no S/PDIF
    // input.
    EXPECT_EQ(sim.bus->Evb().spdifInput, busgate::kSpdifInputRca);
    page.SelectSource(kSdiUsb);
    EXPECT_EQ(sim.bus->Evb().spdifInput, busgate::kSpdifNoInput);
}

struct EvbPageWithoutReceiver : EvbPage {
    // No amplifier and receiver address 0, so the S/PDIF receiver cannot be used.
    EvbPageWithoutReceiver() : EvbPage(1, false, 0) {}
};

TEST_F(EvbPageWithoutReceiver, AReceiverChoiceIsRefusedAndTheStoredOneKept) {
    OpenBus();
    page.SelectSource(kSdiOptical);
    // The refused optical choice leaves the stored default, USB, and one error box explains the
    // refusal.
    EXPECT_EQ(page.Settings().sdi0, kSdiUsb);
    ASSERT_EQ(sim.boxes->shown.size(), 1u);
    EXPECT_TRUE(sim.boxes->shown[0].error);
    EXPECT_EQ(sim.boxes->shown[0].text, "S/PDIF is disabled or S/PDIF RX device does not exist.");
    EXPECT_EQ(sim.boxes->shown[0].caption, "SDI0 Source Selection");
    // The amplifier box with no amplifier: nothing is configured.
    page.AmplifierClicked(true);
    EXPECT_FALSE(page.Volume().labelShown);
    EXPECT_FALSE(page.Volume().sliderEnabled);
}

TEST_F(EvbPage, PresetHooksMuteAndUnmuteTheAnalogAmplifiers) {
    OpenBus();
    page.BeforeReset();
    EXPECT_TRUE(Logged("[EVB] --> Mute analog amplifiers (2W and Headphone). \n "));
    EXPECT_FALSE(sim.board->pinLevel(kPinAnalogA));
    EXPECT_TRUE(sim.board->pinLevel(kPinAnalogB));
    page.AfterSetup();
    EXPECT_TRUE(Logged("[EVB] --> UnMute analog amplifiers (2W and Headphone). \n "));
    EXPECT_TRUE(sim.board->pinLevel(kPinAnalogA));
    EXPECT_FALSE(sim.board->pinLevel(kPinAnalogB));

    // With mute-at-preset off, both preset hooks do nothing: no log records and no pin changes.
    page.MuteAtPresetClicked(false);
    sim.ClearLog();
    sim.board->clearLog();
    page.BeforeReset();
    page.AfterSetup();
    EXPECT_TRUE(sim.records.empty());
    EXPECT_TRUE(sim.board->log().empty());
}

struct QZ625xPage : EvbPage {
    // Board type 4 selects the QZ625x page, whose status timer runs at 1000 ms.
    QZ625xPage() : EvbPage(4) {}
};

TEST_F(QZ625xPage, PresetHooksOnlyArmTheStatusTimer) {
    OpenBus();
    sim.board->clearLog();
    page.BeforeReset();
    // On this board the hooks touch no pins. BeforeReset arms 1000 ms and AfterSetup arms 100 ms.
    EXPECT_EQ(page.TakeTimerRequest(), 1000);
    page.AfterSetup();
    EXPECT_EQ(page.TakeTimerRequest(), 100);
    EXPECT_TRUE(sim.board->log().empty());
    EXPECT_TRUE(sim.records.empty());
}

TEST_F(QZ625xPage, ConnectSwitchesTheHighPowerSupplyInsideTheReset) {
    OpenBus();
    page.BoardIdentified();
    const std::string log = sim.Text();
    const size_t low = log.find("nRESET LOW");
    const size_t power = log.find("[EVB] --> Enable High Power Voltage. \n ");
    const size_t high = log.find("nRESET HIGH");
    ASSERT_NE(power, std::string::npos) << log;
    // The supply is switched between nRESET LOW and nRESET HIGH, so the order of the three finds
    // must be low < power < high.
    EXPECT_LT(low, power);
    EXPECT_LT(power, high);
    EXPECT_EQ(page.TakeTimerRequest(), 1000);

    // Without the reset the supply is left alone.
    page.ResetOrStrapsClicked(false, false);
    sim.ClearLog();
    page.BoardIdentified();
    EXPECT_EQ(sim.Text().find("High Power"), std::string::npos);
    // The box switches it at once while the bus is open.
    page.HighPowerClicked(false);
    EXPECT_NE(sim.Text().find("[EVB] --> Disable High Power Voltage. \n "), std::string::npos);

    sim.ClearLog();
    EXPECT_EQ(page.StatusTimer(false), 1000); // refreshed even when hidden
    EXPECT_FALSE(sim.Text("evb").empty());
}

// The bus's connect hook runs on the connection's thread while the window
// acts on the GUI thread: the page's settings (under its mutex) and the
// timer request (an atomic) are shared; every change of either side is
// kept whole, and the last click stands.
TEST_F(EvbPage, TheConnectHookOnAnotherThreadAndTheWindowsClicksShareTheSettings) {
    OpenBus();
    // The latch releases both threads together, so the connect hooks overlap the clicks.
    std::latch start(2);
    std::thread connection([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 3; ++i)
            page.BoardIdentified();
    });
    start.arrive_and_wait();
    for (int i = 0; i < 200; ++i) {
        page.MuteAtPresetClicked(i % 2 == 0);
        page.SetStatusAutoUpdate(i % 2 == 0);
        // Every read of the settings must see a whole state, never an unset source.
        EXPECT_NE(page.Settings().sdi0, -1);
        page.TakeTimerRequest();
    }
    connection.join();
    // The last loop pass is i = 199, which is odd, so both settings end false. The connect hook
    // did not overwrite them.
    EXPECT_FALSE(page.Settings().muteAtPreset);
    EXPECT_FALSE(page.Settings().statusAutoUpdate);
    // Drains any request left by the racing threads, so the check below sees only the fresh
    // connect's request.
    page.TakeTimerRequest();
    page.BoardIdentified();
    EXPECT_GT(page.TakeTimerRequest(), 0);
}

} // namespace
