/*
 * Shows a wait cursor for the life of a scope through hooks set process-wide by SetHooks; with no
 * hooks, or when begin returns false, nothing is shown and the destructor calls no end.
 */
#include "plugin/WaitCursor.h"

#include <atomic>

namespace {

std::atomic<const SWaitCursorHooks*> gHooks{nullptr};

} // namespace

CScopedWaitCursor::CScopedWaitCursor() {
    const SWaitCursorHooks* hooks = gHooks.load(std::memory_order_acquire);
    if (hooks && hooks->begin())
        shown_ = hooks;
}

CScopedWaitCursor::~CScopedWaitCursor() {
    if (shown_)
        shown_->end();
}

bool CScopedWaitCursor::IsShown() {
    const SWaitCursorHooks* hooks = gHooks.load(std::memory_order_acquire);
    return hooks && hooks->shown();
}

void CScopedWaitCursor::SetHooks(const SWaitCursorHooks* hooks) {
    gHooks.store(hooks, std::memory_order_release);
}
