#pragma once
// A key event of a Qt window in the stored shortcut's terms: the virtual key
// code of the physical key (from the X keycode, so left and right modifiers
// and an AltGr key are told apart by position, not by keysym) and the
// modifier bits held. Both programs' key recorders read events through this.

#include <QtCore/qnamespace.h>
#include <optional>

struct CapturedKey {
    // None for a key outside the key-code table.
    std::optional<quint16> keyCode;
    // The modifier bits within KeyModifiers::kMask as they stand after this event.
    quint64 modifiers = 0;
    // Shift, Control, Option, Command (either side), Caps Lock or fn.
    bool isModifierKey = false;
    bool pressed = true;

    // `nativeScanCode` is the X keycode; `held` the modifiers the event reports
    // (on X11 the state before the event). A modifier key's own bit is added
    // when it goes down and taken away when it comes up.
    static CapturedKey fromEvent(quint32 nativeScanCode, Qt::KeyboardModifiers held, bool pressed);
};
