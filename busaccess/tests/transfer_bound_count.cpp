// Counts how often a working board's exchange, made on the main thread,
// would be given up by the bound that thread's transfers wait under: N
// exchanges of a multi-frame write to the chip (one frame per command, as
// the bus library sends a caller's commands) against u2c-sim behind a cut
// proxy, as the plug-in reaches it. Run it on a loaded machine (stress-ng
// beside it); not a test.
//
// First every exchange runs with the pipe's own time-out, each transfer
// (one write or one read of the pipe) and each whole exchange timed: the
// table tells, for each wait of one transfer and cap of the exchange, how
// many of them would have been given up. Then the exchanges run under the
// bounds themselves, the old rule (one wait for the whole exchange) and the
// window thread's own taking turns, and the ones that failed are counted.
//   transfer_bound_count [--exchanges N] [--frames F]
#include "busaccess/BridgeDriver.h"
#include "sim/CutProxy.h"
#include "sim/SimDaemon.h"
#include "usb/SocketBackend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest transfer of the exchange under way.
struct Longest {
    Clock::duration transfer{};
};

class TimingPipe final : public kvusb::BulkPipe {
public:
    TimingPipe(std::unique_ptr<kvusb::BulkPipe> pipe, std::shared_ptr<Longest> longest)
        : pipe_(std::move(pipe)), longest_(std::move(longest)) {}
    kvusb::IoStatus write(const uint8_t* data, size_t len, size_t& moved) override {
        return timed([&] { return pipe_->write(data, len, moved); });
    }
    kvusb::IoStatus read(uint8_t* buf, size_t len, size_t& got) override {
        return timed([&] { return pipe_->read(buf, len, got); });
    }
    void discardInput() override { pipe_->discardInput(); }
    kvusb::PipeIds ids() const override { return pipe_->ids(); }
    std::string path() const override { return pipe_->path(); }

private:
    template <typename F>
    kvusb::IoStatus timed(F&& f) {
        const auto start = Clock::now();
        const kvusb::IoStatus st = f();
        longest_->transfer = std::max(longest_->transfer, Clock::now() - start);
        return st;
    }
    std::unique_ptr<kvusb::BulkPipe> pipe_;
    std::shared_ptr<Longest> longest_;
};

class TimingBackend final : public kvusb::Backend {
public:
    TimingBackend(std::shared_ptr<kvusb::Backend> backend, std::shared_ptr<Longest> longest)
        : backend_(std::move(backend)), longest_(std::move(longest)) {}
    std::vector<std::string> listBoards() override { return backend_->listBoards(); }
    std::unique_ptr<kvusb::BulkPipe> open(const std::string& path) override {
        auto pipe = backend_->open(path);
        if (!pipe)
            return nullptr;
        return std::make_unique<TimingPipe>(std::move(pipe), longest_);
    }

private:
    std::shared_ptr<kvusb::Backend> backend_;
    std::shared_ptr<Longest> longest_;
};

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

long long Percentile(std::vector<long long> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Rule {
    const char* name;
    milliseconds each, total;
};

} // namespace

int main(int argc, char** argv) {
    int exchanges = 2000;
    int frames = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--exchanges") == 0)
            exchanges = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoi(argv[i + 1]);
    }
    if (exchanges <= 0 || frames <= 0) {
        std::fprintf(stderr, "usage: %s [--exchanges N] [--frames F]\n", argv[0]);
        return 2;
    }
    u2csim::SimDaemon sim(U2C_SIM_PATH);
    if (!sim.ready()) {
        std::fprintf(stderr, "u2c-sim did not start\n");
        return 1;
    }
    u2csim::CutProxy plug(sim.socketPath() + ".plug", sim.socketPath());
    std::string error;
    if (!plug.Start(error)) {
        std::fprintf(stderr, "the proxy did not start: %s\n", error.c_str());
        return 1;
    }
    auto longest = std::make_shared<Longest>();
    auto backend = std::make_shared<TimingBackend>(
        std::make_shared<kvusb::SocketBackend>(std::vector<std::string>{plug.Path()}), longest);
    busaccess::BridgeDriver driver(backend);
    if (driver.BridgeOpen() != 1) {
        std::fprintf(stderr, "the board did not open\n");
        return 1;
    }
    const uint8_t command[3] = {0x00, 0xB7, 0x14};
    constexpr uint8_t kChip = 0x73;
    // One exchange; false when a frame of it failed.
    auto exchange = [&] {
        for (int f = 0; f < frames; ++f)
            if (driver.BridgeWrite(kChip, sizeof command, command) != 1)
                return false;
        return true;
    };

    std::printf("load %s at the start; %d exchanges of %d frames each\n", LoadAverage().c_str(),
                exchanges, frames);
    std::vector<long long> transferUs, totalUs;
    int failed = 0;
    for (int i = 0; i < exchanges; ++i) {
        longest->transfer = {};
        const auto start = Clock::now();
        failed += !exchange();
        totalUs.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
        transferUs.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(longest->transfer).count());
    }
    std::printf("with the pipe's own time-out (%d failed): the longest transfer of an exchange "
                "p50 %lld us, p99 %lld us, p99.9 %lld us, max %lld us; the whole exchange p50 "
                "%lld us, p99 %lld us, p99.9 %lld us, max %lld us\n",
                failed, Percentile(transferUs, 0.5), Percentile(transferUs, 0.99),
                Percentile(transferUs, 0.999), Percentile(transferUs, 1.0),
                Percentile(totalUs, 0.5), Percentile(totalUs, 0.99), Percentile(totalUs, 0.999),
                Percentile(totalUs, 1.0));
    const long long eachMs[] = {50, 100, 150, 200, 250, 1000};
    const long long capMs[] = {150, 200, 250, 300, 350, 400};
    std::printf("exchanges given up, by one transfer's wait (rows) and the exchange's cap "
                "(columns, ms):\n%8s",
                "");
    for (long long c : capMs)
        std::printf("%8lld", c);
    std::printf("\n");
    for (long long e : eachMs) {
        std::printf("%8lld", e);
        for (long long c : capMs) {
            int over = 0;
            for (size_t i = 0; i < totalUs.size(); ++i)
                over += transferUs[i] > e * 1000 || totalUs[i] > c * 1000;
            std::printf("%8d", over);
        }
        std::printf("\n");
    }

    const Rule rules[] = {
        {"one wait of 150 ms for the whole exchange", milliseconds(150), milliseconds(150)},
        {"the window thread's bound", kvusb::kWindowThreadTransferBound,
         kvusb::kWindowThreadCallBound},
    };
    int lost[std::size(rules)] = {};
    int runs[std::size(rules)] = {};
    for (int i = 0; i < 2 * exchanges; ++i) {
        const size_t r = static_cast<size_t>(i) % std::size(rules);
        bool done = false;
        {
            kvusb::TransferDeadline bound(rules[r].each, rules[r].total);
            done = exchange();
        }
        ++runs[r];
        if (!done) {
            // The link is taken for lost and opened anew, off the bound.
            ++lost[r];
            driver.BridgeClose();
            if (driver.BridgeOpen() != 1) {
                std::fprintf(stderr, "the board did not open again\n");
                return 1;
            }
        }
    }
    for (size_t r = 0; r < std::size(rules); ++r)
        std::printf("under %s (%lld ms each, %lld ms in all): %d of %d exchanges given up\n",
                    rules[r].name, static_cast<long long>(rules[r].each.count()),
                    static_cast<long long>(rules[r].total.count()), lost[r], runs[r]);
    std::printf("load %s at the end\n", LoadAverage().c_str());
    driver.BridgeClose();
    plug.Stop();
    return 0;
}
