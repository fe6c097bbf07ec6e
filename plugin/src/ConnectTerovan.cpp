#include "plugin/ConnectTerovan.h"

#include "bridge/TerovanU2C.h"
#include "usb/BulkPipe.h"

#include <chrono>

CConnectTerovan::CConnectTerovan(std::shared_ptr<CTickClock> clock)
    : CConnectBridged(std::move(clock)) {}

CConnectTerovan::~CConnectTerovan() {
    EndConnection();
}

bool CConnectTerovan::IsHandleInvalid() {
    std::lock_guard lock(mutex_);
    return usable_ == 0;
}

void CConnectTerovan::CloseHandle() {
    TerovanU2C_CloseDevice(handle_);
    handle_ = -1;
}

void CConnectTerovan::OpenBridge() {
    int32_t handle;
    {
        Unlocked unlocked(*this);
        handle = TerovanU2C_OpenDevice(0, kClockHz);
    }
    handle_ = handle;
    usable_ = handle != -1 && handle != 0;
}

CConnectBridged::BridgeResult CConnectTerovan::BridgeWrite(uint8_t slave, const uint8_t* data,
                                                           uint32_t length, std::string& failure) {
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = TerovanU2C_Write(handle_, slave, length, data);
    usable_ = result;
    failure = "Failed\n";
    return result ? BridgeResult::ok : NotAcknowledgedOrFailed(slave, start);
}

CConnectBridged::BridgeResult CConnectTerovan::BridgeRead(uint8_t* buffer, uint32_t length) {
    const uint8_t slave = slave_;
    const auto start = std::chrono::steady_clock::now();
    return TerovanU2C_Read(handle_, slave, length, buffer) ? BridgeResult::ok
                                                           : NotAcknowledgedOrFailed(slave, start);
}

CConnectBridged::BridgeResult
CConnectTerovan::NotAcknowledgedOrFailed(uint8_t slave,
                                         std::chrono::steady_clock::time_point start) {
    // On the thread that runs the windows the library waits for the board
    // a short while at most: a call that took all of it found the board
    // silent, and asking it why would only wait as long again.
    if (kvusb::OnMainThread() &&
        std::chrono::steady_clock::now() - start >= kvusb::kWindowThreadTransferBound)
        return BridgeResult::failed;
    // After another slave's refusal the chip's presence probe tells it; the
    // chip's own refusal only the board's version query can. A board that
    // still answers stays usable.
    uint32_t version[5] = {};
    const bool answers = slave == kChipAddress ? TerovanU2C_GetVersion(handle_, version) != 0
                                               : TerovanU2C_IsAlive(handle_, kChipAddress) != 0;
    if (!answers)
        return BridgeResult::failed;
    usable_ = 1;
    return BridgeResult::notAcknowledged;
}
