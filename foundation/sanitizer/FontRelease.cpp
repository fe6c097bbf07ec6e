// The toolkit's fonts let go at the exit of every program of the address
// sanitizer's tree, before its leak check (linked in with the sanitizers'
// settings, SanitizerDefaults.cpp; the release tree has neither).
//
// A fontconfig pattern holds its element array by its offset from the
// pattern, not by a pointer, so the leak check would report the elements
// (and their values and strings) of every pattern still alive at the exit:
// the patterns of Pango's and cairo's fonts and fontconfig's own. So, once
// the program has ended its work, the thread's default font map is let go
// (and with it Pango's fonts, cairo's font faces and the patterns they
// hold), then fontconfig's configuration and caches (FcFini). What the check
// then reports of fontconfig's is a pattern somebody made and never
// destroyed (an FcPatternCreate of ours shows as such,
// tests/leakcheck/font_check_test.sh).
//
// Pango matches a new font description on threads of its own ("[pango]
// FcFontSetMatch", "[pango] FcFontSetSort"), each holding the font map
// until it has let go of its copy of the pattern and of the configuration,
// and the first map starts fontconfig on another ("[pango] FcInit"). Such a
// thread can still be at work when the program ends: fontconfig is let go
// only once the map is finalized, whichever thread lets go of it last (the
// map's own data is destroyed at the end of its finalization), and the
// start is waited for first. A map still held after a generous bound is
// held by something never let go (a window, context or layout): that is
// said, and fontconfig is left alone (its FcFini would stop the program on
// the caches that the map's patterns still hold), so the check reports the
// patterns. A match never destroyed keeps its cache too, and FcFini stops
// the program with its assertion that every cache was let go.
//
// The libraries are looked up by name among those loaded, linked or opened
// by a plug-in with its symbols kept to itself (the plug-in module opened
// by a host, whose face matching starts fontconfig): a program that never
// loaded them has nothing to let go, and a program that never made a Pango
// font map (its type never registered) is not made to start fontconfig at
// its exit.
#include "ExitRelease.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// How long the map may take to be finalized by a thread of Pango's still at
// work (a match takes milliseconds).
constexpr std::chrono::seconds kMapBound{10};

// Set when the font map's data is destroyed, the last step of its
// finalization, on whichever thread let go of it last. Reached from a
// static pointer, never destroyed: a thread of Pango's may finish after the
// exit's wait gave up.
struct MapEnd {
    std::mutex lock;
    std::condition_variable ended;
    bool finalized = false;
};

MapEnd& TheMapEnd() {
    static MapEnd* const end = new MapEnd;
    return *end;
}

void MapFinalized(void*) {
    MapEnd& end = TheMapEnd();
    const std::lock_guard<std::mutex> hold(end.lock);
    end.finalized = true;
    end.ended.notify_all();
}

// Lets go of this thread's default font map; false when it is still held
// after the bound.
bool ReleaseFontMap() {
    const KvLoadedLibrary gobject("libgobject-2.0.so.0");
    const KvLoadedLibrary pangoCairo("libpangocairo-1.0.so.0");
    const KvLoadedLibrary pangoFc("libpangoft2-1.0.so.0");
    const auto typeFromName =
        reinterpret_cast<unsigned long (*)(const char*)>(gobject.Symbol("g_type_from_name"));
    const auto setData = reinterpret_cast<void (*)(void*, const char*, void*, void (*)(void*))>(
        gobject.Symbol("g_object_set_data_full"));
    const auto getDefault =
        reinterpret_cast<void* (*)()>(pangoCairo.Symbol("pango_cairo_font_map_get_default"));
    const auto setDefault =
        reinterpret_cast<void (*)(void*)>(pangoCairo.Symbol("pango_cairo_font_map_set_default"));
    const auto getConfig =
        reinterpret_cast<void* (*)(void*)>(pangoFc.Symbol("pango_fc_font_map_get_config"));
    if (typeFromName == nullptr || getDefault == nullptr || setDefault == nullptr ||
        getConfig == nullptr || setData == nullptr || typeFromName("PangoCairoFcFontMap") == 0)
        return true;
    void* map = getDefault();
    if (map == nullptr)
        return true;
    // Waits for fontconfig's start on Pango's thread.
    getConfig(map);
    MapEnd& end = TheMapEnd();
    setData(map, "kv-exit-font-release", &end, MapFinalized);
    setDefault(nullptr);
    std::unique_lock<std::mutex> hold(end.lock);
    return end.ended.wait_for(hold, kMapBound, [&end] { return end.finalized; });
}

} // namespace

void KvReleaseFontsAtExit() {
    const KvLoadedLibrary fontconfig("libfontconfig.so.1");
    const auto fcFini = reinterpret_cast<void (*)()>(fontconfig.Symbol("FcFini"));
    if (fcFini == nullptr)
        return;
    if (!ReleaseFontMap()) {
        std::fputs("the toolkit's font map is still held at the exit: a window, context or "
                   "layout was never let go\n",
                   stderr);
        return;
    }
    fcFini();
}
