// The program's front end: every window the shared core of the program
// opens, every box it shows and the toolkit it runs go through one
// KCFrontEnd. Two implement it: the windowed one (wx windows, message
// boxes, file dialogs) in `rigwell-gui`, and the headless one (no display,
// no windows, messages on standard error) in `rigwell`, which carries no
// windowing library. main chooses one at start-up; the core never names
// the windows' own functions, so a front end without an answer to one of
// the core's calls does not compile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/KCStPath.h"
#include "foundation/KTErr.h"
#include "host/ScanProgressWindow.h"
#include "ui/KMWindowManager.h"

class KCApplicationBase;
class KCPluginRunner;
class KCPluginRunnerViewBase;
class KCPluginDiskScanner;
struct KSRunnerViewOptions;

class KCFrontEnd {
public:
    virtual ~KCFrontEnd() = default;

    // The toolkit, started with the program's name alone; false when no
    // display can be opened.
    virtual bool StartToolkit(const char* argv0) = 0;
    virtual void StopToolkit() = 0;
    virtual bool IsToolkitStarted() = 0;
    // The window manager of the runner (its start and end).
    virtual KTErr StartWindowManager() = 0;
    virtual KTErr StopWindowManager() = 0;

    // The runner's start in GUI mode (its managers, then its session).
    virtual KTErr StartGuiSession(KCPluginRunner& runner) = 0;
    // True once something outside the windows asked the program to end.
    virtual bool IsQuitRequested() = 0;
    // Asks, from any thread, that the main window come to the front.
    virtual void RequestMainWindowToFront() = 0;
    // Runs the main view's loop; its result.
    virtual KTErr RunGuiLoop(KCApplicationBase& owner, KCPluginRunnerViewBase& view) = 0;
    // The runner's main view; null when there is none.
    virtual std::unique_ptr<KCPluginRunnerViewBase>
    MakePluginRunnerView(KCPluginRunner* runner, const KSRunnerViewOptions& options) = 0;
    // Lets the runner's GUI smoke test open, draw and close editors.
    virtual void InstallPluginViewHooks() = 0;

    // A progress window the scanner reports to while it lives (null when
    // none shows), and its end.
    virtual KCScanProgressWindowPtr WatchScan(KCPluginDiskScanner& scanner) = 0;
    virtual void CloseScanWindow(KCScanProgressWindow* window) = 0;
    // Lets the user pick a WAV file (or a folder); eUserCanceled when
    // nothing was chosen.
    virtual KTErr OpenWavFileDialog(KCWindow* owner, kvFM::KCStPath& path, bool pickFolder) = 0;
    // An OK-only message of two lines, and a question of the given kind (0
    // OK, 1 OK/Cancel, 2 Yes/No, 3 Yes/No/Cancel).
    virtual eKMMessageResult ShowMessage(const std::string& line1, const std::string& line2) = 0;
    virtual eKMMessageResult AskQuestion(const std::string& text, int32_t kind) = 0;
};

// The front end chosen at start-up; the headless one until then.
KCFrontEnd& FrontEnd();
void UseFrontEnd(KCFrontEnd& frontEnd);

// No display, no windows: messages go to standard error.
KCFrontEnd& HeadlessFrontEnd();
// The program's windows (only in the programs and tests that link them).
KCFrontEnd& WindowedFrontEnd();

// `rigwell`'s start: a run that needs windows (the main window, editors, or
// a batch file whose lines may open them) goes to `rigwell-gui` beside this
// program, which replaces the process. -1 when this program does the run
// itself, else the exit status.
int HandOverWhenWindowsAreNeeded(int argc, char** argv);
