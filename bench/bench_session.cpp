// The tool set as a user meets it, timed from outside: the real rigwell
// started as scripts/run.sh starts it (DulmAudioDSP from the module folder,
// u2c-sim behind TEROVAN_U2C_SOCKET), on a display with the software
// rasterizer (under xvfb-run when no display is set), side by side with a
// peer: a minimal wx program with one OpenGL window (peer_glwindow).
//   1. start: from spawning rigwell to the first frame its DulmAudioDSP
//      editor shows (the editor window carries more than one colour),
//      polled every 10 ms, and the CPU time the process took until then;
//      the main window's appearance is reported too. Each start of rigwell
//      follows one of the peer, timed the same way to its first frame.
//      Every start counts: one whose main window, or whose editor after the
//      main window, does not show within the time-out ends the run.
//   2. idle: the last rigwell started, its editor shown and nothing
//      changing, and then the peer: the share of one core each process
//      takes, and the requests it sends the X server (its round trips
//      among them), counted by the server's RECORD extension. Then the
//      peer again with a timer of rigwell's idle period doing nothing
//      (peer_glwindow --tick 30), for what the waking alone costs here;
//      the target stays rigwell's own figure.
//   3. gesture: the first band switched on (a band that is off goes to the
//      chip flat, whatever its gain), then a drag on its gain, from its last
//      move to the band's frames at the simulated board (leaving the bridge
//      library): the first frame is the band's command that starts the
//      frames carrying the last move's value, the last frame the gesture's
//      last transfer. The last move's time is taken just before its pointer
//      event is sent. A frame the last move did not cause (a value an
//      earlier move set) never counts; a frame that comes after the
//      mouse-up still counts from the last move. Every gesture is reported,
//      then their summary; a gesture whose band frames do not come, or do
//      not change the band's gain at the board, ends the run. The
//      simulator's transfer log carries wall-clock milliseconds.
// Targets on this machine class, each judged on the median of its runs:
// the start under 1 s, with at most 1.2 times the peer's CPU time; idle
// under 0.5% of one core and no request to the X server; the gesture's
// frames within one 30 ms idle period plus the 3 ms pause before a command
// frame. The run ends 1, naming each target missed, when one is; the
// machine's load average is printed with the figures. `--cpus LIST` runs
// rigwell and the peer on those processors only (taskset -c LIST: "0,1" for
// the start on two cores).
//   bench_session [--starts N] [--gestures N] [--idle S] [--timeout MS] [--cpus LIST]
#include "busaccess/U2CFrame.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KCStPath.h"
#include "sim/SimDaemon.h"
#include "xdrive/XDrive.h"

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
constexpr double kStartCpuTargetRatio = 1.2; // of the peer's
constexpr double kIdleCpuTargetPct = 0.5;    // of one core
constexpr int kIdleTickMs = 30;              // rigwell's idle tick
constexpr double kGestureTargetMs = 33.0;
constexpr const char* kPeerTitle = "Peer GL window";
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
    // The verdicts are judged on the median: one start or gesture that a
    // busy machine delays does not decide them.
    double Median() const {
        if (values.empty())
            return 0.0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        // An even count's median is the mean of the two middle values.
        const size_t middle = v.size() / 2;
        return v.size() % 2 ? v[middle] : (v[middle - 1] + v[middle]) / 2;
    }
    std::string Text() const {
        if (values.empty())
            return "no samples";
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        char text[160];
        std::snprintf(text, sizeof text, "median %.1f ms, mean %.1f ms, min %.1f, max %.1f (n=%zu)",
                      Median(), Mean(), *low, *high, values.size());
        return text;
    }
    double Mean() const {
        return values.empty()
                   ? 0.0
                   : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    }
};

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[96];
    std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f on %ld cores", one, five, fifteen,
                  sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

// The CPU time (user and system, ms) a running process has taken so far,
// its ended threads' included. Read from the process's CPU clock, which
// counts nanoseconds: /proc/PID/stat counts in 10 ms ticks and charges a
// whole tick to whatever ran when it fell, which misjudges work as short
// and as regular as an idle tick's. The stat fields only when the clock
// cannot be read.
double CpuMs(pid_t pid) {
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &used) == 0)
        return double(used.tv_sec) * 1000.0 + double(used.tv_nsec) / 1e6;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The fields after the command's name (which may hold spaces) in its
    // parentheses: utime and stime are the 12th and 13th of them.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::atof(field.c_str());
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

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

// A program started from here, its output discarded.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Its messages (ALSA probing, traces) would drown the report.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        error_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        if (error_ != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { Stop(nullptr, 0); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Whether it has ended, and then how: a program that ends while it is
    // awaited is not waited for to the time-out.
    bool Ended(std::string& how) {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        how = WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status))
                                : "ended by signal " + std::to_string(WTERMSIG(status));
        return true;
    }
    // Why the spawn failed.
    std::string Error() const { return std::strerror(error_); }
    // Closes its main window and waits (bounded); kills it when it hangs.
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
    // How long each program is watched while idle (s).
    int idleSeconds = 10;
    // How long a start may wait for its main window and then for its
    // editor, and a gesture for its frames.
    int timeoutMs = 30000;
    // The processors the started programs run on (taskset -c); empty: any.
    std::string cpus;
};

std::string Ms(long long ms) {
    return std::to_string(ms) + " ms";
}

// A started program's command line: under taskset when processors are
// chosen (taskset runs the program in its own process).
std::unique_ptr<Program> Start(const Options& o, std::vector<std::string> args) {
    if (!o.cpus.empty())
        args.insert(args.begin(), {"/usr/bin/taskset", "-c", o.cpus});
    return std::make_unique<Program>(std::move(args));
}

std::unique_ptr<Program> StartRigwell(const Options& o) {
    return Start(o, {KV_BENCH_RIGWELL, "-p", KV_BENCH_MODULES, "-n", "PQ5S"});
}

// One start of the peer to its first frame: the time (ms) and the CPU time
// it took; the reason when it did not show.
std::string StartPeer(const Options& o, xdrive::Display& x, std::unique_ptr<Program>& peer,
                      xdrive::WindowId& window, double& shownMs, double& cpuMs,
                      const std::vector<std::string>& options = {}) {
    const auto start = Clock::now();
    std::vector<std::string> args{KV_BENCH_PEER};
    args.insert(args.end(), options.begin(), options.end());
    peer = Start(o, std::move(args));
    if (!peer->Running())
        return "the peer did not start: " + peer->Error();
    while (!ShowsAFrame(x, kPeerTitle, window)) {
        if (std::string how; peer->Ended(how))
            return "the peer " + how + " before its window showed";
        if (MsSince(start) > o.timeoutMs)
            return "the peer's window did not show within " + Ms(o.timeoutMs);
        Sleep(10);
    }
    shownMs = MsSince(start);
    cpuMs = CpuMs(peer->Pid());
    return std::string();
}

// The starts, each after one of the peer; the reason when one fails, and
// each target missed in `misses`. Leaves the last rigwell running, with its
// main and editor windows.
std::string MeasureStarts(const Options& o, xdrive::Display& x, std::unique_ptr<Program>& rigwell,
                          xdrive::WindowId& main, xdrive::WindowId& editor,
                          std::vector<std::string>& misses) {
    std::printf("start: rigwell -p %s -n PQ5S, to the first editor frame (target: median < %.0f "
                "ms, CPU < %.1fx the peer's), beside a minimal wx + OpenGL window%s%s; %s\n",
                KV_BENCH_MODULES, kStartTargetMs, kStartCpuTargetRatio,
                o.cpus.empty() ? "" : " on processors ", o.cpus.c_str(), LoadAverage().c_str());
    Stats mainWindow, editorFrame, editorCpu, peerFrame, peerCpu;
    for (int run = 1; run <= o.starts; ++run) {
        if (rigwell) {
            rigwell->Stop(&x, main);
            Sleep(300);
        }
        std::unique_ptr<Program> peer;
        xdrive::WindowId peerWindow = 0;
        double peerMs = 0, peerCpuMs = 0;
        if (std::string why = StartPeer(o, x, peer, peerWindow, peerMs, peerCpuMs); !why.empty())
            return "start " + std::to_string(run) + ": " + why;
        peer->Stop(&x, peerWindow);
        Sleep(300);
        main = editor = 0;
        const auto start = Clock::now();
        rigwell = StartRigwell(o);
        if (!rigwell->Running())
            return "start " + std::to_string(run) + ": rigwell did not start: " + rigwell->Error();
        // Both windows watched together, each measured from the spawn; the
        // editor's wait counts from the main window's appearance, so that a
        // slow main window shortens nobody's wait.
        const auto limit = std::chrono::milliseconds(o.timeoutMs);
        std::optional<double> shown, drawn;
        double cpu = 0;
        Clock::time_point shownAt;
        while (!shown || !drawn) {
            if (!shown && ShowsAFrame(x, "Rigwell & Runner", main)) {
                shownAt = Clock::now();
                shown = MsSince(start);
            }
            if (!drawn && ShowsAFrame(x, "Quorl Audio DulmDSP", editor)) {
                drawn = MsSince(start);
                cpu = CpuMs(rigwell->Pid());
            }
            if (std::string how; rigwell->Ended(how))
                return "start " + std::to_string(run) + ": rigwell " + how + " before its " +
                       (shown ? "editor" : "main window") + " showed";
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
        editorCpu.Add(cpu);
        peerFrame.Add(peerMs);
        peerCpu.Add(peerCpuMs);
        std::printf("  start %2d: main window %.0f ms, editor first frame %.0f ms (CPU %.0f ms); "
                    "peer first frame %.0f ms (CPU %.0f ms)\n",
                    run, *shown, *drawn, cpu, peerMs, peerCpuMs);
    }
    const double cpuRatio = editorCpu.Median() / std::max(1.0, peerCpu.Median());
    const bool wallMet = editorFrame.Median() < kStartTargetMs;
    const bool cpuMet = cpuRatio < kStartCpuTargetRatio;
    std::printf("  main window shown:   %s\n", mainWindow.Text().c_str());
    std::printf("  editor first frame:  %s -> %s\n", editorFrame.Text().c_str(),
                wallMet ? "within target" : "OVER TARGET");
    std::printf("  peer first frame:    %s\n", peerFrame.Text().c_str());
    std::printf("  CPU to the frame:    rigwell %s; peer %s; %.2fx the peer's -> %s\n",
                editorCpu.Text().c_str(), peerCpu.Text().c_str(), cpuRatio,
                cpuMet ? "within target" : "OVER TARGET");
    char text[160];
    if (!wallMet) {
        std::snprintf(text, sizeof text,
                      "start: the editor's first frame came after a median of %.0f ms, over the "
                      "target of %.0f ms",
                      editorFrame.Median(), kStartTargetMs);
        misses.push_back(text);
    }
    if (!cpuMet) {
        std::snprintf(text, sizeof text,
                      "start: rigwell took a median of %.0f ms of CPU to its first frame, %.2fx "
                      "the peer's, over the target of %.1fx",
                      editorCpu.Median(), cpuRatio, kStartCpuTargetRatio);
        misses.push_back(text);
    }
    return std::string();
}

// Counts what one client sends the X server, through the server's RECORD
// extension: the client is named by a window it made.
class RequestRecorder {
public:
    RequestRecorder() : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {}
    ~RequestRecorder() {
        if (control_ != nullptr)
            XCloseDisplay(control_);
        if (data_ != nullptr)
            XCloseDisplay(data_);
    }
    RequestRecorder(const RequestRecorder&) = delete;
    RequestRecorder& operator=(const RequestRecorder&) = delete;
    // The requests and replies of the client that made `window` during
    // `seconds`; false, with the reason, when they cannot be counted.
    bool Count(xdrive::WindowId window, int seconds, long& requests, long& replies,
               std::string& why) {
        int major = 0, minor = 0;
        if (control_ == nullptr || data_ == nullptr) {
            why = "cannot open the display";
            return false;
        }
        if (!XRecordQueryVersion(control_, &major, &minor)) {
            why = "the X server has no RECORD extension";
            return false;
        }
        XRecordRange* range = XRecordAllocRange();
        range->core_requests.first = 1;
        range->core_requests.last = 127;
        range->ext_requests.ext_major.first = 128;
        range->ext_requests.ext_major.last = 255;
        range->ext_requests.ext_minor.first = 0;
        range->ext_requests.ext_minor.last = 65535;
        range->core_replies.first = 1;
        range->core_replies.last = 127;
        range->ext_replies.ext_major.first = 128;
        range->ext_replies.ext_major.last = 255;
        range->ext_replies.ext_minor.first = 0;
        range->ext_replies.ext_minor.last = 65535;
        XRecordClientSpec client = window;
        const XRecordContext context = XRecordCreateContext(control_, 0, &client, 1, &range, 1);
        XFree(range);
        XSync(control_, False);
        if (context == 0) {
            why = "the RECORD context was refused";
            return false;
        }
        counts_ = {};
        if (!XRecordEnableContextAsync(data_, context, &RequestRecorder::Intercept,
                                       reinterpret_cast<XPointer>(&counts_))) {
            XRecordFreeContext(control_, context);
            why = "the RECORD context did not start";
            return false;
        }
        const auto start = Clock::now();
        while (MsSince(start) < seconds * 1000.0) {
            XRecordProcessReplies(data_);
            Sleep(20);
        }
        XRecordDisableContext(control_, context);
        XSync(control_, False);
        XRecordProcessReplies(data_);
        XRecordFreeContext(control_, context);
        XSync(control_, False);
        requests = counts_.requests;
        replies = counts_.replies;
        return true;
    }

private:
    struct Counts {
        long requests = 0;
        long replies = 0;
    };
    static void Intercept(XPointer closure, XRecordInterceptData* data) {
        auto* counts = reinterpret_cast<Counts*>(closure);
        if (data->category == XRecordFromClient)
            ++counts->requests;
        else if (data->category == XRecordFromServer)
            ++counts->replies;
        XRecordFreeData(data);
    }
    ::Display* control_;
    ::Display* data_;
    Counts counts_;
};

struct IdleCost {
    double cpuPct = 0;
    long requests = 0;
    long replies = 0;
};

// A shown program left alone for the idle time: its share of one core and
// what it sent the X server; the reason when that could not be counted.
std::string MeasureIdle(const Options& o, pid_t pid, xdrive::WindowId window, IdleCost& cost) {
    RequestRecorder recorder;
    const double cpuBefore = CpuMs(pid);
    const auto start = Clock::now();
    std::string why;
    if (!recorder.Count(window, o.idleSeconds, cost.requests, cost.replies, why))
        return why;
    cost.cpuPct = 100.0 * (CpuMs(pid) - cpuBefore) / MsSince(start);
    return std::string();
}

// The editor of the rigwell started last, and then the peer, each shown
// and left alone; the reason when one cannot be measured, each target
// missed in `misses`.
std::string MeasureIdles(const Options& o, xdrive::Display& x, const Program& rigwell,
                         xdrive::WindowId editor, std::vector<std::string>& misses) {
    std::printf("idle: the editor shown, nothing changing, %d s (target: < %.1f%% of one core, "
                "no request to the X server), beside the peer; %s\n",
                o.idleSeconds, kIdleCpuTargetPct, LoadAverage().c_str());
    Sleep(2000); // the start's last work done
    IdleCost ours, theirs;
    if (std::string why = MeasureIdle(o, rigwell.Pid(), editor, ours); !why.empty())
        return "idle: " + why;
    // The peer as it is, and the peer with a timer of the idle tick's period
    // doing nothing: the part of rigwell's figure that is the tick's waking
    // alone, on this machine.
    const auto measurePeer = [&](const std::vector<std::string>& options, IdleCost& cost) {
        std::unique_ptr<Program> peer;
        xdrive::WindowId peerWindow = 0;
        double ignored = 0;
        if (std::string why = StartPeer(o, x, peer, peerWindow, ignored, ignored, options);
            !why.empty())
            return why;
        Sleep(2000);
        std::string why = MeasureIdle(o, peer->Pid(), peerWindow, cost);
        peer->Stop(&x, peerWindow);
        return why;
    };
    if (std::string why = measurePeer({}, theirs); !why.empty())
        return "idle: " + why;
    const double seconds = o.idleSeconds;
    const auto print = [seconds](const std::string& who, const IdleCost& cost) {
        std::printf("  %-9s %.2f%% of one core, %ld X requests (%.1f a second), %ld round trips\n",
                    who.c_str(), cost.cpuPct, cost.requests, double(cost.requests) / seconds,
                    cost.replies);
    };
    print("rigwell:", ours);
    print("peer:", theirs);
    // Only a reading beside the others: it judges nothing, and a failure
    // to take it is said and passed over.
    IdleCost ticking;
    const std::string tick = std::to_string(kIdleTickMs);
    if (std::string why = measurePeer({"--tick", tick}, ticking); why.empty())
        print("peer with a " + tick + " ms tick doing nothing:", ticking);
    else
        std::printf("  the peer with a %s ms tick was not measured: %s\n", tick.c_str(),
                    why.c_str());
    const bool cpuMet = ours.cpuPct < kIdleCpuTargetPct, quiet = ours.requests == 0;
    std::printf("  -> CPU %s, X requests %s\n", cpuMet ? "within target" : "OVER TARGET",
                quiet ? "none (within target)" : "OVER TARGET");
    char text[160];
    if (!cpuMet) {
        std::snprintf(text, sizeof text,
                      "idle: the editor's process took %.2f%% of one core, over the target of "
                      "%.1f%%",
                      ours.cpuPct, kIdleCpuTargetPct);
        misses.push_back(text);
    }
    if (!quiet) {
        std::snprintf(text, sizeof text,
                      "idle: the editor's process sent the X server %ld requests in %d s (%ld "
                      "round trips), where none was asked for",
                      ours.requests, o.idleSeconds, ours.replies);
        misses.push_back(text);
    }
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
                            const std::string& log, std::vector<std::string>& misses) {
    std::string error;
    const std::string module = std::string(KV_BENCH_MODULES) + "/DulmAudioDSP.so";
    const auto connect = xdrive::LayoutRect(module, std::to_string(kConnectParam), error);
    const auto band = xdrive::LayoutRect(module, std::to_string(kBandParam), error);
    const auto gain = xdrive::LayoutRect(module, std::to_string(kGainParam), error);
    std::printf("gesture: a band's gain dragged, its last move to its frames at the board "
                "(target: median < %.0f ms); %s\n",
                kGestureTargetMs, LoadAverage().c_str());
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
    const bool met = first.Median() < kGestureTargetMs;
    std::printf("  to the first frame:  %s -> %s\n", first.Text().c_str(),
                met ? "within target" : "OVER TARGET");
    std::printf("  to the last frame:   %s\n", last.Text().c_str());
    std::printf("  frames only after the mouse-up: %d of %d gestures\n", afterUp, o.gestures);
    if (!met) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "gesture: the first frame came a median of %.0f ms after the last move, "
                      "over the target of %.0f ms",
                      first.Median(), kGestureTargetMs);
        misses.push_back(text);
    }
    return std::string();
}

int Usage() {
    std::fprintf(stderr, "usage: bench_session [--starts N] [--gestures N] [--idle S] "
                         "[--timeout MS] [--cpus LIST]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, also into a file
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int* value = arg == "--starts"     ? &o.starts
                     : arg == "--gestures" ? &o.gestures
                     : arg == "--idle"     ? &o.idleSeconds
                     : arg == "--timeout"  ? &o.timeoutMs
                                           : nullptr;
        if (value != nullptr && i + 1 < argc)
            *value = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--cpus" && i + 1 < argc)
            o.cpus = argv[++i];
        else if (arg == "--rounds" && i + 1 < argc) // bench_render's, from scripts/bench.sh
            ++i;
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
    std::string scratch;
    if (const kvFM::KTFileResult r = kvFM::CreateFolderInTemporaryFolder("bench_session.", scratch);
        !r.Ok()) {
        std::fprintf(stderr, "bench_session: cannot make a folder in the temporary folder: %s\n",
                     r.Reason());
        return 1;
    }
    setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
    setenv("TMPDIR", scratch.c_str(), 1);

    std::string failure;
    std::vector<std::string> misses;
    {
        u2csim::SimDaemon sim(KV_BENCH_U2C_SIM);
        xdrive::Display x;
        std::unique_ptr<Program> rigwell;
        xdrive::WindowId main = 0, editor = 0;
        if (!sim.ready()) {
            failure = "u2c-sim did not start";
        } else if (!x.Ok()) {
            failure = "cannot open the display";
        } else {
            setenv("TEROVAN_U2C_SOCKET", sim.socketPath().c_str(), 1);
            failure = MeasureStarts(o, x, rigwell, main, editor, misses);
            if (failure.empty())
                failure = MeasureIdles(o, x, *rigwell, editor, misses);
            if (failure.empty())
                failure = MeasureGestures(o, x, editor, sim.logPath(), misses);
        }
        if (rigwell)
            rigwell->Stop(&x, main);
        sim.stop();
    }
    fs::remove_all(scratch);
    std::printf("after the run: %s\n", LoadAverage().c_str());
    std::fflush(stdout); // the report first, then why it failed
    for (const std::string& miss : misses)
        std::fprintf(stderr, "bench_session: %s\n", miss.c_str());
    if (!failure.empty())
        std::fprintf(stderr, "bench_session: %s\n", failure.c_str());
    return failure.empty() && misses.empty() ? 0 : 1;
}
