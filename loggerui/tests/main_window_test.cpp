// The logger's windows under the virtual display, on the simulated board
// and chip in-process.
#include "loggerui/Dialogs.h"
#include "loggerui/WxLogger.h"
#include "loggerui/WxMessages.h"

#include "BoxAnswerer.h"
#include "SimBus.h"
#include "WxTestApp.h"
#include "busaccess/busgate/LoggerChoice.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace loggerui;
using busgate::Pane;

namespace {

// The text colour at a position of a pane.
wxColour ColourAt(wxTextCtrl* pane, long position) {
    wxTextAttr attr;
    pane->GetStyle(position, attr);
    return attr.GetTextColour();
}

// The processor time of the whole process so far, in seconds.
double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// How often the calling thread has gone to sleep so far: each wait for an
// event, a time-out or a reply counts once.
long ThreadSleeps() {
    std::FILE* status = std::fopen("/proc/thread-self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long sleeps = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &sleeps) == 1)
            break;
    std::fclose(status);
    return sleeps;
}

// Over `seconds` from the first call of its timer (every 100 ms), the
// share of a core the process used; then `answer` runs. The ticks say
// that the display's events were served meanwhile. The share is that of
// the quietest one-second window: a wait that polls or spins costs the
// same in every second, while the other programs of a loaded machine
// (a CI run's builds and tests) cost this process in bursts.
class CpuWatch : public wxTimer {
public:
    CpuWatch(double seconds, std::function<void()> answer)
        : ticksWanted_(kWarmTicks + std::max(1, static_cast<int>(seconds)) * kWindowTicks),
          answer_(std::move(answer)) {
        Start(100);
    }
    void Notify() override {
        ++ticks;
        if (ticks < kWarmTicks || (ticks - kWarmTicks) % kWindowTicks != 0)
            return;
        const double cpu = ProcessCpuSeconds();
        const long sleeps = ThreadSleeps();
        const auto now = std::chrono::steady_clock::now();
        if (ticks > kWarmTicks) {
            const double wall = std::chrono::duration<double>(now - wallStart_).count();
            share = std::min(share, (cpu - cpuStart_) / wall);
            wakeups = std::min(wakeups, static_cast<double>(sleeps - sleepsStart_) / wall);
        }
        cpuStart_ = cpu;
        sleepsStart_ = sleeps;
        wallStart_ = now;
        if (ticks == ticksWanted_) {
            Stop();
            answer_();
        }
    }
    bool Done() const { return ticks == ticksWanted_; }
    int ticks = 0;
    double share = 1.0;
    // The GUI thread's wake-ups a second in the same quietest window.
    double wakeups = 1e9;

private:
    static constexpr int kWarmTicks = 5;
    static constexpr int kWindowTicks = 10;
    int ticksWanted_;
    std::function<void()> answer_;
    double cpuStart_ = 0;
    long sleepsStart_ = 0;
    std::chrono::steady_clock::time_point wallStart_;
};

// What the process costs over `seconds` while the GUI thread only waits
// for events, with the windows as they are: what a wait costs is measured
// above it.
struct AtRest {
    double share;
    double wakeups;
};
AtRest MeasureAtRest(double seconds) {
    bool done = false;
    CpuWatch watch(seconds, [&] { done = true; });
    while (!done)
        DispatchNextWithin(100);
    return {watch.share, watch.wakeups};
}

// A wait that sleeps until an event comes costs what the windows cost at
// rest: under 1% of a core more (a loop that yields costs 13-24%), and
// fewer than 15 more wake-ups a second (a logger timer that comes back
// every 200 ms while the lock is held further up adds 5; a look every
// 30 ms adds 27, a retry at the lock's 15 ms 66).
void ExpectNoMoreThanAtRest(const CpuWatch& watch, const AtRest& rest) {
    EXPECT_LT(watch.share - rest.share, 0.01);
    EXPECT_LT(watch.wakeups - rest.wakeups, 15.0);
}

// A bus on the simulated board whose logger is the windows.
class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        sim = std::make_unique<busgate::testing::SimBus>();
        choice = std::make_unique<busgate::LoggerChoice>(*sim->ui);
        bus = std::make_unique<busgate::BusGate>(*sim->port, *choice, sim->clock);
        logger = std::make_unique<WxLogger>(*bus);
        choice->Choose(*logger);
    }
    void TearDown() override {
        if (CHintFigureDialog* reminder = logger ? logger->Reminder() : nullptr)
            reminder->Destroy();
        if (CMainDialog* main = logger ? logger->MainWindow() : nullptr)
            main->Destroy();
        for (wxWindow* frame : frames)
            frame->Destroy();
        if (wxtest::Ready())
            wxtest::Pump(5);
        logger.reset();
    }

    // Opens the bus as busgate_open does and waits for the queue.
    void Open() {
        ASSERT_NE(bus->Open(), 0u);
        ASSERT_TRUE(Drained());
    }
    bool Drained() {
        return wxtest::PumpUntil([&] { return logger->PendingEntries() == 0; });
    }
    CMainDialog* Main() { return logger->MainWindow(); }
    std::string LogText() { return Main()->LogPane()->GetValue().utf8_string(); }
    std::string InfoText() { return Main()->InfoPane()->GetValue().utf8_string(); }
    bool Enabled(int control) { return Main()->FindWindow(control)->IsEnabled(); }

    std::unique_ptr<busgate::testing::SimBus> sim;
    std::unique_ptr<busgate::LoggerChoice> choice;
    std::unique_ptr<busgate::BusGate> bus;
    std::unique_ptr<WxLogger> logger;
    std::vector<wxWindow*> frames;
};

// Escape closes the main window as its close box does: it is hidden, and the
// next open shows it again.
TEST_F(Windows, EscapeHidesTheMainWindowAndTheNextOpenShowsIt) {
    Open();
    CMainDialog* main = Main();
    main->Raise();
    main->SetFocus();
    ASSERT_TRUE(wxtest::PumpUntil([&] {
        return main->IsActive() || main->HasFocus() || main->IsDescendant(wxWindow::FindFocus());
    }));
    wxUIActionSimulator keys;
    keys.Char(WXK_ESCAPE);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !main->IsShown(); }));
    sim->clock.Advance(std::chrono::seconds(10)); // past the open's back-off
    Open();
    EXPECT_TRUE(main->IsShown());
}

// What stderr receives while the action runs.
std::string StderrOf(const std::function<void()>& action) {
    std::fflush(stderr);
    char path[] = "/tmp/logger-stderr-XXXXXX";
    const int file = ::mkstemp(path);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    action();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return text;
}

// The logger's debugger output and its beeps are not for the terminal: they
// reach the trace file when one is named, and nothing else.
TEST_F(Windows, OpeningAndClosingKeepTheTerminalQuiet) {
    unsetenv("QUORL_TRACE");
    const std::string quiet = StderrOf([&] {
        Open();
        bus->Close();
        wxtest::Pump(20);
    });
    EXPECT_EQ(quiet.find("DulmLogger"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("Beep("), std::string::npos) << quiet;

    const std::string trace = ::testing::TempDir() + "logger-trace.txt";
    std::remove(trace.c_str());
    setenv("QUORL_TRACE", trace.c_str(), 1);
    sim->clock.Advance(std::chrono::seconds(10)); // past the open's back-off
    const std::string traced = StderrOf([&] { Open(); });
    unsetenv("QUORL_TRACE");
    EXPECT_EQ(traced.find("Beep("), std::string::npos) << traced;
    std::ifstream in(trace);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Beep(700,200)\nBeep(800,100)\n"), std::string::npos) << text;
    std::remove(trace.c_str());
}

TEST_F(Windows, TheMainWindowAfterTheFirstOpen) {
    Open();
    CMainDialog* main = Main();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GetTitle(), "Terovan DulmLogger 3.5.0.7");
    EXPECT_EQ(main->GetParent(), nullptr); // no host window: no owner
    EXPECT_TRUE(main->IsShown());
    EXPECT_FALSE(logger->LoggingSuspended());
    auto* presets = dynamic_cast<wxChoice*>(main->FindWindow(busgate::ctl::kPresetSelector));
    ASSERT_NE(presets, nullptr);
    ASSERT_EQ(presets->GetCount(), 4u);
    const char* names[] = {"Boot", "Preset 1", "Preset 2", "Preset 3"};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(presets->GetString(i), names[i]);
        EXPECT_EQ(reinterpret_cast<intptr_t>(presets->GetClientData(i)), static_cast<intptr_t>(i));
    }
    EXPECT_EQ(presets->GetSelection(), 0);
    EXPECT_EQ(main->FindWindow(id::kLogButton)->GetLabel(), "Disable Log");
    EXPECT_FALSE(main->Note()->IsEnabled());
    EXPECT_EQ(main->ShownLamp(), Lamp::Red);
    for (int control : {id::kProgram, id::kExportC, id::kExportBin})
        EXPECT_FALSE(main->FindWindow(control)->IsEnabled()) << control;
    EXPECT_TRUE(
        dynamic_cast<wxCheckBox*>(main->FindWindow(busgate::ctl::kClearLogOnStart))->GetValue());
    EXPECT_TRUE(logger->IsChecked(busgate::ctl::kClearLogOnStart));
    // The probe's lines, the board's in green.
    EXPECT_NE(LogText().find("--> Open I2C communication. \n "), std::string::npos);
    const std::string info = InfoText();
    const size_t board = info.find("* Board Type: QX41xx Evaluation Board");
    ASSERT_NE(board, std::string::npos) << info;
    EXPECT_EQ(ColourAt(main->InfoPane(), static_cast<long>(board) + 2), wxColour(0, 128, 0));
    EXPECT_NE(info.find("* Chip I2C address 0x73"), std::string::npos);
    // Unchecking the box reaches the settings the decoder reads.
    auto* box = dynamic_cast<wxCheckBox*>(main->FindWindow(busgate::ctl::kClearLogOnStart));
    box->SetValue(false);
    wxCommandEvent click(wxEVT_CHECKBOX, busgate::ctl::kClearLogOnStart);
    click.SetInt(0);
    click.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(click);
    EXPECT_FALSE(logger->IsChecked(busgate::ctl::kClearLogOnStart));
}

TEST_F(Windows, ColoursClearsAndLongMessages) {
    Open();
    busgate::LogQueue& log = bus->Log();
    log.ResetFormat();
    ASSERT_TRUE(Drained());
    EXPECT_EQ(LogText(), " ");
    log.SetTrafficColor(3);
    log.Printf("red");
    log.SetTrafficColor(4);
    log.Printf("blue");
    log.SetTrafficColor(2);
    log.Printf("green");
    for (int black : {0, 1, 8}) {
        log.SetTrafficColor(black);
        log.Printf("k%d", black);
    }
    ASSERT_TRUE(Drained());
    wxTextCtrl* pane = Main()->LogPane();
    EXPECT_EQ(LogText(), " redbluegreenk0k1k8");
    EXPECT_EQ(ColourAt(pane, 1), wxColour(255, 0, 0));
    EXPECT_EQ(ColourAt(pane, 4), wxColour(0, 0, 255));
    EXPECT_EQ(ColourAt(pane, 8), wxColour(0, 128, 0));
    for (long at : {13, 15, 17})
        EXPECT_EQ(ColourAt(pane, at), *wxBLACK) << at;

    // 1023 characters are shown whole; longer ones are cut, never split
    // inside a character; bytes that are no UTF-8 read as Latin-1.
    log.ResetFormat();
    const std::string exact(1023, 'x');
    log.Printf("%s", exact.c_str());
    ASSERT_TRUE(Drained());
    EXPECT_EQ(LogText(), " " + exact);
    log.ResetFormat();
    const std::string accented = std::string(1022, 'y') + "\xC3\xA9" + std::string(600, 'z');
    log.Printf("%s", accented.c_str());
    log.Printf("|caf\xE9|");
    ASSERT_TRUE(Drained());
    EXPECT_EQ(LogText(), " " + std::string(1022, 'y') + "|caf\xC3\xA9|");
}

TEST_F(Windows, AColourIsQueuedOnlyWhenItChangesUntilAClear) {
    Open();
    busgate::LogQueue& log = bus->Log();
    // The windows do not drain while this thread holds the lock.
    busgate::LoggerLockGuard hold(bus->Lock());
    const size_t before = logger->PendingEntries();
    log.SetTrafficColor(4);
    log.SetTrafficColor(4);
    EXPECT_EQ(logger->PendingEntries(), before + 1);
    log.ResetFormat(); // a clear and black
    EXPECT_EQ(logger->PendingEntries(), before + 3);
    log.SetTrafficColor(4);
    EXPECT_EQ(logger->PendingEntries(), before + 4);
    log.ResetFormat();
    log.SetTrafficColor(1); // black again after a clear: queued, too
    EXPECT_EQ(logger->PendingEntries(), before + 7);
    log.Printf("held");
    wxtest::Pump(30);
    EXPECT_EQ(LogText().find("held"), std::string::npos);
}

TEST_F(Windows, TextQueuedWhileTheGuiThreadHoldsTheLockAppearsAfterTheRelease) {
    Open();
    std::thread producer;
    {
        busgate::LoggerLockGuard hold(bus->Lock());
        producer = std::thread([&] { bus->Log().Printf("from the bus thread"); });
        wxtest::Pump(40);
        EXPECT_EQ(LogText().find("from the bus thread"), std::string::npos);
    }
    EXPECT_TRUE(wxtest::PumpUntil(
        [&] { return LogText().find("from the bus thread") != std::string::npos; }));
    producer.join();
}

TEST_F(Windows, TrafficFromAnotherThreadInOrderAndInColour) {
    Open();
    bus->Log().ResetFormat();
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < 20; ++i) {
            const std::vector<uint8_t> version{0x00, 0xB7, 0x00};
            uint8_t reply[3] = {};
            bus->Transmit(0x73, version.data(), version.size());
            bus->Receive(0x73, reply, sizeof reply, sizeof reply);
        }
        const std::vector<uint8_t> raw{0x01, 0x02};
        bus->Transmit(0x22, raw.data(), raw.size()); // no chip: fails, in red
        done = true;
    });
    ASSERT_TRUE(wxtest::PumpUntil([&] { return done.load(); }));
    producer.join();
    ASSERT_TRUE(Drained());
    const std::string text = LogText();
    size_t at = 0;
    for (int i = 0; i < 20; ++i) {
        at = text.find("Get Firmware Version", at);
        ASSERT_NE(at, std::string::npos) << i << text;
        ++at;
    }
    const size_t failed = text.find("==> I2C Transaction Failed");
    ASSERT_NE(failed, std::string::npos) << text;
    EXPECT_GT(failed, at);
    EXPECT_EQ(ColourAt(Main()->LogPane(),
                       static_cast<long>(wxString::FromUTF8(text.substr(0, failed)).size())),
              wxColour(255, 0, 0));
}

TEST_F(Windows, ClosingHidesAndTheNextOpenShowsItWithItsText) {
    Open();
    bus->Log().Printf("kept line");
    ASSERT_TRUE(Drained());
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, Main()->GetId());
    close.SetEventObject(Main());
    Main()->GetEventHandler()->ProcessEvent(close);
    EXPECT_FALSE(Main()->IsShown());
    EXPECT_TRUE(logger->LoggingSuspended());
    // The sink writes nothing while the window is hidden.
    const std::vector<uint8_t> status{0x00, 0xB7, 0x00};
    bus->Transmit(0x73, status.data(), status.size());
    ASSERT_TRUE(Drained());
    EXPECT_EQ(LogText().find("Get Firmware Version"), std::string::npos);
    CMainDialog* before = Main();
    sim->clock.Advance(std::chrono::seconds(10));
    ASSERT_NE(bus->Open(), 0u);
    ASSERT_TRUE(Drained());
    EXPECT_EQ(Main(), before);
    EXPECT_TRUE(Main()->IsShown());
    EXPECT_NE(LogText().find("kept line"), std::string::npos);
}

TEST_F(Windows, TheLampFollowsTheConnection) {
    Open();
    // Closed: red at the next timer 3, and the close line in black.
    bus->Close();
    bus->Log().ResetFormat();
    ASSERT_TRUE(
        wxtest::PumpUntil([&] { return LogText().find("--> Close I2C") != std::string::npos; }));
    EXPECT_EQ(Main()->ShownLamp(), Lamp::Red);
    EXPECT_EQ(LogText(), " --> Close I2C communication. \n ");
    EXPECT_EQ(ColourAt(Main()->LogPane(), 3), *wxBLACK);
    EXPECT_FALSE(Main()->Note()->IsEnabled());

    // Connected with the marker: the lamp with the triangle, the note in
    // blue; it blinks through the blank lamp.
    sim->clock.Advance(std::chrono::seconds(10));
    ASSERT_NE(bus->Open(), 0u);
    logger->SetConnectionState(busgate::kChipAliveWithMarker);
    logger->ArmTimer(busgate::kTimerConnection, 1);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return Main()->ShownLamp() == Lamp::Marker; }));
    EXPECT_TRUE(Main()->Note()->IsEnabled());
    EXPECT_EQ(Main()->Note()->GetForegroundColour(), wxColour(0, 0, 255));
    EXPECT_TRUE(Main()->TimerRunning(kTimerBlank));
    logger->OnTimer(kTimerBlank);
    EXPECT_EQ(Main()->ShownLamp(), Lamp::Blank);
    EXPECT_TRUE(Main()->TimerRunning(busgate::kTimerConnection));
    logger->SetConnectionState(busgate::kChipAlive);
    logger->OnTimer(busgate::kTimerConnection);
    EXPECT_EQ(Main()->ShownLamp(), Lamp::Green);
}

// A close followed at once by an open (a connection reopened on the GUI
// thread): the close's timer fires after the open, and the log's last line
// still tells that the link is open.
TEST_F(Windows, AReopenedLinkIsNotReportedClosedByTheCloseBeforeIt) {
    Open();
    ASSERT_TRUE(wxtest::PumpUntil(
        [&] { return LogText().find("--> Open I2C communication.") != std::string::npos; }));
    bus->Log().ResetFormat();
    bus->Close();
    sim->clock.Advance(std::chrono::seconds(10));
    ASSERT_NE(bus->Open(), 0u);
    ASSERT_TRUE(wxtest::PumpUntil(
        [&] { return LogText().find("--> Open I2C communication.") != std::string::npos; }));
    // The close's timer (1 ms) has had its time.
    wxtest::PumpUntil([] { return false; }, 300);
    const std::string text = LogText();
    const size_t open = text.rfind("--> Open I2C communication.");
    ASSERT_NE(open, std::string::npos) << text;
    EXPECT_EQ(text.find("--> Close I2C communication.", open), std::string::npos) << text;
    EXPECT_EQ(bus->State().open, 1);
}

TEST_F(Windows, TheCaptureLabelAndTheExportButtons) {
    Open();
    const int exports[] = {id::kProgram, id::kExportC, id::kExportBin, busgate::ctl::kProgramAll,
                           busgate::ctl::kProgramTuningOnly};
    auto field = [&] {
        return dynamic_cast<wxTextCtrl*>(Main()->FindWindow(id::kPresetSize))
            ->GetValue()
            .utf8_string();
    };
    ASSERT_TRUE(wxtest::PumpUntil([&] { return field() == " -- Empty -- "; }));
    for (int control : exports)
        EXPECT_FALSE(Enabled(control)) << control;

    // An armed Setup Start starts a capture: Program, C/C++ and BIN...; the
    // flash buttons only from board firmware 0x10000 on.
    {
        busgate::LoggerLockGuard hold(bus->Lock());
        bus->State().boardFirmwareRevision = 0xFFFF;
    }
    const std::vector<uint8_t> setupStart{0x00, 0xA5, 0x00};
    bus->Transmit(0x73, setupStart.data(), setupStart.size());
    ASSERT_TRUE(wxtest::PumpUntil([&] { return Enabled(id::kProgram); }));
    EXPECT_TRUE(Enabled(id::kExportC));
    EXPECT_TRUE(Enabled(id::kExportBin));
    EXPECT_FALSE(Enabled(busgate::ctl::kProgramAll));
    {
        busgate::LoggerLockGuard hold(bus->Lock());
        bus->State().boardFirmwareRevision = 0x10000;
    }
    logger->ArmTimer(busgate::kTimerCaptureLabel, 1);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return Enabled(busgate::ctl::kProgramAll); }));
    EXPECT_TRUE(Enabled(busgate::ctl::kProgramTuningOnly));
    const std::vector<uint8_t> command{0x00, 0xB7, 0x00};
    bus->Transmit(0x73, command.data(), command.size());
    ASSERT_TRUE(wxtest::PumpUntil([&] { return field() == " 3 bytes"; })) << field();

    // Back to idle: all five off.
    {
        busgate::LoggerLockGuard hold(bus->Lock());
        bus->CaptureReset();
    }
    ASSERT_TRUE(wxtest::PumpUntil([&] { return !Enabled(id::kProgram); }));
    for (int control : exports)
        EXPECT_FALSE(Enabled(control)) << control;
}

TEST_F(Windows, TheHostWindowIsRetitledAndOwnsTheLogger) {
    auto* host = new wxFrame(nullptr, wxID_ANY, kHostTitle);
    host->Show();
    Open();
    EXPECT_EQ(host->GetTitle(), kHostRetitled);
    EXPECT_EQ(Main()->GetParent(), host);
    // The host's window goes and takes the logger with it: the next open
    // builds the windows again.
    host->Destroy();
    ASSERT_TRUE(wxtest::PumpUntil([&] { return !logger->MainWindowExists(); }));
    EXPECT_EQ(logger->MainWindow(), nullptr);
    bus->Log().Printf("nowhere to go");
    wxtest::Pump(20);
    auto* second = new wxFrame(nullptr, wxID_ANY, kHostTitle);
    frames.push_back(second);
    sim->clock.Advance(std::chrono::seconds(10));
    Open();
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->GetParent(), second);
    EXPECT_EQ(LogText().find("nowhere to go"), std::string::npos);
}

// The boxes' kinds: a warning has the exclamation icon, the three-way
// question Yes, No and Cancel, each answer given back as chosen.
TEST(MessageBoxes, WarningsAndThreeWayQuestionsHaveTheirIconAndButtons) {
    REQUIRE_DISPLAY();
    using Answer = busaccess::MessageService::Answer;
    auto service = std::make_shared<WxMessageService>();
    wxtest::BoxAnswerer answers({wxID_OK, wxID_NO, wxID_CANCEL, wxID_YES});
    service->showWarning("Careful.", "AEQ");
    EXPECT_EQ(service->askYesNoCancel("Go on?", "Confirm"), Answer::No);
    EXPECT_EQ(service->askYesNoCancel("Go on?", "Confirm"), Answer::Cancel);
    EXPECT_EQ(service->askYesNoCancel("Go on?", "Confirm"), Answer::Yes);
    ASSERT_EQ(answers.styles.size(), 4u);
    EXPECT_TRUE(answers.styles[0] & wxICON_WARNING);
    EXPECT_FALSE(answers.styles[0] & wxICON_ERROR);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(answers.styles[i] & (wxYES_NO | wxCANCEL), wxYES_NO | wxCANCEL);
        EXPECT_TRUE(answers.styles[i] & wxICON_QUESTION);
    }
}

// ---- the soft-reset reminder

// The reminder's picture is the editor's own Utilities menu: "Soft Reset",
// its first item, is the highlighted row right below the tool-bar button;
// the menu's other rows are plain.
TEST(ReminderPicture, HighlightsSoftResetAsTheMenusFirstItem) {
    REQUIRE_DISPLAY();
    const wxImage image = LibraryBitmap(149).ConvertToImage();
    ASSERT_EQ(image.GetSize(), wxSize(440, 161));
    auto highlighted = [&](int y) {
        return image.GetRed(280, y) == 60 && image.GetGreen(280, y) == 110 &&
               image.GetBlue(280, y) == 200;
    };
    std::vector<int> rows;
    for (int y = 0; y < image.GetHeight(); ++y)
        if (highlighted(y))
            rows.push_back(y);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), 24); // the first row of the menu
    EXPECT_EQ(rows.size(), 16u); // one row, and only one
}

class Reminder : public Windows {
protected:
    // Each wait of the question runs `answer` once, then pumps.
    void AnswerWith(std::function<void(CHintFigureDialog&)> answer) {
        logger->SetReminderWait([this, answer](uint32_t) {
            ++waits;
            if (CHintFigureDialog* page = logger->Reminder(); page && waits == 1)
                answer(*page);
        });
    }
    int waits = 0;
};

TEST_F(Reminder, OkWithTheBoxSilencesItUntilTheWindowCloses) {
    Open();
    AnswerWith([](CHintFigureDialog& page) {
        EXPECT_TRUE(page.IsShown());
        page.DontRemindBox()->SetValue(true);
        page.Confirm();
    });
    EXPECT_TRUE(logger->ConfirmExport());
    EXPECT_FALSE(logger->Reminder()->IsShown());
    waits = 0;
    EXPECT_TRUE(logger->ConfirmExport());
    EXPECT_EQ(waits, 0); // not asked
    logger->OnMainCancel();
    EXPECT_FALSE(logger->Reminder()->DontRemindBox()->GetValue());
    AnswerWith([](CHintFigureDialog& page) { page.Cancel(); });
    EXPECT_FALSE(logger->ConfirmExport());
    EXPECT_EQ(waits, 1);
}

TEST_F(Reminder, CancelWithTheBoxAsksAgain) {
    Open();
    AnswerWith([](CHintFigureDialog& page) {
        page.DontRemindBox()->SetValue(true);
        page.Cancel();
    });
    EXPECT_FALSE(logger->ConfirmExport());
    EXPECT_FALSE(logger->Reminder()->DontRemindBox()->GetValue());
    waits = 0;
    EXPECT_FALSE(logger->ConfirmExport());
    EXPECT_EQ(waits, 1);
}

TEST_F(Reminder, AQuestionLeftOpenGivesUpAndASecondOneIsRefused) {
    Open();
    bool second = true;
    logger->SetReminderWait([&](uint32_t ms) {
        EXPECT_EQ(ms, 30u);
        if (++waits == 1)
            second = logger->ConfirmExport();
    });
    EXPECT_FALSE(logger->ConfirmExport());
    EXPECT_FALSE(second);
    EXPECT_EQ(waits, 10001);
    EXPECT_FALSE(logger->Reminder()->IsShown());
    EXPECT_FALSE(Main()->reminderShowing);
}

// The middle of a window where the display shows it (not where the toolkit
// last asked it to be).
wxPoint ShownCentre(wxWindow* window, bool corner = false) {
    GdkWindow* shown = gtk_widget_get_window(window->GetHandle());
    if (!shown)
        return wxPoint(-1, -1);
    int x = 0, y = 0;
    gdk_window_get_origin(shown, &x, &y);
    if (corner)
        return wxPoint(x, y);
    return wxPoint(x + gdk_window_get_width(shown) / 2, y + gdk_window_get_height(shown) / 2);
}

// Every question opens centred over the logger window where it is now, not
// where the page was last shown.
TEST_F(Reminder, EachQuestionIsCentredOverTheLoggerWhereItIsNow) {
    Open();
    CMainDialog* main = Main();
    // Where the page stands once the display has shown it, for each question.
    std::vector<wxPoint> pageCentres, mainCentres;
    logger->SetReminderWait([&](uint32_t) {
        CHintFigureDialog* page = logger->Reminder();
        if (++waits < 40) {
            wxtest::Pump(5);
            return;
        }
        waits = 0;
        pageCentres.push_back(ShownCentre(page));
        mainCentres.push_back(ShownCentre(main));
        page->Cancel();
    });
    const wxPoint places[] = {wxPoint(20, 30), wxPoint(400, 260), wxPoint(120, 90)};
    for (const wxPoint& place : places) {
        main->Move(place);
        ASSERT_TRUE(wxtest::PumpUntil([&] { return ShownCentre(main, true) == place; }))
            << place.x << "," << place.y;
        EXPECT_FALSE(logger->ConfirmExport());
    }
    ASSERT_EQ(pageCentres.size(), std::size(places));
    for (size_t i = 0; i < pageCentres.size(); ++i) {
        // Within a few pixels: the frame's decoration may shift it a little.
        EXPECT_LE(std::abs(pageCentres[i].x - mainCentres[i].x), 4) << i;
        EXPECT_LE(std::abs(pageCentres[i].y - mainCentres[i].y), 4) << i;
    }
}

// The question waits for the user without spinning: over three seconds of
// its wait the process costs what the windows cost at rest, and the
// display's events (a timer here) are served meanwhile. The wait sleeps
// until a message comes; one that looked at the page every 30 ms woke the
// GUI thread 27 more times a second, and one that polls costs most of a
// core.
TEST_F(Reminder, WaitingForTheUserCostsNoProcessorTime) {
    Open();
    // As in a program, an event loop is the active one.
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    const AtRest rest = MeasureAtRest(3.0);
    CpuWatch watch(3.0, [&] {
        if (CHintFigureDialog* page = logger->Reminder())
            page->Cancel();
    });
    EXPECT_FALSE(logger->ConfirmExport());
    watch.Stop();
    ASSERT_TRUE(watch.Done()) << "the display's timer was not served while the question waited";
    std::printf("[ measure  ] the question's wait: %.2f%% of a core, %.2f%% at rest; %.0f wake-ups "
                "a second, %.0f at rest\n",
                watch.share * 100, rest.share * 100, watch.wakeups, rest.wakeups);
    ExpectNoMoreThanAtRest(watch, rest);
}

// A box that ends an operation holding the library's lock (the EEPROM
// dump's "Dump completed successfully."), with text queued for the panes:
// while it waits for the user the logger's timers do not spin on the lock.
TEST_F(Windows, ABoxInsideAnOperationWaitsWithoutSpinning) {
    Open();
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    const AtRest rest = MeasureAtRest(3.0);
    busgate::LoggerLockGuard hold(bus->Lock());
    bus->Log().Append("queued while the operation runs\n");
    CpuWatch watch(3.0, [] {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* box = dynamic_cast<wxGenericMessageDialog*>(window); box && box->IsModal())
                box->EndModal(wxID_OK);
    });
    auto boxes = std::make_shared<WxMessageService>([this]() -> wxWindow* { return Main(); });
    boxes->showInformation("Dump completed successfully.", "Dump EEPROM into file");
    watch.Stop();
    ASSERT_TRUE(watch.Done()) << "the display's timer was not served while the box waited";
    std::printf("[ measure  ] the box's wait inside the operation: %.2f%% of a core, %.2f%% at "
                "rest; %.0f wake-ups a second, %.0f at rest\n",
                watch.share * 100, rest.share * 100, watch.wakeups, rest.wakeups);
    ExpectNoMoreThanAtRest(watch, rest);
}

TEST_F(Reminder, TheButtonsOfThePageAnswer) {
    Open();
    // The page is clicked once the display has shown it.
    int clickedAt = 0;
    logger->SetReminderWait([&](uint32_t) {
        ++waits;
        wxtest::Pump(10);
        CHintFigureDialog* page = logger->Reminder();
        if (clickedAt == 0 && waits >= 10) {
            clickedAt = waits;
            wxWindow* button = page->FindWindow(id::kReminderOk);
            wxCommandEvent ok(wxEVT_BUTTON, id::kReminderOk);
            ok.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(ok);
        }
    });
    EXPECT_TRUE(logger->ConfirmExport());
    EXPECT_EQ(waits, clickedAt);
}

} // namespace
