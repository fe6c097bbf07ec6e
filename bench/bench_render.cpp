// The command-line render measured side by side with `sox in.wav out.wav`
// on the same file: the real rigwell, as a user runs it, rendering a 44.1 kHz
// stereo 16-bit file through a plug-in and comparing the result with the
// input (`rigwell -c -s -n PQ5S -p FOLDER -f in.wav -r in.wav -o OUT`).
// Each round runs the programs one after the other (pairs interleaved, so a
// change of the machine's load reaches both), each on a settled disk (the
// file system written back before it starts); the figures are the medians of
// the rounds, wall time and CPU time (user and system, of the process and
// its children). Targets, each a ratio of medians to sox's:
//   - DulmAudioDSP, 10-minute file: CPU at most 1.0x;
//   - DulmAudioDSP, 1-minute file: CPU at most 1.0x;
//   - DulmAudioDSP, 1-second file: CPU at most 1.5x (the fixed cost of a
//     run: its pairs run several times a round, as they are short);
//   - the pass-through plug-in, 10-minute file: wall at most 0.8x (the
//     output is synced before it is renamed into place, sox's is not);
//   - DulmAudioDSP's render loads no window library (the GUI library, wx,
//     GTK, GDK, GL): the libraries a run initialises, as the dynamic
//     loader reports them (LD_DEBUG=libs), in one extra run.
// The run ends 1, naming each target missed, when one is; the machine's
// load average is printed with the figures, and with each pair the median
// of the one-minute load average taken at its runs.
//   bench_render [--rounds N]
#include "foundation/KCFileWriter.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Cost {
    double wall = 0; // seconds
    double cpu = 0;  // seconds, user and system
};

// Runs a program to its end, its output discarded, with `extraEnv` added to
// the environment; its wall and CPU time, or an empty cost and the reason.
bool Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, Cost& cost,
         std::string& why) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText(extraEnv);
    for (char** e = environ; *e != nullptr; ++e)
        envText.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        why = args[0] + " did not start: " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        why = args[0] + ": lost its process";
        return false;
    }
    cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    cost.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = args[0] + " failed (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Series {
    std::vector<double> wall, cpu;
    void Add(const Cost& c) {
        wall.push_back(c.wall);
        cpu.push_back(c.cpu);
    }
};

double OneMinuteLoad() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[96];
    std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f on %ld cores", one, five, fifteen,
                  sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

// The libraries a run initialised, as the loader says (one line "calling
// init: PATH" each).
std::set<std::string> LoadedLibraries(const fs::path& debugFolder) {
    std::set<std::string> libraries;
    for (const auto& entry : fs::directory_iterator(debugFolder)) {
        std::ifstream in(entry.path());
        std::string line;
        const std::string mark = "calling init: ";
        while (std::getline(in, line))
            if (const size_t at = line.find(mark); at != std::string::npos)
                libraries.insert(line.substr(at + mark.size()));
    }
    return libraries;
}

bool IsWindowLibrary(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    for (const char* prefix :
         {"libQuorlGUILib", "libwx_", "libgtk-3", "libgdk-3", "libGL.", "libGLX", "libEGL"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

struct Options {
    int rounds = 5;
};

} // namespace

// Writes back whatever the file system holding `folder` still has to
// write, so that the next timed run does not wait for it.
void Settle(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

int main(int argc, char** argv) {
    Options o;
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, also into a file
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // scripts/bench.sh gives every timed tool the options of all:
        // bench_session's are passed over with their values.
        const bool sessions = arg == "--starts" || arg == "--gestures" || arg == "--idle" ||
                              arg == "--timeout" || arg == "--cpus";
        if (arg == "--rounds" && i + 1 < argc)
            o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (sessions && i + 1 < argc)
            ++i;
        else if (arg.rfind("--benchmark", 0) != 0) { // scripts/bench.sh passes those to all
            std::fprintf(stderr, "usage: bench_render [--rounds N]\n");
            return 2;
        }
    }
    std::string scratch;
    if (const kvFM::KTFileResult r = kvFM::CreateFolderInTemporaryFolder("bench_render.", scratch);
        !r.Ok()) {
        std::fprintf(stderr, "bench_render: cannot make a folder in the temporary folder: %s\n",
                     r.Reason());
        return 1;
    }
    const fs::path folder(scratch);
    // The user's settings stay untouched.
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + scratch + "/config",
                                          "XDG_RUNTIME_DIR=" + scratch, "TMPDIR=" + scratch,
                                          "QUORL_REGISTRY_DIR=" + scratch + "/registry"};
    std::vector<std::string> misses;
    std::string failure;

    const auto makeInput = [&](int seconds) {
        const std::string path = (folder / ("in" + std::to_string(seconds) + ".wav")).string();
        Cost ignored;
        if (failure.empty() &&
            !Run({"/usr/bin/sox", "-q", "-r", "44100", "-c", "2", "-n", "-b", "16", path, "synth",
                  std::to_string(seconds), "sine", "440", "sine", "660", "vol", "0.5"},
                 {}, ignored, failure))
            failure = "making the input: " + failure;
        return path;
    };
    const std::string ten = makeInput(600), one = makeInput(60), second = makeInput(1);
    const std::string out = (folder / "rendered").string();
    const auto rigwell = [&](const char* plugins, const std::string& input) {
        return std::vector<std::string>{KV_BENCH_RIGWELL,
                                        "-c",
                                        "-s",
                                        "-n",
                                        "PQ5S",
                                        "-p",
                                        plugins,
                                        "-f",
                                        input,
                                        "-r",
                                        input,
                                        "-o",
                                        out};
    };
    const auto sox = [&](const std::string& input) {
        return std::vector<std::string>{"/usr/bin/sox", input, (folder / "sox_out.wav").string()};
    };

    struct Pair {
        const char* name;
        std::vector<std::string> ours, theirs;
        int perRound = 1; // interleaved pairs a round
        Series oursCost, soxCost;
        std::vector<double> load;
    };
    std::vector<Pair> pairs = {
        {"DulmAudioDSP, 10-minute file",
         rigwell(KV_BENCH_DULM_FOLDER, ten),
         sox(ten),
         1,
         {},
         {},
         {}},
        {"DulmAudioDSP, 1-minute file",
         rigwell(KV_BENCH_DULM_FOLDER, one),
         sox(one),
         1,
         {},
         {},
         {}},
        {"DulmAudioDSP, 1-second file",
         rigwell(KV_BENCH_DULM_FOLDER, second),
         sox(second),
         5,
         {},
         {},
         {}},
        {"pass-through, 10-minute file",
         rigwell(KV_BENCH_PASSTHROUGH_FOLDER, ten),
         sox(ten),
         1,
         {},
         {},
         {}},
    };
    std::printf("render: rigwell -c through a plug-in beside sox, %d rounds; %s\n", o.rounds,
                LoadAverage().c_str());
    for (int round = 1; round <= o.rounds && failure.empty(); ++round) {
        for (Pair& p : pairs) {
            for (int i = 0; i < p.perRound && failure.empty(); ++i) {
                Cost ours, theirs;
                // Each program starts on a settled disk: the write-back of
                // the last one's output (sox leaves its 100 MB to the
                // system) is not charged to the next one's sync.
                Settle(folder);
                if (!Run(p.ours, env, ours, failure))
                    break;
                Settle(folder);
                if (!Run(p.theirs, {}, theirs, failure))
                    break;
                p.oursCost.Add(ours);
                p.soxCost.Add(theirs);
                p.load.push_back(OneMinuteLoad());
            }
        }
    }
    if (failure.empty()) {
        for (const Pair& p : pairs) {
            const double wall = Median(p.oursCost.wall), cpu = Median(p.oursCost.cpu);
            const double soxWall = Median(p.soxCost.wall), soxCpu = Median(p.soxCost.cpu);
            std::printf("  %-30s rigwell wall %.3f s, CPU %.3f s; sox wall %.3f s, CPU %.3f s; "
                        "ratio wall %.2fx, CPU %.2fx (medians of %zu pairs; load %.1f)\n",
                        p.name, wall, cpu, soxWall, soxCpu, wall / soxWall, cpu / soxCpu,
                        p.oursCost.cpu.size(), Median(p.load));
        }
        const auto check = [&](const Pair& p, bool useCpu, double target) {
            const double ratio = useCpu ? Median(p.oursCost.cpu) / Median(p.soxCost.cpu)
                                        : Median(p.oursCost.wall) / Median(p.soxCost.wall);
            char text[200];
            std::snprintf(text, sizeof text, "%s: %s %.2fx sox's, over the target of %.1fx", p.name,
                          useCpu ? "CPU" : "wall", ratio, target);
            std::printf("  target %-30s %s <= %.1fx: %s\n", p.name, useCpu ? "CPU" : "wall", target,
                        ratio <= target ? "met" : "MISSED");
            if (ratio > target)
                misses.push_back(text);
        };
        check(pairs[0], true, 1.0);
        check(pairs[1], true, 1.0);
        check(pairs[2], true, 1.5);
        check(pairs[3], false, 0.8);

        // The libraries of one more DulmAudioDSP render.
        const fs::path debug = folder / "ld-debug";
        fs::create_directories(debug);
        std::vector<std::string> debugEnv = env;
        debugEnv.push_back("LD_DEBUG=libs");
        debugEnv.push_back("LD_DEBUG_OUTPUT=" + (debug / "libs").string());
        Cost ignored;
        if (Run(pairs[0].ours, debugEnv, ignored, failure)) {
            const std::set<std::string> libraries = LoadedLibraries(debug);
            std::vector<std::string> window;
            for (const std::string& l : libraries)
                if (IsWindowLibrary(l))
                    window.push_back(fs::path(l).filename().string());
            std::printf("  DulmAudioDSP's render loads %zu libraries, %zu of them window "
                        "libraries%s",
                        libraries.size(), window.size(), window.empty() ? "\n" : ":");
            for (size_t i = 0; i < window.size(); ++i)
                std::printf(" %s%s", window[i].c_str(), i + 1 < window.size() ? "," : "\n");
            std::printf("  target no window library loaded: %s\n",
                        window.empty() ? "met" : "MISSED");
            if (libraries.empty())
                failure = "the loader reported no library (LD_DEBUG)";
            else if (!window.empty())
                misses.push_back("DulmAudioDSP's render loads " + std::to_string(window.size()) +
                                 " window libraries (" + window.front() + ", ...)");
        }
    }
    std::printf("  after the run: %s\n", LoadAverage().c_str());
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::fflush(stdout);
    if (!failure.empty()) {
        std::fprintf(stderr, "bench_render: %s\n", failure.c_str());
        return 1;
    }
    for (const std::string& m : misses)
        std::fprintf(stderr, "bench_render: %s\n", m.c_str());
    return misses.empty() ? 0 : 1;
}
