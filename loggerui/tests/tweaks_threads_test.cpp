// The tweaks page's published values: the decoder changes the page's state
// inside a transfer, on the thread that sends it, and publishes it; the
// page's windows read the copy on the GUI thread. Driven from two threads
// at once; the thread sanitizer run watches them.
#include "loggerui/TweaksService.h"

#include "SimBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace loggerui;
using namespace busgate::testing;

namespace {

// The decoder sets the button over and over while the GUI thread takes
// snapshots: each snapshot holds one of the two buttons the decoder set,
// its text and its state together.
TEST(TweaksThreads, TheButtonSetByTheDecoderIsSeenWholeByTheWindows) {
    SimBus sim;
    TweaksService service(*sim.bus, "unused");
    const std::string kLong = "Enable Tweaks (a text long enough to be on the heap)";
    std::atomic<bool> done{false};
    std::atomic<int> looks{0};
    std::string last;
    // The decoder goes on until the windows looked a while.
    std::thread decoder([&] {
        for (int i = 0; i < 2000 || looks < 200; ++i) {
            last = i % 2 ? "Disable Tweaks" : kLong;
            service.SetButton(last, i % 2 == 1);
        }
        done = true;
    });
    // Before the first: the page's own button, enabled.
    int torn = 0;
    for (bool ended = false; !ended; ++looks) {
        ended = done;
        const TweaksState s = service.Snapshot();
        const bool whole = (s.button == "Enable Tweaks" && s.buttonEnabled) ||
                           (s.button == kLong && !s.buttonEnabled) ||
                           (s.button == "Disable Tweaks" && s.buttonEnabled);
        torn += !whole;
    }
    decoder.join();
    EXPECT_EQ(torn, 0) << "of " << looks << " snapshots";
    EXPECT_EQ(service.Snapshot().button, last);
}

} // namespace
