// The connection over the bus library with the command decoder and logger
// (libbusgate_c.so).
#pragma once

#include "busaccess/busgate/busgate_api.h"
#include "plugin/ConnectBridged.h"

class CConnectTelos final : public CConnectBridged {
public:
    static constexpr uint32_t kBitrate = 100000;

    explicit CConnectTelos(std::shared_ptr<CTickClock> clock = SystemTickClock());

    // The code of the last status record.
    int32_t GetStatus() override;
    // A copy of the last status record.
    busgate_status LastStatus() const;
    // The bus library shows its logger again (after the user closed it)
    // only when it is opened: choosing this connection again opens it anew
    // (ReopenNow(): true when that is done by the return).
    bool ConnectAgain() override;

private:
    class Bridge;
    CConnectTelos(std::shared_ptr<Bridge> bridge, std::shared_ptr<CTickClock> clock);

    std::shared_ptr<Bridge> bridge_;
};
