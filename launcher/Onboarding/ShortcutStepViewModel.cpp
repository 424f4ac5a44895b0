#include "launcher/Onboarding/ShortcutStepViewModel.h"

#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/EngineConflictWatch.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "launcher/Onboarding/ShortcutNames.h"
#include "Shared/Defaults.h"
#include "Shared/KeyCaptureRules.h"
#include "Shared/KeyLabels.h"
#include "Shared/KeyModifiers.h"
#include "Shared/OrvaneNotification.h"
#include "Shared/SharedSettingsKeys.h"
#include "platform/KeyboardGrab.h"
#include "platform/LocalKeyMonitor.h"
#include "platform/SessionBus.h"

ShortcutStepViewModel::ShortcutStepViewModel(OnboardingState& state, Scheduler& scheduler, Poster poster,
                                             QObject* parent)
    : StepViewModel(parent)
    , m_state(state)
    , m_scheduler(scheduler)
    , m_poster(poster ? std::move(poster) : Poster([](const QString& name) { SessionBus::postNotice(name); }))
    , m_keyCode(KeyModifiers::kDefaultKeyCode)
    , m_modifiers(KeyModifiers::kDefaultModifiers)
    , m_conflicts(new EngineConflictWatch(this))
{
    connect(m_conflicts, &EngineConflictWatch::changed, this, &ShortcutStepViewModel::conflictsChanged);
    // The shortcut is named as the keyboard layout prints its key.
    connect(&KeyLabels::instance(), &KeyLabels::changed, this, &ShortcutStepViewModel::changed);
}

ShortcutStepViewModel::~ShortcutStepViewModel() = default;

QString ShortcutStepViewModel::shortcutDisplayString() const
{
    return ShortcutNames::displayString(m_keyCode, m_modifiers);
}

QString ShortcutStepViewModel::conflictMessage() const { return m_conflicts->messageFor(m_keyCode, m_modifiers); }

QString ShortcutStepViewModel::conflictSuggestion() const
{
    return m_conflicts->suggestionTitleFor(m_keyCode, m_modifiers);
}

void ShortcutStepViewModel::appear()
{
    const auto suite = EngineDefaults::readEngineSettings();
    if (suite && suite->boolean(SharedSettingsKeys::shortcutConfiguredByUser)) {
        m_state.completeCurrentStep();
        return;
    }
    m_conflicts->start();
}

void ShortcutStepViewModel::disappear()
{
    stopRecording();
    m_confirmation.cancel();
    m_conflicts->stop();
}

void ShortcutStepViewModel::conflictsChanged()
{
    // A confirmed shortcut another program holds: the page waits for the user's choice.
    if (m_confirmed && !m_saved && !conflictMessage().isEmpty())
        m_confirmation.cancel();
    emit changed();
}

void ShortcutStepViewModel::useSuggestion()
{
    const auto conflict = m_conflicts->conflictFor(m_keyCode, m_modifiers);
    if (m_saved || m_isRecording || !conflict || !conflict->suggestionKeyCode)
        return;
    m_keyCode = *conflict->suggestionKeyCode;
    m_modifiers = conflict->suggestionModifiers;
    onDone();
}

void ShortcutStepViewModel::continueAnyway()
{
    if (m_confirmed)
        saveAndComplete();
}

void ShortcutStepViewModel::offerToEngine() { storeShortcut(m_keyCode, m_modifiers, false); }

void ShortcutStepViewModel::storeShortcut(quint16 key, quint64 modifiers, bool chosen)
{
    QVariantMap values{{SharedSettingsKeys::hotkeyKeyCode, int(key)}, {SharedSettingsKeys::hotkeyModifiers, qint64(modifiers)}};
    if (chosen)
        values.insert(SharedSettingsKeys::shortcutConfiguredByUser, true);
    EngineDefaults::writeEngineValues(values);
    m_poster(OrvaneNotification::settingsChanged);
}

void ShortcutStepViewModel::useDefault()
{
    m_isCustom = false;
    saveAndComplete();
}

void ShortcutStepViewModel::recordCustom()
{
    // Again after a confirmed shortcut only when another program holds it.
    if (m_isRecording || m_saved || (m_confirmed && conflictMessage().isEmpty()))
        return;
    m_confirmation.cancel();
    m_isRecording = true;
    emit changed();
    startRecording();
}

void ShortcutStepViewModel::cancelRecording()
{
    if (!m_isRecording)
        return;
    stopRecording();
    onDone();
}

void ShortcutStepViewModel::startRecording()
{
    m_monitor = std::make_unique<LocalKeyMonitor>(
        [this](const KeyStroke::Stroke& stroke) { return onSheetKeyDown(stroke); }, LocalKeyMonitor::Handler());
    // A combination another program holds reaches the sheet too; the engine's verdict then names it.
    // Focus gone elsewhere: the sheet closes, nothing is confirmed.
    m_grab = std::make_unique<KeyboardGrab>(this, [this] {
        if (!m_isRecording)
            return;
        stopRecording();
        m_isRecording = false;
        emit changed();
    });
}

void ShortcutStepViewModel::stopRecording()
{
    m_monitor.reset();
    m_grab.reset();
}

bool ShortcutStepViewModel::onSheetKeyDown(const KeyStroke::Stroke& stroke)
{
    using KeyCaptureRules::Verdict;
    const KeyCaptureRules::Decision decision =
        KeyCaptureRules::classify(stroke, KeyCaptureRules::Recorder::onboardingShortcut);
    if (decision.verdict == Verdict::cancel) {
        // The window's cancel key: the sheet's Cancel answers it.
        QMetaObject::invokeMethod(this, [this] { cancelRecording(); }, Qt::QueuedConnection);
    } else if (decision.verdict == Verdict::accept) {
        const quint16 code = stroke.keyCode;
        const quint64 held = decision.modifiers;
        QMetaObject::invokeMethod(this, [this, code, held] {
            if (!m_isRecording)
                return;
            m_keyCode = code;
            m_modifiers = held;
            stopRecording();
            onDone();
        }, Qt::QueuedConnection);
    }
    return decision.consume;
}

void ShortcutStepViewModel::onDone()
{
    m_isRecording = false;
    m_isCustom = true;
    m_confirmed = true;
    emit changed();
    m_confirmation = ScopedTimer(&m_scheduler, m_scheduler.schedule(kConfirmationDelay, [this] { saveAndComplete(); }));
    if (!conflictMessage().isEmpty())
        m_confirmation.cancel(); // already known to be held elsewhere
    offerToEngine();
}

void ShortcutStepViewModel::saveAndComplete()
{
    // A second click before the next page shows must not complete that page too.
    if (m_saved)
        return;
    m_saved = true;
    stopRecording();
    const quint16 key = m_isCustom ? m_keyCode : KeyModifiers::kDefaultKeyCode;
    const quint64 modifiers = m_isCustom ? m_modifiers : KeyModifiers::kDefaultModifiers;
    storeShortcut(key, modifiers, true);
    m_state.completeCurrentStep();
}
