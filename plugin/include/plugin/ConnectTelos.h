// The connection over the bus library with the command decoder and logger
// (libbusgate_c.so).
#pragma once

#include "busaccess/busgate/busgate_api.h"
#include "plugin/ConnectBridged.h"

#include <atomic>
#include <mutex>

class CConnectTelos final : public CConnectBridged {
public:
    static constexpr uint32_t kBitrate = 100000;

    explicit CConnectTelos(std::shared_ptr<CTickClock> clock = SystemTickClock());
    ~CConnectTelos() override;

    // The code of the last status record.
    int32_t GetStatus() override;
    // A copy of the last status record.
    busgate_status LastStatus() const;
    // The bus library shows its logger again (after the user closed it)
    // only when it is opened: choosing this connection again opens it anew.
    bool ConnectAgain() override;

protected:
    bool HasHandle() const override { return handle_ != 0; }
    bool CanReuseHandle() const override;
    void CloseHandle() override;
    void OpenBridge() override;
    BridgeResult BridgeWrite(uint8_t slave, const uint8_t* data, uint32_t length,
                             std::string& failure) override;
    BridgeResult BridgeRead(uint8_t* buffer, uint32_t length) override;
    // The bus library's open probes the chip: its status says when the
    // board answered and the chip did not.
    bool OpenNotAcknowledged() const override;
    bool TracesFailedReads() const override { return true; }

private:
    // The status record a transfer starts from.
    busgate_status TransferStatus() const;
    void KeepStatus(const busgate_status& status);
    // The result of a transfer that moved nothing, by the library's status.
    static BridgeResult FailureByStatus(int32_t code);

    std::atomic<busgate_handle> handle_{0};
    // The record is written by whichever thread called the library (an
    // attempt's calls run with the connection's lock released).
    mutable std::mutex statusMutex_;
    busgate_status status_{};
};
