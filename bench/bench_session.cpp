// The tool set as a user meets it, timed from outside: the real rigwell
// started as scripts/run.sh starts it (DulmAudioDSP from the module folder,
// u2c-sim behind TEROVAN_U2C_SOCKET), on a display with the software
// rasterizer (under xvfb-run when no display is set).
//   1. start: from spawning rigwell to the first frame its DulmAudioDSP
//      editor shows (the editor window carries more than one colour),
//      polled every 10 ms; the main window's appearance is reported too.
//      Every start counts: one whose main window, or whose editor after the
//      main window, does not show within the time-out ends the run.
//   2. gesture: the first band switched on (a band that is off goes to the
//      chip flat, whatever its gain), then a drag on its gain, from its last
//      move to the band's frames at the simulated board (leaving the bridge
//      library): the first frame is the band's command that starts the
//      frames carrying the last move's value, the last frame the gesture's
//      last transfer. A frame the last move did not cause (a value an
//      earlier move set) never counts; a frame that comes after the
//      mouse-up still counts from the last move. Every gesture is reported,
//      then their summary; a gesture whose band frames do not come, or do
//      not change the band's gain at the board, ends the run. The
//      simulator's transfer log carries wall-clock milliseconds.
// Targets on this machine class: start under 1 s; the gesture's frames
// within one 30 ms idle period plus the 3 ms pause before a command frame.
// The run ends 1, with the reason, when a start or a gesture misses.
//   bench_session [--starts N] [--gestures N] [--timeout MS]
#include "busaccess/U2CFrame.h"
#include "sim/SimDaemon.h"
#include "xdrive/XDrive.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kConnectParam = 177; // the connection switch
constexpr long kBandParam = 0;      // the first band's switch
constexpr long kGainParam = 2;      // the first band's gain
constexpr double kStartTargetMs = 1000.0;
constexpr double kGestureTargetMs = 33.0;
constexpr uint8_t kChipAddress = 0x73;
constexpr uint8_t kBandCommand = 0xA1; // {bands, A1, 00}: the band frames follow
constexpr size_t kBandFrameSize = 15;  // band, type, frequency, Q, gain: five words

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Stats {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    std::string Text() const {
        if (values.empty())
            return "no samples";
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        // An even count's median is the mean of the two middle values.
        const size_t middle = v.size() / 2;
        const double median = v.size() % 2 ? v[middle] : (v[middle - 1] + v[middle]) / 2;
        char text[160];
        std::snprintf(text, sizeof text, "mean %.1f ms, median %.1f ms, min %.1f, max %.1f (n=%zu)",
                      Mean(), median, v.front(), v.back(), v.size());
        return text;
    }
    double Mean() const {
        return values.empty()
                   ? 0.0
                   : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    }
};

// One OUT transfer of the simulator's log: its wall-clock time (ms) and,
// for a write to the chip, the bytes the chip receives.
struct Transfer {
    int64_t ms = 0;
    std::vector<uint8_t> chip;
};

// The OUT transfers in the simulator's log, without the device check of the
// plug-in's idle ({00 B7 14}, once a second).
std::vector<Transfer> OutTransfers(const std::string& log) {
    std::ifstream in(log);
    std::vector<Transfer> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        long long ms = 0, us = 0;
        std::string direction;
        if (!(words >> ms >> us >> direction) || direction != "OUT")
            continue;
        std::vector<uint8_t> bytes;
        unsigned byte = 0;
        while (words >> std::hex >> byte)
            bytes.push_back(static_cast<uint8_t>(byte));
        Transfer t{ms, {}};
        if (bytes.size() >= u2c::kWriteHeaderSize && bytes[0] == u2c::BRIDGE_WRITE &&
            bytes[5] == kChipAddress &&
            u2c::GetLE32(&bytes[6]) == bytes.size() - u2c::kWriteHeaderSize)
            t.chip.assign(bytes.begin() + u2c::kWriteHeaderSize, bytes.end());
        const bool deviceCheck =
            t.chip.size() == 3 && t.chip[1] == 0xB7 && (t.chip[0] == 0x14 || t.chip[2] == 0x14);
        if (!deviceCheck)
            out.push_back(std::move(t));
    }
    return out;
}

// A word of the chip's frames below 256 is its one non-zero byte, whichever
// of the two byte orders the plug-in writes in for the chip.
unsigned SmallWord(const std::vector<uint8_t>& frame, size_t word) {
    return frame[3 * word] | frame[3 * word + 1] | frame[3 * word + 2];
}

// The first band's frame of a band command at `at` (the band frames follow
// their command): the gain's code, or nothing for any other transfer.
std::optional<unsigned> FirstBandGain(const std::vector<Transfer>& log, size_t at) {
    if (at + 1 >= log.size())
        return std::nullopt;
    const std::vector<uint8_t>& command = log[at].chip;
    const std::vector<uint8_t>& frame = log[at + 1].chip;
    if (command.size() != 3 || command[1] != kBandCommand || frame.size() != kBandFrameSize ||
        SmallWord(frame, 0) != 0)
        return std::nullopt;
    return SmallWord(frame, 4);
}

// Waits until the log holds more than `count` transfers (at most `limitMs`).
bool WaitForFrames(const std::string& log, size_t count, int limitMs) {
    const auto start = Clock::now();
    while (MsSince(start) < limitMs) {
        if (OutTransfers(log).size() > count)
            return true;
        Sleep(20);
    }
    return false;
}

// Waits until the log has been quiet for `quietMs` (at most `limitMs`).
void Settle(const std::string& log, int quietMs, int limitMs) {
    const auto start = Clock::now();
    size_t last = OutTransfers(log).size();
    auto since = Clock::now();
    while (MsSince(start) < limitMs) {
        Sleep(20);
        const size_t now = OutTransfers(log).size();
        if (now != last) {
            last = now;
            since = Clock::now();
        } else if (MsSince(since) >= quietMs) {
            return;
        }
    }
}

class Rigwell {
public:
    Rigwell(const std::string& program, const std::string& modules) {
        std::vector<std::string> args = {program, "-p", modules, "-n", "PQ5S"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Its messages (ALSA probing, traces) would drown the report.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        error_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        if (error_ != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Rigwell() { Stop(nullptr, 0); }
    bool Running() const { return pid_ > 0; }
    // Why the spawn failed.
    std::string Error() const { return std::strerror(error_); }
    // Closes the main window and waits (bounded); kills it when it hangs.
    int Stop(xdrive::Display* display, xdrive::WindowId main) {
        if (pid_ <= 0)
            return -1;
        if (display != nullptr && main != 0)
            display->Close(main);
        else
            kill(pid_, SIGTERM);
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            Sleep(50);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
    }

private:
    pid_t pid_ = -1;
    int error_ = 0;
};

// Whether a viewable window of that title shows a picture of more than one
// colour; `window` is the window found.
bool ShowsAFrame(xdrive::Display& display, const std::string& title, xdrive::WindowId& window) {
    window = display.FindWindow(title, true);
    if (window == 0 || !display.IsMapped(window))
        return false;
    const auto picture = display.Snap(window);
    return picture && !picture->IsUniform();
}

struct Options {
    int starts = 5;
    int gestures = 10;
    // How long a start may wait for its main window and then for its
    // editor, and a gesture for its frames.
    int timeoutMs = 30000;
};

std::string Ms(long long ms) {
    return std::to_string(ms) + " ms";
}

// The starts; the reason when one misses. Leaves the last rigwell running,
// with its main and editor windows.
std::string MeasureStarts(const Options& o, xdrive::Display& x, std::unique_ptr<Rigwell>& rigwell,
                          xdrive::WindowId& main, xdrive::WindowId& editor) {
    std::printf("start: rigwell -p %s -n PQ5S, to the first editor frame (target < %.0f ms)\n",
                KV_BENCH_MODULES, kStartTargetMs);
    Stats mainWindow, editorFrame;
    for (int run = 1; run <= o.starts; ++run) {
        if (rigwell) {
            rigwell->Stop(&x, main);
            Sleep(300);
        }
        main = editor = 0;
        const auto start = Clock::now();
        rigwell = std::make_unique<Rigwell>(KV_BENCH_RIGWELL, KV_BENCH_MODULES);
        if (!rigwell->Running())
            return "start " + std::to_string(run) + ": rigwell did not start: " + rigwell->Error();
        // Both windows watched together, each measured from the spawn; the
        // editor's wait counts from the main window's appearance, so that a
        // slow main window shortens nobody's wait.
        const auto limit = std::chrono::milliseconds(o.timeoutMs);
        std::optional<double> shown, drawn;
        Clock::time_point shownAt;
        while (!shown || !drawn) {
            if (!shown && ShowsAFrame(x, "Rigwell & Runner", main)) {
                shownAt = Clock::now();
                shown = MsSince(start);
            }
            if (!drawn && ShowsAFrame(x, "Quorl Audio DulmDSP", editor))
                drawn = MsSince(start);
            if (!shown && Clock::now() - start > limit)
                return "start " + std::to_string(run) + ": the main window did not show within " +
                       Ms(o.timeoutMs);
            if (shown && !drawn && Clock::now() - shownAt > limit)
                return "start " + std::to_string(run) + ": the editor showed no frame within " +
                       Ms(o.timeoutMs) + " of the main window";
            Sleep(10);
        }
        mainWindow.Add(*shown);
        editorFrame.Add(*drawn);
        std::printf("  start %2d: main window %.0f ms, editor first frame %.0f ms\n", run, *shown,
                    *drawn);
    }
    std::printf("  main window shown:   %s\n", mainWindow.Text().c_str());
    std::printf("  editor first frame:  %s -> %s\n", editorFrame.Text().c_str(),
                editorFrame.Mean() < kStartTargetMs ? "within target" : "OVER TARGET");
    return std::string();
}

int CenterX(const std::vector<int>& rect) {
    return (rect[1] + rect[3]) / 2;
}
int CenterY(const std::vector<int>& rect) {
    return (rect[0] + rect[2]) / 2;
}

// The first band's gain code in the band frames from the `from`-th transfer
// on: the last one sent, or nothing when none was.
std::optional<unsigned> LastBandGain(const std::vector<Transfer>& log, size_t from) {
    std::optional<unsigned> gain;
    for (size_t i = from; i < log.size(); ++i)
        if (const auto g = FirstBandGain(log, i))
            gain = g;
    return gain;
}

// The gestures on the editor of a started rigwell; the reason when one
// misses.
std::string MeasureGestures(const Options& o, xdrive::Display& x, xdrive::WindowId editor,
                            const std::string& log) {
    std::string error;
    const std::string module = std::string(KV_BENCH_MODULES) + "/DulmAudioDSP.so";
    const auto connect = xdrive::LayoutRect(module, std::to_string(kConnectParam), error);
    const auto band = xdrive::LayoutRect(module, std::to_string(kBandParam), error);
    const auto gain = xdrive::LayoutRect(module, std::to_string(kGainParam), error);
    std::printf("gesture: a band's gain dragged, its last move to its frames at the board "
                "(target < %.0f ms)\n",
                kGestureTargetMs);
    if (!connect || !band || !gain)
        return "the editor's layout has no connection switch, band switch or gain: " + error;
    // Connected: the device check's full run comes within a second or two
    // and sends the whole set-up.
    const size_t beforeConnect = OutTransfers(log).size();
    x.Click(editor, CenterX(*connect), CenterY(*connect));
    if (!WaitForFrames(log, beforeConnect, o.timeoutMs))
        return "the connection sent nothing within " + Ms(o.timeoutMs);
    Settle(log, 1500, 15000);
    // Without a POP file for the chip in the module folder the run stops at
    // its modal box, which takes every pointer event: the user's OK, then
    // the rest of the run.
    if (const xdrive::WindowId box = x.FindWindow("POP File", false)) {
        std::printf("  the \"POP File\" box closed (no POP file for the chip)\n");
        const size_t beforeOk = OutTransfers(log).size();
        x.Close(box);
        WaitForFrames(log, beforeOk, 3000);
        Settle(log, 500, 5000);
    }
    // The set-up sent the band as it is (off, 0 dB): its flat gain code.
    const auto flat = LastBandGain(OutTransfers(log), beforeConnect);
    if (!flat)
        return "the connection's set-up sent no frame of band 1";
    // The band switched on (at 0 dB a shelf is as flat as a band that is
    // off: the chip may already hold its frames).
    const size_t beforeBand = OutTransfers(log).size();
    x.Click(editor, CenterX(*band), CenterY(*band));
    WaitForFrames(log, beforeBand, 3000);
    Settle(log, 300, 3000);
    std::printf("  band 1 switched on: %zu frames at the board (flat at 0 dB: gain code %u)\n",
                OutTransfers(log).size() - beforeBand, *flat);

    const int gx = CenterX(*gain), gy = CenterY(*gain);
    Stats first, last;
    int afterUp = 0;
    unsigned before = *flat;
    for (int g = 1; g <= o.gestures; ++g) {
        const std::string name = "gesture " + std::to_string(g) + ": ";
        const int direction = g % 2 == 1 ? -1 : 1;
        const size_t from = OutTransfers(log).size();
        const auto to = [&](int step) { return gx - direction * 6 * step; }; // the fader lies flat
        x.Press(editor, gx, gy);
        for (int step = 1; step <= 4; ++step) {
            x.MoveTo(editor, to(step), gy);
            Sleep(15);
        }
        // The frames of the earlier moves out first: whatever comes after the
        // last move is the last move's.
        Settle(log, 100, o.timeoutMs);
        const size_t beforeLast = OutTransfers(log).size();
        const unsigned earlier = LastBandGain(OutTransfers(log), from).value_or(before);
        const int64_t lastMove = x.MoveTo(editor, to(5), gy);
        Sleep(60);
        const int64_t up = x.Release();
        if (lastMove == 0 || up == 0)
            return name + "the pointer events did not go out";
        WaitForFrames(log, beforeLast, o.timeoutMs);
        Settle(log, 300, o.timeoutMs);
        const std::vector<Transfer> out = OutTransfers(log);
        // The value the last move set is the one the gesture leaves.
        const auto final = LastBandGain(out, beforeLast);
        if (!final && earlier == before)
            // A band that is off goes to the chip flat whatever its gain, and
            // an unchanged band is not sent again.
            return name + "no frame of band 1 reached the board within " + Ms(o.timeoutMs) +
                   " (is band 1 on?)";
        if (!final || *final == earlier)
            return name + "the last move sent no frame of band 1 within " + Ms(o.timeoutMs);
        size_t start = beforeLast;
        while (FirstBandGain(out, start) != final)
            ++start;
        if (out[start].ms < lastMove)
            return name + "band 1's frame came " + Ms(lastMove - out[start].ms) +
                   " before the last move";
        before = *final;
        const bool late = out[start].ms > up;
        afterUp += late ? 1 : 0;
        first.Add(double(out[start].ms - lastMove));
        last.Add(double(out.back().ms - lastMove));
        std::printf("  gesture %2d: first frame %lld ms, last frame %lld ms after the last move "
                    "(%zu transfers, gain code %u to %u)%s\n",
                    g, static_cast<long long>(out[start].ms - lastMove),
                    static_cast<long long>(out.back().ms - lastMove), out.size() - beforeLast,
                    earlier, *final, late ? ", after the mouse-up" : "");
    }
    std::printf("  to the first frame:  %s -> %s\n", first.Text().c_str(),
                first.Mean() < kGestureTargetMs ? "within target" : "OVER TARGET");
    std::printf("  to the last frame:   %s\n", last.Text().c_str());
    std::printf("  frames only after the mouse-up: %d of %d gestures\n", afterUp, o.gestures);
    return std::string();
}

int Usage() {
    std::fprintf(stderr, "usage: bench_session [--starts N] [--gestures N] [--timeout MS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int* value = arg == "--starts"     ? &o.starts
                     : arg == "--gestures" ? &o.gestures
                     : arg == "--timeout"  ? &o.timeoutMs
                                           : nullptr;
        if (value != nullptr && i + 1 < argc)
            *value = std::max(1, std::atoi(argv[++i]));
        else if (arg.rfind("--benchmark", 0) != 0) // scripts/bench.sh passes those to all
            return Usage();
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                   const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1280x1024x24")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::fprintf(stderr, "bench_session: no display and no xvfb-run\n");
        return 1;
    }

    // The user's settings stay untouched: a private settings store,
    // session file and single-instance lock.
    std::string scratch = (fs::temp_directory_path() / "bench_session.XXXXXX").string();
    if (mkdtemp(scratch.data()) == nullptr) {
        std::fprintf(stderr, "bench_session: cannot make a folder in %s: %s\n",
                     fs::temp_directory_path().c_str(), std::strerror(errno));
        return 1;
    }
    setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
    setenv("TMPDIR", scratch.c_str(), 1);

    std::string failure;
    {
        u2csim::SimDaemon sim(KV_BENCH_U2C_SIM);
        xdrive::Display x;
        std::unique_ptr<Rigwell> rigwell;
        xdrive::WindowId main = 0, editor = 0;
        if (!sim.ready()) {
            failure = "u2c-sim did not start";
        } else if (!x.Ok()) {
            failure = "cannot open the display";
        } else {
            setenv("TEROVAN_U2C_SOCKET", sim.socketPath().c_str(), 1);
            failure = MeasureStarts(o, x, rigwell, main, editor);
            if (failure.empty())
                failure = MeasureGestures(o, x, editor, sim.logPath());
        }
        if (rigwell)
            rigwell->Stop(&x, main);
        sim.stop();
    }
    fs::remove_all(scratch);
    if (!failure.empty()) {
        std::fflush(stdout); // the report first, then why it stopped
        std::fprintf(stderr, "bench_session: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
