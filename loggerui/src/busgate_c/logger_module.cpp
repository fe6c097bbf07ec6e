// The logger module's one export (loggerui/LoggerModule.h).
#include "busaccess/busgate/BusGate.h"
#include "loggerui/LoggerModule.h"
#include "loggerui/WxLogger.h"

extern "C" __attribute__((visibility("default"))) busgate::LoggerServices*
BusgateLoggerCreate(busgate::BusGate* bus) {
    // A null bus, like any exception below, yields nullptr, so no exception crosses this C entry.
    if (!bus)
        return nullptr;
    try {
        loggerui::KeepToolkitLoaded();
        // release hands ownership of the logger to the caller.
        return loggerui::CreateWxLogger(*bus).release();
    } catch (...) {
        return nullptr;
    }
}
