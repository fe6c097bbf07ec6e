/*
 * Adapts the windowed program's free functions to the KCFrontEnd interface. Each override forwards
 * to the global function of the same name. The two message calls map the window manager's result
 * codes onto front-end answers. A scan's progress window is held in a watch object, so whoever
 * owns the watch decides how long the window stays open. WindowedFrontEnd hands out one shared
 * instance.
 */
#include "host/gui/WindowedFrontEnd.h"

#include "host/gui/GuiApplication.h"
#include "host/gui/PluginRunnerView.h"
#include "host/gui/PluginView.h"
#include "host/gui/RunnerDialogs.h"
#include "host/gui/ScanProgressWindow.h"

namespace {

// Yes, No and Cancel map one to one; eKMOther, and any value not listed, falls through to
// eAnswerNone.
eFrontEndAnswer AnswerOf(eKMMessageResult result) {
    switch (result) {
    case eKMYes:
        return eAnswerYes;
    case eKMNo:
        return eAnswerNo;
    case eKMCancel:
        return eAnswerCancel;
    case eKMOther:
        break;
    }
    return eAnswerNone;
}

// The progress window of a scan, closed when the watch ends.
class KCScanWindowWatch final : public KCScanWatch {
public:
    explicit KCScanWindowWatch(KCScanProgressWindowPtr window) : window(std::move(window)) {}

private:
    KCScanProgressWindowPtr window;
};

// The windows of the program: the toolkit, the main view, its boxes and
// dialogs.
class KCWindowedFrontEnd final : public KCFrontEnd {
public:
    bool StartToolkit(const char* argv0) override { return ::StartToolkit(argv0); }
    void StopToolkit() override { ::StopToolkit(); }
    bool IsToolkitStarted() override { return ::IsToolkitStarted(); }
    KTErr StartWindowManager() override { return KMInit(nullptr); }
    KTErr StopWindowManager() override { return KMDispose(); }
    KTErr StartGuiSession(KCPluginRunner& runner) override { return ::StartGuiSession(runner); }
    bool IsQuitRequested() override { return ::IsQuitRequested(); }
    void RequestMainWindowToFront() override { ::RequestMainWindowToFront(); }
    KTErr RunGuiLoop(KCApplicationBase& owner, KCPluginRunnerViewBase& view) override {
        return ::RunGuiLoop(owner, view);
    }
    std::unique_ptr<KCPluginRunnerViewBase>
    MakePluginRunnerView(KCPluginRunner* runner, const KSRunnerViewOptions& options) override {
        return ::MakePluginRunnerView(runner, options);
    }
    void InstallPluginViewHooks() override { ::InstallPluginViewHooks(); }
    std::unique_ptr<KCScanWatch> WatchScan(KCPluginDiskScanner& scanner) override {
        // With no progress window there is nothing to hold, so the caller gets nullptr rather than
        // an empty watch.
        KCScanProgressWindowPtr window = ::WatchScan(scanner);
        if (!window)
            return nullptr;
        return std::make_unique<KCScanWindowWatch>(std::move(window));
    }
    KTErr OpenWavFileDialog(KCWindow* owner, kvFM::KCStPath& path, bool pickFolder) override {
        return ::OpenWavFileDialog(owner, path, pickFolder);
    }
    eFrontEndAnswer ShowMessage(const std::string& line1, const std::string& line2) override {
        return AnswerOf(::ShowMessage(line1, line2));
    }
    eFrontEndAnswer AskQuestion(const std::string& text, int32_t kind) override {
        return AnswerOf(::AskQuestion(text, kind));
    }
};

} // namespace

KCFrontEnd& WindowedFrontEnd() {
    // A function-local static is built on the first call and lives until the program ends, so
    // every caller shares this one front end.
    static KCWindowedFrontEnd windowed;
    return windowed;
}
