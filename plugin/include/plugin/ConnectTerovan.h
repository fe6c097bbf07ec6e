// The connection over the plain bridge library (libTerovanU2C.so): the
// plug-in's default connection.
#pragma once

#include "plugin/ConnectBridged.h"

#include <atomic>
#include <chrono>

class CConnectTerovan final : public CConnectBridged {
public:
    static constexpr uint32_t kClockHz = 100000;

    explicit CConnectTerovan(std::shared_ptr<CTickClock> clock = SystemTickClock());
    ~CConnectTerovan() override;

    // True when the last library call left the handle unusable.
    virtual bool IsHandleInvalid();

protected:
    bool HasHandle() const override { return handle_ != -1; }
    bool CanReuseHandle() const override { return usable_ != 0; }
    void CloseHandle() override;
    void OpenBridge() override;
    BridgeResult BridgeWrite(uint8_t slave, const uint8_t* data, uint32_t length,
                             std::string& failure) override;
    BridgeResult BridgeRead(uint8_t* buffer, uint32_t length) override;

private:
    // After a failed transfer to `slave` that began at `start`: the library
    // tells no refusal from a lost board, so the board is asked.
    BridgeResult NotAcknowledgedOrFailed(uint8_t slave,
                                         std::chrono::steady_clock::time_point start);

    // Written by whichever thread calls the library (an attempt's calls run
    // with the connection's lock released).
    std::atomic<int32_t> handle_{-1};
    std::atomic<int32_t> usable_{1};
};
