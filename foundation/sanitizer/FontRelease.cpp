// The toolkit's fonts let go at the exit of every program of the address
// sanitizer's tree, before its leak check (linked in with the sanitizers'
// settings, SanitizerDefaults.cpp).
//
// A fontconfig pattern holds its element array by its offset from the
// pattern, not by a pointer, so the leak check reports the elements (and
// their values and strings) of every pattern still alive at the exit: the
// patterns of Pango's and cairo's fonts and fontconfig's own. So, once the
// program has ended its work: the thread's default font map is let go (and
// with it Pango's fonts, cairo's font faces and the patterns they hold),
// then fontconfig's configuration and caches (FcFini). What the check then
// reports of fontconfig's is a pattern somebody made and never destroyed
// (an FcPatternCreate of ours shows as such, tests/leakcheck/
// font_check_test.sh).
//
// When something still holds the font map at the exit (a window, context
// or layout nobody let go), that is said, and fontconfig is left alone (its
// FcFini would stop the program on the cache that the map's patterns still
// hold): the check then reports its patterns. A match never destroyed
// keeps its cache too, and FcFini stops the program with its assertion
// that every cache was let go.
//
// The libraries are looked up by name: a program that never loaded them
// has nothing to let go.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

// Defined by the leak check's runtime (the address sanitizer's tree only).
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

namespace {

template <typename Function>
Function Find(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

void ReleaseFonts() {
    const auto fcFini = Find<void (*)()>("FcFini");
    if (fcFini == nullptr)
        return;
    using WeakPointer = void (*)(void*, void**);
    const auto getDefault = Find<void* (*)()>("pango_cairo_font_map_get_default");
    const auto setDefault = Find<void (*)(void*)>("pango_cairo_font_map_set_default");
    const auto addWeak = Find<WeakPointer>("g_object_add_weak_pointer");
    const auto removeWeak = Find<WeakPointer>("g_object_remove_weak_pointer");
    if (getDefault != nullptr && setDefault != nullptr && addWeak != nullptr &&
        removeWeak != nullptr) {
        void* map = getDefault();
        addWeak(map, &map);
        setDefault(nullptr);
        if (map != nullptr) {
            removeWeak(map, &map);
            std::fputs("the toolkit's font map is still held at the exit: a window, context or "
                       "layout was never let go\n",
                       stderr);
            return;
        }
    }
    fcFini();
}

// Registered after the leak check's own exit handler (the runtime's, set
// while it starts), so run before it.
__attribute__((constructor)) void RegisterFontRelease() {
    if (__lsan_do_leak_check != nullptr)
        std::atexit(ReleaseFonts);
}

} // namespace
