// The program's front end: every window the shared core of the program
// opens, every box it shows and the toolkit it runs go through one
// KCFrontEnd. Two implement it: the windowed one (wx windows, message
// boxes, file dialogs) in `rigwell-gui`, and the headless one (no display,
// no windows, messages on standard error) in `rigwell`, which carries no
// windowing library. main chooses one at start-up. The core's sources see
// only the headers of host/include/ (the windows' are in host/gui/include/,
// which the core is not compiled with): it never names the windows' own
// functions, so a front end without an answer to one of the core's calls
// does not compile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/KCStPath.h"
#include "foundation/KTErr.h"

class KCApplicationBase;
class KCPluginRunner;
class KCPluginRunnerViewBase;
class KCPluginDiskScanner;
class KCWindow;
struct KSRunnerViewOptions;

// The user's answer to a message or a question; eAnswerNone when nobody
// was asked (no windows) or the box gave no answer.
enum eFrontEndAnswer : int32_t {
    eAnswerNone = 0,
    eAnswerYes = 1,
    eAnswerNo = 2,
    eAnswerCancel = 3,
};

// What shows a scan's progress while it lives; its end takes the display
// away.
class KCScanWatch {
public:
    virtual ~KCScanWatch() = default;
};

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

    // A progress window the scanner reports to while the returned object
    // lives (null when none shows).
    virtual std::unique_ptr<KCScanWatch> WatchScan(KCPluginDiskScanner& scanner) = 0;
    // Lets the user pick a WAV file (or a folder); eUserCanceled when
    // nothing was chosen.
    virtual KTErr OpenWavFileDialog(KCWindow* owner, kvFM::KCStPath& path, bool pickFolder) = 0;
    // An OK-only message of two lines, and a question of the given kind (0
    // OK, 1 OK/Cancel, 2 Yes/No, 3 Yes/No/Cancel).
    virtual eFrontEndAnswer ShowMessage(const std::string& line1, const std::string& line2) = 0;
    virtual eFrontEndAnswer AskQuestion(const std::string& text, int32_t kind) = 0;
};

// The front end chosen at start-up; the headless one until then.
KCFrontEnd& FrontEnd();
void UseFrontEnd(KCFrontEnd& frontEnd);

// No display, no windows: messages go to standard error. The windowed one
// is host/gui/WindowedFrontEnd.h's.
KCFrontEnd& HeadlessFrontEnd();

// `rigwell`'s start: a run that needs windows (the main window, editors, or
// a batch file whose lines may open them) goes to `rigwell-gui` beside this
// program, which replaces the process. -1 when this program does the run
// itself, else the exit status.
int HandOverWhenWindowsAreNeeded(int argc, char** argv);
