// A small window that shows how far a plug-in scan got: the folder and
// "file i of n". A scan that ends quickly shows nothing: the window is made
// and shown with the first report that comes once the scan has run for a
// while, and goes with Dispose.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "foundation/KCStPath.h"
#include "foundation/KTErr.h"
#include "hosting/PluginScanner.h"
#include "ui/KCWindow.h"

class KCScanProgressWindow {
public:
    static constexpr const char* kTitle = "Scanning Plug-ins";
    // How long a scan runs before its window shows.
    static constexpr std::chrono::milliseconds kShowAfter{400};
    // How often a shown window paints the file being scanned.
    static constexpr std::chrono::milliseconds kPaintEvery{50};

    KCScanProgressWindow() = default;
    KCScanProgressWindow(const KCScanProgressWindow&) = delete;
    KCScanProgressWindow& operator=(const KCScanProgressWindow&) = delete;
    // Frees the records; the native window goes only through Dispose.
    ~KCScanProgressWindow() = default;

    // Starts the watch: the window is made by the first report that comes
    // `showAfter` or more after this call, the time the scan waited for the
    // user not counted.
    void Init(std::chrono::milliseconds showAfter = kShowAfter);
    // Shows the folder and the item about to be scanned, and paints at once
    // (the scan keeps the event loop from running meanwhile); before the
    // window is due, or within kPaintEvery of its last paint, nothing. A
    // window that cannot be made is not tried again.
    void Update(const kvFM::KCStPath& folder, size_t item, size_t count);
    // The scanner's observer: Update on this window, which must outlive the
    // scan.
    KTScanProgressObserver Observer();
    bool IsShown() const { return shown; }
    void Dispose();

    // "file 3 of 10".
    static std::string FormatCountLine(size_t item, size_t count);

    KCWindow& GetWindow() { return window; }
    KCControl& GetFolderLine() { return folderLine; }
    KCControl& GetCountLine() { return countLine; }

private:
    KCWindow window;
    KCControl folderLine;
    KCControl countLine;
    std::chrono::milliseconds showAfter = kShowAfter;
    std::chrono::steady_clock::time_point due;
    std::chrono::steady_clock::time_point lastPaint;
    bool watching = false;
    // The scan waited for the user since the last report.
    bool waited = false;
    bool created = false;
    bool shown = false;

    // Makes the window (hidden) and its two lines; the first failing
    // creation's status.
    KTErr Create();
};

// Disposes of a scan's progress window and frees it.
struct KSScanProgressWindowCloser {
    void operator()(KCScanProgressWindow* window) const;
};
using KCScanProgressWindowPtr = std::unique_ptr<KCScanProgressWindow, KSScanProgressWindowCloser>;

// A progress window that the scanner reports to while the returned object
// lives; null without a display.
KCScanProgressWindowPtr WatchScan(KCPluginDiskScanner& scanner);
