#include "host/Application.h"
#include "host/FrontEnd.h"
#ifndef KV_RIGWELL_WITHOUT_WINDOWS
#include "host/gui/WindowedFrontEnd.h"
#endif

#include <cstdlib>

// The program's start chooses its front end: `rigwell` runs without windows
// and hands a run that needs them to `rigwell-gui`; `rigwell-gui` runs with
// its windows.
int main(int argc, char** argv) {
#ifdef KV_RIGWELL_WITHOUT_WINDOWS
    if (const int status = HandOverWhenWindowsAreNeeded(argc, argv); status >= 0)
        return status;
    UseFrontEnd(HeadlessFrontEnd());
#else
    // The mark is for the program without windows alone: programs started
    // from here (a batch line's tools, say) start afresh.
    ::unsetenv(kHandedOverMark);
    UseFrontEnd(WindowedFrontEnd());
#endif
    return RigwellMain(argc, argv);
}
