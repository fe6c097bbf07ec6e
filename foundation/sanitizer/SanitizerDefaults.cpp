// The address sanitizer's settings, built into every program of the
// sanitizer trees (the top CMakeLists.txt links this into each executable),
// so that a program started by hand, by CTest alone or by another program
// has them as the test run has; ASAN_OPTIONS comes after them and wins.
//
// intercept_tls_get_addr=0: the runtime's __tls_get_addr interceptor (GCC up
// to 13, LLVM up to 16) takes a loaded library's thread-local block whose
// address is 16 past a page boundary for the block of a glibc older than
// 2.25, which had a header, and reads the two words before it as the
// block's start and length. Since 2.25 there is no such header: those words
// are the heap's own, and the leak check's tracer then walks a range that
// is not mapped and dies at the program's exit ("Tracer caught signal 11"),
// after a run that passed. Which block lands there depends on the heap's
// layout, so it looks like chance. Without the interceptor the blocks are
// plain heap blocks reached from the thread's vector, and what they hold is
// still counted as reachable (tests/leakcheck/dtls_check_test.sh shows
// both).
//
// A program adds its own settings by defining KvAsanProgramOptions().

extern "C" __attribute__((weak)) const char* KvAsanProgramOptions();

// Called while the runtime starts, before its shadow memory exists: nothing
// here is instrumented (nor counted for a fuzzer's coverage), and the two
// strings are joined by hand. Kept out of foundation/src/<area>/, which the
// GUI library compiles into itself whole: only programs carry this.
#if defined(__clang__)
#define KV_UNINSTRUMENTED no_sanitize("address", "undefined", "coverage")
#else
#define KV_UNINSTRUMENTED no_sanitize("address", "undefined"), no_sanitize_coverage
#endif
extern "C" __attribute__((visibility("default"), used, KV_UNINSTRUMENTED)) const char*
__asan_default_options() {
    static char joined[512];
    const char* const parts[] = {"intercept_tls_get_addr=0",
                                 KvAsanProgramOptions ? KvAsanProgramOptions() : nullptr};
    unsigned at = 0;
    for (const char* part : parts) {
        if (part == nullptr || *part == '\0')
            continue;
        if (at != 0 && at + 1 < sizeof joined)
            joined[at++] = ':';
        for (; *part != '\0' && at + 1 < sizeof joined; ++part)
            joined[at++] = *part;
    }
    joined[at] = '\0';
    return joined;
}
