#include "Helpers/Desktop/ShortcutConflictDetector.h"
#include "Shared/KeyModifiers.h"
#include "platform/ShortcutGrabProbe.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {
namespace Mod = KeyModifiers;
using Combo = std::pair<std::uint16_t, std::uint64_t>;

constexpr std::uint16_t kSpace = 49;
constexpr std::uint16_t kLeft = 123;
constexpr std::uint16_t kF5 = 96;
constexpr std::uint16_t kF11 = 103;

// The desktop as a set of combinations that other programs hold.
class FakeProbe : public ShortcutGrabProbe {
public:
    std::set<Combo> taken;
    std::vector<Combo> asked;
    bool isTakenByAnotherClient(std::uint16_t keyCode, std::uint64_t modifiers) override
    {
        asked.emplace_back(keyCode, modifiers);
        return taken.count({keyCode, modifiers}) > 0;
    }
};

struct DetectorFixture : ::testing::Test {
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
    std::set<QString> installed;
    ShortcutConflictDetector detector{probe, [this](const QString& bundleId) { return installed.count(bundleId) > 0; }};

    static const QString alfred, raycast, rectangle, magnet;
};
const QString DetectorFixture::alfred = QStringLiteral("com.runningwithcrayons.Alfred");
const QString DetectorFixture::raycast = QStringLiteral("com.raycast.macos");
const QString DetectorFixture::rectangle = QStringLiteral("com.knollsoft.Rectangle");
const QString DetectorFixture::magnet = QStringLiteral("com.crowdcafe.windowmagnet");

TEST_F(DetectorFixture, defaultShortcutClashesWithAnInstalledLauncherOnly)
{
    EXPECT_TRUE(detector.checkToggleShortcut(kSpace, Mod::kOption).isEmpty());

    installed.insert(alfred);
    const auto conflicts = detector.checkToggleShortcut(kSpace, Mod::kOption);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts[0].severity, ConflictSeverity::likely);
    EXPECT_EQ(conflicts[0].source, QStringLiteral("Alfred"));
    EXPECT_EQ(conflicts[0].shortcutDescription, QStringLiteral("Alt+Space"));
    EXPECT_EQ(conflicts[0].message(), QStringLiteral("Alfred may use Alt+Space"));
}

TEST_F(DetectorFixture, desktopClashComesBeforeApplicationClashAndBothShareOneSuggestion)
{
    probe->taken = {{kSpace, Mod::kCommand}};
    installed = {raycast};
    const auto conflicts = detector.checkToggleShortcut(kSpace, Mod::kCommand);
    ASSERT_EQ(conflicts.size(), 2);
    EXPECT_EQ(conflicts[0].severity, ConflictSeverity::blocked);
    EXPECT_EQ(conflicts[0].source, QStringLiteral("another application"));
    EXPECT_EQ(conflicts[0].message(), QStringLiteral("Another application uses Super+Space \u2014 this shortcut won't work"));
    EXPECT_EQ(conflicts[1].severity, ConflictSeverity::likely);
    EXPECT_EQ(conflicts[1].source, QStringLiteral("Raycast"));
    ASSERT_TRUE(conflicts[0].suggestion.has_value());
    EXPECT_EQ(*conflicts[0].suggestion, (SuggestedShortcut{kSpace, Mod::kControl, QStringLiteral("Ctrl+Space")}));
    EXPECT_EQ(conflicts[0].suggestion, conflicts[1].suggestion);
}

TEST_F(DetectorFixture, twoInstalledApplicationsWithTheSameDefaultGiveTwoConflictsInTableOrder)
{
    installed = {magnet, rectangle};
    const auto conflicts = detector.checkToggleShortcut(kLeft, Mod::kControl | Mod::kOption);
    ASSERT_EQ(conflicts.size(), 2);
    EXPECT_EQ(conflicts[0].source, QStringLiteral("Rectangle"));
    EXPECT_EQ(conflicts[1].source, QStringLiteral("Magnet"));
    EXPECT_EQ(conflicts[0].shortcutDescription, QStringLiteral("Ctrl+Alt+Left"));
}

// X tells that a grab is held, never by whom: whatever the keys, the clash is
// another application's, in PC key names (no other desktop's features).
TEST_F(DetectorFixture, aGrabHeldElsewhereIsAnotherApplicationsWhateverTheKeys)
{
    struct Case {
        Combo combo;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{kSpace, Mod::kCommand}, "Another application uses Super+Space \u2014 this shortcut won't work"},
        {{kSpace, Mod::kCommand | Mod::kOption}, "Another application uses Alt+Super+Space \u2014 this shortcut won't work"},
        {{kSpace, Mod::kControl}, "Another application uses Ctrl+Space \u2014 this shortcut won't work"},
        {{kSpace, Mod::kControl | Mod::kOption}, "Another application uses Ctrl+Alt+Space \u2014 this shortcut won't work"},
        {{20, Mod::kShift | Mod::kCommand}, "Another application uses Shift+Super+3 \u2014 this shortcut won't work"},
        {{21, Mod::kShift | Mod::kCommand}, "Another application uses Shift+Super+4 \u2014 this shortcut won't work"},
        {{23, Mod::kShift | Mod::kCommand}, "Another application uses Shift+Super+5 \u2014 this shortcut won't work"},
        {{kF11, 0}, "Another application uses F11 \u2014 this shortcut won't work"},
        {{111, 0}, "Another application uses F12 \u2014 this shortcut won't work"},
        {{126, Mod::kControl}, "Another application uses Ctrl+Up \u2014 this shortcut won't work"},
        {{125, Mod::kControl}, "Another application uses Ctrl+Down \u2014 this shortcut won't work"},
        {{40, Mod::kControl | Mod::kOption}, "Another application uses Ctrl+Alt+K \u2014 this shortcut won't work"},
        {{kSpace, Mod::kControl | Mod::kOption | Mod::kCommand},
         "Another application uses Ctrl+Alt+Super+Space \u2014 this shortcut won't work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        probe->taken = {c.combo};
        const auto conflicts = detector.checkToggleShortcut(c.combo.first, c.combo.second);
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts[0].source, QStringLiteral("another application"));
        EXPECT_EQ(conflicts[0].severity, ConflictSeverity::blocked);
        EXPECT_EQ(conflicts[0].message(), QString::fromUtf8(c.message));
    }
}

TEST_F(DetectorFixture, aCombinationNobodyHoldsIsFree)
{
    probe->taken = {{kSpace, Mod::kCommand}};
    EXPECT_TRUE(detector.checkToggleShortcut(kSpace, Mod::kControl).isEmpty());
}

TEST_F(DetectorFixture, maskWithForeignBitsNeverMatchesAndIsNotProbed)
{
    probe->taken = {{kSpace, Mod::kControl | 0x1}};
    installed = {alfred};
    EXPECT_TRUE(detector.checkToggleShortcut(kSpace, Mod::kOption | 0x10000).isEmpty());
    EXPECT_TRUE(detector.checkToggleShortcut(kSpace, Mod::kControl | 0x1).isEmpty());
    for (const Combo& asked : probe->asked)
        EXPECT_EQ(asked.second & ~0x1E0000ull, 0u);
}

TEST_F(DetectorFixture, suggestionSkipsTheTestedMaskAndLaterTheTestedFixedShortcut)
{
    probe->taken = {{kSpace, Mod::kControl}};
    auto conflicts = detector.checkToggleShortcut(kSpace, Mod::kControl);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts[0].suggestion->displayName, QStringLiteral("Ctrl+Alt+Space"));

    // Ctrl+Alt+Space held with every other Space mask and F5 taken: only Ctrl+Alt+Space
    // itself would be left, and it is never proposed.
    probe->taken = {{kSpace, Mod::kControl | Mod::kOption}, {kSpace, Mod::kControl}, {kSpace, Mod::kControl | Mod::kShift},
                    {kSpace, Mod::kOption}, {kSpace, Mod::kOption | Mod::kShift}, {kSpace, Mod::kShift | Mod::kCommand},
                    {kF5, 0}};
    probe->asked.clear();
    conflicts = detector.checkToggleShortcut(kSpace, Mod::kControl | Mod::kOption);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_FALSE(conflicts[0].suggestion.has_value());
    // The tested shortcut, then six masks less the tested one, then Ctrl+Space and F5.
    const std::vector<Combo> expected = {{kSpace, Mod::kControl | Mod::kOption}, {kSpace, Mod::kControl},
                                         {kSpace, Mod::kControl | Mod::kShift},  {kSpace, Mod::kOption},
                                         {kSpace, Mod::kOption | Mod::kShift},   {kSpace, Mod::kShift | Mod::kCommand},
                                         {kSpace, Mod::kControl},              {kF5, 0}};
    EXPECT_EQ(probe->asked, expected);
}

TEST_F(DetectorFixture, suggestionPassesOverCandidatesThatAnInstalledApplicationUses)
{
    // V with Shift+Super+ is Paste's; the candidates Ctrl+V ... Alt+Shift+V are taken on the desktop, Shift+Super+V is the
    // tested mask, so the fixed Ctrl+Space is next, which Contexts uses; F5 is free.
    installed = {QStringLiteral("com.wiheads.paste"), QStringLiteral("com.contextsformac.Contexts")};
    probe->taken = {{9, Mod::kControl}, {9, Mod::kControl | Mod::kOption}, {9, Mod::kControl | Mod::kShift},
                    {9, Mod::kOption}, {9, Mod::kOption | Mod::kShift}};
    const auto conflicts = detector.checkToggleShortcut(9, Mod::kShift | Mod::kCommand);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts[0].source, QStringLiteral("Paste"));
    EXPECT_EQ(conflicts[0].shortcutDescription, QStringLiteral("Shift+Super+V"));
    EXPECT_EQ(*conflicts[0].suggestion, (SuggestedShortcut{kF5, 0, QStringLiteral("F5")}));
}

TEST_F(DetectorFixture, holdKeyIsCheckedOnlyForFunctionKeysWithoutModifiers)
{
    probe->taken = {{kF11, 0}, {61, 0}};
    EXPECT_TRUE(detector.checkHoldKey(61).isEmpty());
    EXPECT_TRUE(probe->asked.empty());

    const auto conflicts = detector.checkHoldKey(kF11);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts[0].source, QStringLiteral("another application"));
    EXPECT_EQ(conflicts[0].shortcutDescription, QStringLiteral("F11"));
    EXPECT_EQ(conflicts[0].severity, ConflictSeverity::blocked);

    EXPECT_TRUE(detector.checkHoldKey(111).isEmpty());
    probe->taken.insert({111, 0});
    EXPECT_EQ(detector.checkHoldKey(111).value(0).message(),
              QStringLiteral("Another application uses F12 \u2014 this shortcut won't work"));
}

TEST_F(DetectorFixture, ourOwnGrabIsNotAClash)
{
    probe->taken = {{kSpace, Mod::kOption}, {kSpace, Mod::kControl}};
    detector.setOwnShortcutCheck([](std::uint16_t code, std::uint64_t mods) { return code == kSpace && mods == Mod::kOption; });
    EXPECT_TRUE(detector.checkToggleShortcut(kSpace, Mod::kOption).isEmpty());
    EXPECT_EQ(detector.checkToggleShortcut(kSpace, Mod::kControl).size(), 1);
}

TEST(ShortcutDisplayString, symbolsFollowControlOptionShiftCommandWhateverTheBitOrder)
{
    struct Case {
        std::uint16_t key;
        std::uint64_t mods;
        const char* text;
    };
    const std::vector<Case> cases = {
        {9, Mod::kCommand | Mod::kShift, "Shift+Super+V"},
        {49, Mod::kOption | Mod::kControl, "Ctrl+Alt+Space"},
        {49, Mod::kCommand | Mod::kShift | Mod::kOption | Mod::kControl, "Ctrl+Alt+Shift+Super+Space"},
        {103, 0, "F11"},
        {0, Mod::kControl, "Ctrl+A"},
        {63, 0, "Fn"},
        {61, 0, "Right Alt"},
        {43, 0, ","},
        {30, 0, "Key 30"},
        {65535, 0, "Key 65535"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortcutConflictDetector::shortcutDisplayString(c.key, c.mods), QString::fromUtf8(c.text)) << c.key;
}

TEST(ConflictSeverity, isOrderedPossibleLikelyBlocked)
{
    EXPECT_LT(ConflictSeverity::possible, ConflictSeverity::likely);
    EXPECT_LT(ConflictSeverity::likely, ConflictSeverity::blocked);
    EXPECT_EQ((ShortcutConflict{QString(), QString(), ConflictSeverity::possible, std::nullopt}).message(),
              QStringLiteral("Another app may be using this shortcut"));
}
} // namespace
