// A later start's come-to-front request, taken on the single-instance
// guard's server thread while the GUI thread runs its events: the main
// window is brought forward on the GUI thread, never touched from the
// server's.
#include "HostTestSupport.h"
#include "host/SingleInstance.h"
#include "host/gui/GuiApplication.h"
#include "host/gui/PluginRunnerView.h"
#include "testsupport/WxTestMain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <wx/frame.h>
#include <wx/thread.h>

namespace {

// The program's main window as far as the request sees it: a top-level
// window of its title, which notes each Iconize call and its thread.
class NotingFrame : public wxFrame {
public:
    NotingFrame() : wxFrame(nullptr, wxID_ANY, KCPluginRunnerView::kMainWindowTitle) {}
    void Iconize(bool iconize) override {
        calls.push_back({iconize, wxIsMainThread()});
        wxFrame::Iconize(iconize);
    }

    struct Call {
        bool iconize;
        bool onGuiThread;
    };
    std::vector<Call> calls;
};

TEST(FrontRequest, ALaterStartBringsTheMainWindowForwardOnTheGuiThread) {
    ASSERT_TRUE(wxtest::Ready()) << "no display";
    ScratchHome home;
    auto* frame = new NotingFrame();
    frame->Show();
    ASSERT_TRUE(wxtest::PumpUntil([&] { return frame->IsShownOnScreen(); }));

    ASSERT_EQ(AcquireSingleInstance("FrontRequest", nullptr), 1);
    ASSERT_TRUE(SetSingleInstanceWindow([] { RequestMainWindowToFront(); }));
    // Two later starts, one after the other, from a thread of their own:
    // the GUI thread goes on with its events meanwhile.
    std::atomic<bool> done{false};
    std::vector<std::string> answers;
    std::thread starts([&] {
        for (int i = 0; i < 2; ++i)
            answers.push_back(RunProcess(GUARD_PROBE_PATH, {"start", "FrontRequest"}, "",
                                         std::chrono::seconds(20))
                                  .out);
        done = true;
    });
    const bool forward = wxtest::PumpUntil([&] { return done && frame->calls.size() >= 2; });
    starts.join();
    ReleaseSingleInstance();
    EXPECT_TRUE(forward);
    for (const std::string& answer : answers)
        EXPECT_EQ(answer, "forwarded\n");
    ASSERT_EQ(frame->calls.size(), 2u);
    for (const NotingFrame::Call& call : frame->calls) {
        EXPECT_FALSE(call.iconize) << "the window is shown, not iconized";
        EXPECT_TRUE(call.onGuiThread) << "the window was touched from another thread";
    }
    frame->Destroy();
    wxtest::Pump(50);
}

} // namespace

int main(int argc, char** argv) {
    return wxtest::RunTests(argc, argv);
}
