// The bridge libraries the plug-in's connections call: the bus library
// libbusgate_c.so, the bridge library libTerovanU2C.so and the I2C adapter
// library libi2cbrdg.so. The module does not name them: each is loaded on
// the first call of one of its functions, so that a run that never connects
// (a command-line render) maps none of them. A library already in the
// process (by its soname) is that one; else it is the one beside the module,
// where the module's editor is found too. Once loaded it stays (a
// connection's threads may run in it until the process ends). One that
// cannot be loaded, or lacks a function, is said once on the trace with the
// reason; its functions then answer as they do with no board: no board
// found, no handle, every transfer failed.
#include "bridge/TerovanU2C.h"
#include "busaccess/busgate/busgate_api.h"
#include "dimax/i2cbrdg.h"

#include "ModuleFolder.h"

#include "foundation/KUTrace.h"
#include "foundation/KUUtils.h"

#include <dlfcn.h>

#include <string>

namespace {

struct Library {
    const char* soname;
    void* handle;
};

Library Load(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) {
        std::string folder;
        ModuleFolder(folder);
        handle = ::dlopen((folder + soname).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        const char* error = ::dlerror();
        KUTraceLineOnce(std::string("DulmAudioDSP: the bridge library ") + soname +
                        " cannot be loaded: " + KUShownName(error ? error : "not found") +
                        "; its connection finds no board");
    }
    return {soname, handle};
}

const Library& BusLibrary() {
    static const Library library = Load("libbusgate_c.so");
    return library;
}

const Library& BridgeLibrary() {
    static const Library library = Load("libTerovanU2C.so");
    return library;
}

const Library& AdapterLibrary() {
    static const Library library = Load("libi2cbrdg.so");
    return library;
}

// The function `name` of a loaded library; null without the library or the
// function.
void* Find(const Library& library, const char* name) {
    if (library.handle == nullptr)
        return nullptr;
    void* function = ::dlsym(library.handle, name);
    if (function == nullptr)
        KUTraceLineOnce(std::string("DulmAudioDSP: the bridge library ") + library.soname +
                        " has no function " + name + "; its connection finds no board");
    return function;
}

} // namespace

// The function `name` of `library` (one of the three above), found once.
#define DULM_BRIDGE_FUNCTION(library, name)                                                        \
    ([] {                                                                                          \
        static const auto found = reinterpret_cast<decltype(&::name)>(Find(library(), #name));     \
        return found;                                                                              \
    }())

extern "C" {

void busgate_close(busgate_handle handle, busgate_status* status) {
    if (const auto f = DULM_BRIDGE_FUNCTION(BusLibrary, busgate_close))
        f(handle, status);
}

busgate_board_list* busgate_find_boards(busgate_board_list* list, busgate_status* status) {
    if (const auto f = DULM_BRIDGE_FUNCTION(BusLibrary, busgate_find_boards))
        return f(list, status);
    if (list != nullptr)
        list->count = 0;
    return list;
}

busgate_handle busgate_open(busgate_board* board, busgate_status* status) {
    const auto f = DULM_BRIDGE_FUNCTION(BusLibrary, busgate_open);
    return f ? f(board, status) : 0;
}

int32_t busgate_receive(busgate_handle handle, busgate_status* status, uint32_t slave,
                        uint32_t bufferSize, uint8_t* buffer, uint32_t length) {
    const auto f = DULM_BRIDGE_FUNCTION(BusLibrary, busgate_receive);
    return f ? f(handle, status, slave, bufferSize, buffer, length) : -1;
}

void busgate_set_bitrate(busgate_handle handle, busgate_status* status, uint32_t bitrate) {
    if (const auto f = DULM_BRIDGE_FUNCTION(BusLibrary, busgate_set_bitrate))
        f(handle, status, bitrate);
}

int32_t busgate_transmit(busgate_handle handle, busgate_status* status, uint32_t slave,
                         const uint8_t* data, uint32_t length) {
    const auto f = DULM_BRIDGE_FUNCTION(BusLibrary, busgate_transmit);
    return f ? f(handle, status, slave, data, length) : -1;
}

int32_t TerovanU2C_CloseDevice(int32_t handle) {
    const auto f = DULM_BRIDGE_FUNCTION(BridgeLibrary, TerovanU2C_CloseDevice);
    return f ? f(handle) : 0;
}

int32_t TerovanU2C_GetVersion(int32_t handle, uint32_t* values) {
    const auto f = DULM_BRIDGE_FUNCTION(BridgeLibrary, TerovanU2C_GetVersion);
    return f ? f(handle, values) : 0;
}

int32_t TerovanU2C_IsAlive(int32_t handle, uint8_t slave) {
    const auto f = DULM_BRIDGE_FUNCTION(BridgeLibrary, TerovanU2C_IsAlive);
    return f ? f(handle, slave) : 0;
}

int32_t TerovanU2C_OpenDevice(uint32_t channel, uint32_t clockHz) {
    const auto f = DULM_BRIDGE_FUNCTION(BridgeLibrary, TerovanU2C_OpenDevice);
    return f ? f(channel, clockHz) : -1;
}

int32_t TerovanU2C_Read(int32_t handle, uint8_t slave, uint32_t length, uint8_t* buffer) {
    const auto f = DULM_BRIDGE_FUNCTION(BridgeLibrary, TerovanU2C_Read);
    return f ? f(handle, slave, length, buffer) : 0;
}

int32_t TerovanU2C_Write(int32_t handle, uint8_t slave, uint32_t length, const uint8_t* data) {
    const auto f = DULM_BRIDGE_FUNCTION(BridgeLibrary, TerovanU2C_Write);
    return f ? f(handle, slave, length, data) : 0;
}

U2C_HANDLE U2C_OpenDevice(uint8_t device) {
    const auto f = DULM_BRIDGE_FUNCTION(AdapterLibrary, U2C_OpenDevice);
    return f ? f(device) : U2C_INVALID_HANDLE;
}

U2C_RESULT U2C_CloseDevice(U2C_HANDLE handle) {
    const auto f = DULM_BRIDGE_FUNCTION(AdapterLibrary, U2C_CloseDevice);
    return f ? f(handle) : U2C_HARDWARE_NOT_FOUND;
}

U2C_RESULT U2C_SetI2cFreq(U2C_HANDLE handle, uint8_t frequency) {
    const auto f = DULM_BRIDGE_FUNCTION(AdapterLibrary, U2C_SetI2cFreq);
    return f ? f(handle, frequency) : U2C_HARDWARE_NOT_FOUND;
}

U2C_RESULT U2C_Write(U2C_HANDLE handle, const U2C_TRANSACTION* transaction) {
    const auto f = DULM_BRIDGE_FUNCTION(AdapterLibrary, U2C_Write);
    return f ? f(handle, transaction) : U2C_HARDWARE_NOT_FOUND;
}

U2C_RESULT U2C_Read(U2C_HANDLE handle, U2C_TRANSACTION* transaction) {
    const auto f = DULM_BRIDGE_FUNCTION(AdapterLibrary, U2C_Read);
    return f ? f(handle, transaction) : U2C_HARDWARE_NOT_FOUND;
}

} // extern "C"
