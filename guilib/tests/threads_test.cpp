// What the library's process-wide records share between the plug-in's
// threads and the GUI thread: the message boxes' handler, the editor
// part's hooks and the count of view changes the editor's idle tick looks
// at. Each is driven from two threads at once; the thread sanitizer run
// watches them.
#include "guilib/EditorHooks.h"
#include "guilib/GraphData.h"
#include "guilib/MessageService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>

namespace {

// A box asked on the plug-in's thread (a reset's failure, say) while the
// GUI thread installs and takes away the editor's handler: every box goes
// to one handler or the other, whole, and is answered.
TEST(MessageServiceThreads, BoxesShownWhileAnotherThreadChangesTheHandlerReachOneHandler) {
    constexpr int kBoxes = 2000;
    std::atomic<int> shownByFirst{0}, shownByOther{0}, wrong{0};
    const auto counting = [&wrong](std::atomic<int>& shown) {
        return [&shown, &wrong](const std::string& text, const std::string& caption,
                                KMMessageService::Kind kind) {
            if (text != "The board did not answer." || caption != "Reset" ||
                kind != KMMessageService::kError)
                ++wrong;
            ++shown;
            return int(KMMessageService::kOK);
        };
    };
    const KMMessageService::Handler first = counting(shownByFirst);
    const KMMessageService::Handler other = counting(shownByOther);
    const KMMessageService::Handler before = KMMessageService::SetHandler(first);
    std::atomic<bool> done{false};
    std::latch started(2);
    std::thread gui([&] {
        started.arrive_and_wait();
        for (bool toOther = true; !done; toOther = !toOther)
            KMMessageService::SetHandler(toOther ? other : first);
    });
    started.arrive_and_wait();
    int answeredOK = 0;
    for (int i = 0; i < kBoxes; ++i)
        answeredOK += KMMessageService::Show("The board did not answer.", "Reset",
                                             KMMessageService::kError) == KMMessageService::kOK;
    done = true;
    gui.join();
    KMMessageService::SetHandler(before);
    EXPECT_EQ(answeredOK, kBoxes);
    EXPECT_EQ(shownByFirst + shownByOther, kBoxes);
    EXPECT_EQ(wrong, 0);
}

std::atomic<int> titles{0};

// The editor part's menu title, counted.
std::wstring CountedTitle(const std::string& text) {
    ++titles;
    return std::wstring(text.begin(), text.end());
}

// The editor part installs its hooks on the thread that loads it while a
// plug-in's thread asks for them (a preset's menu title, the file
// dialogs): the asking thread sees no hooks or the whole table.
TEST(EditorHooksThreads, HooksInstalledWhileAnotherThreadAsksAreSeenWhole) {
    static const SQGLEditorHooks kHooks{CountedTitle, nullptr, nullptr, nullptr, nullptr};
    const SQGLEditorHooks* before = QGLEditorHooks();
    QGLSetEditorHooks(nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> looks{0};
    // The loader goes on until the other thread looked a while.
    std::thread loader([&] {
        while (looks < 2000) {
            QGLSetEditorHooks(&kHooks);
            QGLSetEditorHooks(nullptr);
        }
        QGLSetEditorHooks(&kHooks);
        done = true;
    });
    int seen = 0, wrongTitles = 0;
    // The look after the loader's end sees its last installation.
    for (bool last = false; !last; ++looks) {
        last = done;
        if (const SQGLEditorHooks* hooks = QGLEditorHooks()) {
            ++seen;
            wrongTitles += hooks->menuTitle("Preset 1") != L"Preset 1";
        }
    }
    loader.join();
    QGLSetEditorHooks(before);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(titles, seen);
    EXPECT_EQ(wrongTitles, 0);
}

// A parameter record's graph marked for a redraw on the plug-in's thread,
// and an editor's drawable on another, while the GUI thread's idle tick
// looks at the count: no change is lost, and the look sees them all.
TEST(ViewChangeThreads, ChangesNotedOnTwoThreadsAreAllSeenByTheIdleLook) {
    constexpr uint64_t kChanges = 5000;
    const uint64_t start = GetViewChanges();
    std::latch started(3);
    const auto marker = [&started] {
        KCGraphData graph;
        started.arrive_and_wait();
        for (uint64_t i = 0; i < kChanges; ++i)
            graph.SetRefresh();
    };
    std::thread plugin(marker), editor(marker);
    started.arrive_and_wait();
    // The idle tick's look, until it saw every change (a minute at most).
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    uint64_t looked = start;
    while (looked - start < 2 * kChanges && std::chrono::steady_clock::now() < bound)
        looked = GetViewChanges();
    plugin.join();
    editor.join();
    EXPECT_EQ(GetViewChanges() - start, 2 * kChanges);
    EXPECT_EQ(looked - start, 2 * kChanges);
}

} // namespace
