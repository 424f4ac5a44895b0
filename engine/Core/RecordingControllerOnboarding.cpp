// The controller's part in the launcher's onboarding: the test dictation that
// the launcher arms and reads back from the engine's settings, and the
// pre-warm of the transcription paths when the onboarding begins.

#include "Core/RecordingController.h"

#include "Core/OnboardingPrewarm.h"
#include "Core/RecordingFeedback.h"
#include "Helpers/AppSettings.h"
#include "Helpers/DebugLog.h"
#include "Helpers/DeviceTokenManager.h"
#include "Shared/OrvaneNotification.h"
#include "platform/Dispatch.h"
#include "platform/SessionBus.h"

namespace {
const QString kTestResultKey = QStringLiteral("testTranscriptionResult");
const QString kTestRawKey = QStringLiteral("testTranscriptionRaw");
} // namespace

// The launcher reads these from another process: on disk before it hears of them.
void RecordingController::storeAndAnnounce(const QString& key, const QString& value, const QString& notice)
{
    Defaults& defaults = m_settings.defaults();
    defaults.set(key, value);
    defaults.synchronize();
    SessionBus::postNotice(notice);
}

void RecordingController::setTestModeArmed(bool on)
{
    if (on)
        ++m_testArmings;
    testModeArmed = on;
}

void RecordingController::startTestRecording()
{
    if (m_state != State::idle)
        return;
    debugLog(QStringLiteral("[PIPE] TEST: Starting test recording for onboarding"));
    m_isTestMode = true;
    SessionBus::postNotice(OrvaneNotification::testRecordingStarted);

    m_peakAudioLevel = 0;
    m_recordingStartMs = scheduler().monotonicMs();
    setState(State::recording);
    if (m_settings.chirpSoundEnabled())
        playChirp();

    std::weak_ptr<RecordingController*> weak = m_self;
    m_realtimeService->setOnCommittedTranscript([weak](const QString& transcript) {
        // From the stream's own thread: the settings and the bus are the main thread's.
        Dispatch::runOnMain([weak, transcript] {
            if (const auto self = weak.lock())
                (*self)->onTestTranscriptCommitted(transcript);
        });
    });
    startAudioAndRealtime(QStringLiteral("TEST"));

    m_testAutoStopWork = ScopedTimer(&scheduler(), scheduler().schedule(kTestSafetyStop, [weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        RecordingController& c = **self;
        c.m_testAutoStopWork = ScopedTimer();
        if (c.m_state != State::recording || !c.m_isTestMode)
            return;
        debugLog(QStringLiteral("[PIPE] TEST: Safety auto-stop at 20s"));
        c.stopTestRecording();
    }));
}

void RecordingController::onTestTranscriptCommitted(const QString& transcript)
{
    debugLog(QStringLiteral("[PIPE] TEST: Raw transcript arrived, notifying launcher"));
    storeAndAnnounce(kTestRawKey, transcript, OrvaneNotification::testRawReady);
}

void RecordingController::stopTestRecording()
{
    m_testAutoStopWork.cancel();
    if (m_state == State::recording) {
        debugLog(QStringLiteral("[PIPE] TEST: Stopping test recording"));
        m_pendingTestMode = true;
        m_isTestMode = false;
        testModeArmed = false;
        setState(State::processing);
        awaitHandOver();
        // Hands the audio to the pipeline at once, so the test pipeline starts first.
        m_recorder->stopRecording();
        SessionBus::postNotice(OrvaneNotification::testRecordingStopped);
        return;
    }
    if (m_isTestMode) {
        m_isTestMode = false;
        storeAndAnnounce(kTestResultKey, QStringLiteral("(Recording couldn't start - check microphone permissions)"),
                         OrvaneNotification::testResultReady);
    }
}

void RecordingController::writeTestResult(const QString& text, const std::optional<QString>& raw)
{
    Defaults& defaults = m_settings.defaults();
    defaults.set(kTestResultKey, text);
    if (raw)
        defaults.set(kTestRawKey, *raw);
    defaults.synchronize();
    SessionBus::postNotice(OrvaneNotification::testResultReady);
}

void RecordingController::prewarmForOnboarding()
{
    if (m_state != State::idle) {
        debugLog(QStringLiteral("[PIPE] PREWARM: Skipped — state is ") + rawValue(m_state));
        return;
    }
    debugLog(QStringLiteral("[PIPE] PREWARM: Starting pipeline pre-warm for onboarding"));
    std::weak_ptr<RecordingController*> weak = m_self;
    DeviceTokenManager::shared().registerIfNeeded([weak](const std::optional<QString>& token) {
        if (weak.expired())
            return;
        debugLog(token ? QStringLiteral("[PIPE] PREWARM: Device token ready")
                       : QStringLiteral("[PIPE] PREWARM: Device token unavailable — proxy will use app token"));
    });
    // Not waiting for the token: a missing one only means the app token is used.
    const QString language = m_settings.language();
    m_tasks.run([this, language] {
        OnboardingPrewarm(*m_transcriptionService, *m_realtimeService, m_prewarmSample, language).run();
    });
}
