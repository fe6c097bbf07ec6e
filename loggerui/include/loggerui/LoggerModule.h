// The logger's windows as a module of their own (libbusgate_logger.so),
// beside libbusgate_c.so, which loads it at the first open when the caller
// runs the toolkit. Its one export makes the windowed logger over the
// library's bus: null when the caller is not the GUI thread of a wx
// application. The toolkit stays loaded from then on.
#pragma once

namespace busgate {
class BusGate;
class LoggerServices;
} // namespace busgate

#define BUSGATE_LOGGER_MODULE "libbusgate_logger.so"
#define BUSGATE_LOGGER_CREATE "BusgateLoggerCreate"
using BusgateLoggerCreateFunc = busgate::LoggerServices* (*)(busgate::BusGate* bus);
