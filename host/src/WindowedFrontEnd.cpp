#include "host/FrontEnd.h"
#include "host/GuiApplication.h"
#include "host/PluginRunnerView.h"
#include "host/PluginView.h"
#include "host/RunnerDialogs.h"

namespace {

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
    KCScanProgressWindowPtr WatchScan(KCPluginDiskScanner& scanner) override {
        return ::WatchScan(scanner);
    }
    void CloseScanWindow(KCScanProgressWindow* window) override {
        window->Dispose();
        delete window;
    }
    KTErr OpenWavFileDialog(KCWindow* owner, kvFM::KCStPath& path, bool pickFolder) override {
        return ::OpenWavFileDialog(owner, path, pickFolder);
    }
    eKMMessageResult ShowMessage(const std::string& line1, const std::string& line2) override {
        return ::ShowMessage(line1, line2);
    }
    eKMMessageResult AskQuestion(const std::string& text, int32_t kind) override {
        return ::AskQuestion(text, kind);
    }
};

} // namespace

KCFrontEnd& WindowedFrontEnd() {
    static KCWindowedFrontEnd windowed;
    return windowed;
}
