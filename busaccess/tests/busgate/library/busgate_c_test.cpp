// libbusgate_c.so loaded with dlopen, headless, against the u2c-sim daemon
// running in a separate process.
#include "busaccess/busgate/busgate_api.h"
#include "sim/SimDaemon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Returns null when `name` is not exported, so a call through the result is only sound after the
// export check in the loop below.
template <typename F>
F* Bind(void* library, const char* name) {
    return reinterpret_cast<F*>(dlsym(library, name));
}

// A file that cannot be opened gives an empty string, so a search in it then finds nothing rather
// than throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A daemon of the simulated board started with `options`, and the library's
// environment pointed at it and at a log (and a trace) in a folder of the
// test's own; all put back and removed at the end.
class Daemon {
public:
    // The folder name carries the process id, so two test processes running at once never share a
    // log. The variables are set before any test loads the library, and unsetting DISPLAY keeps
    // the run headless, as the log expectations below assume.
    Daemon(const std::string& name, std::vector<std::string> options)
        : dir_(fs::temp_directory_path() / (name + "." + std::to_string(getpid()))) {
        fs::create_directories(dir_);
        daemon_ = std::make_unique<u2csim::SimDaemon>(U2C_SIM_PATH, std::move(options));
        setenv("TEROVAN_U2C_SOCKET", daemon_->socketPath().c_str(), 1);
        setenv("QUORL_BUSGATE_LOG", Log().c_str(), 1);
        setenv("QUORL_TRACE", Trace().c_str(), 1);
        unsetenv("DISPLAY");
    }
    // The variables are removed before the daemon stops. The folder's removal reports its errors
    // into `ignored`, so the destructor does not throw.
    ~Daemon() {
        unsetenv("TEROVAN_U2C_SOCKET");
        unsetenv("QUORL_BUSGATE_LOG");
        unsetenv("QUORL_TRACE");
        daemon_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    bool Ready() const { return daemon_->ready(); }
    fs::path Log() const { return dir_ / "log.txt"; }
    fs::path Trace() const { return dir_ / "trace.txt"; }

private:
    fs::path dir_;
    std::unique_ptr<u2csim::SimDaemon> daemon_;
};

// Starts a daemon with a chip that reports hardware version 0x6000 and firmware 0x0606, then loads
// the library, checks what it exports, opens a board, reads the chip's version and checks what the
// library wrote to its log and trace.
TEST(BusgateLibrary, OpensAndTalksToTheDaemonHeadless) {
    {
        // These values come back as the log's "A2 (0x0606)" line and as reply bytes 0x06 0x06
        // below.
        const Daemon daemon("busgate_c_test",
                            {"--chip-version", "0x6000", "--chip-subversion", "0x0606"});
        ASSERT_TRUE(daemon.Ready());

        // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here with
        // dlerror's text. RTLD_LOCAL keeps the library's symbols out of the global namespace.
        void* library = dlopen(BUSGATE_C_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        const char* names[] = {"busgate_close",
                               "busgate_find_boards",
                               "busgate_find_boards_network",
                               "busgate_get_bitrate",
                               "busgate_get_high_level_threshold",
                               "busgate_get_i2c_vcc",
                               "busgate_get_input_testpin",
                               "busgate_get_low_level_threshold",
                               "busgate_get_output_testpin",
                               "busgate_get_termination",
                               "busgate_open",
                               "busgate_receive",
                               "busgate_set_bitrate",
                               "busgate_set_level_threshold",
                               "busgate_set_output_testpin",
                               "busgate_set_termination",
                               "busgate_transmit",
                               "busgate_transmit_receive"};
        for (const char* name : names)
            EXPECT_NE(dlsym(library, name), nullptr) << name;
        // Nothing of the library's inside is visible.
        EXPECT_EQ(dlsym(library, "_ZN7busgate7BusGate4OpenEv"), nullptr);
        // These mangled names are C++ methods inside the library, and finding either would mean
        // its internals are exported.
        EXPECT_EQ(dlsym(library, "_ZN9busaccess12BridgeDriver10BridgeOpenEv"), nullptr);

        auto findBoards = Bind<decltype(busgate_find_boards)>(library, "busgate_find_boards");
        auto open = Bind<decltype(busgate_open)>(library, "busgate_open");
        auto transmit = Bind<decltype(busgate_transmit)>(library, "busgate_transmit");
        auto receive = Bind<decltype(busgate_receive)>(library, "busgate_receive");
        auto close = Bind<decltype(busgate_close)>(library, "busgate_close");

        auto list = std::make_unique<busgate_board_list>();
        std::memset(list.get(), 0, sizeof *list);
        busgate_status status{};
        // The library fills the caller's list and returns that same pointer. The daemon reports
        // two boards, each with id 0.
        EXPECT_EQ(findBoards(list.get(), &status), list.get());
        EXPECT_EQ(list->count, 2);
        for (const busgate_board& b : list->boards)
            EXPECT_EQ(b.id, 0);

        // A handle of 0 means the open failed.
        const busgate_handle handle = open(&list->boards[1], &status);
        ASSERT_NE(handle, 0u);
        const uint8_t command[3] = {0x00, 0xB7, 0x00};
        EXPECT_EQ(transmit(handle, &status, 0x73, command, 3), 3);
        uint8_t reply[3] = {};
        // The buffer and the requested length are both 3, so three bytes come back. Bytes 1 and 2
        // are the high and low bytes of the 0x0606 subversion.
        EXPECT_EQ(receive(handle, &status, 0x73, sizeof reply, reply, 3), 3);
        EXPECT_EQ(reply[1], 0x06);
        EXPECT_EQ(reply[2], 0x06);
        // A length of 3 into a buffer declared as 2 bytes is refused with -1.
        EXPECT_EQ(receive(handle, &status, 0x73, 2, reply, 3), -1);
        close(handle, &status);
        // A transmit on a closed handle returns -1, while `status.code` still reads 0.
        EXPECT_EQ(transmit(handle, &status, 0x73, command, 3), -1);
        EXPECT_EQ(status.code, 0);
        dlclose(library);

        const std::string log = ReadFile(daemon.Log());
        // Each record is the pane, the colour and the quoted text, with the text's newline written
        // as backslash-n.
        EXPECT_NE(log.find("status 2 \"* Board Type: QX41xx Evaluation Board \\n \""),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("status 2 \"* Chip I2C address 0x73 \\n \""), std::string::npos);
        EXPECT_NE(log.find("status 2 \"* Chip Type: QX410M (Mobile) \\n \""), std::string::npos);
        EXPECT_NE(log.find("status 2 \"* Chip Firmware Ver: A2 (0x0606)\\n \""), std::string::npos);
        EXPECT_NE(log.find(" // Get Firmware Version \\n "), std::string::npos);
        const std::string trace = ReadFile(daemon.Trace());
        EXPECT_NE(trace.find("Beep(700,200)\nBeep(800,100)\n"), std::string::npos) << trace;
    }
}

// A board that answers while its chip is held in reset: the open fails and
// the caller's record says that the chip did not acknowledge, so that the
// caller tells it from a board that is away.
TEST(BusgateLibrary, AnOpenThatFindsOnlyTheChipRefusingSaysSo) {
    {
        const Daemon daemon("busgate_c_held_test", {"--held-in-reset"});
        ASSERT_TRUE(daemon.Ready());
        void* library = dlopen(BUSGATE_C_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto open = Bind<decltype(busgate_open)>(library, "busgate_open");
        auto list = std::make_unique<busgate_board_list>();
        std::memset(list.get(), 0, sizeof *list);
        busgate_status status{};
        // The board record here comes from a zeroed list that busgate_find_boards never filled.
        // The open still reaches address 0x73, and the chip's refusal comes back as NO_SLAVE.
        EXPECT_EQ(open(&list->boards[1], &status), 0u);
        EXPECT_EQ(status.code, BUSGATE_STATUS_NO_SLAVE);
        EXPECT_STREQ(status.text, "There is no slave responsible for I2C address 0x73");
        dlclose(library);
        EXPECT_NE(ReadFile(daemon.Log()).find("* No DulmAudio chip was found"), std::string::npos);
    }
}

// Two threads whose opens are the library's first, at once: the logger is
// chosen once (the headless one, with no windowed application), by
// whichever comes first, and both opens go on to the bus.
TEST(BusgateLibrary, TwoThreadsThatOpenFirstAtOnceChooseTheLoggerOnce) {
    {
        const Daemon daemon("busgate_c_first_test",
                            {"--chip-version", "0x6000", "--chip-subversion", "0x0606"});
        ASSERT_TRUE(daemon.Ready());
        // RTLD_NOLOAD returns null unless the library is already loaded, so this only passes if
        // the earlier tests' dlclose calls really unloaded it.
        ASSERT_EQ(dlopen(BUSGATE_C_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the library was loaded before: these opens are not its first";
        void* library = dlopen(BUSGATE_C_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto open = Bind<decltype(busgate_open)>(library, "busgate_open");
        auto close = Bind<decltype(busgate_close)>(library, "busgate_close");
        auto list = std::make_unique<busgate_board_list>();
        std::memset(list.get(), 0, sizeof *list);
        // Each thread adds one and then spins until both have, so the two first opens start as
        // close together as the scheduler allows.
        std::atomic<int> ready{0};
        busgate_handle handles[2] = {};
        busgate_status statuses[2] = {};
        auto opener = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            handles[i] = open(&list->boards[1], &statuses[i]);
        };
        std::thread first(opener, 0), second(opener, 1);
        first.join();
        second.join();
        // Only one open has to succeed; the other may return 0.
        EXPECT_TRUE(handles[0] != 0 || handles[1] != 0) << "neither open reached the board";
        for (int i = 0; i < 2; ++i)
            if (handles[i] != 0)
                close(handles[i], &statuses[i]);
        dlclose(library);
        // This line can only reach the log file if the headless logger was the one chosen.
        EXPECT_NE(ReadFile(daemon.Log()).find("* Board Type: QX41xx Evaluation Board"),
                  std::string::npos)
            << "the headless logger was not chosen";
    }
}

} // namespace
