// The wait cursor's hooks: given by the editor module on the thread that
// first asks for it, and read by a long operation (a reset, a POP run, an
// EEPROM write) on whichever thread runs it. Driven from two threads at
// once; the thread sanitizer run watches them.
#include "plugin/WaitCursor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace {

std::atomic<int> gBegun{0}, gEnded{0};

const SWaitCursorHooks kHooks{
    [] {
        ++gBegun;
        return true;
    },
    [] { ++gEnded; },
    [] { return gBegun.load() != gEnded.load(); },
};

// The hooks given (over and over, and taken away between, to keep the two
// threads meeting) while another thread runs its long operations: each
// operation that put the cursor up through the hooks it found puts it back
// through the same ones.
TEST(WaitCursorThreads, HooksChangedWhileAnotherThreadWaitsAreUsedWhole) {
    std::atomic<bool> done{false};
    std::latch started(2);
    std::thread editor([&] {
        started.arrive_and_wait();
        while (!done) {
            CScopedWaitCursor::SetHooks(&kHooks);
            CScopedWaitCursor::SetHooks(nullptr);
        }
    });
    started.arrive_and_wait();
    for (int i = 0; i < 5000; ++i) {
        const CScopedWaitCursor operation;
        (void)CScopedWaitCursor::IsShown();
    }
    done = true;
    editor.join();
    CScopedWaitCursor::SetHooks(nullptr);
    EXPECT_EQ(gBegun.load(), gEnded.load());
}

} // namespace
