#include "host/gui/ScanProgressWindow.h"

#include <wx/utils.h>
#include <wx/window.h>

#include "ui/KCCreationOptions.h"
#include "ui/KMWindowManager.h"

namespace {

KTErr CreateLine(KCWindow& parent, short top, KCControl& control) {
    KCControlCreationOptions options;
    options.controlType = kControlStaticText;
    options.parent = &parent;
    options.bounds = KURect<short>(top, 20, static_cast<short>(top + 20), 470);
    return KMCreateControl(options, control);
}

// The window stays until the scan ends: closing it does nothing.
bool IgnoreClose(void*, KEEventTypes event, KCEventData*, void*) {
    return event == eWindowClose;
}

} // namespace

std::string KCScanProgressWindow::FormatCountLine(size_t item, size_t count) {
    return "file " + std::to_string(item) + " of " + std::to_string(count);
}

void KCScanProgressWindow::Init(std::chrono::milliseconds showAfter) {
    this->showAfter = showAfter;
    due = std::chrono::steady_clock::now() + showAfter;
    watching = true;
}

KTErr KCScanProgressWindow::Create() {
    KCWinCreateOpts options;
    options.flags =
        (options.flags & ~kWinFlagDefault) | kWinFlagCentreHorizontally | kWinFlagCentreVertically;
    options.kind = kWinKindPlain;
    options.title = kTitle;
    options.bounds = KURect<short>(0, 0, 80, 500);
    options.handler = &IgnoreClose;
    options.userData = this;
    KTErr err = KMCreateWindow(options, window);
    created = err == eNoErr;
    if (err == eNoErr)
        err = CreateLine(window, 15, folderLine);
    if (err == eNoErr)
        err = CreateLine(window, 40, countLine);
    return err;
}

void KCScanProgressWindow::Update(const kvFM::KCStPath& folder, size_t item, size_t count) {
    // The scan waits for the user to choose another folder: the time in
    // that dialog is no scan, and there is no file to show.
    if (item == 0) {
        waited = true;
        return;
    }
    if (watching && !created) {
        // A scan that ends before the window is due shows nothing: making
        // the window would cost more than the scan.
        const auto now = std::chrono::steady_clock::now();
        if (waited)
            due = now + showAfter;
        waited = false;
        if (now < due)
            return;
        watching = false;
        if (Create() != eNoErr) {
            Dispose();
            return;
        }
    }
    if (!created)
        return;
    // Painting waits for the display: done for every file, it made a scan
    // of a large folder many times slower. The lines show the file being
    // scanned at most every kPaintEvery.
    const auto now = std::chrono::steady_clock::now();
    if (shown && now - lastPaint < kPaintEvery)
        return;
    lastPaint = now;
    KMSetControlText(folderLine, folder.GetNativePathString());
    KMSetControlText(countLine, FormatCountLine(item, count));
    if (!shown)
        shown = KMShowWindow(window) == eNoErr;
    if (window.windowHandle != nullptr) {
        window.windowHandle->Refresh();
        window.windowHandle->Update();
        // Lets the display catch up while the user can do nothing else.
        wxSafeYield(window.windowHandle, true);
    }
}

KTScanProgressObserver KCScanProgressWindow::Observer() {
    return [this](const kvFM::KCStPath& folder, size_t item, size_t count) {
        Update(folder, item, count);
    };
}

void KCScanProgressWindow::Dispose() {
    watching = false;
    if (!created)
        return;
    KMDisposeControl(folderLine);
    KMDisposeControl(countLine);
    KMDisposeWindow(window);
    created = false;
    shown = false;
}

void KSScanProgressWindowCloser::operator()(KCScanProgressWindow* window) const {
    if (window == nullptr)
        return;
    window->Dispose();
    delete window;
}

KCScanProgressWindowPtr WatchScan(KCPluginDiskScanner& scanner) {
    if (!KMHasDisplay())
        return nullptr;
    KCScanProgressWindowPtr window(new KCScanProgressWindow);
    window->Init();
    scanner.SetProgressObserver(window->Observer());
    return window;
}
