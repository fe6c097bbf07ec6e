// The main window's commands on the simulated board: the two exports the
// window does itself, the EEPROM commands' bridge and lock handling, and the
// bridge-flash questions.
#include "SimBus.h"

#include "loggerui/MainCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace loggerui;
using namespace busgate::testing;

namespace {

// Builds a simulated board whose peripherals include an EEPROM of two blocks, which the EEPROM
// dump below reads from.
SimBusConfig WithEeprom() {
    SimBusConfig c;
    c.peripherals = u2csim::PeripheralConfig{};
    c.peripherals->eeprom.blocks = 2;
    return c;
}

// The constructor gives the bus the simulated message boxes, so each box a command shows is
// recorded in sim.boxes and read back through sim.Boxes(). files scripts the file dialogs: each
// Push supplies the path the next dialog returns, and each PushCancel makes it cancel.
struct MainCommands : ::testing::Test {
    MainCommands() { sim.bus->SetMessages(sim.boxes); }
    SimBus sim{WithEeprom()};
    ScriptedFiles files;
};

// A capture with no bytes still produces a file, zero bytes long, and the success box. The
// dialog's title, default name, extension and single filter entry are checked as well.
TEST_F(MainCommands, TheBinExportOfAnEmptyCaptureWritesAnEmptyFile) {
    files.dialogs.Push(files.Path("DulmDSP.bin"));
    EXPECT_TRUE(ExportCaptureBin(*sim.bus, CaptureBytes(sim.bus->Capture())));
    EXPECT_TRUE(std::filesystem::exists(files.Path("DulmDSP.bin")));
    EXPECT_EQ(files.Read("DulmDSP.bin"), "");
    EXPECT_EQ(sim.Boxes(),
              (std::vector<std::string>{"Export to file: Export completed successfully."}));
    EXPECT_EQ(files.dialogs.shown.at(0).options.title, "Export to file");
    EXPECT_EQ(files.dialogs.shown.at(0).options.defaultName, "DulmDSP.bin");
    EXPECT_EQ(files.dialogs.shown.at(0).options.defaultExtension, ".bin");
    ASSERT_EQ(files.dialogs.shown.at(0).filter.size(), 1u);
    EXPECT_EQ(files.dialogs.shown.at(0).filter[0].description, "Enter BIN File Name (*.bin)");
    EXPECT_EQ(files.dialogs.shown.at(0).filter[0].pattern, "*.bin");
}

// The filter string holds "description|pattern|" pairs and ends at an empty entry. "Alone" has a
// description but no pattern, so it gives no entry, and an empty string gives none either.
TEST(FileDialogOptions, TheFilterIsReadUpToItsEmptyEntry) {
    const kvFM::KCDialogCreationOptions options = FileDialogOptions(
        "Save to File", "DulmLogger.txt", ".txt", "Log Files (*.txt)|*.txt|All Files (*.*)|*.*||");
    ASSERT_EQ(options.filter.size(), 2u);
    EXPECT_EQ(options.filter[0].description, "Log Files (*.txt)");
    EXPECT_EQ(options.filter[0].pattern, "*.txt");
    EXPECT_EQ(options.filter[1].description, "All Files (*.*)");
    EXPECT_EQ(options.filter[1].pattern, "*.*");
    EXPECT_EQ(options.defaultName, "DulmLogger.txt");
    // A filter cut short keeps only its whole entries.
    EXPECT_TRUE(FileDialogOptions("t", "n", ".x", "Alone").filter.empty());
    EXPECT_TRUE(FileDialogOptions("t", "n", ".x", "").filter.empty());
}

TEST_F(MainCommands, TheBinExportWritesTheCaptureAndReportsAFailedWrite) {
    sim.OpenBridgeOnly();
    sim.FillCapture({0x00, 0xC6, 0x01, 0x00, 0xC6, 0x00});
    files.dialogs.Push(files.Path("c.bin"));
    EXPECT_TRUE(ExportCaptureBin(*sim.bus, CaptureBytes(sim.bus->Capture())));
    // The file's size must match Capture().total. The next check keeps this from passing as 0 ==
    // 0.
    EXPECT_EQ(files.Read("c.bin").size(), sim.bus->Capture().total);
    EXPECT_GT(sim.bus->Capture().total, 0u);

    // A directory at the chosen path makes the open for writing fail. The "!" at the start of the
    // box text marks it as a warning, and the directory is left as it was.
    std::filesystem::create_directories(files.folder / "taken.bin");
    files.dialogs.Push(files.Path("taken.bin"));
    sim.boxes->shown.clear();
    EXPECT_FALSE(ExportCaptureBin(*sim.bus, CaptureBytes(sim.bus->Capture())));
    EXPECT_EQ(sim.Boxes(),
              (std::vector<std::string>{"!Export to file: Fail to open file for write."}));
    EXPECT_TRUE(std::filesystem::is_directory(files.folder / "taken.bin"));

    // A cancelled dialog returns false and shows no box at all.
    files.dialogs.PushCancel();
    sim.boxes->shown.clear();
    EXPECT_FALSE(ExportCaptureBin(*sim.bus, CaptureBytes(sim.bus->Capture())));
    EXPECT_TRUE(sim.Boxes().empty());
}

TEST_F(MainCommands, ASavedLogHoldsTheHeaderAndBothPanes) {
    // The header, the info pane and the log pane are joined with a blank line ("\n\n") before each
    // pane.
    EXPECT_EQ(LogFileText("info", "log"), " DulmLogger 3.5.0.7 \n\ninfo\n\nlog");
    files.dialogs.Push(files.Path("DulmLogger.txt"));
    EXPECT_TRUE(SaveLogToFile(*sim.bus, " I", " L"));
    EXPECT_EQ(files.Read("DulmLogger.txt"), " DulmLogger 3.5.0.7 \n\n I\n\n L");
    EXPECT_EQ(sim.Boxes(), (std::vector<std::string>{"Save to file: Log was saved to file."}));
    // Cancelling leaves the file written earlier unchanged.
    files.dialogs.PushCancel();
    EXPECT_FALSE(SaveLogToFile(*sim.bus, "x", "y"));
    EXPECT_EQ(files.Read("DulmLogger.txt"), " DulmLogger 3.5.0.7 \n\n I\n\n L");
}

// With the bus closed, the toggle callback is never called. The lock is then tried from another
// thread, so a hold kept by this thread would make TryLock fail.
TEST_F(MainCommands, ProgramWithTheBusClosedLeavesTheLockFree) {
    bool toggled = false;
    ProgramEeprom(*sim.bus, [&](bool) { toggled = true; });
    EXPECT_FALSE(toggled);
    bool taken = false;
    std::thread other([&] {
        taken = sim.bus->Lock().TryLock();
        if (taken)
            sim.bus->Lock().Unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
}

// With the bus closed, the dump opens the driver, talks to the board before asking for a file, and
// closes the driver again, even when the dialog is cancelled.
TEST_F(MainCommands, DumpWithTheBusClosedOpensTheBridgeForItself) {
    ASSERT_FALSE(sim.driver->isOpen());
    files.dialogs.PushCancel();
    DumpEeprom(*sim.bus);
    EXPECT_FALSE(sim.driver->isOpen());
    EXPECT_FALSE(sim.board->log().empty()); // the dump talked to the board

    // Once the bus is marked open, the dump leaves the driver open.
    sim.OpenBridgeOnly();
    sim.bus->State().open = 1;
    files.dialogs.PushCancel();
    DumpEeprom(*sim.bus);
    EXPECT_TRUE(sim.driver->isOpen());
}

// Preset 0 is Boot, and the tuning-only flash refuses it with a warning without asking anything.
TEST_F(MainCommands, FlashPresetsAskFirstAndBootTakesOnlyAllCommands) {
    sim.OpenBridgeOnly();
    sim.bus->State().open = 1;
    ProgramTuningPreset(*sim.bus, 0);
    EXPECT_TRUE(sim.boxes->asked.empty());
    EXPECT_EQ(sim.Boxes(),
              (std::vector<std::string>{"!Export preset to MK340: Boot preset runs only once after "
                                        "power-up thus must include EVB, reset, system and audio "
                                        "configuration commands."}));

    // answers = {false} answers the next question No.
    sim.boxes->answers = {false};
    ProgramTuningPreset(*sim.bus, 2);
    ASSERT_EQ(sim.boxes->asked.size(), 1u);
    EXPECT_EQ(sim.boxes->asked[0].substr(0, 13), "Preset numer ");
    EXPECT_NE(sim.boxes->asked[0].find("only autio tuning"), std::string::npos);

    sim.boxes->answers = {false};
    ProgramAllPreset(*sim.bus, 0);
    EXPECT_EQ(sim.boxes->asked.back().substr(0, 12), "Boot preset ");

    // With State().open at 0, neither flash command asks a question, so asked stays at its two
    // entries.
    sim.bus->State().open = 0;
    ProgramAllPreset(*sim.bus, 1);
    ProgramTuningPreset(*sim.bus, 1);
    EXPECT_EQ(sim.boxes->asked.size(), 2u);
}

} // namespace
