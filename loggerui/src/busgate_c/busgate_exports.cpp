// The eighteen busgate_ exports over the library's one bus: the bridge
// driver on this machine's boards (or the simulated boards named by
// TEROVAN_U2C_SOCKET), and the logger services.
#include "busaccess/BridgeDriver.h"
#include "busaccess/busgate/BusGate.h"
#include "busaccess/busgate/DriverBridgePort.h"
#include "busaccess/busgate/HeadlessLogger.h"
#include "busaccess/busgate/LoggerChoice.h"
#include "busaccess/busgate/busgate_api.h"
#include "foundation/KUTrace.h"
#include "foundation/KUUtils.h"
#include "loggerui/LoggerModule.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

namespace {

// The driver's messages go where the library's own go: boxes once the
// logger's windows are chosen, trace lines before that and without them.
class LibraryMessages final : public busaccess::MessageService {
public:
    explicit LibraryMessages(std::function<busaccess::MessageService&()> current)
        : current_(std::move(current)) {}
    void showInformation(const std::string& text, const std::string& caption) override {
        current_().showInformation(text, caption);
    }
    void showError(const std::string& text, const std::string& caption) override {
        current_().showError(text, caption);
    }
    bool askYesNo(const std::string& text, const std::string& caption) override {
        return current_().askYesNo(text, caption);
    }

private:
    std::function<busaccess::MessageService&()> current_;
};

// True when the toolkit is loaded in this process: only then can a wx
// application run, and only then is the logger's module worth loading.
bool ToolkitLoaded() {
    return ::dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) -> int {
                   return info->dlpi_name && std::strstr(info->dlpi_name, "/libwx_baseu") ? 1 : 0;
               },
               nullptr) != 0;
}

// The logger's windows are a module of their own beside this library
// (libbusgate_logger.so, loggerui/LoggerModule.h), loaded at the first open
// when the caller runs the toolkit: a program without windows maps none of
// it. Once loaded, the module and this library stay (the windows call into
// both until the process ends).
std::unique_ptr<busgate::LoggerServices> LoadWxLogger(busgate::BusGate& bus) {
    if (!ToolkitLoaded())
        return nullptr;
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&LoadWxLogger), &info) || !info.dli_fname)
        return nullptr;
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + BUSGATE_LOGGER_MODULE;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        const char* error = ::dlerror();
        KUTraceLine(std::string("busgate_c: no logger windows: ") +
                    KUShownName(error ? std::string(error) : path));
        return nullptr;
    }
    const auto create =
        reinterpret_cast<BusgateLoggerCreateFunc>(::dlsym(module, BUSGATE_LOGGER_CREATE));
    if (!create) {
        // Said once: the logger is chosen once.
        KUTraceLine("busgate_c: no logger windows: the module \"" + KUShownName(path) +
                    "\" has no entry \"" BUSGATE_LOGGER_CREATE "\"");
        return nullptr;
    }
    std::unique_ptr<busgate::LoggerServices> logger(create(&bus));
    if (logger)
        (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return logger;
}

// The library's start-up objects, built when it loads and destroyed in the
// reverse order when it unloads.
struct Library {
    busaccess::BridgeDriver driver{
        nullptr, std::make_shared<LibraryMessages>(
                     [this]() -> busaccess::MessageService& { return bus.Messages(); })};
    busgate::DriverBridgePort port{driver};
    busgate::HeadlessLogger headless;
    std::unique_ptr<busgate::LoggerServices> windows;
    busgate::LoggerChoice ui{headless};
    busgate::BusGate bus{port, ui};
    std::once_flag chosen;

    // The logger is chosen at the first open: the windows when a wx GUI
    // application runs (whichever of its threads opens), else the headless
    // logger.
    void ChooseLogger() {
        std::call_once(chosen, [this] {
            windows = LoadWxLogger(bus);
            if (windows)
                ui.Choose(*windows);
        });
    }
};

Library& TheLibrary() {
    static Library library;
    return library;
}

// Built at load, as the application object would be.
[[maybe_unused]] Library& g_atLoad = TheLibrary();

// No exception leaves the library: a call that fails that way reports the
// failure its caller already handles.
template <typename Result, typename F>
Result Guarded(Result failure, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

int32_t Zero() {
    return 0;
}
int32_t False() {
    return 0;
}
void Nothing() {}

// The caller's status record learns that the bus was busy; besides the
// slave's refusal below, nothing else of the library writes it.
void ReportBusy(busgate_status* status) {
    if (!status)
        return;
    status->code = BUSGATE_STATUS_BUSY;
    std::snprintf(status->text, sizeof status->text, "%s", BUSGATE_STATUS_BUSY_TEXT);
}

// The caller's status record learns that the addressed slave (or, at an
// open, the chip) did not acknowledge while the link works.
void ReportNoSlave(busgate_status* status, uint32_t slave) {
    if (!status)
        return;
    status->code = BUSGATE_STATUS_NO_SLAVE;
    std::snprintf(status->text, sizeof status->text, BUSGATE_STATUS_NO_SLAVE_TEXT,
                  static_cast<unsigned>(slave & 0xFF));
}

} // namespace

extern "C" {

void busgate_close(busgate_handle, busgate_status*) {
    Guarded(0, [] {
        TheLibrary().bus.Close();
        return 0;
    });
}

busgate_board_list* busgate_find_boards(busgate_board_list* list, busgate_status*) {
    if (list)
        list->count = 2;
    return list;
}

void busgate_find_boards_network(busgate_board_list*, busgate_status*) {
    Nothing();
}
int32_t busgate_get_bitrate(busgate_handle, busgate_status*) {
    return Zero();
}
int32_t busgate_get_high_level_threshold(busgate_handle, busgate_status*) {
    return False();
}
int32_t busgate_get_i2c_vcc(busgate_handle, busgate_status*) {
    return Zero();
}
int32_t busgate_get_input_testpin(busgate_handle, busgate_status*) {
    return False();
}
int32_t busgate_get_low_level_threshold(busgate_handle, busgate_status*) {
    return False();
}
int32_t busgate_get_output_testpin(busgate_handle, busgate_status*) {
    return False();
}
int32_t busgate_get_termination(busgate_handle, busgate_status*) {
    return Zero();
}

busgate_handle busgate_open(busgate_board*, busgate_status* status) {
    return Guarded(busgate_handle{0}, [status] {
        Library& library = TheLibrary();
        library.ChooseLogger();
        bool chipRefused = false;
        const busgate_handle handle = library.bus.Open(&chipRefused);
        if (chipRefused)
            ReportNoSlave(status, busgate::kDefaultChipAddress);
        return handle;
    });
}

int32_t busgate_receive(busgate_handle, busgate_status* status, uint32_t slave, uint32_t bufferSize,
                        uint8_t* buffer, uint32_t length) {
    return Guarded(int32_t{-1}, [&] {
        bool busy = false, refused = false;
        const int32_t result =
            TheLibrary().bus.Receive(slave, buffer, bufferSize, length, &busy, &refused);
        if (busy)
            ReportBusy(status);
        else if (refused)
            ReportNoSlave(status, slave);
        return result;
    });
}

void busgate_set_bitrate(busgate_handle, busgate_status*, uint32_t) {
    Nothing();
}
void busgate_set_level_threshold(busgate_handle, busgate_status*, int32_t) {
    Nothing();
}
void busgate_set_output_testpin(busgate_handle, busgate_status*, int32_t) {
    Nothing();
}
void busgate_set_termination(busgate_handle, busgate_status*, int32_t) {
    Nothing();
}

int32_t busgate_transmit(busgate_handle, busgate_status* status, uint32_t slave,
                         const uint8_t* data, uint32_t length) {
    return Guarded(int32_t{-1}, [&] {
        bool busy = false, refused = false;
        const int32_t result = TheLibrary().bus.Transmit(slave, data, length, &busy, &refused);
        if (busy)
            ReportBusy(status);
        else if (refused)
            ReportNoSlave(status, slave);
        return result;
    });
}

int32_t busgate_transmit_receive(busgate_handle, busgate_status*, uint32_t, const uint8_t*,
                                 uint32_t, uint8_t*, uint32_t) {
    return Zero();
}

} // extern "C"
