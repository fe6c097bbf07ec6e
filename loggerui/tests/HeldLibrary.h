// What the tests of the library's windows share: the logger's panes read,
// this thread's sleep measured within one dispatch, and another thread's
// transfers to a board that fell silent holding the library's lock.
#pragma once

#include "LoadedBusgate.h"
#include "WxTestApp.h"
#include "sim/CutProxy.h"

#include <wx/textctrl.h>
#include <wx/window.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace wxtest {

inline wxTextCtrl* PaneById(int id) {
    return dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(id));
}

inline std::string TextOf(wxTextCtrl* pane) {
    return pane ? pane->GetValue().utf8_string() : std::string();
}

// This thread's time on a processor and queued for one so far (the
// kernel's count: /proc's schedstat).
inline std::chrono::steady_clock::duration ThreadBusy() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long running = 0, queued = 0;
    in >> running >> queued;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(running + queued));
}

// The longest time this thread slept (neither ran nor was queued to run)
// within one dispatch of its events: called once a dispatch (as PumpUntil's
// condition, always false).
struct SleepMeter {
    std::chrono::steady_clock::duration longest{};
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration lastBusy = ThreadBusy();
    bool operator()() {
        const auto now = std::chrono::steady_clock::now();
        const auto busy = ThreadBusy();
        longest = std::max(longest, (now - last) - (busy - lastBusy));
        last = now;
        lastBusy = busy;
        return false;
    }
    long long Ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    }
};

// The board behind `plug` falls silent and another thread's transfers on
// `handle` hold the library's lock, a bridge's time-out each, back to back
// (as the plug-in's connection does on its monitor thread), until Release.
class SilentBoardTransfers {
public:
    SilentBoardTransfers(u2csim::CutProxy& plug, LoadedBusgate& busgate, busgate_handle handle)
        : plug_(plug), busgate_(busgate), handle_(handle) {}
    ~SilentBoardTransfers() { Release(); }
    SilentBoardTransfers(const SilentBoardTransfers&) = delete;
    SilentBoardTransfers& operator=(const SilentBoardTransfers&) = delete;

    // Starts the transfers and returns once the second has begun (false
    // when it never did).
    bool Hold() {
        plug_.Silence(true);
        thread_ = std::thread([this] {
            const uint8_t version[3] = {0x00, 0xB7, 0x00};
            busgate_status own{};
            while (!stop_) {
                ++begun_;
                busgate_.transmit(handle_, &own, 0x73, version, 3);
            }
        });
        return PumpUntil([&] { return begun_.load() >= 2; });
    }
    // The board answers again and the transfers end.
    void Release() {
        stop_ = true;
        plug_.Silence(false);
        if (thread_.joinable())
            thread_.join();
    }

private:
    u2csim::CutProxy& plug_;
    LoadedBusgate& busgate_;
    busgate_handle handle_;
    std::atomic<bool> stop_{false};
    std::atomic<int> begun_{0};
    std::thread thread_;
};

} // namespace wxtest
