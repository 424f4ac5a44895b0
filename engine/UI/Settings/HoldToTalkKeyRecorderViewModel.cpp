#include "UI/Settings/HoldToTalkKeyRecorderViewModel.h"

#include "Core/Shortcut/HotkeyManager.h"
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Shared/KeyCaptureRules.h"
#include "Shared/KeyCodes.h"
#include "platform/KeyboardLayout.h"

namespace {
// What a clash proposes instead, in this order: the free right-hand modifiers, then F-keys.
using namespace KeyCodes;
constexpr quint16 kAlternatives[] = {kRightAlt, kRightCtrl, kRightShift, kF1, kF2,  kF3,  kF4, kF5,
                                     kF6,       kF7,        kF8,         kF9, kF10, kF11, kF12};
} // namespace

HoldToTalkKeyRecorderViewModel::HoldToTalkKeyRecorderViewModel(quint16 keyCode, ShortcutConflictDetector& detector,
                                                               QObject* parent, std::function<bool()> rightAltIsAltGr)
    : ShortcutRecorderViewModel(detector, parent)
    , m_keyCode(keyCode)
    , m_rightAltIsAltGr(rightAltIsAltGr ? std::move(rightAltIsAltGr) : [] { return KeyboardLayout::rightAltIsAltGr(); })
{
    if (m_keyCode == KeyCodes::kRightAlt && m_rightAltIsAltGr())
        reject(KeyCaptureRules::kAltGrRejection);
}

void HoldToTalkKeyRecorderViewModel::setKeyCode(quint16 keyCode)
{
    m_keyCode = keyCode;
    emit changed();
}

QString HoldToTalkKeyRecorderViewModel::displayText() const { return HotkeyManager::keyName(m_keyCode); }

bool HoldToTalkKeyRecorderViewModel::handleStroke(const KeyStroke::Stroke& stroke)
{
    if (!isRecording())
        return false;
    using KeyCaptureRules::Verdict;
    const quint16 k = stroke.keyCode;
    const KeyCaptureRules::Decision decision =
        KeyCaptureRules::classify(stroke, KeyCaptureRules::Recorder::settingsHoldKey);
    switch (decision.verdict) {
    case Verdict::ignore: break;
    case Verdict::accept: later([this, k] { accept(k); }); break;
    case Verdict::cancel: later([this] { stopRecording(); }); break;
    case Verdict::refuseSuper: later([this] { reject(kCommandRejection); }); break;
    case Verdict::refuseAltGr: later([this] { reject(KeyCaptureRules::kAltGrRejection); }); break;
    case Verdict::refuseRegular: later([this] { reject(kRegularKeyRejection); }); break;
    }
    return decision.consume;
}

void HoldToTalkKeyRecorderViewModel::accept(quint16 keyCode)
{
    m_keyCode = keyCode;
    // A refusal (AltGr, Super, a typing key) was about another key: it goes with the choice.
    clearRejection();
    stopRecording();
    checkConflicts();
}

void HoldToTalkKeyRecorderViewModel::useSuggestion(const SuggestedShortcut& suggestion)
{
    m_keyCode = suggestion.keyCode;
    clearRejection();
    checkConflicts();
}

void HoldToTalkKeyRecorderViewModel::checkConflicts()
{
    QList<ShortcutConflict> conflicts = detector().checkHoldKey(m_keyCode);
    if (!conflicts.isEmpty()) {
        // The detector proposes the same key with modifiers, which a hold key
        // cannot have: offer the first key this field would take that is free.
        std::optional<SuggestedShortcut> alternative;
        const bool altGr = m_rightAltIsAltGr();
        for (const quint16 candidate : kAlternatives) {
            if (altGr && candidate == KeyCodes::kRightAlt)
                continue; // it would be refused: it types characters here
            if (candidate != m_keyCode && detector().checkHoldKey(candidate).isEmpty()) {
                alternative = SuggestedShortcut{candidate, 0, HotkeyManager::keyName(candidate)};
                break;
            }
        }
        for (ShortcutConflict& conflict : conflicts)
            conflict.suggestion = alternative;
    }
    setConflicts(std::move(conflicts));
}
