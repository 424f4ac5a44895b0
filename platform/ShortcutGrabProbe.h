#pragma once
// Asks the window system whether a key combination is already taken by some
// other program, by trying to take it for a moment.
// Keys are stored key codes, modifiers the 0x20000/0x40000/0x80000/0x100000 bits.

#include <cstdint>
#include <memory>

class ShortcutGrabProbe {
public:
    virtual ~ShortcutGrabProbe() = default;
    // True when another client holds the combination. A key the keyboard
    // cannot produce, or a mask with other bits, is never taken.
    virtual bool isTakenByAnotherClient(std::uint16_t keyCode, std::uint64_t modifiers) = 0;

    // The probe of this desktop (X11); answers false when there is no display.
    static std::unique_ptr<ShortcutGrabProbe> makeSystem();
};
