// The whole road of a parameter change: the algorithm over its resources
// switches connectivity on (the Terovan bridge), and its parameter changes
// reach a u2c-sim daemon in another process as the expected frames, each
// command frame at least 3 ms after the frame before it.
#include "bridge/TerovanU2C.h"
#include "foundation/RM.h"
#include "guilib/MessageService.h"
#include "plugin/PeqAlg.h"
#include "sim/SimDaemon.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace dulm;

struct LogLine {
    long long ms = 0;
    std::string bytes; // the transfer's bytes as logged (" 00 A1 05 ...")
};

// The OUT transfers of the daemon's log.
std::vector<LogLine> OutTransfers(const std::string& path) {
    std::ifstream in(path);
    std::vector<LogLine> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        LogLine l;
        std::string us, dir;
        words >> l.ms >> us >> dir;
        if (dir != "OUT")
            continue;
        std::getline(words, l.bytes);
        out.push_back(l);
    }
    return out;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(AlgorithmWithDaemon, ParameterChangesReachTheChipWithPauses) {
    const fs::path registry =
        fs::temp_directory_path() / ("plugin_alg_daemon_test." + std::to_string(::getpid()));
    fs::create_directories(registry);
    ::setenv("QUORL_REGISTRY_DIR", registry.c_str(), 1);
    u2csim::SimDaemon daemon(U2C_SIM_PATH,
                             {"--chip-subversion", "0x0704", "--measurement", "0x4C"});
    ASSERT_TRUE(daemon.ready());
    ::setenv("TEROVAN_U2C_SOCKET", daemon.socketPath().c_str(), 1);

    KTResContainerType* container = nullptr;
    ASSERT_EQ(RMOpenResContainer(kvFM::KCStPath(fs::read_symlink("/proc/self/exe").string()), 0,
                                 container),
              0);
    {
        cPEQ_ALG alg(nullptr, container);
        ASSERT_EQ(alg.FinishCreate(), 0);
        std::vector<sCONTROL_PARAM>& params = *alg.GetParamVector();
        alg.SetParamRealWorld(PARAM_CONNECTIVITY_ON_OFF, 1);
        EXPECT_EQ(alg.CurrentConnectionType(), 2);
        alg.SetChipVersion(0x6000, 0x0704); // as the detection finds it
        params[PARAM_BAND1_STATE].realWorld[0] = 1;
        params[PARAM_BAND1_TYPE].realWorld[0] = 0;
        params[PARAM_BAND1_FRQ].realWorld[0] = 1000;
        params[PARAM_BAND1_QF].realWorld[0] = 3.0;
        alg.SetParamRealWorld(PARAM_BAND1_GAIN, 6.0);
        alg.SetParamRealWorld(PARAM_BALANCE, 0);
        alg.SetParamRealWorld(PARAM_MV_MB_CORRELATION_THRESHOLD, 20);
        EXPECT_EQ(params[PARAM_MV_MB_CORRELATION_INTENSITY].realWorld[0], 100.0);
        alg.SelectConnection(cPEQ_ALG::kConnectionNone);
    }
    RMCloseResContainer(container);
    EXPECT_EQ(daemon.stop(), 0);
    ::unsetenv("TEROVAN_U2C_SOCKET");
    ::unsetenv("QUORL_REGISTRY_DIR");
    fs::remove_all(registry);

    const std::vector<LogLine> out = OutTransfers(daemon.logPath());
    const char* const expected[] = {
        " 00 A1 05", " 00 00 00 00 00 00 00 00 48 00 00 3A 00 00 55",
        " 00 D8 00", " 00 C9 F0",
        " 01 F1 F4", " 03 B1 FA",
    };
    size_t at = 0;
    for (const char* frame : expected) {
        while (at < out.size() && !EndsWith(out[at].bytes, frame))
            ++at;
        ASSERT_LT(at, out.size()) << "missing frame" << frame;
        const bool command = std::string(frame).size() == 9;
        if (command && at > 0) {
            EXPECT_GE(out[at].ms - out[at - 1].ms, 3) << frame;
        }
        ++at;
    }
}

// Writing the configuration EEPROM through the Terovan bridge into the
// daemon's EEPROM, whose write cycle refuses the accesses after each piece:
// the refusals are polled, the link's handshakes never land in the EEPROM,
// and afterwards the EEPROM holds exactly the image.
TEST(AlgorithmWithDaemon, TheEepromWriteLandsWhole) {
    const fs::path registry =
        fs::temp_directory_path() / ("plugin_eeprom_daemon_test." + std::to_string(::getpid()));
    fs::create_directories(registry);
    ::setenv("QUORL_REGISTRY_DIR", registry.c_str(), 1);
    u2csim::SimDaemon daemon(U2C_SIM_PATH);
    ASSERT_TRUE(daemon.ready());
    ::setenv("TEROVAN_U2C_SOCKET", daemon.socketPath().c_str(), 1);
    std::string pop;
    for (int line = 0; line < 100; ++line)
        pop += "0x" + std::to_string(10 + line % 80) + " 20 FF\r\n";
    std::ofstream(registry / "eeprom.pop", std::ios::binary) << pop;
    std::vector<std::string> shown;
    const auto old = KMMessageService::SetHandler(
        [&shown](const std::string& text, const std::string& caption, KMMessageService::Kind) {
            shown.push_back(caption + "|" + text);
            return KMMessageService::kYes;
        });

    KTResContainerType* container = nullptr;
    ASSERT_EQ(RMOpenResContainer(kvFM::KCStPath(fs::read_symlink("/proc/self/exe").string()), 0,
                                 container),
              0);
    std::vector<uint8_t> image;
    {
        cPEQ_ALG alg(nullptr, container);
        ASSERT_EQ(alg.FinishCreate(), 0);
        alg.Connection().SetTrace(0);
        alg.SetParamRealWorld(PARAM_CONNECTIVITY_ON_OFF, 1);
        ASSERT_EQ(alg.CurrentConnectionType(), 2);
        alg.SetChipVersion(0x6000, 0x0505); // as the detection finds it
        alg.SetPopSettings(0, "", 1, (registry / "eeprom.pop").string());
        EXPECT_TRUE(alg.WriteEeprom());
        image = alg.CaptureBuffer();
        alg.SelectConnection(cPEQ_ALG::kConnectionNone);
    }
    RMCloseResContainer(container);
    KMMessageService::SetHandler(old);
    EXPECT_EQ(shown.size(), 1u) << (shown.empty() ? "" : shown.back()); // the question alone
    ASSERT_GT(image.size(), 512u);

    // What the EEPROM holds, read through the bridge library.
    const int32_t handle = TerovanU2C_OpenDevice(0, 100000);
    ASSERT_NE(handle, -1);
    std::vector<uint8_t> stored(image.size());
    const uint8_t start = 0x00;
    ASSERT_NE(TerovanU2C_Write(handle, 0x50, 1, &start), 0);
    for (size_t at = 0; at < stored.size(); at += 64)
        ASSERT_NE(TerovanU2C_Read(handle, 0x50,
                                  static_cast<uint32_t>(std::min<size_t>(64, stored.size() - at)),
                                  stored.data() + at),
                  0);
    TerovanU2C_CloseDevice(handle);
    EXPECT_EQ(daemon.stop(), 0);
    ::unsetenv("TEROVAN_U2C_SOCKET");
    ::unsetenv("QUORL_REGISTRY_DIR");
    fs::remove_all(registry);
    EXPECT_EQ(stored, image);
    // No handshake went to an EEPROM address (a write to 0x50-0x57 of
    // {00 A5 00}: the bridge's write header, slave address, length 3).
    for (const LogLine& l : OutTransfers(daemon.logPath()))
        for (int slave = 0x50; slave <= 0x57; ++slave) {
            char frame[40];
            std::snprintf(frame, sizeof frame, " %02X 03 00 00 00 00 A5 00", slave);
            EXPECT_FALSE(EndsWith(l.bytes, frame)) << l.bytes;
        }
}

} // namespace
