/*
 * Types named keys and any Unicode character as real X key events through XTest. The constructor
 * opens the display and picks the highest key code that has no symbols as a spare. Character maps
 * that spare to the character's key symbol and pumps the toolkit before Press sends the key down
 * and up, syncs, and pumps again. The destructor unmaps the spare and closes the display.
 */
#include "KeyTypist.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

::Display* Dpy(void* d) {
    return static_cast<::Display*>(d);
}

// Key symbols of Unicode characters.
constexpr KeySym kUnicodeKeySym = 0x01000000;

} // namespace

CKeyTypist::CKeyTypist(std::function<void(int)> pump)
    : display_(XOpenDisplay(nullptr)), pump_(std::move(pump)) {
    ::Display* d = Dpy(display_);
    if (!d)
        return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor))
        return;
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(d, &first, &last);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1, &perCode);
    if (!map)
        return;
    // A key code without any symbol: the highest, out of the way of keys.
    for (int code = last; code >= first && spare_ == 0; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            empty &= map[(code - first) * perCode + i] == NoSymbol;
        if (empty)
            spare_ = static_cast<unsigned>(code);
    }
    XFree(map);
}

CKeyTypist::~CKeyTypist() {
    ::Display* d = Dpy(display_);
    if (!d)
        return;
    if (spare_ != 0) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(d, static_cast<int>(spare_), 1, &none, 1);
        XSync(d, False);
    }
    XCloseDisplay(d);
}

bool CKeyTypist::Ok() const {
    return display_ != nullptr && spare_ != 0;
}

bool CKeyTypist::Press(unsigned code) {
    ::Display* d = Dpy(display_);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
    pump_(80);
    return true;
}

bool CKeyTypist::Key(const char* name) {
    if (!Ok())
        return false;
    const KeySym symbol = XStringToKeysym(name);
    // Unknown names, and symbols no key produces, give code 0, so nothing is pressed.
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(Dpy(display_), symbol);
    return code != 0 && Press(code);
}

bool CKeyTypist::Character(uint32_t code) {
    if (!Ok())
        return false;
    ::Display* d = Dpy(display_);
    // For example, code 0xE9 gives the symbol 0x010000E9.
    KeySym symbol = kUnicodeKeySym | code;
    XChangeKeyboardMapping(d, static_cast<int>(spare_), 1, &symbol, 1);
    XSync(d, False);
    // The toolkit takes the new mapping before the press.
    pump_(150);
    return Press(spare_);
}
