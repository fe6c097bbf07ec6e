/*
 * Gives the program one front end through FrontEnd(): a windowless one, until UseFrontEnd installs
 * another. In the windowless one the toolkit never starts, the GUI session and loop return
 * eSomeThingNotInitailzed, the file dialog returns eUserCanceled, and messages and questions are
 * printed to standard error with eAnswerNone as the answer. UseFrontEnd keeps only a pointer, so
 * the front end it is given must outlive every later call.
 */
#include "host/FrontEnd.h"
#include "host/RunnerView.h"

#include <cstdio>

namespace {

class KCHeadlessFrontEnd final : public KCFrontEnd {
public:
    bool StartToolkit(const char*) override { return false; }
    void StopToolkit() override {}
    bool IsToolkitStarted() override { return false; }
    KTErr StartWindowManager() override { return eNoErr; }
    KTErr StopWindowManager() override { return eNoErr; }
    KTErr StartGuiSession(KCPluginRunner&) override { return eSomeThingNotInitailzed; }
    bool IsQuitRequested() override { return false; }
    void RequestMainWindowToFront() override {}
    KTErr RunGuiLoop(KCApplicationBase&, KCPluginRunnerViewBase&) override {
        return eSomeThingNotInitailzed;
    }
    std::unique_ptr<KCPluginRunnerViewBase>
    MakePluginRunnerView(KCPluginRunner*, const KSRunnerViewOptions&) override {
        return nullptr;
    }
    void InstallPluginViewHooks() override {}
    std::unique_ptr<KCScanWatch> WatchScan(KCPluginDiskScanner&) override { return nullptr; }
    KTErr OpenWavFileDialog(KCWindow*, kvFM::KCStPath&, bool) override { return eUserCanceled; }
    eFrontEndAnswer ShowMessage(const std::string& line1, const std::string& line2) override {
        // The two parts are joined by one space only when the second is non-empty: ("Audio Error",
        // "Failed") prints "rigwell: Audio Error Failed", while an empty second part adds no
        // trailing space.
        std::fprintf(stderr, "rigwell: %s%s%s\n", line1.c_str(), line2.empty() ? "" : " ",
                     line2.c_str());
        return eAnswerNone;
    }
    eFrontEndAnswer AskQuestion(const std::string& text, int32_t) override {
        std::fprintf(stderr, "rigwell: %s\n", text.c_str());
        return eAnswerNone;
    }
};

KCFrontEnd* gFrontEnd = nullptr;

} // namespace

KCFrontEnd& HeadlessFrontEnd() {
    static KCHeadlessFrontEnd headless;
    return headless;
}

KCFrontEnd& FrontEnd() {
    // Before any UseFrontEnd call, every caller gets the same static headless instance.
    return gFrontEnd != nullptr ? *gFrontEnd : HeadlessFrontEnd();
}

void UseFrontEnd(KCFrontEnd& frontEnd) {
    gFrontEnd = &frontEnd;
}
