#include "Shared/CapturedKey.h"

#include "Shared/KeyCodeTable.h"
#include "Shared/KeyModifiers.h"
#include "Shared/KeyStroke.h"

CapturedKey CapturedKey::fromEvent(quint32 nativeScanCode, Qt::KeyboardModifiers held, bool pressed)
{
    CapturedKey key;
    key.pressed = pressed;
    if (nativeScanCode <= 0xFF)
        key.keyCode = KeyCodeTable::macKeyCode(static_cast<quint8>(nativeScanCode));

    quint64 bits = KeyStroke::flagsFromQt(held);

    if (key.keyCode) {
        const quint16 code = *key.keyCode;
        key.isModifierKey = KeyStroke::isModifierKey(code);
        if (const quint64 own = KeyStroke::modifierBit(code))
            bits = pressed ? (bits | own) : (bits & ~own);
    }
    key.modifiers = bits & KeyModifiers::kMask;
    return key;
}
