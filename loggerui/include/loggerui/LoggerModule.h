// The logger's windows as a module of their own (libbusgate_logger.so),
// beside libbusgate_c.so, which loads it at the first open when the toolkit
// is loaded in the process (a module that cannot be loaded, or that lacks
// this export, is said once on the trace, and the headless logger serves).
// Its one export makes the windowed logger over the library's bus, on any
// thread (the logger hands all window work to the GUI thread): null for a
// null bus, when no wx GUI application runs, or when the making fails. It
// keeps the toolkit loaded from its first call on, whatever it answers.
#pragma once

namespace busgate {
class BusGate;
class LoggerServices;
} // namespace busgate

#define BUSGATE_LOGGER_MODULE "libbusgate_logger.so"
#define BUSGATE_LOGGER_CREATE "BusgateLoggerCreate"
using BusgateLoggerCreateFunc = busgate::LoggerServices* (*)(busgate::BusGate* bus);
