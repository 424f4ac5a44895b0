#include "Shared/KeyStroke.h"

#include "Shared/KeyCodeTable.h"
#include "Shared/KeyModifiers.h"

#include <algorithm>

namespace KeyStroke {
namespace {
template<std::size_t N>
bool contains(const std::array<quint16, N>& keys, quint16 keyCode)
{
    return std::find(keys.begin(), keys.end(), keyCode) != keys.end();
}
} // namespace

quint64 flagsFromQt(Qt::KeyboardModifiers modifiers)
{
    quint64 flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= KeyModifiers::kShift;
    if (modifiers & Qt::ControlModifier)
        flags |= KeyModifiers::kControl;
    if (modifiers & Qt::AltModifier)
        flags |= KeyModifiers::kOption;
    if (modifiers & Qt::MetaModifier)
        flags |= KeyModifiers::kCommand;
    return flags;
}

quint64 modifierBit(quint16 keyCode)
{
    switch (keyCode) {
    case KeyCodes::kLeftShift: case KeyCodes::kRightShift: return KeyModifiers::kShift;
    case KeyCodes::kLeftCtrl: case KeyCodes::kRightCtrl: return KeyModifiers::kControl;
    case KeyCodes::kLeftAlt: case KeyCodes::kRightAlt: return KeyModifiers::kOption;
    case KeyCodes::kLeftSuper: case KeyCodes::kRightSuper: return KeyModifiers::kCommand;
    default: return 0;
    }
}

bool isModifierKey(quint16 keyCode) { return keyCode >= KeyCodes::kRightSuper && keyCode <= KeyCodes::kFn; }
bool isHoldModifierKey(quint16 keyCode) { return contains(kHoldModifierKeys, keyCode); }
bool isCommandKey(quint16 keyCode) { return contains(kCommandKeys, keyCode); }
bool isFunctionKey(quint16 keyCode) { return contains(kFunctionKeys, keyCode); }

std::optional<Stroke> fromNative(quint32 nativeScanCode, Qt::KeyboardModifiers modifiers, bool press, int qtKey)
{
    if (nativeScanCode == 0 || nativeScanCode > 255)
        return std::nullopt;
    const std::optional<quint16> keyCode = KeyCodeTable::macKeyCode(static_cast<quint8>(nativeScanCode));
    if (!keyCode)
        return std::nullopt;
    quint64 flags = flagsFromQt(modifiers);
    // The event's state is the one before it: a modifier key's own change comes on top.
    if (const quint64 own = modifierBit(*keyCode))
        flags = press ? (flags | own) : (flags & ~own);
    return Stroke{*keyCode, flags, press, qtKey == Qt::Key_AltGr};
}

} // namespace KeyStroke
