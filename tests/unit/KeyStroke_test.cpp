// Key events of our own windows in the stored shortcut's terms: the key by
// its place (X keycode), the modifier bits after the event.

#include "Shared/KeyModifiers.h"
#include "Shared/KeyStroke.h"

#include <gtest/gtest.h>

namespace {
namespace Mod = KeyModifiers;

struct Case {
    const char* what;
    quint32 scanCode;
    Qt::KeyboardModifiers modifiers;
    bool press;
    quint16 keyCode;
    quint64 flags;
};

TEST(KeyStroke, KeysByPlaceWithTheModifiersAfterTheEvent)
{
    const Case cases[] = {
        {"A alone", 38, Qt::NoModifier, true, 0, 0},
        {"Ctrl+Alt+A", 38, Qt::ControlModifier | Qt::AltModifier, true, 0, Mod::kControl | Mod::kOption},
        {"Super+X sets the Super bit", 53, Qt::MetaModifier, true, 7, Mod::kCommand},
        {"Shift+K", 45, Qt::ShiftModifier, true, 40, Mod::kShift},
        {"keypad flag is not a modifier", 79, Qt::KeypadModifier, true, 0x59, 0},
        {"keypad flag dropped, Alt kept", 71, Qt::KeypadModifier | Qt::AltModifier, true, 96, Mod::kOption},
        {"F5", 71, Qt::NoModifier, true, 96, 0},
        // X gives the state from before the event: a modifier key adds its own bit when pressed...
        {"left Shift pressed", 50, Qt::NoModifier, true, 56, Mod::kShift},
        {"right Shift pressed", 62, Qt::NoModifier, true, 60, Mod::kShift},
        {"left Control pressed", 37, Qt::NoModifier, true, 59, Mod::kControl},
        {"right Control pressed", 105, Qt::NoModifier, true, 62, Mod::kControl},
        {"right Shift pressed with Control held", 62, Qt::ControlModifier, true, 60, Mod::kShift | Mod::kControl},
        {"left Alt pressed", 64, Qt::NoModifier, true, 58, Mod::kOption},
        // ...also where the layout makes it AltGr (no Alt modifier at all).
        {"right Alt (AltGr) pressed", 108, Qt::GroupSwitchModifier, true, 61, Mod::kOption},
        {"left Super pressed", 133, Qt::NoModifier, true, 55, Mod::kCommand},
        {"right Super pressed", 134, Qt::NoModifier, true, 54, Mod::kCommand},
        // ...and drops it when released, keeping the others held.
        {"Shift released with Control held", 50, Qt::ShiftModifier | Qt::ControlModifier, false, 56, Mod::kControl},
        {"right Alt released alone", 108, Qt::AltModifier, false, 61, 0},
        {"Caps Lock has no bit", 66, Qt::NoModifier, true, 57, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stroke = KeyStroke::fromNative(c.scanCode, c.modifiers, c.press);
        ASSERT_TRUE(stroke.has_value());
        EXPECT_EQ(stroke->keyCode, c.keyCode);
        EXPECT_EQ(stroke->flags, c.flags);
        EXPECT_EQ(stroke->press, c.press);
    }
}

TEST(KeyStroke, KeysOutsideTheTableAreNone)
{
    EXPECT_FALSE(KeyStroke::fromNative(0, Qt::NoModifier, true));
    EXPECT_FALSE(KeyStroke::fromNative(3, Qt::NoModifier, true));
    EXPECT_FALSE(KeyStroke::fromNative(8, Qt::ShiftModifier, true));
    EXPECT_FALSE(KeyStroke::fromNative(300, Qt::NoModifier, true));
}

TEST(KeyStroke, KeySetsOfTheHoldKey)
{
    for (quint16 k : {56, 60, 59, 62, 58, 61})
        EXPECT_TRUE(KeyStroke::isHoldModifierKey(k)) << k;
    for (quint16 k : {54, 55, 57, 63, 49})
        EXPECT_FALSE(KeyStroke::isHoldModifierKey(k)) << k;
    EXPECT_TRUE(KeyStroke::isCommandKey(55));
    EXPECT_TRUE(KeyStroke::isCommandKey(54));
    for (quint16 k : {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111})
        EXPECT_TRUE(KeyStroke::isFunctionKey(k)) << k;
    EXPECT_FALSE(KeyStroke::isFunctionKey(0x69)); // F13
    EXPECT_TRUE(KeyStroke::isModifierKey(57));
    EXPECT_FALSE(KeyStroke::isModifierKey(53));
}

// Qt names the key the layout made AltGr: that marks the stroke.
TEST(KeyStroke, AltGrIsMarkedByTheLayoutsKeyNotByThePlace)
{
    EXPECT_TRUE(KeyStroke::fromNative(108, Qt::NoModifier, true, Qt::Key_AltGr)->altGr);
    EXPECT_FALSE(KeyStroke::fromNative(108, Qt::NoModifier, true, Qt::Key_Alt)->altGr);
    EXPECT_EQ(KeyStroke::fromNative(108, Qt::NoModifier, true, Qt::Key_AltGr)->keyCode, 61);
}

} // namespace
