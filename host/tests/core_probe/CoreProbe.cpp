// A source of the core as the core is compiled: every header of
// host/include/host/ is included, and none of the windows' may be within
// reach (CoreProbeHeaders.h stops at the first that is). Through the front
// end it reaches everything the windows do for it; with
// KV_PROBE_CALLS_THE_WINDOWS it names the windows' own functions and types
// instead, and must not compile; with KV_PROBE_WITH_THE_WINDOWS as well
// (the windows' headers in reach) those same calls compile.
#include "CoreProbeHeaders.h"

bool ProbeTheFrontEnd(const char* argv0, KCPluginRunner& runner, KCApplicationBase& owner,
                      KCPluginRunnerViewBase& view, KCPluginDiskScanner& scanner,
                      kvFM::KCStPath& path) {
    KCFrontEnd& frontEnd = FrontEnd();
    bool ok = frontEnd.StartToolkit(argv0);
    frontEnd.StopToolkit();
    ok = ok && frontEnd.StartGuiSession(runner) == eNoErr;
    ok = ok && frontEnd.RunGuiLoop(owner, view) == eNoErr;
    ok = ok && frontEnd.MakePluginRunnerView(&runner, KSRunnerViewOptions{}) != nullptr;
    frontEnd.InstallPluginViewHooks();
    ok = ok && frontEnd.WatchScan(scanner) != nullptr;
    ok = ok && frontEnd.OpenWavFileDialog(view.GetMainWindow(), path, false) == eNoErr;
    ok = ok && frontEnd.ShowMessage("a", "b") == eAnswerNone;
    ok = ok && frontEnd.AskQuestion("a", 1) == eAnswerCancel;
    ok = ok && &frontEnd != &HeadlessFrontEnd();
    ok = ok && frontEnd.StartWindowManager() == eNoErr;
#ifdef KV_PROBE_CALLS_THE_WINDOWS
    // Each of these is refused as undeclared: the core sees no window
    // header.
    ok = ok && ::StartToolkit(argv0);
    ::StopToolkit();
    ok = ok && ::StartGuiSession(runner) == eNoErr;
    ok = ok && ::RunGuiLoop(owner, view) == eNoErr;
    ok = ok && ::MakePluginRunnerView(&runner, KSRunnerViewOptions{}) != nullptr;
    ::InstallPluginViewHooks();
    ok = ok && ::WatchScan(scanner) != nullptr;
    ok = ok && ::OpenWavFileDialog(view.GetMainWindow(), path, false) == eNoErr;
    ok = ok && ::ShowMessage("a", "b") == 0;
    ok = ok && ::AskQuestion("a", 1) == 0;
    ok = ok && &::WindowedFrontEnd() != &frontEnd;
    ok = ok && ::KMInit(nullptr) == eNoErr;
    ok = ok && sizeof(::KCPluginRunnerView) > 0;
#endif
    return ok;
}
