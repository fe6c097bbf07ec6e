// The sanitizers' settings, built into every program of the sanitizer trees
// (the top CMakeLists.txt links this into each executable), so that a
// program started by hand, by CTest alone or by another program has them as
// the test run has: the address sanitizer's and its leak check's, the leak
// check's suppressions (tests/lsan.supp, compiled in), the undefined-
// behaviour sanitizer's, and the thread sanitizer's with its suppressions
// (tests/tsan.supp). The variables ASAN_OPTIONS, LSAN_OPTIONS,
// UBSAN_OPTIONS and TSAN_OPTIONS come after these and win: the scripts
// (scripts/lib/sanitizers.sh) add only a run's own, and a file named by
// `suppressions=` adds to the compiled-in ones.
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
// A program adds its own settings, common to the address and the thread
// sanitizer (allocator_may_return_null=1, say), by defining
// KvProgramSanitizerOptions().
#include "SanitizerSuppressions.h"

extern "C" __attribute__((weak)) const char* KvProgramSanitizerOptions();

// Called while the runtime starts, before it can run instrumented code:
// nothing here is instrumented (the object is compiled without the
// sanitizers, nor counted for a fuzzer's coverage), and the strings are
// joined by hand. Kept out of foundation/src/<area>/, which the GUI library
// compiles into itself whole: only programs carry this.
#define KV_RUNTIME_SETTING extern "C" __attribute__((visibility("default"), used)) const char*

namespace {

// `tree`'s settings, then the program's own.
template <unsigned N>
const char* WithProgramOptions(char (&joined)[N], const char* tree) {
    const char* const parts[] = {tree,
                                 KvProgramSanitizerOptions ? KvProgramSanitizerOptions() : nullptr};
    unsigned at = 0;
    for (const char* part : parts) {
        if (part == nullptr || *part == '\0')
            continue;
        if (at != 0 && at + 1 < N)
            joined[at++] = ':';
        for (; *part != '\0' && at + 1 < N; ++part)
            joined[at++] = *part;
    }
    joined[at] = '\0';
    return joined;
}

} // namespace

// The address sanitizer: the leak check at the exit, a failed report ends
// the program with the sanitizer's exit status (not an abort's core), and
// the C library's string functions are checked on their whole argument.
// The allocator keeps the pages freed: it hands them back to the system from
// inside an allocation, on whichever thread makes it, and on a loaded
// machine that held the GUI thread for 0.4 s to seconds (madvise and munmap
// on its stack), which the window tests then took for a hold of ours.
// strspn and strcspn are not intercepted (strpbrk and the other string
// functions still are, on their whole argument): GTK's style parser calls
// strspn on the rest of its theme's text at every token, and checked on its
// whole argument that is quadratic, 1.4 s of CPU at every start of the
// toolkit (60% of a window test program's start). Our code calls neither;
// ASan still checks every access of our own code to the strings.
KV_RUNTIME_SETTING __asan_default_options() {
    static char joined[512];
    return WithProgramOptions(joined, "intercept_tls_get_addr=0:detect_leaks=1:abort_on_error=0:"
                                      "strict_string_checks=1:intercept_strspn=0:"
                                      "allocator_release_to_os_interval_ms=-1");
}

// The leak check lists the suppressions a run used only when asked
// (scripts/test.sh asks).
KV_RUNTIME_SETTING __lsan_default_options() {
    return "print_suppressions=0";
}

KV_RUNTIME_SETTING __lsan_default_suppressions() {
    return kKvLeakSuppressions;
}

// Undefined behaviour: the report with its stack, and the program ends there.
KV_RUNTIME_SETTING __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

// The thread sanitizer: both stacks of a lock-order inversion, and a
// shorter history of each thread's accesses (less memory per thread; the
// tests' races are reported with their second stack all the same). A race
// does not end the program: each one met is reported, and the program then
// ends with the sanitizer's exit status.
KV_RUNTIME_SETTING __tsan_default_options() {
    static char joined[512];
    return WithProgramOptions(joined, "second_deadlock_stack=1:history_size=4:halt_on_error=0");
}

KV_RUNTIME_SETTING __tsan_default_suppressions() {
    return kKvThreadSuppressions;
}
