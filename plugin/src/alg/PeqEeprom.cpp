// The configuration EEPROM's contents: the device set-up captured at slave
// address 0x50, exported as Intel HEX text or written into the EEPROM.
#include "foundation/KCFileWriter.h"
#include "foundation/KCStFile.h"
#include "foundation/KUHex.h"
#include "foundation/KUUtils.h"
#include "foundation/kvFMDialogs.h"
#include "guilib/MessageService.h"
#include "plugin/PeqAlg.h"
#include "plugin/WaitCursor.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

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
    KUAppendHexByte(b, text, KUHexCase::kLower);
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
    options.owner = services_ ? services_->DialogOwner() : nullptr;
    // The dialog and the boxes below take the keyboard focus: it goes back
    // to the window that had it, whichever way the export ends.
    struct SFocusKept {
        explicit SFocusKept(CPeqEditorServices* services) : services(services) {
            if (services)
                services->RememberFocus();
        }
        ~SFocusKept() {
            if (services)
                services->GiveFocusBack();
        }
        CPeqEditorServices* services;
    } focusKept(services_.get());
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
    // Written by the writer family itself, so that a failure keeps the
    // system's reason (a full disk is not a refusal).
    const kvFM::KTFileResult written = kvFM::WriteWholeFile(path, text.data(), text.size());
    if (!written.Ok()) {
        KMMessageService::Show("Failed to write the file \"" + KUShownName(path) + "\".\nIt " +
                                   kvFM::WriteFailureText(written) + ".",
                               "EEPROM", KMMessageService::kError);
        return false;
    }
    KMMessageService::Show("Succeeded exporting to file \"" + KUShownName(path) + "\"", "EEPROM",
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

std::string cPEQ_ALG::EepromFailureReason(size_t offset) {
    char text[128];
    if (!LinkUp())
        std::snprintf(text, sizeof text, "the link to the board was lost");
    else
        std::snprintf(text, sizeof text,
                      "the EEPROM at I2C address 0x%02X did not acknowledge (not there, "
                      "write-protected, or still busy)",
                      static_cast<unsigned>(EepromDevice(offset)));
    return text;
}

bool cPEQ_ALG::ReadEeprom(std::vector<uint8_t>& bytes, size_t count, size_t& failedAt) {
    bytes.assign(count, 0);
    for (size_t offset = 0; offset < count; offset += kHexRecordBytes) {
        const size_t n = std::min(kHexRecordBytes, count - offset);
        const uint8_t word = static_cast<uint8_t>(offset % 256);
        Connection().SetSlaveAddress(EepromDevice(offset));
        const bool read = PollEeprom([&] {
            return Connection().Write(&word, 1, 0) &&
                   Connection().Read(bytes.data() + offset, static_cast<uint32_t>(n));
        });
        if (!read) {
            failedAt = offset;
            return false;
        }
    }
    return true;
}

bool cPEQ_ALG::WriteEepromPieces(const std::vector<uint8_t>& bytes, size_t& done) {
    done = 0;
    for (size_t offset = 0; offset < bytes.size(); offset += kHexRecordBytes) {
        const size_t n = std::min(kHexRecordBytes, bytes.size() - offset);
        // The word address within the device, then the record's bytes.
        std::vector<uint8_t> piece(n + 1);
        piece[0] = static_cast<uint8_t>(offset % 256);
        std::copy_n(bytes.begin() + static_cast<long>(offset), n, piece.begin() + 1);
        Connection().SetSlaveAddress(EepromDevice(offset));
        // A refusal is the write cycle of the piece before: polled.
        const bool written = PollEeprom([&] {
            return Connection().Write(piece.data(), static_cast<uint32_t>(piece.size()), 0) != 0;
        });
        if (!written)
            return false;
        done = offset + n;
        Clock().Sleep(kEepromPieceWaitMs);
    }
    return true;
}

namespace {

std::string ByteCount(size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace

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
    auto fail = [](const std::string& text) {
        KMMessageService::Show(text, "EEPROM Device", KMMessageService::kError);
    };
    if (image.empty()) {
        KMMessageService::Show(kNoCapture, "EEPROM Device", KMMessageService::kInformation);
    } else if (image.size() > kEepromBytes) {
        // Past 0x57 the device address would reach other slaves (the DSP).
        fail("The EEPROM image is larger than the EEPROM (2048 bytes); nothing was written.");
    } else {
        const std::string total = ByteCount(image.size());
        // What the EEPROM holds now: read first, so that a write that cannot
        // start writes nothing, and one that stops half-way can put it back.
        std::vector<uint8_t> old;
        size_t at = 0;
        size_t done = 0;
        if (!ReadEeprom(old, image.size(), at)) {
            fail("Nothing was written to the EEPROM: it could not be read at " + EepromPlace(at) +
                 " before the write, because " + EepromFailureReason(at) + ".");
        } else if (!WriteEepromPieces(image, done)) {
            const std::string why = EepromFailureReason(done);
            // A piece the EEPROM refused was not written; one whose link was
            // lost may have landed before its acknowledgement was lost.
            const bool lost = !LinkUp();
            const std::string piece = ByteCount(std::min(kHexRecordBytes, image.size() - done));
            if (done == 0 && lost) {
                fail("The EEPROM write stopped at its first " + piece + " at " + EepromPlace(0) +
                     ", because " + why +
                     ": they may have been written; after them the EEPROM holds its old data.");
            } else if (done == 0) {
                fail("Nothing was written to the EEPROM: the write of its first " + piece + " at " +
                     EepromPlace(0) + " failed, because " + why + ".");
            } else {
                // Half old, half new would boot the chip into a mixture:
                // the old contents go back where the link still allows it.
                size_t restored = 0;
                const std::vector<uint8_t> before(old.begin(),
                                                  old.begin() + static_cast<long>(done));
                const bool back = LinkUp() && WriteEepromPieces(before, restored);
                std::vector<uint8_t> check;
                size_t failedAt = 0;
                const bool readBack = back && ReadEeprom(check, done, failedAt);
                // The piece whose link was lost may have landed all the same.
                auto maybeNew = [&](const char* too) {
                    return "the " + piece + " at " + EepromPlace(done) + " may hold new data" +
                           too + ", as the link was lost during their write";
                };
                const std::string putBack = "The " + ByteCount(done) +
                                            " written were put back to what the EEPROM held before";
                std::string holds;
                if (readBack && check == before) {
                    holds = putBack + ": it holds its old data" +
                            (lost ? "; " + maybeNew("") : "") + ".";
                } else if (back && !readBack) {
                    holds = putBack + ", but reading them back failed at " + EepromPlace(failedAt) +
                            ", because " + EepromFailureReason(failedAt) +
                            ": that it holds its old data is not verified" +
                            (lost ? "; " + maybeNew("") : "") + ".";
                } else if (back) {
                    const auto diff = std::mismatch(check.begin(), check.end(), before.begin());
                    holds = putBack + ", but read back at " +
                            EepromPlace(static_cast<size_t>(diff.first - check.begin())) +
                            " they do not hold its old data; the EEPROM data is wrong.";
                } else {
                    // After the new data: its old data, or, where the link
                    // was lost during a piece's write, maybe that piece too.
                    const std::string rest =
                        lost ? "; " + maybeNew(" too") + "; after them it holds its old data"
                             : " and its old data after them";
                    holds = restored == 0
                                ? "The EEPROM holds the first " + ByteCount(done) +
                                      " of the new data" + rest + "; it is incomplete."
                                : "Putting its old data back stopped after " + ByteCount(restored) +
                                      " at " + EepromPlace(restored) + ", because " +
                                      EepromFailureReason(restored) +
                                      ": the EEPROM holds its old data in its first " +
                                      ByteCount(restored) + ", then " + ByteCount(done - restored) +
                                      " of the new data" + rest + "; it is incomplete.";
                }
                fail("The EEPROM write stopped after " + ByteCount(done) + " of " + total + " at " +
                     EepromPlace(done) + ", because " + why + ". " + holds);
            }
        } else if (!ReadEeprom(old, image.size(), at)) {
            fail("All " + total + " were written to the EEPROM, but reading them back failed at " +
                 EepromPlace(at) + ", because " + EepromFailureReason(at) +
                 ": what it holds is not known to be the EEPROM data.");
        } else {
            // What the EEPROM holds now is what counts.
            const auto diff = std::mismatch(old.begin(), old.end(), image.begin());
            written = diff.first == old.end();
            if (!written) {
                const size_t offset = static_cast<size_t>(diff.first - old.begin());
                fail("All " + total + " were written to the EEPROM, but read back at " +
                     EepromPlace(offset) +
                     " it does not hold what was written; the EEPROM data is wrong.");
            }
        }
    }
    Connection().SetSlaveAddress(kChipAddress);
    return written;
}
