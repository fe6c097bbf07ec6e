/*
 * Sends three-byte frames through the current I2C connection to the chip or its EEPROM: the send
 * helpers build frames and pass them to SendFrame, which drops refused frames, may swap each
 * frame's outer bytes, and then either captures them into a buffer or pauses and writes them.
 * chipKnown_, set by SetChipVersion, decides whether any frame but identification reaches the
 * chip. dropped_ records whether the last frame was refused, and SendCommandAnswered and
 * ReadTransaction read it. Failed transfers on a bridged connection feed the link-loss
 * bookkeeping, and SetConnection resets all of it.
 */
#include "plugin/ChipTransport.h"

#include "plugin/ConnectBridged.h"

#include <algorithm>
#include <utility>

namespace {

// ExchangesBytes compares against these: version 0x6000 with sub-version 0x0500 or above swaps,
// 0x6000 with 0x04FF does not, and 0x5FFF never does.
constexpr uint16_t kExchangeVersion = 0x6000;
constexpr uint16_t kExchangeSubVersion = 0x0500;
// A chip version outside 0x1000..0x9FFF leaves chipKnown_ false, so every chip frame but
// identification is refused.
constexpr uint16_t kMinValidVersion = 0x1000;
constexpr uint16_t kMaxValidVersion = 0x9FFF;

} // namespace

// Built once on first use; SelectExclusionList keeps pointers to these statics, which stay valid
// for the program's life.
const std::vector<uint8_t>& CChipTransport::LongExclusionList() {
    static const std::vector<uint8_t> list = {
        0xC0, 0xC1, 0xC2, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xD0,
        0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xA7};
    return list;
}

const std::vector<uint8_t>& CChipTransport::ShortExclusionList() {
    static const std::vector<uint8_t> list = {0xC4, 0xC5, 0xCA, 0xCB, 0xCC, 0xCD, 0xA7};
    return list;
}

CChipTransport::CChipTransport(std::shared_ptr<CTickClock> clock)
    : clock_(std::move(clock)), connection_(std::make_unique<CConnectI2C>()) {}

CChipTransport::~CChipTransport() = default;

void CChipTransport::SetConnection(std::unique_ptr<CConnectI2C> connection) {
    // The old connection's monitor thread may be held in the bridge's
    // library (a board that takes the link and never answers): this thread,
    // the editor's, does not wait for it.
    if (auto* bridged = dynamic_cast<CConnectBridged*>(connection_.get()))
        bridged->EndWithoutWaiting();
    // A null connection is replaced by a plain CConnectI2C, so connection_ is never left null; the
    // chip and loss state start over, since the new link may reach another chip.
    connection_ = connection ? std::move(connection) : std::make_unique<CConnectI2C>();
    chipKnown_ = false;
    framesLost_ = false;
    seenLinkLosses_ = 0;
}

void CChipTransport::SelectExclusionList(int selector) {
    // Any selector other than 0 or 1 clears the list, and then no EEPROM command is refused by
    // list.
    activeList_ = selector == 0   ? &LongExclusionList()
                  : selector == 1 ? &ShortExclusionList()
                                  : nullptr;
}

void CChipTransport::SelectExclusionListForPopType(uint32_t popTypeEEPROMExt) {
    // Other values leave the current selection as it is.
    if (popTypeEEPROMExt == 0 || popTypeEEPROMExt == 1)
        SelectExclusionList(1);
    else if (popTypeEEPROMExt == 2)
        SelectExclusionList(0);
}

void CChipTransport::SetCaptureWindow(bool capturing, uint8_t startCommand, uint8_t stopCommand) {
    capturing_ = capturing;
    captureStart_ = startCommand;
    captureStop_ = stopCommand;
}

void CChipTransport::SetChipVersion(uint16_t version, uint16_t subVersion) {
    chipVersion_ = version;
    chipSubVersion_ = subVersion;
    // Setting an invalid version shuts chip frames out again.
    chipKnown_ = IsValidChipVersion();
}

bool CChipTransport::IsValidChipVersion() const {
    return chipVersion_ >= kMinValidVersion && chipVersion_ <= kMaxValidVersion;
}

bool CChipTransport::ExchangesBytes() const {
    return boardType_ == 1 &&
           (chipVersion_ > kExchangeVersion ||
            (chipVersion_ == kExchangeVersion && chipSubVersion_ >= kExchangeSubVersion));
}

bool CChipTransport::Refused(const uint8_t* bytes, uint32_t length, uint32_t kind) {
    const uint8_t address = Connection().GetSlaveAddress();
    // Nothing but the identification reaches a chip that is not known:
    // neither its byte order nor its commands are known before.
    if (address == kChipAddress)
        return !chipKnown_ && !identifying_;
    // Slaves other than the chip and the EEPROM are always refused; an EEPROM frame is refused
    // only when it is a command of at least two bytes whose second byte is in the active list.
    if (address != kEepromAddress)
        return true;
    if (!(kind & kFrameCommand) || !activeList_ || length < 2)
        return false;
    return std::find(activeList_->begin(), activeList_->end(), bytes[1]) != activeList_->end();
}

bool CChipTransport::SendFrame(uint8_t* bytes, uint32_t length, uint32_t kind, bool force) {
    if (!bytes && length)
        return false;
    if (Refused(bytes, length, kind)) {
        dropped_ = true;
        // A refused frame still counts as sent; dropped_ is how callers tell it from a real write.
        return true;
    }
    if (!(kind & kFrameRawBit) && ExchangesBytes()) {
        // Swaps the first and third byte of each full triple, leaving a trailing one or two bytes
        // alone: {a,b,c,d} becomes {c,b,a,d}.
        for (uint32_t i = 0; i + 3 <= length; i += 3)
            std::swap(bytes[i], bytes[i + 2]);
    }
    dropped_ = false;
    const bool command = (kind & kFrameCommand) && length >= 2;
    // In capture mode nothing reaches the connection; the start command is captured (capturing_ is
    // set before the append) and the stop command is not.
    if (captureMode_) {
        if (command && bytes[1] == captureStart_)
            capturing_ = true;
        else if (command && bytes[1] == captureStop_)
            capturing_ = false;
        if (capturing_)
            capture_.insert(capture_.end(), bytes, bytes + length);
        return true;
    }
    if (kind & kFrameCommand)
        clock_->Sleep(kCommandPauseMs);
    const bool written = Connection().Write(bytes, length, force ? 1 : 0) != 0;
    // A write that failed on a busy bus does not count as lost frames.
    if (!written && Connection().GetSlaveAddress() == kChipAddress && !BusWasBusy())
        framesLost_ = true;
    if (!written)
        NoteFailedTransfer();
    return written;
}

// These bridge queries answer false or zero for a plain connection.
bool CChipTransport::BusWasBusy() {
    const auto* bridged = dynamic_cast<const CConnectBridged*>(&Connection());
    return bridged && bridged->LastTransferFoundBusBusy();
}

bool CChipTransport::LastTransferNotAcknowledged() {
    const auto* bridged = dynamic_cast<const CConnectBridged*>(&Connection());
    return bridged && bridged->LastTransferNotAcknowledged();
}

bool CChipTransport::LinkUp() {
    const auto* bridged = dynamic_cast<const CConnectBridged*>(&Connection());
    return bridged && bridged->IsConnected() != 0;
}

bool CChipTransport::LinkNotKnownYet() {
    const auto* bridged = dynamic_cast<const CConnectBridged*>(&Connection());
    return bridged && bridged->AttemptPending();
}

uint32_t CChipTransport::LinkLosses() {
    const auto* bridged = dynamic_cast<const CConnectBridged*>(&Connection());
    return bridged ? bridged->LinkLosses() : 0;
}

void CChipTransport::AttemptConnectionSoon() {
    if (auto* bridged = dynamic_cast<CConnectBridged*>(&Connection()))
        bridged->AttemptAnewSoon();
}

// True once for each change in the loss count, which is then remembered.
bool CChipTransport::LinkLostSinceLastAsked() {
    const uint32_t losses = LinkLosses();
    const bool lost = losses != seenLinkLosses_;
    seenLinkLosses_ = losses;
    return lost;
}

void CChipTransport::ForgetLostFrames() {
    framesLost_ = false;
    seenLinkLosses_ = LinkLosses();
}

bool CChipTransport::SendCommandBytes(uint8_t first, uint8_t command, uint8_t third, bool force) {
    uint8_t frame[3] = {first, command, third};
    return SendFrame(frame, 3, kFrameCommand, force);
}

bool CChipTransport::SendCommandAnswered(uint8_t first, uint8_t command, uint8_t third,
                                         bool force) {
    return SendCommandBytes(first, command, third, force) && !dropped_;
}

bool CChipTransport::SendCommand(uint16_t address, uint8_t command) {
    // The address goes low byte first, high byte third: 0x1234 with command c gives {0x34, c,
    // 0x12}.
    return SendCommandBytes(static_cast<uint8_t>(address), command,
                            static_cast<uint8_t>(address >> 8), false);
}

bool CChipTransport::SendData(uint8_t b0, uint8_t b1, uint8_t b2) {
    uint8_t frame[3] = {b0, b1, b2};
    return SendFrame(frame, 3, kFrameData, false);
}

bool CChipTransport::SendValue(uint32_t value) {
    // Only the low 24 bits are sent, low byte first: 0x00ABCDEF gives {0xEF, 0xCD, 0xAB}.
    return SendData(static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16));
}

bool CChipTransport::ReadTransaction(uint8_t first, uint8_t command, uint8_t third,
                                     uint8_t reply[3], bool force) {
    // A refused command gives false without any read being made.
    if (!SendCommandBytes(first, command, third, force) || dropped_)
        return false;
    const bool read = Connection().Read(reply, 3) != 0;
    if (!read)
        NoteFailedTransfer();
    return read;
}

void CChipTransport::NoteFailedTransfer() {
    const auto* bridged = dynamic_cast<const CConnectBridged*>(&Connection());
    // Only a bridged link that reports itself down, not merely a busy bus, counts as lost; a plain
    // connection never does.
    if (bridged && !bridged->IsConnected() && !bridged->LastTransferFoundBusBusy())
        LinkFoundDown();
}
