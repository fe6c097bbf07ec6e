// Where windows are on the screen, asked of the X server only when
// something may have moved them. An idle tick asks where each editor is
// (its visible part, its bounds); while nothing moves, the answer is the
// one the server gave last, and the tick sends the server nothing.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/gdicmn.h>

class wxWindow;

namespace KMPlaces {

// The screen position of the client-area origin of a window the toolkit has
// placed (it and the windows it sits in are realised).
wxPoint ClientOrigin(const wxWindow* w);
// The screen position of the window's outer top-left corner.
wxPoint ScreenPosition(const wxWindow* w);
// Puts in `key` what the places of the window and of the windows it sits
// in follow (the server's place events, and each one's position and sizes
// as the toolkit holds them): while the key stays the same, none of them
// moved or changed size. False, with `key` empty, where places are not
// kept (the display is no X display).
bool Key(const wxWindow* w, std::vector<int64_t>& key);

} // namespace KMPlaces
