/*
 * Resolves the libusb entry points at run time, once per process, and hands out either a table of
 * them or null. LoadLibusb caches the first result in a function-local static, so a failure is
 * never retried and the trace line is written at most once.
 */
#include "Libusb.h"

#include "foundation/KUTrace.h"
#include "foundation/KUUtils.h"

#include <dlfcn.h>

#include <string>

namespace kvusb::detail {
namespace {

// The Debian package's soname (the library's ABI version).
constexpr const char* kSoname = "libusb-1.0.so.0";

const Libusb* Load() {
    // The handle is never closed, so the table's pointers stay valid for the life of the process.
    void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    std::string why;
    if (handle == nullptr) {
        const char* error = ::dlerror();
        why = error ? error : "not found";
    }
    static Libusb functions;
#define KV_LIBUSB_FIND(name)                                                                       \
    if (handle != nullptr && why.empty()) {                                                        \
        functions.name =                                                                           \
            reinterpret_cast<decltype(functions.name)>(::dlsym(handle, "libusb_" #name));          \
        if (functions.name == nullptr)                                                             \
            why = "it has no function libusb_" #name;                                              \
    }
    // Resolution stops at the first missing symbol, and the reason names that symbol.
    KV_LIBUSB_FUNCTIONS(KV_LIBUSB_FIND)
#undef KV_LIBUSB_FIND
    if (why.empty())
        return &functions;
    KUTraceLineOnce(std::string("USB boards: the USB library ") + kSoname +
                    " cannot be loaded: " + KUShownName(why) + "; no USB board is looked for");
    return nullptr;
}

} // namespace

const Libusb* LoadLibusb() {
    static const Libusb* const loaded = Load();
    return loaded;
}

} // namespace kvusb::detail
