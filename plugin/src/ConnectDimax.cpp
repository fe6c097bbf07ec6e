#include "plugin/ConnectDimax.h"

#include <atomic>
#include <cstring>

namespace {

// Indexed by result code.
const char* const kU2CStatusNames[] = {
    "U2C_SUCCESS",
    "U2C_BAD_PARAMETER",
    "I2C adapter interface not detected.",
    "DulmDSP device not detected.",
    "U2C_TRANSACTION_FAILED",
    "DulmDSP device not detected.",
    "DulmDSP device not detected.",
    "U2C_SENDING_MEMORY_ADDRESS_FAILED",
    "U2C_SENDING_DATA_FAILED",
    "U2C_NOT_IMPLEMENTED",
    "U2C_NO_ACK",
    "U2C_DEVICE_BUSY",
    "U2C_MEMORY_ERROR",
    "U2C_UNKNOWN_ERROR",
    "U2C_I2C_CLOCK_SYNCH_TIMEOUT",
};

// A record for one transfer: no memory-address phase, `length` data bytes.
DimaxTransaction MakeRecord(uint8_t slave, uint32_t length) {
    DimaxTransaction record;
    std::memset(&record, 0, sizeof record);
    record.nSlaveDeviceAddress = slave;
    record.nBufferLength = static_cast<uint16_t>(length);
    return record;
}

} // namespace

const char* U2CStatusName(uint32_t code) {
    if (code < std::size(kU2CStatusNames))
        return kU2CStatusNames[code];
    return "Unknown return code";
}

const SDimaxApi& DimaxLibraryApi() {
    static const SDimaxApi api{U2C_OpenDevice, U2C_SetI2cFreq, U2C_Write, U2C_Read,
                               U2C_CloseDevice};
    return api;
}

namespace {

// The adapter's result codes that say the board worked and the slave did
// not acknowledge its address.
CConnectBridged::BridgeResult FailureOf(U2C_RESULT result) {
    using Result = CConnectBridged::BridgeResult;
    return result == U2C_SLAVE_OPENING_FOR_WRITE_FAILED ||
                   result == U2C_SLAVE_OPENING_FOR_READ_FAILED || result == U2C_NO_ACK
               ? Result::notAcknowledged
               : Result::failed;
}

} // namespace

class CConnectDimax::Bridge final : public CConnectBridged::Bridge {
public:
    explicit Bridge(const SDimaxApi& api) : api_(api) {}

    int32_t Status() const { return status_; }

    bool HasHandle() const override { return handle_ != U2C_INVALID_HANDLE; }
    bool CanReuseHandle() const override { return status_ == U2C_SUCCESS; }

    void CloseHandle() override {
        api_.CloseDevice(handle_);
        handle_ = U2C_INVALID_HANDLE;
    }

    void Open() override {
        const U2C_HANDLE handle = api_.OpenDevice(0);
        if (handle != U2C_INVALID_HANDLE)
            api_.SetI2cFreq(handle, 1);
        handle_ = handle;
        // A failed open says that no board answered: no earlier transfer's
        // refusal speaks for it.
        if (handle == U2C_INVALID_HANDLE)
            status_ = lastResult_ = U2C_HARDWARE_NOT_FOUND;
    }

    BridgeResult Write(uint8_t slave, const uint8_t* data, uint32_t length,
                       std::string& failure) override {
        if (length > U2C_MAX_BUFFER) { // the record holds no more
            failure = std::string("Failed: ") + U2CStatusName(U2C_BAD_PARAMETER) + "\n";
            return BridgeResult::refused;
        }
        DimaxTransaction record = MakeRecord(slave, length);
        if (length)
            std::memcpy(record.Buffer, data, length);
        const U2C_RESULT result = api_.Write(handle_, &record);
        status_ = result;
        lastResult_ = result;
        if (result == U2C_SUCCESS)
            return BridgeResult::ok;
        failure = std::string("Failed: ") + U2CStatusName(static_cast<uint32_t>(result)) + "\n";
        return FailureOf(result);
    }

    BridgeResult Read(uint8_t slave, uint8_t* buffer, uint32_t length) override {
        if (length > U2C_MAX_BUFFER)
            return BridgeResult::refused;
        DimaxTransaction record = MakeRecord(slave, length);
        lastResult_ = api_.Read(handle_, &record);
        if (lastResult_ != U2C_SUCCESS)
            return FailureOf(lastResult_);
        if (length)
            std::memcpy(buffer, record.Buffer, length);
        return BridgeResult::ok;
    }

private:
    SDimaxApi api_;
    // Written by whichever thread calls the library (an attempt's calls run
    // with the connection's lock released).
    std::atomic<U2C_HANDLE> handle_{U2C_INVALID_HANDLE};
    std::atomic<int32_t> status_{U2C_SUCCESS};
    // The result of the last transfer, read or write (reads leave the
    // status above as it was).
    std::atomic<U2C_RESULT> lastResult_{U2C_SUCCESS};
};

CConnectDimax::CConnectDimax(const SDimaxApi& api, std::shared_ptr<CTickClock> clock)
    : CConnectDimax(std::make_shared<Bridge>(api), std::move(clock)) {}

CConnectDimax::CConnectDimax(std::shared_ptr<Bridge> bridge, std::shared_ptr<CTickClock> clock)
    : CConnectBridged(bridge, std::move(clock)), bridge_(std::move(bridge)) {}

int32_t CConnectDimax::GetStatus() {
    return bridge_->Status();
}
