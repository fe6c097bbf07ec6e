/*
 * Routes message boxes and text prompts to handlers a host sets, and otherwise writes boxes as
 * user lines; while a hold is active and no handler is set, boxes that need no answer are kept
 * until a handler arrives or the last hold ends. One mutex guards the handlers, the hold count and
 * the kept boxes, and handlers are always called after it is released.
 */
#include "guilib/MessageService.h"

#include "foundation/KUTrace.h"
#include "guilib/EditorHooks.h"

#include <mutex>
#include <vector>

namespace {

struct SHeldBox {
    std::string text, caption;
    KMMessageService::Kind kind;
};

std::mutex gMutex;
KMMessageService::Handler gHandler;
KMMessageService::TextHandler gTextHandler;
int gHolds = 0;
std::vector<SHeldBox> gHeld;

void ShowHeadless(const std::string& text, const std::string& caption) {
    KUUserLine(caption + ": " + text);
}

} // namespace

int KMMessageService::Show(const std::string& text, const std::string& caption, Kind kind) {
    Handler handler;
    {
        std::lock_guard lock(gMutex);
        handler = gHandler;
        // A yes/no box needs an answer at once, so it is never kept.
        if (!handler && gHolds > 0 && kind != kYesNo) {
            gHeld.push_back({text, caption, kind});
            return kOK;
        }
    }
    if (handler)
        return handler(text, caption, kind);
    ShowHeadless(text, caption);
    // With no handler a yes/no box answers No and other boxes OK.
    return kind == kYesNo ? kNo : kOK;
}

KMMessageService::Handler KMMessageService::SetHandler(Handler handler) {
    std::vector<SHeldBox> held;
    Handler old;
    {
        std::lock_guard lock(gMutex);
        old = std::move(gHandler);
        gHandler = handler;
        // Kept boxes go to the new handler only when it is set; setting none leaves them kept.
        if (gHandler)
            held.swap(gHeld);
    }
    for (const SHeldBox& box : held)
        handler(box.text, box.caption, box.kind);
    return old;
}

void KMMessageService::HoldForHandler(bool hold) {
    std::vector<SHeldBox> held;
    {
        std::lock_guard lock(gMutex);
        // Each hold adds one and each release takes one away, never going below zero.
        gHolds += hold ? 1 : gHolds > 0 ? -1 : 0;
        // When the last hold ends with no handler set, the kept boxes are written as user lines.
        if (gHolds == 0 && !gHandler)
            held.swap(gHeld);
    }
    for (const SHeldBox& box : held)
        ShowHeadless(box.text, box.caption);
}

bool KMMessageService::AskText(const std::string& prompt, const std::string& caption,
                               std::string& text) {
    TextHandler handler;
    {
        std::lock_guard lock(gMutex);
        handler = gTextHandler;
    }
    // A host's text handler comes first; with neither it nor an editor's text box, the answer is
    // false.
    if (handler)
        return handler(prompt, caption, text);
    // The editor's text box, when an editor part is loaded.
    const SQGLEditorHooks* hooks = QGLEditorHooks();
    return hooks && hooks->askText && hooks->askText(prompt, caption, text);
}

KMMessageService::TextHandler KMMessageService::SetTextHandler(TextHandler handler) {
    std::lock_guard lock(gMutex);
    TextHandler old = std::move(gTextHandler);
    gTextHandler = std::move(handler);
    return old;
}
