/*
 * Judges a candidate shortcut two ways. It asks the X grab probe whether another client holds the
 * combination, which gives a blocked conflict with no owner name. It also matches the combination
 * against a fixed table of application defaults, which gives one likely conflict for each
 * installed match. takenBySystem() consults the own-shortcut check before the probe, so
 * combinations the engine's listener holds are not reported. Each conflict carries the first
 * alternative from suggestToggleAlternative() that passes the same tests.
 */
#include "Core/Shortcut/ShortcutConflictDetector.h"

#include "Shared/KeyCodeTable.h"
#include "Shared/KeyCodes.h"
#include "Shared/KeyModifiers.h"
#include "platform/ShortcutGrabProbe.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <utility>

namespace {
using KeyModifiers::kCommand;
using KeyModifiers::kControl;
using KeyModifiers::kOption;
using KeyModifiers::kShift;
// A local alias, also used in the editing-key list and in the fixed candidates.
constexpr std::uint16_t kSpace = KeyModifiers::kSpaceKeyCode;

// Keys that edit or move in a text: with the modifiers applications use, they are their commands.
bool isEditingKey(std::uint16_t keyCode)
{
    using namespace KeyCodes;
    // Fifteen keys; a match only makes the key eligible, and the modifier test is in
    // isApplicationKey().
    static constexpr std::array<std::uint16_t, 15> keys = {kEnter,     kTab,       kSpace,    kBackspace, kEscape,
                                                           kDelete,    kInsert,    kHome,     kEnd,       kPageUp,
                                                           kPageDown,  kLeftArrow, kRightArrow, kDownArrow, kUpArrow};
    return std::find(keys.begin(), keys.end(), keyCode) != keys.end();
}

// The X server itself acts on these before any grab: switching to a text
// console and, where enabled, ending the session.
bool isReservedByServer(std::uint16_t keyCode, std::uint64_t modifiers)
{
    // Only exactly Ctrl+Alt counts; Ctrl+Alt+Shift with the same key returns false.
    if (modifiers != (kControl | kOption))
        return false;
    return ShortcutConflictDetector::isFunctionKey(keyCode) || keyCode == KeyCodes::kBackspace || keyCode == KeyCodes::kDelete;
}

} // namespace

bool ShortcutConflictDetector::isApplicationKey(std::uint16_t keyCode, std::uint64_t modifiers)
{
    // Built once, at the first call.
    static const QList<quint16> characters = KeyCodeTable::characterKeys();
    if (!characters.contains(keyCode) && !isEditingKey(keyCode))
        return false;
    // Exact match against six modifier sets. For a character key: Ctrl+Shift counts as an
    // application chord; Ctrl+Alt, Super or Shift+Super do not.
    for (std::uint64_t mask : {quint64(0), kControl, kOption, kShift, kControl | kShift, kOption | kShift}) {
        if (modifiers == mask)
            return true;
    }
    return false;
}

ShortcutConflictDetector& ShortcutConflictDetector::shared()
{
    // A function-local static built at the first call. Its installed check always returns false,
    // so checkKnownApps() finds nothing for it and only the probe decides.
    static ShortcutConflictDetector detector(ShortcutGrabProbe::makeSystem(), [](const QString&) { return false; });
    return detector;
}

// m_isOwn stays empty until setOwnShortcutCheck() is called, and then nothing is treated as our
// own.
ShortcutConflictDetector::ShortcutConflictDetector(std::shared_ptr<ShortcutGrabProbe> probe, InstalledCheck isInstalled)
    : m_probe(std::move(probe))
    , m_isInstalled(std::move(isInstalled))
    , m_knownAppShortcuts({
          {QStringLiteral("Raycast"), QStringLiteral("com.raycast.macos"), kSpace, kCommand},
          {QStringLiteral("Alfred"), QStringLiteral("com.runningwithcrayons.Alfred"), kSpace, kCommand},
          {QStringLiteral("Alfred"), QStringLiteral("com.runningwithcrayons.Alfred"), kSpace, kOption},
          {QStringLiteral("Rectangle"), QStringLiteral("com.knollsoft.Rectangle"), 123, kControl | kOption},
          {QStringLiteral("Rectangle"), QStringLiteral("com.knollsoft.Rectangle"), 124, kControl | kOption},
          {QStringLiteral("Rectangle"), QStringLiteral("com.knollsoft.Rectangle"), 126, kControl | kOption},
          {QStringLiteral("Rectangle"), QStringLiteral("com.knollsoft.Rectangle"), 125, kControl | kOption},
          {QStringLiteral("Magnet"), QStringLiteral("com.crowdcafe.windowmagnet"), 123, kControl | kOption},
          {QStringLiteral("Magnet"), QStringLiteral("com.crowdcafe.windowmagnet"), 124, kControl | kOption},
          {QStringLiteral("Paste"), QStringLiteral("com.wiheads.paste"), 9, kShift | kCommand},
          {QStringLiteral("CleanShot X"), QStringLiteral("com.getcleanshot.cleanshotx"), 23, kShift | kCommand},
          {QStringLiteral("Contexts"), QStringLiteral("com.contextsformac.Contexts"), kSpace, kControl},
      })
{
}

void ShortcutConflictDetector::setOwnShortcutCheck(OwnShortcutCheck check) { m_isOwn = std::move(check); }

bool ShortcutConflictDetector::isFunctionKey(std::uint16_t keyCode)
{
    // A linear scan of twelve fixed codes.
    static constexpr std::array<std::uint16_t, 12> functionKeys = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    for (std::uint16_t code : functionKeys) {
        if (code == keyCode)
            return true;
    }
    return false;
}

QList<ShortcutConflict> ShortcutConflictDetector::checkToggleShortcut(std::uint16_t keyCode, std::uint64_t modifiers) const
{
    // Desktop conflicts first, then known applications; each part computes its own suggestion.
    return checkSystemShortcuts(keyCode, modifiers) + checkKnownApps(keyCode, modifiers);
}

QList<ShortcutConflict> ShortcutConflictDetector::checkHoldKey(std::uint16_t keyCode) const
{
    // Non-function keys never reach the probe; function keys are probed with no modifiers.
    if (!isFunctionKey(keyCode))
        return {};
    return checkSystemShortcuts(keyCode, 0);
}

QString ShortcutConflictDetector::shortcutDisplayString(std::uint16_t keyCode, std::uint64_t modifiers)
{
    // Keys the shared table has no name for, as a PC keyboard labels them.
    static const QHash<std::uint16_t, QString> named{
        {117, QStringLiteral("Delete")}, {123, QStringLiteral("Left")}, {124, QStringLiteral("Right")},
        {125, QStringLiteral("Down")},   {126, QStringLiteral("Up")},
    };
    // The five local names take precedence over the shared table's.
    const auto it = named.constFind(keyCode);
    return KeyModifiers::modifierDescription(modifiers) + (it != named.constEnd() ? *it : KeyCodeTable::keyName(keyCode));
}

bool ShortcutConflictDetector::takenBySystem(std::uint16_t keyCode, std::uint64_t modifiers) const
{
    // Bits outside the modifier mask return false without probing.
    if (modifiers & ~KeyModifiers::kMask)
        return false;
    // Checked before the probe, so the listener's own grab is not mistaken for another client's.
    if (m_isOwn && m_isOwn(keyCode, modifiers))
        return false;
    // Without a probe, nothing counts as taken.
    return m_probe && m_probe->isTakenByAnotherClient(keyCode, modifiers);
}

std::vector<const ShortcutConflictDetector::KnownAppShortcut*>
ShortcutConflictDetector::installedAppsUsing(std::uint16_t keyCode, std::uint64_t modifiers) const
{
    // Pointers into the const table, valid as long as the detector lives.
    std::vector<const KnownAppShortcut*> rows;
    for (const KnownAppShortcut& row : m_knownAppShortcuts) {
        // Key and modifiers must match exactly; without an installed check no row ever matches.
        if (row.keyCode == keyCode && row.modifiers == modifiers && m_isInstalled && m_isInstalled(row.bundleId))
            rows.push_back(&row);
    }
    return rows;
}

QList<ShortcutConflict> ShortcutConflictDetector::checkSystemShortcuts(std::uint16_t keyCode, std::uint64_t modifiers) const
{
    if (!takenBySystem(keyCode, modifiers))
        return {};
    // X tells that a grab is held, never by whom.
    return {ShortcutConflict{shortcutDisplayString(keyCode, modifiers), ShortcutConflict::kHeldElsewhere,
                             ConflictSeverity::blocked, suggestToggleAlternative(keyCode, modifiers)}};
}

// Two applications listing the same chord give two conflicts that share one description and one
// suggestion.
QList<ShortcutConflict> ShortcutConflictDetector::checkKnownApps(std::uint16_t keyCode, std::uint64_t modifiers) const
{
    const auto rows = installedAppsUsing(keyCode, modifiers);
    if (rows.empty())
        return {};
    const QString description = shortcutDisplayString(keyCode, modifiers);
    const std::optional<SuggestedShortcut> suggestion = suggestToggleAlternative(keyCode, modifiers);
    QList<ShortcutConflict> conflicts;
    for (const KnownAppShortcut* row : rows)
        conflicts.append({description, row->appName, ConflictSeverity::likely, suggestion});
    return conflicts;
}

std::optional<SuggestedShortcut> ShortcutConflictDetector::suggestToggleAlternative(std::uint16_t keyCode,
                                                                                    std::uint64_t modifiers) const
{
    // Chords applications leave alone: the same key with Ctrl+Alt or Super,
    // then a few fixed ones, the last a function key on its own. Whatever
    // applications use for their own commands is never offered.
    using Combo = std::pair<std::uint16_t, std::uint64_t>;
    std::vector<Combo> candidates;
    // Example, Space with Super: Space+Ctrl+Alt comes first. Space is an editing key, but Ctrl+Alt
    // is not among the application modifier sets and Space is not server-reserved. If neither the
    // desktop nor an installed application holds it, it is returned. Space+Super itself is skipped
    // as the input.
    for (std::uint64_t mask : {kControl | kOption, kCommand, kShift | kCommand, kOption | kCommand, kControl | kCommand})
        candidates.emplace_back(keyCode, mask);
    for (const Combo& fixed : {Combo{kSpace, kControl | kOption}, Combo{kSpace, kShift | kCommand}, Combo{KeyCodes::kF8, 0}})
        candidates.push_back(fixed);
    std::vector<Combo> tried;
    for (const auto& [code, mask] : candidates) {
        const Combo candidate{code, mask};
        // tried drops repeats, for example the fixed Space+Ctrl+Alt when the input key is Space.
        if (candidate == Combo{keyCode, modifiers} || std::find(tried.begin(), tried.end(), candidate) != tried.end())
            continue;
        tried.push_back(candidate);
        if (isApplicationKey(code, mask) || isReservedByServer(code, mask))
            continue;
        // Only now are the probe and the application table asked, so excluded candidates cost no X
        // round trip.
        if (!takenBySystem(code, mask) && installedAppsUsing(code, mask).empty())
            return SuggestedShortcut{code, mask, shortcutDisplayString(code, mask)};
    }
    // Every candidate was excluded or held.
    return std::nullopt;
}
