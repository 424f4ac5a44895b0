/*
 * Records a toggle shortcut as a key code plus a modifier mask. Every change a stroke causes is
 * deferred through later(), so handleStroke returns its consume decision before any state moves. A
 * recorded stroke and a picked suggestion both end in checkConflicts, which asks the detector
 * about the current pair; keyName and displayString turn a pair into the field's text.
 */
#include "UI/Settings/HotkeyRecorderViewModel.h"

#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Shared/KeyCaptureRules.h"
#include "Shared/KeyCodeTable.h"
#include "Shared/KeyCodes.h"
#include "Shared/KeyModifiers.h"

#include <QHash>
#include <QSet>

HotkeyRecorderViewModel::HotkeyRecorderViewModel(quint16 keyCode, quint64 modifiers, ShortcutConflictDetector& detector,
                                                 QObject* parent)
    : ShortcutRecorderViewModel(detector, parent)
    , m_keyCode(keyCode)
    , m_modifiers(modifiers)
{
}

void HotkeyRecorderViewModel::setShortcut(quint16 keyCode, quint64 modifiers)
{
    m_keyCode = keyCode;
    m_modifiers = modifiers;
    emit changed();
}

QString HotkeyRecorderViewModel::displayText() const { return displayString(m_keyCode, m_modifiers); }

void HotkeyRecorderViewModel::checkConflicts() { setConflicts(detector().checkToggleShortcut(m_keyCode, m_modifiers)); }

bool HotkeyRecorderViewModel::handleStroke(const KeyStroke::Stroke& stroke)
{
    if (!isRecording())
        return false;
    const KeyCaptureRules::Decision decision =
        KeyCaptureRules::classify(stroke, KeyCaptureRules::Recorder::settingsShortcut);
    // Cancelling ends the capture and leaves the shown shortcut as it was.
    if (decision.verdict == KeyCaptureRules::Verdict::cancel) {
        later([this] { stopRecording(); });
        return decision.consume;
    }
    // The refusal is queued whatever the verdict; when the verdict is not accept the stroke ends
    // here and capture goes on.
    if (decision.needsModifier)
        later([this] { reject(KeyCaptureRules::kNoModifierRejection); });
    if (decision.verdict != KeyCaptureRules::Verdict::accept)
        return decision.consume;
    const quint16 keyCode = stroke.keyCode;
    const quint64 modifiers = decision.modifiers;
    // Key and modifiers are copied into the deferred call because the stroke is gone by then.
    // Conflicts are checked after recording stops, against the new pair.
    later([this, keyCode, modifiers] {
        setShortcut(keyCode, modifiers);
        clearRejection();
        stopRecording();
        checkConflicts();
    });
    return decision.consume;
}

void HotkeyRecorderViewModel::useSuggestion(const SuggestedShortcut& suggestion)
{
    // Bits outside KeyModifiers::kMask are dropped from the suggestion's modifiers before they are
    // stored.
    setShortcut(suggestion.keyCode, suggestion.modifiers & KeyModifiers::kMask);
    checkConflicts();
}

QString HotkeyRecorderViewModel::keyName(quint16 keyCode)
{
    // Names the shared table does not give; for these keys it names them as this field does.
    static const QHash<quint16, QString> named{
        {KeyCodes::kDelete, QStringLiteral("Delete")},
        {KeyCodes::kLeftArrow, QStringLiteral("←")},
        {KeyCodes::kRightArrow, QStringLiteral("→")},
        {KeyCodes::kDownArrow, QStringLiteral("↓")},
        {KeyCodes::kUpArrow, QStringLiteral("↑")},
    };
    static const QSet<quint16> sharedNames{KeyCodes::kEnter, KeyCodes::kTab, KeyCodes::kSpace, KeyCodes::kBackspace,
                                           KeyCodes::kEscape};
    // Lookup order: the field's own names, then the shared table for the listed keys and F-keys,
    // then a one-character shared name; anything else becomes "Key" + the code, e.g. 30 gives
    // "Key30".
    if (const auto it = named.constFind(keyCode); it != named.constEnd())
        return *it;
    if (sharedNames.contains(keyCode) || KeyStroke::isFunctionKey(keyCode))
        return KeyCodeTable::keyName(keyCode);
    // The key-character table gives one character; every other name is not this table's.
    const QString shared = KeyCodeTable::keyName(keyCode);
    if (shared.size() == 1)
        return shared;
    return QStringLiteral("Key%1").arg(keyCode);
}

QString HotkeyRecorderViewModel::displayString(quint16 keyCode, quint64 modifiers)
{
    // The modifier description is prefixed to the key's name, e.g. Alt with Space gives
    // "Alt+Space".
    return KeyModifiers::modifierDescription(modifiers) + keyName(keyCode);
}
