#include "launcher/Onboarding/MicrophoneTestStepViewModel.h"

#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "launcher/Onboarding/EngineConflictWatch.h"
#include "launcher/Onboarding/ShortcutNames.h"
#include "launcher/Onboarding/TryItAdvice.h"
#include "Shared/BundleIdentifiers.h"
#include "Shared/Defaults.h"
#include "Shared/KeyLabels.h"
#include "Shared/KeyModifiers.h"
#include "Shared/OrvaneNotification.h"
#include "Shared/SharedSettingsKeys.h"
#include "platform/SessionBus.h"

namespace {
// The engine writes these just before it announces them: read from the file
// itself, so no copy of it this process holds can stand in for the new write.
std::optional<QString> storedText(const QSettings::SettingsMap& onDisk, const QString& key)
{
    const QVariant value = onDisk.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Stored key codes are 16-bit; anything else reads as absent.
std::optional<quint16> storedKeyCode(const Defaults* suite, const QString& key)
{
    const auto value = suite ? suite->integerValue(key) : std::nullopt;
    if (!value || *value < 0 || *value > 0xFFFF)
        return std::nullopt;
    return static_cast<quint16>(*value);
}
} // namespace

MicrophoneTestStepViewModel::MicrophoneTestStepViewModel(OnboardingState& state, Scheduler& scheduler, Poster poster,
                                                         QObject* parent)
    : StepViewModel(parent)
    , m_state(state)
    , m_scheduler(scheduler)
    , m_poster(poster ? std::move(poster) : Poster([](const QString& name) {
        SessionBus::postNotice(name);
        // The disarm may be the launcher's last word before it quits: make sure it went.
        if (name == OrvaneNotification::exitTestMode)
            SessionBus::flush();
    }))
    , m_conflicts(new EngineConflictWatch(this))
{
    connect(m_conflicts, &EngineConflictWatch::changed, this, &MicrophoneTestStepViewModel::changed);
    connect(&KeyLabels::instance(), &KeyLabels::changed, this, &MicrophoneTestStepViewModel::changed);
}

MicrophoneTestStepViewModel::~MicrophoneTestStepViewModel()
{
    // Never leave the engine armed: an armed engine takes the next real dictation as a test.
    if (!m_left)
        cleanup();
}

// MARK: texts

QString MicrophoneTestStepViewModel::testStateName() const
{
    switch (m_testState) {
    case TestState::ready: return QStringLiteral("ready");
    case TestState::recording: return QStringLiteral("recording");
    case TestState::processing: return QStringLiteral("processing");
    case TestState::result: return QStringLiteral("result");
    }
    return {};
}

QString MicrophoneTestStepViewModel::selectedCardName() const
{
    return m_selectedCard == SampleCard::email ? QStringLiteral("email") : QStringLiteral("todo");
}

QString MicrophoneTestStepViewModel::cardTitle() const
{
    return m_selectedCard == SampleCard::email ? QStringLiteral("Email Sample") : QStringLiteral("To-do Sample");
}

QString MicrophoneTestStepViewModel::cardIcon() const
{
    return m_selectedCard == SampleCard::email ? QStringLiteral("envelope-fill") : QStringLiteral("checklist");
}

QString MicrophoneTestStepViewModel::subtitle() const
{
    return m_selectedCard == SampleCard::email
        ? QStringLiteral("Read this aloud like you'd actually say it - Orvane will clean it up.")
        : QStringLiteral("Now try a list - just read it naturally.");
}

QString MicrophoneTestStepViewModel::sampleText() const
{
    return m_selectedCard == SampleCard::email
        ? QStringLiteral("Email to Maren about the meeting hey Maren just wanted to say I can\u2019t make it tomorrow "
                         "let\u2019s find another time thanks")
        : QStringLiteral("Remind me to pick up groceries call the dentist back finish the report and send it to the team");
}

bool MicrophoneTestStepViewModel::isEngineMessage() const
{
    return m_formatted && TryItAdvice::isEngineMessage(*m_formatted);
}

QString MicrophoneTestStepViewModel::engineMessage() const
{
    return isEngineMessage() ? m_formatted->mid(1, m_formatted->size() - 2) : QString();
}

QString MicrophoneTestStepViewModel::resultTitle() const
{
    return m_raw && m_raw == m_formatted ? QStringLiteral("Here's what you said:")
                                         : QStringLiteral("Orvane formatted it as:");
}

std::pair<quint16, quint64> MicrophoneTestStepViewModel::storedShortcut() const
{
    const auto suite = EngineDefaults::readEngineSettings();
    // A key the engine has no stored value for is the one it uses by default.
    const quint16 key = storedKeyCode(suite.get(), SharedSettingsKeys::hotkeyKeyCode).value_or(KeyModifiers::kDefaultKeyCode);
    const auto stored = suite ? suite->integerValue(SharedSettingsKeys::hotkeyModifiers) : std::nullopt;
    const quint64 modifiers = stored && *stored >= 0 ? quint64(*stored) : KeyModifiers::kDefaultModifiers;
    return {key, modifiers};
}

QString MicrophoneTestStepViewModel::shortcutDisplayString() const
{
    const auto [key, modifiers] = storedShortcut();
    return ShortcutNames::displayString(key, modifiers);
}

QString MicrophoneTestStepViewModel::conflictMessage() const
{
    const auto [key, modifiers] = storedShortcut();
    return m_conflicts->messageFor(key, modifiers);
}

QString MicrophoneTestStepViewModel::conflictSuggestion() const
{
    const auto [key, modifiers] = storedShortcut();
    return m_conflicts->suggestionTitleFor(key, modifiers);
}

void MicrophoneTestStepViewModel::useSuggestion()
{
    const auto [key, modifiers] = storedShortcut();
    const auto conflict = m_conflicts->conflictFor(key, modifiers);
    if (m_left || !conflict || !conflict->suggestionKeyCode)
        return;
    EngineDefaults::writeEngineValues({{SharedSettingsKeys::hotkeyKeyCode, int(*conflict->suggestionKeyCode)},
                                       {SharedSettingsKeys::hotkeyModifiers, qint64(conflict->suggestionModifiers)},
                                       {SharedSettingsKeys::shortcutConfiguredByUser, true}});
    m_poster(OrvaneNotification::settingsChanged);
    emit changed();
}

bool MicrophoneTestStepViewModel::holdToTalkEnabled() const
{
    const auto suite = EngineDefaults::readEngineSettings();
    return suite && suite->boolean(SharedSettingsKeys::holdToTalk);
}

QString MicrophoneTestStepViewModel::holdToTalkKeyName() const
{
    const auto suite = EngineDefaults::readEngineSettings();
    return ShortcutNames::holdKeyName(
        storedKeyCode(suite.get(), SharedSettingsKeys::holdToTalkKeyCode).value_or(KeyModifiers::kDefaultHoldToTalkKeyCode));
}

// MARK: life of the page

void MicrophoneTestStepViewModel::appear()
{
    if (m_left)
        return;
    m_poster(OrvaneNotification::enterTestMode);
    setupResultObservers();
    m_conflicts->start();
}

void MicrophoneTestStepViewModel::disappear()
{
    if (m_left)
        return;
    cleanup();
}

QStringList MicrophoneTestStepViewModel::observedNotices() const
{
    return m_observer ? m_observer->observedNames() : QStringList();
}

void MicrophoneTestStepViewModel::setupResultObservers()
{
    removeTestObservers();
    m_observer = new NoticeObserver(this);
    // Only the running engine speaks for the test; any other process on the bus is ignored.
    m_observer->acceptOnlyFrom(QString::fromLatin1(BundleId::engine));
    for (const QString& name : {OrvaneNotification::testRecordingStarted, OrvaneNotification::testRecordingStopped,
                                OrvaneNotification::testRawReady, OrvaneNotification::testResultReady})
        m_observer->observe(name);
    connect(m_observer, &NoticeObserver::noticeReceived, this,
            [this](const QString& name, const QString&, const QVariantMap&) { onNotice(name); });
}

void MicrophoneTestStepViewModel::removeTestObservers()
{
    NoticeObserver::release(m_observer, this);
}

void MicrophoneTestStepViewModel::cleanup()
{
    m_left = true;
    stopCounting();
    m_giveUp.cancel();
    m_resultReread.cancel();
    removeTestObservers();
    m_conflicts->stop();
    m_poster(OrvaneNotification::exitTestMode);
}

void MicrophoneTestStepViewModel::onNotice(const QString& name)
{
    if (m_left)
        return;
    if (name == OrvaneNotification::testRecordingStarted)
        onTestRecordingStarted();
    else if (name == OrvaneNotification::testRecordingStopped)
        onTestRecordingStopped();
    else if (name == OrvaneNotification::testRawReady)
        onRawReady();
    else if (name == OrvaneNotification::testResultReady)
        onResultReady();
}

// MARK: the engine's side of an attempt

void MicrophoneTestStepViewModel::onTestRecordingStarted()
{
    if (m_testState != TestState::ready)
        return;
    noteOutcome();
    m_testState = TestState::recording;
    m_recordingSeconds = 0;
    m_raw.reset();
    m_formatted.reset();
    ++m_stopGeneration;
    m_recordingTimer = ScopedTimer(&m_scheduler, m_scheduler.schedule(kSecondsTick, [this] {
        ++m_recordingSeconds;
        emit changed();
    }, true));
    emit changed();
}

void MicrophoneTestStepViewModel::onTestRecordingStopped()
{
    if (m_testState != TestState::recording)
        return;
    m_testState = TestState::processing;
    stopCounting();

    const QSettings::SettingsMap onDisk = EngineDefaults::engineValuesOnDisk();
    const auto result = storedText(onDisk, SharedSettingsKeys::testTranscriptionResult);
    const auto raw = storedText(onDisk, SharedSettingsKeys::testTranscriptionRaw);
    if (result && !result->isEmpty()) {
        m_formatted = result;
        m_raw = raw ? raw : result;
        m_testState = TestState::result;
        emit changed();
        return;
    }
    if (raw && !raw->isEmpty()) {
        m_raw = raw;
        m_testState = TestState::result;
    }
    const int generation = m_stopGeneration;
    m_giveUp = ScopedTimer(&m_scheduler, m_scheduler.schedule(kGiveUpDelay, [this, generation] { giveUp(generation); }));
    emit changed();
}

void MicrophoneTestStepViewModel::onRawReady()
{
    const QSettings::SettingsMap onDisk = EngineDefaults::engineValuesOnDisk();
    const auto raw = storedText(onDisk, SharedSettingsKeys::testTranscriptionRaw);
    if (!raw || raw->isEmpty())
        return;
    m_raw = raw;
    if (m_testState == TestState::processing)
        m_testState = TestState::result;
    emit changed();
}

void MicrophoneTestStepViewModel::onResultReady()
{
    // Only an attempt under way waits for a result: one arriving in "ready" is
    // a late answer to an earlier attempt and must not land in the next one.
    if (m_testState == TestState::ready)
        return;
    m_resultReread.cancel();
    if (takeStoredResult())
        return;
    // The notice can come before this process sees the engine's write: look again a few times.
    m_rereadsLeft = kResultRereads;
    scheduleResultReread(m_stopGeneration);
}

void MicrophoneTestStepViewModel::scheduleResultReread(int generation)
{
    m_resultReread = ScopedTimer(&m_scheduler, m_scheduler.schedule(kResultRereadDelay, [this, generation] {
        m_resultReread = ScopedTimer();
        if (generation != m_stopGeneration || m_testState == TestState::ready || takeStoredResult() || --m_rereadsLeft <= 0)
            return;
        scheduleResultReread(generation);
    }));
}

bool MicrophoneTestStepViewModel::takeStoredResult()
{
    const QSettings::SettingsMap onDisk = EngineDefaults::engineValuesOnDisk();
    const auto result = storedText(onDisk, SharedSettingsKeys::testTranscriptionResult);
    if (!result)
        return false;
    m_formatted = result;
    const auto raw = storedText(onDisk, SharedSettingsKeys::testTranscriptionRaw);
    m_raw = raw ? raw : result;
    if (m_testState == TestState::recording)
        stopCounting();
    m_testState = TestState::result;
    emit changed();
    return true;
}

void MicrophoneTestStepViewModel::giveUp(int generation)
{
    m_giveUp = ScopedTimer();
    if (generation != m_stopGeneration)
        return;
    if (m_testState != TestState::processing && m_testState != TestState::result)
        return;
    // A result on disk whose notice never came still wins over the raw text.
    if (!m_formatted && takeStoredResult())
        return;
    if (!m_formatted && m_raw) {
        m_formatted = m_raw;
        m_testState = TestState::result;
        emit changed();
    }
    if (m_testState != TestState::processing)
        return;
    // Nothing at all came back: move on without a word on this page; the last
    // page says so unless another attempt gave text.
    if (m_selectedCard == SampleCard::email)
        advanceToNextDemo();
    else
        finish();
}

void MicrophoneTestStepViewModel::noteOutcome()
{
    const auto isText = [](const std::optional<QString>& text) {
        return text && !text->trimmed().isEmpty() && !TryItAdvice::isEngineMessage(*text);
    };
    if (isText(m_formatted) || isText(m_raw))
        m_producedText = true;
    else if (isEngineMessage())
        m_lastMessage = engineMessage();
}

void MicrophoneTestStepViewModel::finish()
{
    noteOutcome();
    cleanup();
    if (m_producedText)
        m_state.completeCurrentStep();
    else
        m_state.failCurrentStep(TryItAdvice::warning(m_lastMessage));
}

void MicrophoneTestStepViewModel::advanceToNextDemo()
{
    noteOutcome();
    stopCounting();
    removeTestObservers();
    m_selectedCard = SampleCard::todo;
    m_raw.reset();
    m_formatted.reset();
    m_testState = TestState::ready;
    emit changed();
    m_poster(OrvaneNotification::enterTestMode);
    setupResultObservers();
}

// MARK: buttons

void MicrophoneTestStepViewModel::next()
{
    if (m_left)
        return;
    if (m_selectedCard == SampleCard::todo)
        finish();
    else
        advanceToNextDemo();
}

void MicrophoneTestStepViewModel::tryAgain()
{
    if (m_left)
        return;
    noteOutcome();
    m_raw.reset();
    m_formatted.reset();
    m_poster(OrvaneNotification::enterTestMode);
    m_testState = TestState::ready;
    emit changed();
}

void MicrophoneTestStepViewModel::skip()
{
    if (m_left)
        return;
    cleanup();
    m_state.skipCurrentStep();
}
