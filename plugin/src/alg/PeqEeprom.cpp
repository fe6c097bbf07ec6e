// The configuration EEPROM's contents: the device set-up captured at slave
// address 0x50, exported as Intel HEX text or written into the EEPROM.
#include "foundation/KCStFile.h"
#include "foundation/kvFMDialogs.h"
#include "guilib/MessageService.h"
#include "plugin/PeqAlg.h"
#include "plugin/WaitCursor.h"

#include <cstdio>
#include <functional>

namespace {

constexpr size_t kHexRecordBytes = 16;
constexpr size_t kHexImageLimit = 65536;
constexpr uint32_t kEepromPieceWaitMs = 20;
// A serial EEPROM refuses its address while its write cycle runs (a few
// milliseconds): a refused transfer is polled again, at least this long in
// all, before the write fails.
constexpr int kEepromPolls = 50;
constexpr uint32_t kEepromPollWaitMs = 1;
constexpr const char* kNoCapture = "Export has not been performed. Please check active connection.";

struct SExportVariant {
    bool capturing;
    uint8_t start;
    uint8_t stop;
};
constexpr SExportVariant kVariants[] = {
    {true, 0x00, 0x00}, {false, 0xC3, 0xC9}, {false, 0xC9, 0xA4}};

void AppendByte(std::string& text, uint8_t b) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
}

} // namespace

std::string IntelHexText(const std::vector<uint8_t>& image) {
    std::string text;
    for (size_t offset = 0; offset < image.size(); offset += kHexRecordBytes) {
        const size_t n = std::min(kHexRecordBytes, image.size() - offset);
        uint32_t sum = static_cast<uint32_t>(n + (offset >> 8 & 0xFF) + (offset & 0xFF));
        text += ':';
        AppendByte(text, static_cast<uint8_t>(n));
        AppendByte(text, static_cast<uint8_t>(offset >> 8));
        AppendByte(text, static_cast<uint8_t>(offset));
        text += "00";
        for (size_t i = 0; i < n; ++i) {
            AppendByte(text, image[offset + i]);
            sum += image[offset + i];
        }
        AppendByte(text, static_cast<uint8_t>((256 - sum % 256) % 256));
        text += "\r\n";
    }
    return text + ":00000001FF\r\n";
}

void cPEQ_ALG::CaptureEepromImage() {
    SelectExclusionListForPopType(PopTypeEEPROMExt);
    Connection().SetSlaveAddress(kEepromAddress);
    ClearCapture();
    SetCaptureMode(true);
    ResetAndRunPop(false);
    SetCaptureMode(false);
}

bool cPEQ_ALG::ExportEepromHex(int32_t variant) {
    if (variant < 0 || variant > 2)
        return false;
    const SExportVariant& v = kVariants[variant];
    SetCaptureWindow(v.capturing, v.start, v.stop);
    kvFM::KCDialogCreationOptions options;
    options.fileTypes.push_back(
        KCFileType("Hex File", ".hex", KCFourCC(KV_FOURCC("XPst")), KCFourCC(KV_FOURCC("Zorb"))));
    options.title = "Export to EEPROM File";
    kvFM::KCDialogReply reply;
    if (kvFM::SaveAsDialog(options, reply) != 0 || !reply.chosen)
        return false;
    const std::string path = reply.path.GetPathString();
    CaptureEepromImage();
    Connection().SetSlaveAddress(kChipAddress);
    const std::vector<uint8_t>& image = CaptureBuffer();
    if (image.empty()) {
        KMMessageService::Show(kNoCapture, "EEPROM to file", KMMessageService::kInformation);
        return false;
    }
    // Records carry 16-bit offsets: a larger image cannot be written.
    if (image.size() > kHexImageLimit) {
        KMMessageService::Show("The EEPROM image is larger than 65536 bytes and cannot be "
                               "exported.",
                               "EEPROM to file", KMMessageService::kError);
        ClearCapture();
        return false;
    }
    const std::string text = IntelHexText(image);
    ClearCapture();
    kvFM::KCStPath target(path);
    const KTErr err = target.IsValid()
                          ? kvFM::WriteFileAtomically(target.GetPathRef(), text.data(), text.size())
                          : static_cast<KTErr>(eFMOpenFailed);
    if (err != 0) {
        KMMessageService::Show("Failed to write the file \"" + path + "\".", "EEPROM",
                               KMMessageService::kError);
        return false;
    }
    KMMessageService::Show("Succeeded exporting to file \"" + path + "\"", "EEPROM",
                           KMMessageService::kInformation);
    return true;
}

bool cPEQ_ALG::PollEeprom(const std::function<bool()>& transfer) {
    for (int poll = 0; poll < kEepromPolls; ++poll) {
        if (poll > 0)
            Clock().Sleep(kEepromPollWaitMs);
        if (transfer())
            return true;
        // A lost link is no write cycle: nothing to wait for.
        if (!LinkUp())
            return false;
    }
    return false;
}

namespace {

// The device address that holds an image offset.
uint8_t EepromDevice(size_t offset) {
    return static_cast<uint8_t>(CChipTransport::kEepromAddress + offset / 256);
}

// "I2C address 0x50, word address 0x10" for an image offset.
std::string EepromPlace(size_t offset) {
    char text[48];
    std::snprintf(text, sizeof text, "I2C address 0x%02X, word address 0x%02X",
                  static_cast<unsigned>(EepromDevice(offset)), static_cast<unsigned>(offset % 256));
    return text;
}

} // namespace

bool cPEQ_ALG::VerifyEeprom(const std::vector<uint8_t>& image) {
    for (size_t offset = 0; offset < image.size(); offset += kHexRecordBytes) {
        const size_t n = std::min(kHexRecordBytes, image.size() - offset);
        const uint8_t word = static_cast<uint8_t>(offset % 256);
        std::vector<uint8_t> back(n);
        Connection().SetSlaveAddress(EepromDevice(offset));
        const bool read = PollEeprom([&] {
            return Connection().Write(&word, 1, 0) &&
                   Connection().Read(back.data(), static_cast<uint32_t>(n));
        });
        if (!read) {
            KMMessageService::Show("Failed to read the EEPROM back at " + EepromPlace(offset) +
                                       "; what it holds is not known to be the EEPROM data.",
                                   "EEPROM Device", KMMessageService::kError);
            return false;
        }
        for (size_t i = 0; i < n; ++i)
            if (back[i] != image[offset + i]) {
                KMMessageService::Show("The EEPROM at " + EepromPlace(offset + i) +
                                           " does not hold what was written; the EEPROM data is "
                                           "wrong.",
                                       "EEPROM Device", KMMessageService::kError);
                return false;
            }
    }
    return true;
}

bool cPEQ_ALG::WriteEeprom() {
    if (currentConnectionType_ == kConnectionNone) {
        KMMessageService::Show("Device is not connected, cannot write EEPROM data.", "EEPROM",
                               KMMessageService::kInformation);
        return false;
    }
    if (KMMessageService::Show("This will overwrite your EEPROM data. Are you sure?", "EEPROM",
                               KMMessageService::kYesNo) != KMMessageService::kYes)
        return false;
    const CScopedWaitCursor waitCursor;
    SetCaptureWindow(true, 0x00, 0x00);
    CaptureEepromImage();
    const std::vector<uint8_t> image = CaptureBuffer();
    bool written = false;
    if (image.empty()) {
        KMMessageService::Show(kNoCapture, "EEPROM Device", KMMessageService::kInformation);
    } else if (image.size() > kEepromBytes) {
        // Past 0x57 the device address would reach other slaves (the DSP).
        KMMessageService::Show("The EEPROM image is larger than the EEPROM (2048 bytes); "
                               "nothing was written.",
                               "EEPROM Device", KMMessageService::kError);
    } else {
        written = true;
        for (size_t offset = 0; offset < image.size() && written; offset += kHexRecordBytes) {
            const size_t n = std::min(kHexRecordBytes, image.size() - offset);
            // The word address within the device, then the record's bytes.
            std::vector<uint8_t> piece(n + 1);
            piece[0] = static_cast<uint8_t>(offset % 256);
            std::copy_n(image.begin() + static_cast<long>(offset), n, piece.begin() + 1);
            Connection().SetSlaveAddress(EepromDevice(offset));
            written = PollEeprom([&] {
                return Connection().Write(piece.data(), static_cast<uint32_t>(piece.size()), 0) !=
                       0;
            });
            if (!written) {
                char text[96];
                std::snprintf(text, sizeof text,
                              "Failed to write the EEPROM at I2C address 0x%02X; the EEPROM "
                              "data is incomplete.",
                              static_cast<unsigned>(EepromDevice(offset)));
                KMMessageService::Show(text, "EEPROM Device", KMMessageService::kError);
                break;
            }
            Clock().Sleep(kEepromPieceWaitMs);
        }
        // What the EEPROM holds now is what counts.
        written = written && VerifyEeprom(image);
    }
    Connection().SetSlaveAddress(kChipAddress);
    return written;
}
