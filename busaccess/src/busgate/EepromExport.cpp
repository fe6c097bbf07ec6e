// The EEPROM exports.
#include "busaccess/busgate/EepromExport.h"

#include "ExportSupport.h"

#include <array>
#include <chrono>

namespace busgate {

using namespace exports;

namespace {

constexpr uint32_t kReadBlock = 16;
constexpr uint8_t kFill = 0xCC;
constexpr uint8_t kErased = 0xFF;
// A write cycle lasts a few milliseconds. A device is given up only when it
// stayed silent for this long and through this many polls: on a loaded
// machine one poll can take longer than a whole write cycle, and a device
// that was merely asked late must not be taken for a lost one.
constexpr std::chrono::milliseconds kWriteCycleLimit{250};
constexpr uint32_t kWriteCyclePolls = 20;
constexpr const char* kNoDevice = "Fail to access EEPROM device.";

uint8_t DeviceOf(uint32_t offset) {
    return static_cast<uint8_t>(kEepromFirstAddress | ((offset >> 8) & 7));
}

using ReadBuffer = std::array<uint8_t, kEepromMaxSize>;

ReadBuffer FreshBuffer() {
    ReadBuffer b;
    b.fill(kFill);
    return b;
}

// True when the last failed frame was lost with the link to the board,
// not refused by its slave.
bool LinkLost(BusGate& bus) {
    return !bus.Bridge().LastFailureRefused();
}

// Polls until the device answers; false when it stayed silent through the
// write cycle's limit, or at once when the link to the board is lost (no
// write cycle to wait out).
template <class Poll>
bool AnswersWithinWriteCycle(BusGate& bus, Poll poll) {
    Clock& clock = bus.Time();
    const auto deadline = clock.Now() + kWriteCycleLimit;
    for (uint32_t polls = 1;; ++polls) {
        if (poll())
            return true;
        if (LinkLost(bus) || (polls >= kWriteCyclePolls && clock.Now() >= deadline))
            return false;
        clock.SleepFor(std::chrono::milliseconds(1));
    }
}

constexpr const char* kLinkLost = "The link to the USB-to-I2C board was lost.";

// "Nothing was written", "3 of 8 bytes were written" or "All 8 bytes were
// written".
std::string WrittenPart(uint32_t done, uint32_t count) {
    if (done == 0)
        return "Nothing was written";
    if (done >= count)
        return FormatC(64, "All %u bytes were written", count);
    return FormatC(64, "%u of %u bytes were written", done, count);
}

// Acknowledge polling: 1-byte reads until the device answers again.
bool WaitForWriteCycle(BusGate& bus, uint8_t device) {
    return AnswersWithinWriteCycle(bus, [&] {
        uint8_t probe = 0;
        return bus.Bridge().Read(device, 1, &probe) == 1;
    });
}

// The failed write's box: what was written, and why it stopped.
void WriteFailed(BusGate& bus, uint8_t device, uint32_t offset, bool written, uint32_t done,
                 uint32_t count) {
    const bool lost = LinkLost(bus);
    Step(bus, kColourRed, "\n ");
    if (lost)
        Step(bus, kColourRed, "-> Lost the link to the USB-to-I2C board at I2C address 0x%x. \n ",
             device);
    else
        Step(bus, kColourRed,
             "-> Fail to access EEPROM at I2C address 0x%x. EEPROM device return NACK. \n ",
             device);
    const std::string part = WrittenPart(done, count);
    std::string text;
    if (lost)
        text = std::string(kLinkLost) + "\n\n" + part +
               FormatC(160, ": the link was lost at offset 0x%03X (I2C address 0x%x).", offset,
                       device);
    else if (written)
        text = " Fail to access EEPROM.\n Verify Write Protection.\n\n" + part +
               FormatC(160,
                       ": the device did not answer again within %u ms after the write "
                       "of offset 0x%03X (I2C address 0x%x).",
                       static_cast<unsigned>(kWriteCycleLimit.count()), offset, device);
    else
        text = " Fail to access EEPROM.\n Verify Write Protection.\n\n" + part +
               FormatC(160, ": the write of offset 0x%03X (I2C address 0x%x) was refused.", offset,
                       device);
    ErrorBox(bus, text.c_str(), "EEPROM Write");
}

// The first offset below count where the two differ, or count.
uint32_t FirstDifference(const uint8_t* read, const uint8_t* expected, uint32_t count) {
    uint32_t i = 0;
    while (i < count && read[i] == expected[i])
        ++i;
    return i;
}

void AddressLine(BusGate& bus, uint32_t at, uint8_t read, uint8_t expected) {
    Step(bus, kColourRed, "-> Address = 0x%x, Data Read 0x%x, Expected 0x%x. \n ", at, read,
         expected);
}

// Size detection with its failure report; 0 when no device answers or the
// link was lost meanwhile. `writes`: the operation would have written.
uint32_t FindDevice(BusGate& bus, const char* caption, bool writes) {
    bool lost = false;
    const uint32_t size = EepromDetectSize(bus, &lost);
    const char* nothing = writes ? "\n\nNothing was written." : "";
    if (lost) {
        Step(bus, kColourRed,
             "-> Lost the link to the USB-to-I2C board while looking for the EEPROM device.\n ");
        ErrorBox(
            bus,
            (std::string(kLinkLost) + " It was lost while looking for the EEPROM device." + nothing)
                .c_str(),
            caption);
        return 0;
    }
    if (size == 0) {
        Step(bus, kColourRed, "-> Fail to access EEPROM device.\n ");
        ErrorBox(
            bus,
            (std::string(kNoDevice) +
             (writes ? "\n\nNothing was written: no device answered at I2C address 0x50." : ""))
                .c_str(),
            caption);
    }
    return size;
}

// Dump and verify against the expected bytes, all of which were written;
// true when they match.
bool DumpAndVerify(BusGate& bus, ReadBuffer& read, uint32_t size, const uint8_t* expected,
                   uint32_t count, const char* caption) {
    Step(bus, kColourBlack, "-> Dump from EEPROM device ... ");
    const std::string written = WrittenPart(count, count);
    if (!EepromRead(bus, read.data(), size, (written + ", but not verified.").c_str()))
        return false;
    Step(bus, kColourGreen, "Done.\n ");
    Step(bus, kColourBlack, "-> Verify ... ");
    const uint32_t at = FirstDifference(read.data(), expected, count);
    if (at < count) {
        Step(bus, kColourRed, "Fail. \n ");
        AddressLine(bus, at, read[at], expected[at]);
        ErrorBox(bus,
                 ("Verify fail.\n\n" + written +
                  FormatC(128, ", but offset 0x%03X reads 0x%02X where 0x%02X was written.", at,
                          read[at], expected[at]))
                     .c_str(),
                 caption);
        return false;
    }
    Step(bus, kColourGreen, "Done.\n ");
    return true;
}

void CompatibilityCheck(BusGate& bus, const std::vector<uint8_t>& image) {
    const uint32_t total = static_cast<uint32_t>(image.size());
    Step(bus, kColourBlack, "-> Verify EEPROM device compatibility ... ");
    ReadBuffer read = FreshBuffer();
    const std::string written =
        WrittenPart(total, total) + " and verified; the compatibility read failed.";
    if (!EepromCompatibilityRead(bus, read.data(), total / 3, written.c_str()))
        return;
    for (uint32_t i = 0; i < total; ++i) {
        if (read[i] == image[i] || read[i] == kFill)
            continue;
        Step(bus, kColourRed, "Fail. \n ");
        AddressLine(bus, i, read[i], image[i]);
        Step(bus, kColourRed, "-> There is compatibility issue with this EEPROM device. \n ");
        ErrorBox(bus, "There is compatibility issue with this EEPROM device.",
                 "Verify EEPROM device compatibility");
        return;
    }
    Step(bus, kColourGreen, "Done.\n ");
}

// The image as the capture holds it (its whole bytes, not only whole
// groups), or nothing when it is empty or not valid.
std::vector<uint8_t> CaptureImage(BusGate& bus) {
    const CaptureBuffer& capture = bus.Capture();
    if (capture.total == 0 || capture.total > CaptureBuffer::kSize)
        return {};
    return std::vector<uint8_t>(capture.bytes.begin(), capture.bytes.begin() + capture.total);
}

} // namespace

uint32_t EepromDetectSize(BusGate& bus, bool* linkLost) {
    // A device still in the write cycle of an earlier write does not answer
    // yet: each address is polled through a write cycle before it counts as
    // absent. One lost with the link is no absent device: the size is not
    // known then.
    if (linkLost)
        *linkLost = false;
    uint32_t devices = 0;
    auto answers = [&](uint8_t device) {
        return AnswersWithinWriteCycle(bus, [&] { return bus.Bridge().IsAlive(device) == 1; });
    };
    while (devices < kEepromMaxDevices &&
           answers(static_cast<uint8_t>(kEepromFirstAddress + devices)))
        ++devices;
    if (devices < kEepromMaxDevices && LinkLost(bus)) {
        if (linkLost)
            *linkLost = true;
        return 0;
    }
    return devices * kEepromDeviceSize;
}

int EepromWrite(BusGate& bus, uint32_t offset, const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, ++offset) {
        bus.KeepDisplayAlive();
        const uint8_t device = DeviceOf(offset);
        const uint8_t frame[2] = {static_cast<uint8_t>(offset & 0xFF), bytes[i]};
        const bool written = bus.Bridge().Write(device, 2, frame) == 1;
        if (!written || !WaitForWriteCycle(bus, device)) {
            WriteFailed(bus, device, offset, written, written ? i + 1 : i, count);
            return 0;
        }
    }
    return 1;
}

int EepromRead(BusGate& bus, uint8_t* buffer, uint32_t count, const char* written) {
    for (uint32_t offset = 0; offset < count;) {
        bus.KeepDisplayAlive();
        const uint32_t n = std::min(count - offset, kReadBlock);
        const uint8_t device = DeviceOf(offset);
        const uint8_t word = static_cast<uint8_t>(offset & 0xFF);
        if (bus.Bridge().Write(device, 1, &word) != 1 ||
            bus.Bridge().Read(device, n, buffer + offset) != 1) {
            const bool lost = LinkLost(bus);
            Step(bus, kColourRed, "\n ");
            if (lost)
                Step(bus, kColourRed,
                     "-> Lost the link to the USB-to-I2C board at I2C address 0x%x.\n ", device);
            else
                Step(bus, kColourRed,
                     "-> Fail to access EEPROM at I2C address 0x%x. EEPROM device return "
                     "NACK.\n ",
                     device);
            std::string text =
                (lost ? std::string(kLinkLost) : std::string("Fail to access EEPROM.")) +
                FormatC(128, "\n\nThe read of offset 0x%03X (I2C address 0x%x) failed.", offset,
                        device);
            if (written && *written)
                text += std::string("\n") + written;
            ErrorBox(bus, text.c_str(), "EEPROM Read");
            return 0;
        }
        offset += n;
    }
    return 1;
}

int EepromCompatibilityRead(BusGate& bus, uint8_t* buffer, uint32_t groups, const char* written) {
    // Older board firmware reads two bytes of each group.
    const uint32_t perGroup = bus.State().boardFirmwareRevision > 0xFFFF ? 3 : 2;
    const uint8_t zero = 0;
    bool ok = bus.Bridge().Write(kEepromFirstAddress, 1, &zero) == 1;
    for (uint32_t g = 0; ok && g < groups; ++g) {
        bus.KeepDisplayAlive();
        ok = bus.Bridge().Read(kEepromFirstAddress, perGroup, buffer + 3 * g) == 1;
    }
    if (!ok) {
        const bool lost = LinkLost(bus);
        if (lost)
            Step(bus, kColourRed,
                 "-> Lost the link to the USB-to-I2C board at I2C address 0x%x.\n ",
                 kEepromFirstAddress);
        else
            Step(bus, kColourRed,
                 "-> Fail to access EEPROM at I2C address 0x%x. EEPROM device return NACK.\n ",
                 kEepromFirstAddress);
        std::string text = lost ? kLinkLost : kNoDevice;
        if (written && *written)
            text += std::string("\n\n") + written;
        ErrorBox(bus, text.c_str(), "EEPROM Comparability Read");
        return 0;
    }
    return 1;
}

void ExportToEepromDevice(BusGate& bus) {
    LoggerLockGuard guard(bus.Lock());
    const std::vector<uint8_t> image = CaptureImage(bus);
    if (image.empty())
        return;
    const char* caption = "Export to EEPROM device";
    const uint32_t size = FindDevice(bus, caption, true);
    if (size == 0)
        return;
    const uint32_t total = static_cast<uint32_t>(image.size());
    Step(bus, kColourBlack, "-> Found EEPROM device size %u bytes, buffer size %u bytes. \n ", size,
         total);
    if (size < total) {
        Step(bus, kColourRed, "-> EEPROM device size is too small.\n ");
        ErrorBox(bus,
                 FormatC(160,
                         "EEPROM device size is too small.\n\nNothing was written: the capture "
                         "holds %u bytes, the EEPROM %u bytes.",
                         total, size)
                     .c_str(),
                 caption);
        return;
    }
    Step(bus, kColourBlack, "-> Export to EEPROM device... ");
    if (!EepromWrite(bus, 0, image.data(), total))
        return;
    Step(bus, kColourGreen, "Done.\n ");
    ReadBuffer read = FreshBuffer();
    if (!DumpAndVerify(bus, read, size, image.data(), total, caption))
        return;
    InfoBox(bus, "Program completed successfully.", caption);
    CompatibilityCheck(bus, image);
}

void EraseEepromDevice(BusGate& bus) {
    LoggerLockGuard guard(bus.Lock());
    const char* caption = "Erase EEPROM device";
    const uint32_t size = FindDevice(bus, caption, true);
    if (size == 0)
        return;
    Step(bus, kColourBlack, "-> Found EEPROM size %u bytes. \n ", size);
    Step(bus, kColourBlack, "-> Erase EEPROM device ... ");
    ReadBuffer erased;
    erased.fill(kErased);
    if (!EepromWrite(bus, 0, erased.data(), size))
        return;
    Step(bus, kColourGreen, "Done.\n ");
    ReadBuffer read = FreshBuffer();
    if (!DumpAndVerify(bus, read, size, erased.data(), size, caption))
        return;
    InfoBox(bus, "Erase completed successfully.", caption);
}

namespace {

// The decoded listing: each group's offset line, decoded up to and with
// Setup Completed, the rest listed only.
std::string EepromListing(BusGate& bus, const uint8_t* image, uint32_t size) {
    std::string text = " ";
    CEepromParser parser(text);
    BusGate::OfflineReplay replay(bus, parser);
    bool decoding = true;
    for (uint32_t o = 0; o + 3 <= size; o += 3) {
        const uint8_t* g = image + o;
        text += FormatC(64, "0x%04X: 0x%02X 0x%02X 0x%02X ", o, g[0], g[1], g[2]);
        if (!decoding) {
            text += "\n ";
            continue;
        }
        replay.Decode(bus.State().chipAddress, g);
        if (g[0] == 0x00 && g[1] == 0xAC && g[2] == 0x00)
            decoding = false;
    }
    return text;
}

} // namespace

void DumpEepromToFile(BusGate& bus) {
    LoggerLockGuard guard(bus.Lock());
    const char* caption = "Dump EEPROM into file";
    const uint32_t size = FindDevice(bus, caption, false);
    if (size == 0)
        return;
    Step(bus, kColourBlack, "-> Found EEPROM size %u bytes. \n ", size);
    Step(bus, kColourBlack, "-> Dump from EEPROM device ... ");
    ReadBuffer read = FreshBuffer();
    if (!EepromRead(bus, read.data(), size))
        return;
    Step(bus, kColourGreen, "Done.\n ");

    const std::optional<std::string> chosen = AskSavePath(
        "Dump EEPROM Content to File", "EEPROM_Dump", ".bin", "Enter File Name (*.)|*.||");
    if (!chosen) {
        Step(bus, kColourBlack, "-> Abort by user.\n ");
        return;
    }
    Step(bus, kColourBlack, "-> Save EEPROM content into *.bin file ... ");
    const std::string binary(reinterpret_cast<const char*>(read.data()), size);
    std::string said;
    switch (WriteWholeFileSaying(WithExtension(*chosen, ".bin"), binary, &said)) {
    case WriteEnd::kNotOpened:
        Step(bus, kColourRed, "-> Fail to open *.bin file for write.\n ");
        ErrorBox(bus, WithReason("Fail to open *.bin file for write.", said).c_str(), caption);
        return;
    case WriteEnd::kShortWrite:
        // Made but not all written (a full disk, a size limit): nothing is
        // kept, and it is its own report.
        Step(bus, kColourRed, "-> Fail write to *.bin file.\n ");
        ErrorBox(bus, WithReason("Fail write *.bin to file.", said).c_str(), caption);
        return;
    case WriteEnd::kWritten:
        break;
    }
    Step(bus, kColourGreen, "Done.\n ");
    Step(bus, kColourBlack, "-> Save EEPROM content into *.txt file ... ");
    if (!WriteWholeFile(WithExtension(*chosen, ".txt"), EepromListing(bus, read.data(), size),
                        &said)) {
        Step(bus, kColourRed, "-> Fail to open *.txt file for write.\n ");
        ErrorBox(bus, WithReason("Fail to open *.txt file for write.", said).c_str(), caption);
        return;
    }
    Step(bus, kColourGreen, "Done.\n ");
    InfoBox(bus, "Dump completed successfully.", caption);
}

} // namespace busgate
