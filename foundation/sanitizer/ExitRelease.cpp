// Registers the exit's work (ExitRelease.h) in the programs of the
// address sanitizer's tree: those that carry the leak check's runtime (it
// runs also when a run switched the check off with detect_leaks=0, as the
// soak does: the fonts' release then only costs the exit its wait).
#include "ExitRelease.h"

#include <cstdlib>

// Defined by the leak check's runtime (the address sanitizer's tree only).
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

namespace {

void ReleaseAtExit() {
    KvReleaseFontsAtExit();
    KvKeepGLDriverAtExit();
}

// Registered while the program starts, after the C library's own end of the
// loaded libraries, so run before it: the leak check runs there (the
// runtime registered it before the libraries' end), after the handlers and
// static objects' destructors that the program registers later (the
// toolkit's end).
__attribute__((constructor)) void RegisterExitRelease() {
    if (__lsan_do_leak_check != nullptr)
        std::atexit(ReleaseAtExit);
}

} // namespace

void* KvLoadedLibrary::Symbol(const char* name) const {
    return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}
