#include "loggerui/LockedActions.h"

#include "loggerui/WxLogger.h"

#include <algorithm>

namespace loggerui {

LockedActions::LockedActions(busgate::LoggerLock& lock) : lock_(lock) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RunWaiting(true); });
}

LockedActions::~LockedActions() {
    Stop();
}

void LockedActions::Run(wxWindow& page, const wxWindow* control, std::function<void()> action) {
    if (control)
        std::erase_if(waiting_, [control](const Request& r) { return r.control == control; });
    waiting_.push_back({&page, control, std::move(action)});
    RunWaiting(false);
}

bool LockedActions::Pending(const wxWindow* control) const {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [control](const Request& r) { return r.control == control; });
}

void LockedActions::OutsideLock(std::function<void()> step) {
    if (running_)
        outside_.push_back(std::move(step));
    else
        step();
}

void LockedActions::Stop() {
    timer_.Stop();
    waiting_.clear();
}

void LockedActions::PageGoes(wxWindow& page) {
    auto silence = [](auto& self, wxWindow& window) -> void {
        for (wxWindow* child : window.GetChildren()) {
            child->SetEvtHandlerEnabled(false);
            self(self, *child);
        }
    };
    silence(silence, page);
}

void LockedActions::RunWaiting(bool onTimer) {
    if (waiting_.empty())
        return;
    // One asked for while the actions run (a question of one waiting) comes
    // after them, not inside them; so does any from the timer while an
    // operation of this thread further up the stack holds the lock.
    if (running_ || (onTimer && lock_.HeldByThisThread())) {
        timer_.StartOnce(kHeldHereRetryMs);
        return;
    }
    if (!lock_.TryLock()) {
        if (!timer_.IsRunning())
            timer_.StartOnce(kLockRetryMs);
        return;
    }
    timer_.Stop();
    {
        running_ = true;
        struct Running {
            bool& flag;
            busgate::LoggerLock& lock;
            ~Running() {
                flag = false;
                lock.Unlock();
            }
        } running{running_, lock_};
        while (!waiting_.empty()) {
            Request request = std::move(waiting_.front());
            waiting_.erase(waiting_.begin());
            if (request.page && !request.page->IsBeingDeleted())
                request.action();
        }
    }
    // The boxes the actions raised, the lock let go. This object may go
    // while one waits for the user: nothing of it is touched after.
    std::vector<std::function<void()>> outside = std::move(outside_);
    outside_.clear();
    for (const std::function<void()>& step : outside)
        step();
}

} // namespace loggerui
