// The runner's main view as the core sees it: what the application and the
// runner call on it. The windowed program's view (host/gui/PluginRunnerView.h)
// implements it; the program without windows has none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/KTErr.h"

class KCPluginRunner;
// A window of the windows' part; the core only hands it back to them.
class KCWindow;

class KCPluginRunnerViewBase {
public:
    explicit KCPluginRunnerViewBase(KCPluginRunner* runner) : runner(runner) {}
    KCPluginRunnerViewBase(const KCPluginRunnerViewBase&) = delete;
    KCPluginRunnerViewBase& operator=(const KCPluginRunnerViewBase&) = delete;
    virtual ~KCPluginRunnerViewBase() = default;

    virtual KTErr Open() = 0;
    virtual KTErr Close() = 0;
    virtual KTErr RunEventLoop() = 0;
    virtual KTErr Idle() = 0;
    virtual KTErr GetInfo(int32_t id, void* out, size_t size) = 0;
    virtual KTErr SetInfo(int32_t id, const void* in, size_t size) = 0;
    virtual KCWindow* GetMainWindow() = 0;

protected:
    KCPluginRunner* runner; // not owned
};

// What the view's flags are: exclusive mode (no main window) and the
// no-process option (Space does not toggle play).
struct KSRunnerViewOptions {
    bool exclusive = false;
    bool noProcess = false;
};
