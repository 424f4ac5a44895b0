/*
 * Tests ShortcutConflictDetector against a fake desktop probe and a set of bundle ids that the
 * fixture reports as installed. Each test fills the probe's held combinations and the installed
 * set, calls checkToggleShortcut or checkHoldKey, and inspects the returned conflicts: severity,
 * source, display text, message and suggested alternative. The probe logs every combination it is
 * asked about, so tests can also assert which candidates the suggestion search queried and in what
 * order. The static helpers isApplicationKey and shortcutDisplayString are tested directly, with
 * no detector instance.
 */
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Shared/KeyCodeTable.h"
#include "Shared/KeyModifiers.h"
#include "platform/ShortcutGrabProbe.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {
namespace Mod = KeyModifiers;
using Combo = std::pair<std::uint16_t, std::uint64_t>;

// Key codes in the numbering the detector displays, as the expected strings confirm: kSpace shows
// as "Space", kLeft as "Left", kF8 as "F8" and kF11 as "F11".
constexpr std::uint16_t kSpace = 49;
constexpr std::uint16_t kLeft = 123;
constexpr std::uint16_t kF5 = 96;
constexpr std::uint16_t kF8 = 100;
constexpr std::uint16_t kF11 = 103;

// The desktop as a set of combinations that other programs hold.
class FakeProbe : public ShortcutGrabProbe {
public:
    // Combinations the fake reports as held by another client; each test assigns the whole set
    // before checking, so nothing leaks between cases of a loop.
    std::set<Combo> taken;
    // Every query in call order, duplicates kept, so a test can check both the order of probing
    // and that no combination was asked twice.
    std::vector<Combo> asked;
    // Logs the query before answering, so free combinations are recorded too; a match needs the
    // exact key code and the exact mask, so {kSpace, kControl | kOption} held does not make
    // {kSpace, kControl} taken.
    bool isTakenByAnotherClient(std::uint16_t keyCode, std::uint64_t modifiers) override
    {
        asked.emplace_back(keyCode, modifiers);
        return taken.count({keyCode, modifiers}) > 0;
    }
};

// The detector holds the same probe through the shared_ptr, so changes to probe->taken after
// construction are seen by later checks.
struct DetectorFixture : ::testing::Test {
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
    std::set<QString> installed;
    // The installed check reads installed at call time through this, so tests can fill it after
    // construction; probe and installed are declared above detector so they exist before it is
    // built.
    ShortcutConflictDetector detector{probe, [this](const QString& bundleId) { return installed.count(bundleId) > 0; }};

    static const QString alfred, raycast, rectangle, magnet;
};
const QString DetectorFixture::alfred = QStringLiteral("com.runningwithcrayons.Alfred");
const QString DetectorFixture::raycast = QStringLiteral("com.raycast.macos");
const QString DetectorFixture::rectangle = QStringLiteral("com.knollsoft.Rectangle");
const QString DetectorFixture::magnet = QStringLiteral("com.crowdcafe.windowmagnet");

// Nothing installed and nothing held gives no conflict; once a launcher from the detector's table
// is installed, the same combination yields one "likely" conflict whose message says "may use"
// rather than the blocked wording.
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

// The held combination gives a blocked conflict listed first, the installed application a likely
// one second, and both carry the same suggestion.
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
    // The suggestion keeps the tested key and changes only the modifiers, here from Super to
    // Ctrl+Alt.
    EXPECT_EQ(*conflicts[0].suggestion, (SuggestedShortcut{kSpace, Mod::kControl | Mod::kOption, QStringLiteral("Ctrl+Alt+Space")}));
    EXPECT_EQ(conflicts[0].suggestion, conflicts[1].suggestion);
}

// std::set sorts the ids, so iterating installed would give the magnet id first; expecting
// Rectangle first shows the result follows the detector's own table order, not the installed set's
// order.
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
    // Each case pairs a held combination with the exact message expected; the text lists modifiers
    // as Ctrl, Alt, Shift, Super whatever bits are set.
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
    // Installed is empty and only the case's own combination is held, so exactly one conflict, the
    // blocked desktop one, is expected each time.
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

// Matching is by exact mask: Super+Space held leaves Ctrl+Space free, and a free combination
// returns an empty list.
TEST_F(DetectorFixture, aCombinationNobodyHoldsIsFree)
{
    probe->taken = {{kSpace, Mod::kCommand}};
    EXPECT_TRUE(detector.checkToggleShortcut(kSpace, Mod::kControl).isEmpty());
}

// The extra 0x10000 bit stops the installed application's Option+Space from matching, and the
// extra 0x1 stops the probe's match even though that exact value is held.
TEST_F(DetectorFixture, maskWithForeignBitsNeverMatchesAndIsNotProbed)
{
    probe->taken = {{kSpace, Mod::kControl | 0x1}};
    installed = {alfred};
    EXPECT_TRUE(detector.checkToggleShortcut(kSpace, Mod::kOption | 0x10000).isEmpty());
    EXPECT_TRUE(detector.checkToggleShortcut(kSpace, Mod::kControl | 0x1).isEmpty());
    // Every mask that reached the probe must have no bit outside 0x1E0000.
    for (const Combo& asked : probe->asked)
        EXPECT_EQ(asked.second & ~0x1E0000ull, 0u);
}

// First, Ctrl+Space held gives Ctrl+Alt+Space as the offer, the first candidate for that key.
TEST_F(DetectorFixture, suggestionSkipsTheTestedShortcutAndAsksEachCandidateOnce)
{
    probe->taken = {{kSpace, Mod::kControl}};
    auto conflicts = detector.checkToggleShortcut(kSpace, Mod::kControl);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts[0].suggestion->displayName, QStringLiteral("Ctrl+Alt+Space"));

    // Ctrl+Alt+Space held with every other candidate: it is never proposed itself.
    probe->taken = {{kSpace, Mod::kControl | Mod::kOption}, {kSpace, Mod::kCommand}, {kSpace, Mod::kShift | Mod::kCommand},
                    {kSpace, Mod::kOption | Mod::kCommand}, {kSpace, Mod::kControl | Mod::kCommand}, {kF8, 0}};
    // Cleared so the comparison below sees only the next call's queries.
    probe->asked.clear();
    // The tested combination is itself Ctrl+Alt+Space, and every other candidate is held, so the
    // search ends without an offer.
    conflicts = detector.checkToggleShortcut(kSpace, Mod::kControl | Mod::kOption);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_FALSE(conflicts[0].suggestion.has_value());
    // The tested shortcut, the Super chords of its key, then F8: the fixed
    // Ctrl+Alt+Space is the tested one and Shift+Super+Space was asked already.
    const std::vector<Combo> expected = {{kSpace, Mod::kControl | Mod::kOption}, {kSpace, Mod::kCommand},
                                         {kSpace, Mod::kShift | Mod::kCommand},  {kSpace, Mod::kOption | Mod::kCommand},
                                         {kSpace, Mod::kControl | Mod::kCommand}, {kF8, 0}};
    // Six queries and no repeats: the clash check on the tested combination, four Super chords of
    // kSpace, then F8.
    EXPECT_EQ(probe->asked, expected);
}

// Ctrl+Alt+Left would be the first candidate, but the installed application's table entry uses it,
// so the search passes on to Super+Left.
TEST_F(DetectorFixture, suggestionPassesOverCandidatesThatAnInstalledApplicationUses)
{
    // Ctrl+Left held by the desktop; Ctrl+Alt+Left is Rectangle's, installed here.
    installed = {rectangle};
    probe->taken = {{kLeft, Mod::kControl}};
    const auto conflicts = detector.checkToggleShortcut(kLeft, Mod::kControl);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(*conflicts[0].suggestion, (SuggestedShortcut{kLeft, Mod::kCommand, QStringLiteral("Super+Left")}));
}

// What applications bind for their own commands is never offered: a user whose
// window manager holds Alt+W must not be sent to Ctrl+W (close the tab).
TEST_F(DetectorFixture, offersAreChordsApplicationsLeaveAlone)
{
    // Local key codes whose names the expected offers confirm: kW shows as "W", kD as "D",
    // kBackspace as "Backspace".
    constexpr std::uint16_t kW = 13, kD = 2, kBackspace = 51;
    struct Case {
        Combo tested;
        std::set<Combo> alsoTaken;
        const char* offer; // empty: none
    };
    // Candidates are tried in order Ctrl+Alt, Super, Shift+Super, Alt+Super, Ctrl+Super on the
    // tested key, then F8; e.g. Ctrl+W with Ctrl+Alt+W and Super+W held skips both and offers
    // Shift+Super+W, and with every one held, F8 included, there is no offer.
    const std::vector<Case> cases = {
        {{kSpace, Mod::kOption}, {}, "Ctrl+Alt+Space"},
        {{kW, Mod::kOption}, {}, "Ctrl+Alt+W"},
        {{kW, Mod::kOption}, {{kW, Mod::kControl | Mod::kOption}}, "Super+W"},
        {{kW, Mod::kControl}, {{kW, Mod::kControl | Mod::kOption}, {kW, Mod::kCommand}}, "Shift+Super+W"},
        {{kD, Mod::kControl | Mod::kShift}, {}, "Ctrl+Alt+D"},
        {{kLeft, Mod::kOption | Mod::kShift}, {}, "Ctrl+Alt+Left"},
        // Ctrl+Alt with a function key or Backspace is the X server's (consoles, ending the session).
        {{kF11, 0}, {}, "Super+F11"},
        {{kBackspace, Mod::kOption}, {}, "Super+Backspace"},
        {{kSpace, Mod::kOption},
         {{kSpace, Mod::kControl | Mod::kOption}, {kSpace, Mod::kCommand}, {kSpace, Mod::kShift | Mod::kCommand},
          {kSpace, Mod::kOption | Mod::kCommand}, {kSpace, Mod::kControl | Mod::kCommand}},
         "F8"},
        {{kSpace, Mod::kOption},
         {{kSpace, Mod::kControl | Mod::kOption}, {kSpace, Mod::kCommand}, {kSpace, Mod::kShift | Mod::kCommand},
          {kSpace, Mod::kOption | Mod::kCommand}, {kSpace, Mod::kControl | Mod::kCommand}, {kF8, 0}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ShortcutConflictDetector::shortcutDisplayString(c.tested.first, c.tested.second).toStdString());
        // The tested combination is always added to the held set, so each case yields exactly one
        // blocked conflict whatever alsoTaken holds.
        probe->taken = c.alsoTaken;
        probe->taken.insert(c.tested);
        const auto conflicts = detector.checkToggleShortcut(c.tested.first, c.tested.second);
        ASSERT_EQ(conflicts.size(), 1);
        const auto& offer = conflicts[0].suggestion;
        // A missing offer compares as an empty QString, which is what the "" cases expect.
        EXPECT_EQ(offer ? offer->displayName : QString(), QString::fromUtf8(c.offer));
        // Any offer must also pass isApplicationKey as false, the rule this test is named for.
        if (offer)
            EXPECT_FALSE(ShortcutConflictDetector::isApplicationKey(offer->keyCode, offer->modifiers));
    }
}

// Whatever chord the desktop holds, the offer is none of the application keys.
TEST_F(DetectorFixture, noTakenChordLeadsToAnApplicationKey)
{
    // Sweeps every character key plus a list of named keys against eight masks; each held chord
    // alone must still get an offer, and that offer must never be an application key.
    QList<quint16> keys = KeyCodeTable::characterKeys();
    keys << 36 << 48 << kSpace << 51 << 53 << 117 << 114 << 115 << 119 << 116 << 121 << 123 << 124 << 125 << 126 << kF5 << kF11;
    const std::uint64_t masks[] = {0, Mod::kControl, Mod::kOption, Mod::kShift, Mod::kControl | Mod::kShift,
                                   Mod::kOption | Mod::kShift, Mod::kControl | Mod::kOption, Mod::kCommand};
    for (quint16 key : keys) {
        for (std::uint64_t mask : masks) {
            probe->taken = {{key, mask}};
            const auto conflicts = detector.checkToggleShortcut(key, mask);
            ASSERT_EQ(conflicts.size(), 1);
            // Only the tested chord is held, so an offer must always exist; the key and mask are
            // streamed so a failure shows which pair broke.
            ASSERT_TRUE(conflicts[0].suggestion.has_value()) << key << " " << mask;
            EXPECT_FALSE(ShortcutConflictDetector::isApplicationKey(conflicts[0].suggestion->keyCode,
                                                                     conflicts[0].suggestion->modifiers))
                << ShortcutConflictDetector::shortcutDisplayString(key, mask).toStdString() << " -> "
                << conflicts[0].suggestion->displayName.toStdString();
        }
    }
}

// Plain keys and letter, digit, editing or Space keys with Ctrl, Alt or Shift count as application
// keys; Ctrl+Alt, Super chords and a bare F8 do not.
TEST(ApplicationKeys, letterDigitAndEditingKeysWithTheModifiersApplicationsUse)
{
    struct Case {
        std::uint16_t key;
        std::uint64_t mods;
        bool application;
    };
    const std::vector<Case> cases = {
        {13, Mod::kControl, true},                // Ctrl+W
        {13, Mod::kOption, true},                 // Alt+W
        {17, Mod::kControl | Mod::kShift, true},  // Ctrl+Shift+T
        {48, Mod::kOption | Mod::kShift, true},   // Alt+Shift+Tab
        {115, Mod::kShift, true},                 // Shift+Home
        {23, Mod::kControl, true},                // Ctrl+5
        {49, Mod::kControl, true},                // Ctrl+Space
        {0, 0, true},                             // A
        {13, Mod::kControl | Mod::kOption, false}, // Ctrl+Alt+W
        {13, Mod::kCommand, false},               // Super+W
        {49, Mod::kShift | Mod::kCommand, false}, // Shift+Super+Space
        {100, 0, false},                          // F8
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortcutConflictDetector::isApplicationKey(c.key, c.mods), c.application)
            << ShortcutConflictDetector::shortcutDisplayString(c.key, c.mods).toStdString();
}

// Key 61 is not a function key, so checkHoldKey returns nothing without asking the probe, even
// though {61, 0} is held.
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

    // F12 free gives no conflict; once held, the first conflict's message uses the same blocked
    // wording as the toggle check.
    EXPECT_TRUE(detector.checkHoldKey(111).isEmpty());
    probe->taken.insert({111, 0});
    EXPECT_EQ(detector.checkHoldKey(111).value(0).message(),
              QStringLiteral("Another application uses F12 \u2014 this shortcut won't work"));
}

// The own-shortcut check excludes Option+Space, which the application itself grabs, though the
// probe reports it held; Ctrl+Space still clashes.
TEST_F(DetectorFixture, ourOwnGrabIsNotAClash)
{
    probe->taken = {{kSpace, Mod::kOption}, {kSpace, Mod::kControl}};
    detector.setOwnShortcutCheck([](std::uint16_t code, std::uint64_t mods) { return code == kSpace && mods == Mod::kOption; });
    EXPECT_TRUE(detector.checkToggleShortcut(kSpace, Mod::kOption).isEmpty());
    EXPECT_EQ(detector.checkToggleShortcut(kSpace, Mod::kControl).size(), 1);
}

// Modifier words follow Ctrl, Alt, Shift, Super whatever order the bits were combined in; unnamed
// codes, 65535 included, print as "Key " and the number.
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

// Severities compare in the order possible, likely, blocked; a possible conflict with an empty
// source and description falls back to a generic message.
TEST(ConflictSeverity, isOrderedPossibleLikelyBlocked)
{
    EXPECT_LT(ConflictSeverity::possible, ConflictSeverity::likely);
    EXPECT_LT(ConflictSeverity::likely, ConflictSeverity::blocked);
    EXPECT_EQ((ShortcutConflict{QString(), QString(), ConflictSeverity::possible, std::nullopt}).message(),
              QStringLiteral("Another app may be using this shortcut"));
}
} // namespace
