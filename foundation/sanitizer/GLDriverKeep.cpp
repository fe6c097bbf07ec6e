// The GL driver kept loaded to the end of every program of the address
// sanitizer's tree, so that its leak check sees what the driver holds for
// the display (ExitRelease.cpp runs this at the exit).
//
// The leak check runs while the C library ends the loaded libraries, after
// the end of those loaded after the sanitizer's runtime. The GL dispatch
// library's end unloads the driver's client library (opened for the
// display), and with it the only pointers to GLX's record of each display:
// the display's configurations, the software rasterizer's screen, its
// shader variants and their compiled code, and the DRI2 extension's record
// of the display (made by XextAddDisplay) were all reported as leaked, in
// frames with no function's name (the tests of the plug-in's editor; a
// program whose libraries end in another order saw none). The display is
// open until the process ends (the toolkit never closes it), so that state
// is alive, not leaked: the client library and the driver are marked to
// stay loaded, and what they hold stays reachable from their globals, as
// while the program ran. Memory of ours dropped on a GL path is still
// reported (tests/leakcheck/gl_check_test.sh drops a pixel buffer in a GL
// paint and sees it).
//
// Closing the toolkit's display instead, which frees that state, leaves
// cairo's record of an image still shared with the server (freed only at
// its next image) reported after the close.
#include "ExitRelease.h"

#include <link.h>

#include <cstring>

namespace {

bool EndsWith(const char* text, const char* end) {
    const size_t length = std::strlen(text), endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

// Marks a GL driver (".../dri/<name>_dri.so") or the GL client library of
// the drivers (libGLX_mesa) to stay loaded.
int KeepIfGLDriver(dl_phdr_info* info, size_t, void*) {
    const char* name = info->dlpi_name;
    if (name == nullptr || *name == '\0')
        return 0;
    if (EndsWith(name, "_dri.so") || std::strstr(name, "/libGLX_mesa.so") != nullptr)
        dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

} // namespace

void KvKeepGLDriverAtExit() {
    dl_iterate_phdr(KeepIfGLDriver, nullptr);
}
