// Bringing a top-level window of the wx toolkit to the front.
#pragma once

class wxWindow;

namespace kvWx {

// Shows `window` (a top-level window; any other window is only shown) in
// front of the others, with the keyboard focus, as the answer to what the
// user just did. The request carries the display's time of now: a window
// manager that keeps windows from stealing the focus puts a window that
// opens with an older time behind the focused one (the time of the last
// key or press, which the click that opened it has already passed).
void ShowInFront(wxWindow* window);

} // namespace kvWx
