// What every program of the address sanitizer's tree does at its exit,
// before the leak check (ExitRelease.cpp runs them in this order): the
// toolkit's fonts and fontconfig let go (FontRelease.cpp), and the GL
// driver kept loaded, with what it holds for the display (GLDriverKeep.cpp).
#pragma once

#include <dlfcn.h>

void KvReleaseFontsAtExit();
void KvKeepGLDriverAtExit();

// A library the program has loaded, by its name, whether linked or opened
// with its symbols kept to itself (a plug-in's); none when it is not loaded.
class KvLoadedLibrary {
public:
    explicit KvLoadedLibrary(const char* name) : handle_(dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {}
    ~KvLoadedLibrary() {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    KvLoadedLibrary(const KvLoadedLibrary&) = delete;
    KvLoadedLibrary& operator=(const KvLoadedLibrary&) = delete;

    // The library's function of that name; null when the library or the
    // function is missing.
    void* Symbol(const char* name) const;

private:
    void* handle_;
};
