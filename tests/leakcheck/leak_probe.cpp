// Leaks on purpose, for the test of the leak check's suppressions: 400
// bytes inside a GLib idle callback (as every wx event handler runs, below
// GLib's main loop) and 200 bytes in main. The check must report both.
// With "ubsan", it meets undefined behaviour instead; with "suppressions",
// it prints the leak check's suppressions it carries.
#include <glib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The suppressions the program carries (none: not defined).
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions();

namespace {

void* volatile gSink = nullptr;

// Allocates `size` bytes and forgets them.
__attribute__((noinline)) void Leak(size_t size, int fill) {
    char* block = static_cast<char*>(std::malloc(size));
    std::memset(block, fill, size);
    gSink = block;
    gSink = nullptr;
}

// Overwrites the stack below the caller, where a copy of a leaked pointer
// could still be found.
__attribute__((noinline)) void ClearStack() {
    volatile char scratch[4096];
    for (char& c : const_cast<char(&)[4096]>(scratch))
        c = 0;
}

gboolean LeakInCallback(gpointer loop) {
    Leak(400, 1);
    ClearStack();
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "suppressions") == 0) {
        if (__lsan_default_suppressions)
            std::fputs(__lsan_default_suppressions(), stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "ubsan") == 0) {
        volatile int big = INT_MAX;
        std::printf("%d\n", big + argc);
        return 0;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_idle_add(LeakInCallback, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    Leak(200, 2);
    ClearStack();
    std::puts("leaked 400 bytes in an idle callback and 200 in main");
    return 0;
}
