// The X names of the keys must agree with the names the shortcut display gives
// the same stored codes (whose digit row is out of order).
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Shared/KeyCodeTable.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <map>

namespace {
// The keysym the server's keyboard (US layout under Xvfb) puts on the key the table names; 0 when none.
unsigned long keysymForMacKeyCode(Display* dpy, std::uint16_t code)
{
    const std::optional<quint8> x = KeyCodeTable::xKeyCode(code);
    return x ? XkbKeycodeToKeysym(dpy, *x, 0, 0) : 0;
}

TEST(X11KeyMapping, keysymsMatchTheDisplayNamesOfTheSameCodes)
{
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr) << "needs an X display";
    // X spells some keys differently from the display names.
    const std::map<QString, QString> xSpelling = {
        {QStringLiteral("Enter"), QStringLiteral("Return")}, {QStringLiteral("="), QStringLiteral("equal")},
        {QStringLiteral("-"), QStringLiteral("minus")},          {QStringLiteral(";"), QStringLiteral("semicolon")},
        {QStringLiteral(","), QStringLiteral("comma")},          {QStringLiteral("."), QStringLiteral("period")},
        {QStringLiteral("`"), QStringLiteral("grave")},
    };
    int named = 0;
    for (int code = 0; code < 128; ++code) {
        const QString display = ShortcutConflictDetector::shortcutDisplayString(std::uint16_t(code), 0);
        const unsigned long keysym = keysymForMacKeyCode(dpy, std::uint16_t(code));
        if (display.startsWith(QStringLiteral("Key ")) || display.contains(QStringLiteral(" ")) || display == QStringLiteral("Fn"))
            continue; // arrows and modifier keys are checked below or not grabbed
        ASSERT_NE(keysym, 0u) << code;
        const auto spelled = xSpelling.find(display);
        const QString expected = spelled != xSpelling.end() ? spelled->second : display;
        EXPECT_EQ(QString::fromLatin1(XKeysymToString(keysym)).toLower(), expected.toLower()) << code;
        ++named;
    }
    // The character keys, Enter, Tab, Space, Backspace, Escape, F1-F12, Delete and the four arrows.
    EXPECT_EQ(named, 42 + 17 + 5);

    const std::map<int, const char*> arrows = {{123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"}};
    for (const auto& [code, name] : arrows)
        EXPECT_STREQ(XKeysymToString(keysymForMacKeyCode(dpy, std::uint16_t(code))), name) << code;
    // The ISO key beside left Shift has no display name; the table puts it on X's "less" key.
    EXPECT_STREQ(XKeysymToString(keysymForMacKeyCode(dpy, 10)), "less");
    XCloseDisplay(dpy);
}
} // namespace
