// Counts the requests this process sends the X server over the toolkit's
// connection: the connection's request serial, read after a round trip of
// its own, so that the requests sent through the connection's XCB side (the
// GL library's) are taken in too. The counter's own round trips are not
// counted.
#pragma once

#include <wx/utils.h>

#include <X11/Xlib.h>

namespace wxtest {

class XRequestCount {
public:
    XRequestCount() : display_(wxGetX11Display()) { start_ = Serial(); }
    // The requests sent since the counter was made or last restarted.
    unsigned long Count() const { return display_ != nullptr ? Serial() - start_ - 1 : 0; }
    void Restart() { start_ = Serial(); }
    bool Ok() const { return display_ != nullptr; }

private:
    unsigned long Serial() const {
        if (display_ == nullptr)
            return 0;
        XSync(display_, False);
        return XNextRequest(display_);
    }
    Display* display_;
    unsigned long start_ = 0;
};

} // namespace wxtest
