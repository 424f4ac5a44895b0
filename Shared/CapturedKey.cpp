#include "Shared/CapturedKey.h"

#include "Shared/KeyCodeTable.h"
#include "Shared/KeyModifiers.h"

quint64 CapturedKey::ownModifierBit(quint16 keyCode)
{
    switch (keyCode) {
    case 56: case 60: return KeyModifiers::kShift;
    case 59: case 62: return KeyModifiers::kControl;
    case 58: case 61: return KeyModifiers::kOption;
    case 55: case 54: return KeyModifiers::kCommand;
    default: return 0;
    }
}

CapturedKey CapturedKey::fromEvent(quint32 nativeScanCode, Qt::KeyboardModifiers held, bool pressed)
{
    CapturedKey key;
    key.pressed = pressed;
    if (nativeScanCode <= 0xFF)
        key.keyCode = KeyCodeTable::macKeyCode(static_cast<quint8>(nativeScanCode));

    quint64 bits = 0;
    if (held & Qt::ShiftModifier)
        bits |= KeyModifiers::kShift;
    if (held & Qt::ControlModifier)
        bits |= KeyModifiers::kControl;
    if (held & Qt::AltModifier)
        bits |= KeyModifiers::kOption;
    // Super arrives as Meta on X11.
    if (held & Qt::MetaModifier)
        bits |= KeyModifiers::kCommand;

    if (key.keyCode) {
        const quint16 code = *key.keyCode;
        key.isModifierKey = (code >= 54 && code <= 63);
        if (const quint64 own = ownModifierBit(code))
            bits = pressed ? (bits | own) : (bits & ~own);
    }
    key.modifiers = bits & KeyModifiers::kMask;
    return key;
}
