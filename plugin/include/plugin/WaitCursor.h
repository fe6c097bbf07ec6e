// The wait cursor held for the length of a long operation (a reset, a POP
// run, an EEPROM write): made, it puts the system's wait cursor up and keeps
// the cursor that was in force; destroyed, it puts that cursor back.
// Without a running GUI (headless, or off the GUI thread) it does nothing.
// The cursor is the toolkit's, given by the editor's side while it is
// loaded (WxWaitCursorHooks, plugin/EditorWindows.h): without it (a run
// that never made an editor) there is no cursor to show.
#pragma once

struct SWaitCursorHooks {
    // Puts the wait cursor up: false when no GUI runs on this thread.
    bool (*begin)();
    void (*end)();
    // True while any wait cursor is up (on the GUI thread).
    bool (*shown)();
};

class CScopedWaitCursor {
public:
    CScopedWaitCursor();
    ~CScopedWaitCursor();
    CScopedWaitCursor(const CScopedWaitCursor&) = delete;
    CScopedWaitCursor& operator=(const CScopedWaitCursor&) = delete;

    // True while any wait cursor is up (on the GUI thread).
    static bool IsShown();
    // The cursor's hooks (null: none).
    static void SetHooks(const SWaitCursorHooks* hooks);

private:
    const SWaitCursorHooks* shown_ = nullptr;
};
