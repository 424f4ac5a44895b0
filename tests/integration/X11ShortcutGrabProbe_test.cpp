// Another X client holds a combination; the desktop probe must see it.
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Shared/KeyModifiers.h"
#include "platform/x11/X11ShortcutGrabProbe.h"

#include "support/X11TestClient.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
namespace Mod = KeyModifiers;

// Each test gets its own second X connection, other, which plays the client that holds key grabs
// the probe must notice.
class X11ProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With no DISPLAY set, the test is skipped rather than failed.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        // A DISPLAY that is set but cannot be opened fails the test instead of skipping it.
        ASSERT_TRUE(other.connected());
    }
    X11TestClient other;
};

TEST_F(X11ProbeTest, controlSpaceHeldByAnotherClientIsBlockedWithAFreeSuggestion)
{
    // The grab must already exist when the detector runs, because the detector checks the server
    // at that moment.
    ASSERT_TRUE(other.grabKey(XK_space, X11TestClient::kControl));

    auto probe = std::make_shared<X11ShortcutGrabProbe>();
    // The callback given here returns false for any name, so the probe's grab is the only possible
    // source of a conflict.
    ShortcutConflictDetector detector(probe, [](const QString&) { return false; });
    const auto conflicts = detector.checkToggleShortcut(49, Mod::kControl);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts[0].severity, ConflictSeverity::blocked);
    EXPECT_EQ(conflicts[0].source, QStringLiteral("another application"));
    EXPECT_EQ(conflicts[0].message(), QStringLiteral("Another application uses Ctrl+Space \u2014 this shortcut won't work"));
    EXPECT_EQ(conflicts[0].shortcutDescription, QStringLiteral("Ctrl+Space"));
    ASSERT_TRUE(conflicts[0].suggestion.has_value());
    EXPECT_EQ(conflicts[0].suggestion->displayName, QStringLiteral("Ctrl+Alt+Space"));

    // Alt is the stored 0x80000 bit: once the other client also holds Ctrl+Alt+Space, the next candidate is proposed.
    ASSERT_TRUE(other.grabKey(XK_space, X11TestClient::kControl | X11TestClient::kAlt));
    // The same detector is asked again without being rebuilt, so the new grab must show up in this
    // second check and move the suggestion to the next candidate.
    EXPECT_EQ(detector.checkToggleShortcut(49, Mod::kControl).value(0).suggestion->displayName, QStringLiteral("Super+Space"));

    other.ungrabKey(XK_space, X11TestClient::kControl);
    other.ungrabKey(XK_space, X11TestClient::kControl | X11TestClient::kAlt);
    // Once both grabs are released, the same check finds no conflict.
    EXPECT_TRUE(detector.checkToggleShortcut(49, Mod::kControl).isEmpty());
}

TEST_F(X11ProbeTest, superIsCommandAndUnlistedCombinationsNameAnotherApplication)
{
    ASSERT_TRUE(other.grabKey(XK_k, X11TestClient::kSuper | X11TestClient::kShift));
    ShortcutConflictDetector detector(std::make_shared<X11ShortcutGrabProbe>(), [](const QString&) { return false; });
    const auto conflicts = detector.checkToggleShortcut(40, Mod::kCommand | Mod::kShift);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts[0].source, QStringLiteral("another application"));
    // The description puts Shift before Super, the modifier that Mod::kCommand maps to here.
    EXPECT_EQ(conflicts[0].shortcutDescription, QStringLiteral("Shift+Super+K"));
    // Plain K and the hold key F11 are nobody's.
    EXPECT_TRUE(detector.checkToggleShortcut(40, 0).isEmpty());
    EXPECT_TRUE(detector.checkHoldKey(103).isEmpty());
    other.ungrabKey(XK_k, X11TestClient::kSuper | X11TestClient::kShift);
}

TEST_F(X11ProbeTest, probingAFreeCombinationLeavesNoGrabBehind)
{
    // A probe used directly, without a detector.
    X11ShortcutGrabProbe probe;
    EXPECT_FALSE(probe.isTakenByAnotherClient(96, 0));
    EXPECT_FALSE(probe.isTakenByAnotherClient(124, Mod::kControl | Mod::kOption));
    // Had the probe kept them, these grabs would be refused.
    EXPECT_TRUE(other.grabKey(XK_F5, 0));
    EXPECT_TRUE(other.grabKey(XK_Right, X11TestClient::kControl | X11TestClient::kAlt));
    // The same probe, asked again after the other client's grab, now reports the code taken, so
    // its earlier false answers reflected the server at that time.
    EXPECT_TRUE(probe.isTakenByAnotherClient(96, 0));
    other.ungrabKey(XK_F5, 0);
    other.ungrabKey(XK_Right, X11TestClient::kControl | X11TestClient::kAlt);
}

TEST_F(X11ProbeTest, keysWithoutAKeysymAreNeverTaken)
{
    X11ShortcutGrabProbe probe;
    EXPECT_FALSE(probe.isTakenByAnotherClient(10, 0));    // no key on a US layout
    // A code far above the X keycode range of 8 to 255 also answers false instead of failing.
    EXPECT_FALSE(probe.isTakenByAnotherClient(9999, 0));
}
} // namespace
