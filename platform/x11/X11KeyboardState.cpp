/*
 * Turns the X keyboard state into log text. describeServer asks the server for XKB's modifiers and
 * group (only when xkb is set), the key codes down and the focused window, and formats them
 * through describe and codeList. keysDown and modifierKeys are queries that can also be called on
 * their own.
 */
#include "platform/x11/X11KeyboardState.h"

#include <QStringList>

// Xlib's macros come after every Qt header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>

QString X11KeyboardState::describe() const
{
    return QStringLiteral("modifiers 0x%1 (down 0x%2, latched 0x%3, locked 0x%4), group %5")
        .arg(m_mods, 0, 16)
        .arg(m_down, 0, 16)
        .arg(m_latched, 0, 16)
        .arg(m_locked, 0, 16)
        .arg(m_group);
}

std::vector<int> X11KeyboardState::keysDown(Display* display)
{
    // XQueryKeymap fills a 32-byte vector, one bit per key code: code 37 is bit 5 of byte 4. Codes
    // below 8 are skipped, since X key codes start at 8.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<int> down;
    for (int code = 8; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8)))
            down.push_back(code);
    }
    return down;
}

std::vector<int> X11KeyboardState::modifierKeys(Display* display)
{
    std::vector<int> codes;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return codes;
    // modifiermap holds 8 rows of max_keypermod codes, with zero in unused slots. A key bound to
    // two modifiers is kept once, in order of first appearance.
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const int code = map->modifiermap[i];
        if (code && std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    }
    XFreeModifiermap(map);
    return codes;
}

QString X11KeyboardState::describeServer(Display* display, bool xkb)
{
    QString text;
    XkbStateRec state{};
    // base_mods is what goes in as the "down" modifiers.
    if (xkb && XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
        text = X11KeyboardState(state.mods, state.base_mods, state.latched_mods, state.locked_mods, state.group).describe()
            + QStringLiteral(", ");
    }
    const std::vector<int> down = keysDown(display);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return text + QStringLiteral("key codes down %1, focus 0x%2").arg(codeList(down)).arg(quint64(focus), 0, 16);
}

QString X11KeyboardState::codeList(const std::vector<int>& codes)
{
    QStringList names;
    for (const int code : codes)
        names << QString::number(code);
    return QStringLiteral("[%1]").arg(names.join(QLatin1Char(' ')));
}
