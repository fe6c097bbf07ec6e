// The connection over the plain bridge library (libTerovanU2C.so): the
// plug-in's default connection.
#pragma once

#include "plugin/ConnectBridged.h"

class CConnectTerovan final : public CConnectBridged {
public:
    static constexpr uint32_t kClockHz = 100000;

    explicit CConnectTerovan(std::shared_ptr<CTickClock> clock = SystemTickClock());

    // True when the last library call left the handle unusable.
    virtual bool IsHandleInvalid();

private:
    class Bridge;
    CConnectTerovan(std::shared_ptr<Bridge> bridge, std::shared_ptr<CTickClock> clock);

    std::shared_ptr<Bridge> bridge_;
};
