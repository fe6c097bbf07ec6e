// The in-place edit field in which a value is typed over a control of the
// editor: a native one-line field on the editor's window, showing a text
// all selected. Return (or Enter, or Tab) ends it with eApply, Escape with
// eCancel, the field losing the keyboard focus with eLeave; the
// owner hears the end after the key's own handling, never inside it.
#pragma once

#include "foundation/KURect.h"
#include "guilib/QGLExport.h"

#include <functional>
#include <memory>
#include <string>

class KCWindow;

class QGL_API CTextEntryField {
public:
    // eLeave: the field lost the keyboard focus to another window.
    enum EEnd { eApply, eCancel, eLeave };
    using EndHandler = std::function<void(EEnd)>;

    CTextEntryField();
    ~CTextEntryField();
    CTextEntryField(const CTextEntryField&) = delete;
    CTextEntryField& operator=(const CTextEntryField&) = delete;

    // Opens the field over `rect` (client coordinates of the window's
    // drawing surface) with `text` all selected, and gives it the keyboard
    // focus; false without a window on a display. A field already open is
    // closed first.
    bool Open(KCWindow& window, const KURect<short>& rect, const std::string& text,
              EndHandler onEnd);
    // Removes the field; the drawing surface takes the keys again.
    void Close();
    bool IsOpen() const;
    std::string GetText() const;
    // The text was refused: the field stays open, shows a red background
    // for a moment and selects its text again for the next try (taking
    // the keyboard focus back when `focus`); `why`, when given, stays shown
    // as one line beside the field until it closes.
    void Refuse(bool focus = true, const std::string& why = std::string());
    // Whether the field shows its refusal now.
    bool IsShowingRefusal() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
