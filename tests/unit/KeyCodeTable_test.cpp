#include "Shared/KeyCodeTable.h"
#include "Shared/KeyLabels.h"
#include "Shared/KeyModifiers.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(KeyCodeTable, KnownKeysOnTheXServer)
{
    // X keycodes of a standard evdev keyboard.
    const std::pair<quint16, quint8> keys[] = {
        {49, 65},  // Space
        {53, 9},   // Escape
        {0, 38},   // A
        {96, 71},  // F5
        {122, 67}, // F1
        {111, 96}, // F12
        {58, 64},  // Left Alt = Alt_L
        {61, 108}, // Right Alt = Alt_R
        {55, 133}, // Left Super = Super_L
        {59, 37},  // Left Ctrl
        {57, 66},  // Caps Lock
        {36, 36},  // Return
    };
    for (const auto& [mac, x] : keys) {
        EXPECT_EQ(KeyCodeTable::xKeyCode(mac), std::optional<quint8>(x)) << mac;
        EXPECT_EQ(KeyCodeTable::macKeyCode(x), std::optional<quint16>(mac)) << int(x);
    }
}

TEST(KeyCodeTable, BothDirectionsAgreeAndNothingCollides)
{
    QSet<int> seenX;
    for (int mac = 0; mac < 0x80; ++mac) {
        const auto x = KeyCodeTable::xKeyCode(quint16(mac));
        if (!x)
            continue;
        EXPECT_FALSE(seenX.contains(*x)) << "two keys on X keycode " << int(*x);
        seenX.insert(*x);
        EXPECT_EQ(KeyCodeTable::macKeyCode(*x), std::optional<quint16>(mac));
    }
    EXPECT_GE(seenX.size(), 100);
}

TEST(KeyCodeTable, KeysOutsideTheTable)
{
    EXPECT_FALSE(KeyCodeTable::xKeyCode(63));  // fn has no X keycode
    EXPECT_FALSE(KeyCodeTable::xKeyCode(0x7F));
    EXPECT_FALSE(KeyCodeTable::xKeyCode(0xFFFF));
    EXPECT_FALSE(KeyCodeTable::macKeyCode(0));
    EXPECT_FALSE(KeyCodeTable::macKeyCode(7));
    EXPECT_FALSE(KeyCodeTable::macKeyCode(255));
}

TEST(KeyCodeTable, KeyNamesAndModifierText)
{
    const std::pair<quint16, const char*> names[] = {
        {30, "Key 30"}, {0, "A"}, {63, "Fn"}, {49, "Space"}, {96, "F5"}, {111, "F12"},
        {43, ","}, {50, "`"}, {18, "1"}, {10, "Key 10"}, {200, "Key 200"},
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(KeyCodeTable::keyName(code), QString::fromUtf8(name)) << code;

    EXPECT_EQ(KeyModifiers::modifierDescription(0), QString());
    EXPECT_EQ(KeyModifiers::modifierDescription(0x120000), QStringLiteral("Shift+Super+"));
    EXPECT_EQ(KeyModifiers::modifierDescription(KeyModifiers::kMask | KeyModifiers::kCapsLock), QStringLiteral("Ctrl+Alt+Shift+Super+"));
    EXPECT_EQ(KeyModifiers::modifierDescription(KeyModifiers::kOption), QStringLiteral("Alt+"));
}

// With a layout known, character keys read as it prints them (upper case
// where that stays one character), keys it leaves blank by number, and named
// keys keep their names; without one, the US characters again.
TEST(KeyCodeTable, CharacterKeysFollowTheKnownLayout)
{
    KeyLabels::instance().replace({{6, QStringLiteral("y")}, {16, QStringLiteral("z")}, {27, QStringLiteral("\u00df")},
                                   {19, QStringLiteral("\u00e9")}, {0, QString()}});
    const std::pair<quint16, const char*> names[] = {
        {6, "Y"}, {16, "Z"}, {27, "\u00df"}, {19, "\u00c9"}, {0, "Key 0"}, {13, "Key 13"},
        {49, "Space"}, {61, "Right Alt"}, {96, "F5"}, {30, "Key 30"},
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(KeyCodeTable::keyName(code), QString::fromUtf8(name)) << code;
    KeyLabels::instance().clear();
    EXPECT_EQ(KeyCodeTable::keyName(6), QStringLiteral("Z"));
    EXPECT_EQ(KeyCodeTable::keyName(0), QStringLiteral("A"));
}

} // namespace
