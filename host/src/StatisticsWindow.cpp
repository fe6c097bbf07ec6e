/*
 * Shows a small window with two static text lines giving the idle and process CPU load read from
 * CpuMeter. Init creates the window and then both lines, stopping at the first failure. Refresh
 * rewrites both texts and invalidates the window's bounds. The window's close event only hides it,
 * through DisaptcherCallBack, and Dispose frees both controls and then the window.
 */
#include "host/gui/StatisticsWindow.h"

#include <cstdio>

#include "audio/CpuMeter.h"
#include "ui/KCCreationOptions.h"
#include "ui/KMWindowManager.h"

namespace {

// The time is printed through an int cast and the percentage with three decimals. For example,
// 1500 and 12.5 give "Idle (micSec)= 1500, CPU usage= 12.500%". snprintf cuts any text beyond 127
// characters.
std::string FormatLine(const char* label, int64_t microseconds, double percentage) {
    char text[128];
    std::snprintf(text, sizeof text, "%s (micSec)= %d, CPU usage= %.3f%%", label,
                  static_cast<int>(microseconds), percentage);
    return text;
}

// Each line spans 20 units from the given top, with fixed horizontal edges at 20 and 370. Init
// passes tops of 20 and 40, so the two lines stack without overlapping.
KTErr CreateLine(KCWindow& parent, const char* text, short top, KCControl& control) {
    KCControlCreationOptions options;
    options.controlType = kControlStaticText;
    options.text = text;
    options.parent = &parent;
    options.bounds = KURect<short>(top, 20, static_cast<short>(top + 20), 370);
    return KMCreateControl(options, control);
}

} // namespace

std::string KCStatisticsWindow::FormatIdleLine(int64_t microseconds, double percentage) {
    return FormatLine("Idle", microseconds, percentage);
}

std::string KCStatisticsWindow::FormatProcessLine(int64_t microseconds, double percentage) {
    return FormatLine("Process", microseconds, percentage);
}

KTErr KCStatisticsWindow::Init() {
    KCWinCreateOpts options;
    options.flags =
        (options.flags & ~kWinFlagDefault) | kWinFlagCentreHorizontally | kWinFlagCentreVertically;
    options.kind = kWinKindPlain;
    options.title = "Statistics";
    options.bounds = KURect<short>(0, 0, 100, 400);
    options.handler = &KCStatisticsWindow::DisaptcherCallBack;
    options.userData = this;
    // The controls are created only once the window exists, since each one takes it as its parent.
    KTErr err = KMCreateWindow(options, window);
    if (err == eNoErr)
        err = CreateLine(window, "Idle time:", 20, idleLine);
    if (err == eNoErr)
        err = CreateLine(window, "Process time:", 40, processLine);
    return err;
}

void KCStatisticsWindow::Refresh() {
    int64_t idleMicroseconds = 0;
    const double idlePercentage = CpuMeter::GetIdleLoad(idleMicroseconds);
    int64_t processMicroseconds = 0;
    double processPercentage = 0.0;
    CpuMeter::GetProcessLoad(processMicroseconds, processPercentage);
    KMSetControlText(idleLine, FormatIdleLine(idleMicroseconds, idlePercentage));
    KMSetControlText(processLine, FormatProcessLine(processMicroseconds, processPercentage));
    KURect<short> bounds;
    // The whole window is invalidated, so both lines are redrawn with their new text.
    if (KMGetWindowBounds(window, bounds) == eNoErr)
        KMInvalidateRect(window, bounds);
}

// shown changes only when the show or hide call returns eNoErr, so it follows the window's real
// state.
void KCStatisticsWindow::ShowWindow(bool show) {
    if (show ? KMShowWindow(window) == eNoErr : KMHideWindow(window) == eNoErr)
        shown = show;
}

void KCStatisticsWindow::Dispose() {
    KMDisposeControl(idleLine);
    KMDisposeControl(processLine);
    KMDisposeWindow(window);
    shown = false;
}

// Handles only the window-close event, by hiding the window through the object passed as userData,
// and returns true for it. Every other event returns false.
bool KCStatisticsWindow::DisaptcherCallBack(void*, KEEventTypes event, KCEventData*,
                                            void* userData) {
    if (event != eWindowClose)
        return false;
    static_cast<KCStatisticsWindow*>(userData)->ShowWindow(false);
    return true;
}
