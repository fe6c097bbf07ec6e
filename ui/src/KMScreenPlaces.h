// Where windows are on the screen, asked of the X server only when
// something may have moved them. An idle tick asks where each editor is
// (its visible part, its bounds); while nothing moves, the answer is the
// one the server gave last, and the tick sends the server nothing.
#pragma once

#include <wx/gdicmn.h>

class wxWindow;

namespace KMPlaces {

// The screen position of the client-area origin of a window the toolkit has
// placed (it and the windows it sits in are realised).
wxPoint ClientOrigin(const wxWindow* w);
// The screen position of the window's outer top-left corner.
wxPoint ScreenPosition(const wxWindow* w);

} // namespace KMPlaces
