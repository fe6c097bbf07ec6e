// Real key presses on the X display, through XTest: keys of the keyboard,
// and any character, typed with a spare key code that is mapped to the
// character's key symbol for the press (and left unmapped afterwards).
#pragma once

#include <cstdint>
#include <functional>

class CKeyTypist {
public:
    // `pump` runs the toolkit's events for about the given milliseconds.
    explicit CKeyTypist(std::function<void(int)> pump);
    ~CKeyTypist();
    CKeyTypist(const CKeyTypist&) = delete;
    CKeyTypist& operator=(const CKeyTypist&) = delete;

    // The display has XTest and a spare key code.
    bool Ok() const;
    // A key named as X names it ("End", "Home"); false when there is none.
    bool Key(const char* name);
    // The character `code` (a Unicode code point) as the keyboard types it.
    bool Character(uint32_t code);

private:
    bool Press(unsigned code);

    void* display_ = nullptr;
    unsigned spare_ = 0;
    std::function<void(int)> pump_;
};
