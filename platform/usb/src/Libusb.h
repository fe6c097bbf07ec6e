// libusb-1.0, loaded when the first USB backend is made rather than linked:
// a process that never looks for a USB board (a command-line render, a
// session on the simulated board) maps neither it nor the udev library
// under it. Once loaded it stays: its event handling may run until the
// process ends.
#pragma once

#include <libusb.h>

namespace kvusb::detail {

// The library functions the backend calls.
#define KV_LIBUSB_FUNCTIONS(X)                                                                     \
    X(init)                                                                                        \
    X(exit)                                                                                        \
    X(get_device_list)                                                                             \
    X(free_device_list)                                                                            \
    X(get_device_descriptor)                                                                       \
    X(get_active_config_descriptor)                                                                \
    X(free_config_descriptor)                                                                      \
    X(get_bos_descriptor)                                                                          \
    X(free_bos_descriptor)                                                                         \
    X(get_bus_number)                                                                              \
    X(get_device_address)                                                                          \
    X(get_device_speed)                                                                            \
    X(open)                                                                                        \
    X(close)                                                                                       \
    X(set_auto_detach_kernel_driver)                                                               \
    X(claim_interface)                                                                             \
    X(release_interface)                                                                           \
    X(control_transfer)                                                                            \
    X(bulk_transfer)                                                                               \
    X(clear_halt)

struct Libusb {
#define KV_LIBUSB_FIELD(name) decltype(&::libusb_##name) name = nullptr;
    KV_LIBUSB_FUNCTIONS(KV_LIBUSB_FIELD)
#undef KV_LIBUSB_FIELD
};

// The library's functions, loaded on the first call (thread-safe); null
// when it cannot be loaded or lacks one of them, which is said once on the
// trace with the loader's reason.
const Libusb* LoadLibusb();

} // namespace kvusb::detail
