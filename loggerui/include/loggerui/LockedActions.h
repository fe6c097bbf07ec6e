// The user's actions on the logger's windows that need the library's lock.
//
// The lock may be held by another thread for a long time (an open probing
// a silent board, transfers to a board that fell silent, each up to the
// bridge's time-out): the GUI thread never waits for it. An action runs at
// once when the lock is free (or already this thread's) and nothing is
// waiting before it; otherwise it is kept as the latest request of its
// control, in the order the controls were last touched (one of a group of
// radios clicked again after another of them is the user's last choice,
// and runs after it), and runs from a timer once the lock is free, never
// inside an operation of the GUI thread further up its stack (a box of it
// waiting for the user). An action reads its control's value when it runs,
// not when the control was moved; an edit's is the text it was left with
// (the user may be typing anew by then). What it takes from other controls
// (the row another list selects) is read when the user acts: that is what
// the user acted on. A box an action raises is shown once the lock is let
// go, not while the lock waits with it for the user.
//
// Threads: the GUI thread only.
#pragma once

#include "busaccess/busgate/LoggerLock.h"

#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <functional>
#include <utility>
#include <vector>

namespace loggerui {

class LockedActions {
public:
    explicit LockedActions(busgate::LoggerLock& lock);
    ~LockedActions();
    LockedActions(const LockedActions&) = delete;
    LockedActions& operator=(const LockedActions&) = delete;

    // Runs `action` of `control` on `page` under the lock, at once or later.
    // A request of no control (a command that carries its own parameters,
    // confirmed by the user) is never merged with another.
    void Run(wxWindow& page, const wxWindow* control, std::function<void()> action);
    // Runs `action` so at every `type` event of `control` on `page`.
    template <typename Tag>
    void Bind(wxWindow& page, wxWindow* control, const Tag& type, std::function<void()> action) {
        control->Bind(type, [this, page = &page, control, action = std::move(action)](auto&) {
            Run(*page, control, action);
        });
    }
    // The same, for an action that depends on what other controls show:
    // `capture()` reads it when the user acts, and `action` gets that.
    template <typename Tag, typename Capture, typename Action>
    void Bind(wxWindow& page, wxWindow* control, const Tag& type, Capture capture, Action action) {
        control->Bind(type, [this, page = &page, control, capture = std::move(capture),
                             action = std::move(action)](auto&) {
            Run(*page, control, [action, seen = capture()] { action(seen); });
        });
    }
    // True while an action of `control` waits for the lock: its shown value
    // is the user's, not the model's, until it ran.
    bool Pending(const wxWindow* control) const;
    // Shows the model's `value` in `control` (if any) unless its action
    // waits.
    template <typename Control, typename Value>
    void Show(Control* control, const Value& value) const {
        if (control && !Pending(control) && control->GetValue() != value)
            control->SetValue(value);
    }
    // Runs `step` (a box to show, a dialog to ask) without the lock the
    // actions run under: at once when no action runs, else once the lock is
    // let go, after the steps kept before it.
    void OutsideLock(std::function<void()> step);
    // Drops every request waiting (the logger goes).
    void Stop();
    // Called first in a page's destructor: its controls take no event any
    // more (the toolkit sends a focused edit's focus-out while it destroys
    // it). A request of a page that went is dropped untouched.
    static void PageGoes(wxWindow& page);

private:
    struct Request {
        wxWeakRef<wxWindow> page;
        const wxWindow* control;
        std::function<void()> action;
    };
    void RunWaiting(bool onTimer);

    busgate::LoggerLock& lock_;
    wxTimer timer_;
    std::vector<Request> waiting_;
    std::vector<std::function<void()>> outside_;
    bool running_ = false;
};

} // namespace loggerui
