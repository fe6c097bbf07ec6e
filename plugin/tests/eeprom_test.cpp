// The EEPROM image: Intel HEX text, the export with its variants, and the
// image written in pieces at the EEPROM's addresses.
#include "AlgFixture.h"
#include "foundation/kvFMDialogs.h"
#include "guilib/MessageService.h"
#include "sim/Peripherals.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using dulmtest::AlgTest;
using dulmtest::Bytes;
using namespace dulm;
namespace fs = std::filesystem;

struct Answers {
    explicit Answers(int answer) {
        old = KMMessageService::SetHandler([this, answer](const std::string& text,
                                                          const std::string& caption,
                                                          KMMessageService::Kind) {
            shown.push_back(caption + "|" + text);
            return answer;
        });
    }
    ~Answers() { KMMessageService::SetHandler(old); }
    std::vector<std::string> shown;
    KMMessageService::Handler old;
};

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The data bytes of the data records of an Intel HEX text, in order.
Bytes HexImage(const std::string& text) {
    Bytes image;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 11 || line[0] != ':' || line.substr(7, 2) != "00")
            continue;
        const size_t n = std::stoul(line.substr(1, 2), nullptr, 16);
        for (size_t i = 0; i < n && 9 + 2 * i + 2 <= line.size(); ++i)
            image.push_back(
                static_cast<uint8_t>(std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16)));
    }
    return image;
}

TEST(IntelHex, RecordsAndChecksums) {
    EXPECT_EQ(IntelHexText({1, 2, 3}), ":03000000010203f7\r\n:00000001FF\r\n");
    EXPECT_EQ(IntelHexText({}), ":00000001FF\r\n");
    const std::string twenty = IntelHexText(Bytes(20, 0xAA));
    EXPECT_EQ(twenty.substr(0, 9), ":10000000");
    EXPECT_NE(twenty.find("\r\n:04001000aaaaaaaa"), std::string::npos);
    const std::string sixteen = IntelHexText(Bytes(16, 1));
    EXPECT_EQ(sixteen, ":10000000010101010101010101010101010101"
                       "01e0\r\n:00000001FF\r\n");

    // The text converts back into exactly the image.
    ASSERT_EQ(std::system("command -v objcopy > /dev/null 2>&1"), 0)
        << "objcopy is not installed (binutils, scripts/packages.txt)";
    Bytes image(300);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    const fs::path dir = fs::temp_directory_path() / ("intelhex." + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "image.hex", std::ios::binary) << IntelHexText(image);
    const std::string command = "objcopy -I ihex -O binary " + (dir / "image.hex").string() + " " +
                                (dir / "image.bin").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string back = ReadText(dir / "image.bin");
    EXPECT_EQ(Bytes(back.begin(), back.end()), image);
    fs::remove_all(dir);
}

class EepromTest : public AlgTest {
protected:
    void SetUp() override {
        AlgTest::SetUp();
        previous = kvFM::SetDialogService(&dialogs);
    }
    void TearDown() override { kvFM::SetDialogService(previous); }
    std::string PopFile(const std::string& text) {
        const fs::path p = registry / "eeprom.pop";
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    kvFM::KCScriptedDialogService dialogs;
    kvFM::KCDialogService* previous = nullptr;
};

TEST_F(EepromTest, ExportWritesTheCapturedRunAsHex) {
    Make(0x6000, 0x0704, 1);
    alg->SetPopSettings(0, "", 1, PopFile("AA BB CC\r\n"));
    // A speaker setting already sent to the chip is in the image as well.
    alg->SetParamState(PARAM_SPEAKER, 1);
    Clear();
    const fs::path out = registry / "image.hex";
    dialogs.Push(out.string());
    Answers answers(KMMessageService::kOK);
    EXPECT_TRUE(alg->ExportEepromHex(0));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].options.title, "Export to EEPROM File");
    const std::string text = ReadText(out);
    EXPECT_EQ(text.substr(0, 3), ":10");
    EXPECT_EQ(text.substr(text.size() - 13), ":00000001FF\r\n");
    // The POP line, raw (it may run across two records).
    const Bytes image = HexImage(text);
    const Bytes pop{0xAA, 0xBB, 0xCC};
    EXPECT_NE(std::search(image.begin(), image.end(), pop.begin(), pop.end()), image.end());
    const Bytes speaker{0x00, 0xC2, 0x01};
    EXPECT_NE(std::search(image.begin(), image.end(), speaker.begin(), speaker.end()), image.end());
    EXPECT_TRUE(sim.Writes().empty()); // nothing went onto the bus
    EXPECT_EQ(alg->Connection().GetSlaveAddress(), 0x73);
    ASSERT_FALSE(answers.shown.empty());
    EXPECT_EQ(answers.shown.back(), "EEPROM|Succeeded exporting to file \"" + out.string() + "\"");

    // The 28-byte list drops every balance command: variant 2 captures nothing.
    alg->SetPopSettings(0, "", 2, "");
    const fs::path none = registry / "none.hex";
    dialogs.Push(none.string());
    EXPECT_FALSE(alg->ExportEepromHex(2));
    EXPECT_FALSE(fs::exists(none));
    EXPECT_EQ(answers.shown.back(),
              "EEPROM to file|Export has not been performed. Please check active connection.");

    // A cancelled dialog runs nothing.
    dialogs.PushCancel();
    const size_t before = answers.shown.size();
    EXPECT_FALSE(alg->ExportEepromHex(0));
    EXPECT_EQ(answers.shown.size(), before);
}

TEST_F(EepromTest, WriteGoesOutInPiecesAtTheEepromAddresses) {
    Make(0x6000, 0x0704, 1);
    auto eeprom = std::make_shared<u2csim::Eeprom>(u2csim::EepromConfig{8, 0, false, false});
    for (uint32_t b = 0; b < 8; ++b)
        sim.bus->attach(static_cast<uint8_t>(0x50 + b), eeprom->block(b));
    alg->SetPopSettings(0, "", 1, PopFile("AA BB CC\r\n"));
    {
        Answers no(KMMessageService::kNo);
        EXPECT_FALSE(alg->WriteEeprom());
        EXPECT_TRUE(sim.bus->transfers().empty());
    }
    Answers yes(KMMessageService::kYes);
    ASSERT_TRUE(alg->WriteEeprom());
    const Bytes image = alg->CaptureBuffer();
    ASSERT_GT(image.size(), 256u);
    // The pieces (the one-byte writes that address the read-back apart).
    size_t offset = 0, pieces = 0;
    for (const auto& transfer : sim.bus->transfers())
        for (const auto& m : transfer) {
            if (m.read || m.bytes.size() == 1)
                continue;
            ASSERT_EQ(m.address, 0x50 + offset / 256);
            ASSERT_EQ(m.bytes[0], offset % 256);
            EXPECT_EQ(
                Bytes(m.bytes.begin() + 1, m.bytes.end()),
                Bytes(image.begin() + static_cast<long>(offset),
                      image.begin() + static_cast<long>(std::min(offset + 16, image.size()))));
            offset += m.bytes.size() - 1;
            ++pieces;
        }
    EXPECT_EQ(offset, image.size());
    EXPECT_EQ(pieces, (image.size() + 15) / 16);
    size_t waits = 0;
    for (const auto& s : clock->Sleeps())
        waits += s.ms == 20;
    EXPECT_EQ(waits, pieces);
    EXPECT_EQ(alg->Connection().GetSlaveAddress(), 0x73);

    alg->SelectConnection(cPEQ_ALG::kConnectionNone);
    EXPECT_FALSE(alg->WriteEeprom());
    EXPECT_EQ(yes.shown.back(), "EEPROM|Device is not connected, cannot write EEPROM data.");
}

// The same write into the simulated serial EEPROM (its write cycle over
// within the pause between pieces): afterwards it holds the captured image,
// block by block, and the chip is addressed again.
TEST_F(EepromTest, WriteLandsInTheSimulatedEeprom) {
    Make(0x6000, 0x0704, 1);
    // No write cycle to wait out, and one that refuses the next accesses
    // after every piece: the refused pieces are tried again.
    for (const uint32_t polls : {0u, 3u}) {
        SCOPED_TRACE(polls);
        auto eeprom =
            std::make_shared<u2csim::Eeprom>(u2csim::EepromConfig{8, polls, false, false});
        for (uint32_t b = 0; b < 8; ++b)
            sim.bus->attach(static_cast<uint8_t>(0x50 + b), eeprom->block(b));
        std::string pop;
        for (int line = 0; line < 100; ++line)
            pop += "0x" + std::to_string(10 + line % 80) + " 20 FF\r\n";
        alg->SetPopSettings(0, "", 1, PopFile(pop));
        Answers yes(KMMessageService::kYes);
        ASSERT_TRUE(alg->WriteEeprom());
        const Bytes image = alg->CaptureBuffer();
        ASSERT_GT(image.size(), 256u);
        const Bytes stored = eeprom->contents();
        ASSERT_GE(stored.size(), image.size());
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + static_cast<long>(image.size())), image);
        EXPECT_EQ(alg->Connection().GetSlaveAddress(), 0x73);
    }
}

// An EEPROM that never answers again after its first piece: the write fails
// with a box and is not reported as done; the chip is addressed again.
TEST_F(EepromTest, AnEepromThatStopsAnsweringFailsTheWrite) {
    Make(0x6000, 0x0704, 1);
    auto eeprom = std::make_shared<u2csim::Eeprom>(u2csim::EepromConfig{8, 0, false, true});
    for (uint32_t b = 0; b < 8; ++b)
        sim.bus->attach(static_cast<uint8_t>(0x50 + b), eeprom->block(b));
    std::string pop;
    for (int line = 0; line < 20; ++line)
        pop += "0x" + std::to_string(10 + line) + " 20 FF\r\n";
    alg->SetPopSettings(0, "", 1, PopFile(pop));
    Answers yes(KMMessageService::kYes);
    EXPECT_FALSE(alg->WriteEeprom());
    ASSERT_FALSE(yes.shown.empty());
    // The box says how far the write came, why it stopped, and what the
    // EEPROM holds now (the old bytes could not be put back either).
    const std::string box = yes.shown.back();
    EXPECT_EQ(box.rfind("EEPROM Device|The EEPROM write stopped after 16 bytes of ", 0), 0u) << box;
    EXPECT_NE(box.find(" at I2C address 0x50, word address 0x10, because the EEPROM at I2C "
                       "address 0x50 did not acknowledge"),
              std::string::npos)
        << box;
    EXPECT_NE(box.find("The EEPROM holds the first 16 bytes of the new data and its old data "
                       "after them; it is incomplete."),
              std::string::npos)
        << box;
    EXPECT_EQ(alg->Connection().GetSlaveAddress(), 0x73);
}

// An EEPROM whose first block refuses a data write when `refuses` says so,
// given the word address and how many writes there were taken before.
class RefusingEeprom final : public u2csim::I2CSlave {
public:
    using Rule = bool (*)(uint8_t word, int taken);
    RefusingEeprom(std::shared_ptr<u2csim::I2CSlave> block, Rule refuses)
        : block_(std::move(block)), refuses_(refuses) {}
    bool write(const uint8_t* data, size_t len) override {
        if (len > 1 && refuses_(data[0], taken_[data[0]]))
            return false;
        if (!block_->write(data, len))
            return false;
        taken_[data[0]] += len > 1;
        return true;
    }
    std::optional<u2csim::Bytes> read(size_t len) override { return block_->read(len); }

private:
    std::shared_ptr<u2csim::I2CSlave> block_;
    Rule refuses_;
    std::map<uint8_t, int> taken_;
};

// A write that stops after its first pieces puts the old bytes back; the
// box says what the EEPROM holds then, as far as it was read back.
struct PutBackCase {
    const char* name;
    uint32_t busyPolls;            // accesses refused after each data write
    RefusingEeprom::Rule refuses;  // the first block's refusals, or none
    size_t done;                   // the bytes written before it stopped
    const char* place;             // where it stopped
    const char* holds;             // what the box says after the reason
    size_t newFrom = 0, newTo = 0; // the bytes that hold new data afterwards
};

class EepromPutBack : public EepromTest, public ::testing::WithParamInterface<PutBackCase> {};

TEST_P(EepromPutBack, TheBoxSaysWhatTheEepromHoldsAfterThePutBack) {
    const PutBackCase& c = GetParam();
    Make(0x6000, 0x0704, 1);
    auto eeprom =
        std::make_shared<u2csim::Eeprom>(u2csim::EepromConfig{8, c.busyPolls, false, false});
    Bytes old(64);
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<uint8_t>(0x40 + i);
    eeprom->setContents(0, old);
    for (uint32_t b = 1; b < 8; ++b)
        sim.bus->attach(static_cast<uint8_t>(0x50 + b), eeprom->block(b));
    if (c.refuses)
        sim.bus->attach(0x50, std::make_shared<RefusingEeprom>(eeprom->block(0), c.refuses));
    else
        sim.bus->attach(0x50, eeprom->block(0));
    alg->SetPopSettings(0, "", 1, PopFile("AA BB CC\r\nDD EE FF\r\n"));
    Answers yes(KMMessageService::kYes);
    EXPECT_FALSE(alg->WriteEeprom());
    ASSERT_EQ(yes.shown.size(), 2u);
    const Bytes image = alg->CaptureBuffer();
    ASSERT_GT(image.size(), 64u);
    EXPECT_EQ(yes.shown.back(), "EEPROM Device|The EEPROM write stopped after " +
                                    std::to_string(c.done) + " bytes of " +
                                    std::to_string(image.size()) + " bytes at " + c.place +
                                    ", because the EEPROM at I2C address 0x50 did not "
                                    "acknowledge (not there, write-protected, or still busy). " +
                                    c.holds);
    // What the box says is there.
    Bytes expected = old;
    std::copy(image.begin() + static_cast<long>(c.newFrom),
              image.begin() + static_cast<long>(c.newTo),
              expected.begin() + static_cast<long>(c.newFrom));
    const Bytes stored = eeprom->contents();
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 64), expected);
    EXPECT_EQ(alg->Connection().GetSlaveAddress(), 0x73);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EepromPutBack,
    ::testing::Values(
        // Busy longer than the write waits: the second piece is refused, the
        // put-back lands, and its read-back is refused as well.
        PutBackCase{"BusyLongerThanTheWriteWaits", 60, nullptr, 16,
                    "I2C address 0x50, word address 0x10",
                    "The 16 bytes written were put back to what the EEPROM held before, but "
                    "reading them back failed at I2C address 0x50, word address 0x00, because "
                    "the EEPROM at I2C address 0x50 did not acknowledge (not there, "
                    "write-protected, or still busy): that it holds its old data is not "
                    "verified."},
        PutBackCase{"SecondRowProtected", 2, [](uint8_t word, int) { return word == 0x10; }, 16,
                    "I2C address 0x50, word address 0x10",
                    "The 16 bytes written were put back to what the EEPROM held before: it holds "
                    "its old data."},
        // The second row takes the new data once, then refuses its old data.
        PutBackCase{
            "PutBackStopsHalfWay", 2,
            [](uint8_t word, int taken) { return word == 0x20 || (word == 0x10 && taken > 0); }, 32,
            "I2C address 0x50, word address 0x20",
            "Putting its old data back stopped after 16 bytes at I2C address 0x50, word "
            "address 0x10, because the EEPROM at I2C address 0x50 did not acknowledge "
            "(not there, write-protected, or still busy): the EEPROM holds its old data "
            "in its first 16 bytes, then 16 bytes of the new data and its old data after "
            "them; it is incomplete.",
            16, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// An EEPROM that acknowledges every piece but keeps one byte wrong: the
// read-back at the end finds it, and the write is reported as failed.
class StuckBitEeprom final : public u2csim::I2CSlave {
public:
    explicit StuckBitEeprom(std::shared_ptr<u2csim::I2CSlave> block) : block_(std::move(block)) {}
    bool write(const uint8_t* data, size_t len) override {
        Bytes bytes(data, data + len);
        if (len > 3 && data[0] == 0x10)
            bytes[3] ^= 0x01; // word address 0x12
        return block_->write(bytes.data(), bytes.size());
    }
    std::optional<u2csim::Bytes> read(size_t len) override { return block_->read(len); }

private:
    std::shared_ptr<u2csim::I2CSlave> block_;
};

TEST_F(EepromTest, TheWriteEndsByReadingBackWhatItWrote) {
    Make(0x6000, 0x0704, 1);
    // Each piece refused twice more after it: its write cycle, polled.
    auto eeprom = std::make_shared<u2csim::Eeprom>(u2csim::EepromConfig{8, 2, false, false});
    for (uint32_t b = 1; b < 8; ++b)
        sim.bus->attach(static_cast<uint8_t>(0x50 + b), eeprom->block(b));
    sim.bus->attach(0x50, std::make_shared<StuckBitEeprom>(eeprom->block(0)));
    alg->SetPopSettings(0, "", 1, PopFile("AA BB CC\r\n"));
    Answers yes(KMMessageService::kYes);
    EXPECT_FALSE(alg->WriteEeprom());
    ASSERT_FALSE(yes.shown.empty());
    EXPECT_EQ(yes.shown.back(), "EEPROM Device|All " + std::to_string(alg->CaptureBuffer().size()) +
                                    " bytes were written to the EEPROM, but read back at I2C "
                                    "address 0x50, word address 0x12 it does not hold what was "
                                    "written; the EEPROM data is wrong.");
    EXPECT_EQ(alg->Connection().GetSlaveAddress(), 0x73);
    // The refusals were polled, never taken for a lost link.
    auto* link = dynamic_cast<CConnectBridged*>(&alg->Connection());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->IsConnected(), 1);
}

} // namespace
