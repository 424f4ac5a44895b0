#include "platform/KeyboardLayout.h"
#include "platform/x11/X11OwnDisplay.h"

#include "Shared/KeyCodeTable.h"
#include "Shared/KeyCodes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace KeyboardLayout {

bool rightAltIsAltGr(const QByteArray& displayName)
{
    const std::optional<quint8> x = KeyCodeTable::xKeyCode(KeyCodes::kRightAlt);
    if (!x)
        return false;
    // A connection of its own each time: a kept one would go on seeing the
    // layout it was opened with after the user switched layouts.
    Display* display = X11OwnDisplay::open(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        return false;
    const KeySym sym = XkbKeycodeToKeysym(display, *x, 0, 0);
    X11OwnDisplay::close(display);
    return sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch;
}

} // namespace KeyboardLayout
