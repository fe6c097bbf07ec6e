/*
 * Keeps one process-wide pointer to the editor's hooks, null when no editor part has set any; the
 * release store and acquire load let a reader that sees the pointer also see the hooks' table.
 */
#include "guilib/EditorHooks.h"

#include <atomic>

namespace {

std::atomic<const SQGLEditorHooks*> gHooks{nullptr};

} // namespace

const SQGLEditorHooks* QGLEditorHooks() {
    return gHooks.load(std::memory_order_acquire);
}

void QGLSetEditorHooks(const SQGLEditorHooks* hooks) {
    gHooks.store(hooks, std::memory_order_release);
}
