#include "plugin/ConnectTerovan.h"

#include "bridge/TerovanU2C.h"
#include "usb/BulkPipe.h"

#include <atomic>
#include <chrono>

class CConnectTerovan::Bridge final : public CConnectBridged::Bridge {
public:
    bool HasHandle() const override { return handle_ != -1; }
    bool CanReuseHandle() const override { return usable_ != 0; }
    bool Usable() const { return usable_ != 0; }

    void CloseHandle() override {
        TerovanU2C_CloseDevice(handle_);
        handle_ = -1;
    }

    void Open() override {
        const int32_t handle = TerovanU2C_OpenDevice(0, kClockHz);
        handle_ = handle;
        usable_ = handle != -1 && handle != 0;
    }

    BridgeResult Write(uint8_t slave, const uint8_t* data, uint32_t length,
                       std::string& failure) override {
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = TerovanU2C_Write(handle_, slave, length, data);
        usable_ = result;
        failure = "Failed\n";
        return result ? BridgeResult::ok : NotAcknowledgedOrFailed(slave, start);
    }

    BridgeResult Read(uint8_t slave, uint8_t* buffer, uint32_t length) override {
        const auto start = std::chrono::steady_clock::now();
        return TerovanU2C_Read(handle_, slave, length, buffer)
                   ? BridgeResult::ok
                   : NotAcknowledgedOrFailed(slave, start);
    }

private:
    // After a failed transfer to `slave` that began at `start`: the library
    // tells no refusal from a lost board, so the board is asked. On the
    // thread that runs the windows the library waits for each transfer a
    // short while at most: a call (of one frame) that took that whole wait
    // found the board silent, and asking it why would only wait as long
    // again. After another slave's refusal the chip's presence probe tells
    // it; the chip's own refusal only the board's version query can. A board
    // that still answers stays usable.
    BridgeResult NotAcknowledgedOrFailed(uint8_t slave,
                                         std::chrono::steady_clock::time_point start) {
        if (kvusb::OnMainThread() &&
            std::chrono::steady_clock::now() - start >= kvusb::kWindowThreadTransferBound)
            return BridgeResult::failed;
        uint32_t version[5] = {};
        const bool answers = slave == kChipAddress ? TerovanU2C_GetVersion(handle_, version) != 0
                                                   : TerovanU2C_IsAlive(handle_, kChipAddress) != 0;
        if (!answers)
            return BridgeResult::failed;
        usable_ = 1;
        return BridgeResult::notAcknowledged;
    }

    // Written by whichever thread calls the library (an attempt's calls run
    // with the connection's lock released).
    std::atomic<int32_t> handle_{-1};
    std::atomic<int32_t> usable_{1};
};

CConnectTerovan::CConnectTerovan(std::shared_ptr<CTickClock> clock)
    : CConnectTerovan(std::make_shared<Bridge>(), std::move(clock)) {}

CConnectTerovan::CConnectTerovan(std::shared_ptr<Bridge> bridge, std::shared_ptr<CTickClock> clock)
    : CConnectBridged(bridge, std::move(clock)), bridge_(std::move(bridge)) {}

bool CConnectTerovan::IsHandleInvalid() {
    return !bridge_->Usable();
}
