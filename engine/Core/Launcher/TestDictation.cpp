#include "Core/Launcher/TestDictation.h"

#include "Core/Launcher/OnboardingPrewarm.h"
#include "Helpers/Account/DeviceTokenManager.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/OrvaneNotification.h"
#include "Shared/SharedSettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/SessionBus.h"

TestDictation::TestDictation(Parts parts)
    : m_parts(std::move(parts))
{
}

// The launcher reads these from another process: on disk before it hears of them.
void TestDictation::storeAndAnnounce(const QVariantMap& values, const QString& notice)
{
    Defaults& defaults = m_parts.settings.defaults();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        defaults.set(it.key(), it.value().toString().left(kMaxStoredTextChars));
    defaults.synchronize();
    SessionBus::postNotice(notice);
}

void TestDictation::startRecording()
{
    const Recording& recording = m_parts.recording;
    if (recording.state() != RecordingState::idle)
        return;
    debugLog(QStringLiteral("[PIPE] TEST: Starting test recording for onboarding"));
    m_active = true;
    SessionBus::postNotice(OrvaneNotification::testRecordingStarted);
    recording.enter();
    forwardRawTranscripts();
    recording.startAudio();
    armSafetyStop();
}

void TestDictation::stopRecording()
{
    cancelSafetyStop();
    if (m_parts.recording.state() == RecordingState::recording) {
        debugLog(QStringLiteral("[PIPE] TEST: Stopping test recording"));
        m_active = false;
        m_parts.recording.stop();
        SessionBus::postNotice(OrvaneNotification::testRecordingStopped);
        return;
    }
    if (m_active) {
        m_active = false;
        writeResult(QStringLiteral("(Recording couldn't start - check microphone permissions)"), std::nullopt);
    }
}

void TestDictation::forwardRawTranscripts()
{
    auto announce = m_alive.guard([this](const QString& transcript) {
        debugLog(QStringLiteral("[PIPE] TEST: Raw transcript arrived, notifying launcher"));
        storeAndAnnounce({{SharedSettingsKeys::testTranscriptionRaw, transcript}}, OrvaneNotification::testRawReady);
    });
    m_parts.stream.setOnCommittedTranscript([announce](const QString& transcript) {
        // From the stream's own thread: the settings and the bus are the main thread's.
        Dispatch::runOnMain([announce, transcript]() mutable { announce(transcript); });
    });
}

void TestDictation::armSafetyStop()
{
    Scheduler& scheduler = m_parts.scheduler;
    m_safetyStop = ScopedTimer(&scheduler, scheduler.schedule(kSafetyStop, m_alive.guard([this] {
        m_safetyStop = ScopedTimer();
        if (m_parts.recording.state() != RecordingState::recording || !m_active)
            return;
        debugLog(QStringLiteral("[PIPE] TEST: Safety auto-stop at 20s"));
        stopRecording();
    })));
}

void TestDictation::writeResult(const QString& text, const std::optional<QString>& raw)
{
    QVariantMap values{{SharedSettingsKeys::testTranscriptionResult, text}};
    if (raw)
        values.insert(SharedSettingsKeys::testTranscriptionRaw, *raw);
    storeAndAnnounce(values, OrvaneNotification::testResultReady);
}

void TestDictation::prewarm()
{
    if (const RecordingState state = m_parts.recording.state(); state != RecordingState::idle) {
        debugLog(QStringLiteral("[PIPE] PREWARM: Skipped — state is ") + rawValue(state));
        return;
    }
    if (m_parts.onDeviceRoute()) {
        // Nothing leaves the machine for a user who dictates on the device.
        debugLog(QStringLiteral("[PIPE] PREWARM: Skipped — on-device route"));
        return;
    }
    debugLog(QStringLiteral("[PIPE] PREWARM: Starting pipeline pre-warm for onboarding"));
    m_parts.deviceToken().registerIfNeeded(m_alive.guard([](const std::optional<QString>& token) {
        debugLog(token ? QStringLiteral("[PIPE] PREWARM: Device token ready")
                       : QStringLiteral("[PIPE] PREWARM: Device token unavailable — proxy will use app token"));
    }));
    // Not waiting for the token: a missing one only means the app token is used.
    const QString language = m_parts.settings.language();
    m_parts.tasks.run([this, language] {
        OnboardingPrewarm(m_parts.upload, m_parts.stream, m_parts.prewarmSample, language, m_parts.deviceToken(),
                          m_parts.deviceIdentifier)
            .run();
    });
}
