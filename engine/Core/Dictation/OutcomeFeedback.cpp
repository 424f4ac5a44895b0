/*
 * Turns a dictation's ending into what the user sees on the floating indicator: a silent
 * recording, no speech, a paste that was not made, or a failure. The texts, and whether the
 * microphone error flag is set, come from TranscriptionRules, while the microphone advisor
 * supplies an alternative device to suggest. It also forwards the audio device monitor's new input
 * lists to that advisor. watchDevices replaces any earlier connections, and the destructor drops
 * them.
 */
#include "Core/Dictation/OutcomeFeedback.h"

#include "Core/Common/RecordingFeedback.h"
#include "Helpers/Account/DeviceTokenManager.h"
#include "Helpers/Permissions/Permissions.h"
#include "Helpers/Devices/AudioDeviceMonitor.h"
#include "Helpers/Settings/AppSettings.h"

OutcomeFeedback::OutcomeFeedback(std::shared_ptr<AudioDeviceManager> devices, AppSettings& settings,
                                 FloatingIndicator& indicator, DeviceToken deviceToken)
    : m_settings(settings)
    , m_indicator(indicator)
    , m_deviceToken(std::move(deviceToken))
    , m_microphoneAdvisor(std::move(devices), settings, indicator)
{
}

// Disconnecting here keeps the monitor's signals from reaching lambdas that capture this after it
// is gone.
OutcomeFeedback::~OutcomeFeedback() { stopWatching(); }

void OutcomeFeedback::watchDevices(AudioDeviceMonitor& monitor, std::function<bool()> idle,
                                   std::function<void()> listChanged)
{
    // A second call first drops the first call's connections, so each signal reaches one handler.
    stopWatching();
    m_devicesObserver = QObject::connect(&monitor, &AudioDeviceMonitor::audioInputDevicesChanged,
                                         [this, idle = std::move(idle)](const QList<AudioInputDevice>& devices) {
                                             // idle() is asked at each signal, so the advisor sees
                                             // the idle state at the time the devices change.
                                             handleNewAudioDevices(devices, idle());
                                         });
    // An empty listChanged leaves m_listObserver unconnected.
    if (listChanged)
        m_listObserver = QObject::connect(&monitor, &AudioDeviceMonitor::inputListChanged, std::move(listChanged));
}

void OutcomeFeedback::stopWatching()
{
    QObject::disconnect(m_devicesObserver);
    QObject::disconnect(m_listObserver);
}

void OutcomeFeedback::showSilenceNotice(const TranscriptionRules::SilenceNotice& notice)
{
    // The notice picks the style: a warning, or otherwise an error.
    if (notice.warning)
        m_indicator.showWarning(notice.text);
    else
        m_indicator.showError(notice.text);
}

void OutcomeFeedback::showSilentRecording(qint64 audioBytes, std::optional<double> durationSeconds,
                                          const std::optional<QString>& deviceName)
{
    // The advisor is asked only when audio arrived; with zero bytes no alternative microphone is
    // suggested.
    const auto notice = TranscriptionRules::silenceNotice(
        audioBytes, durationSeconds, deviceName,
        audioBytes > 0 ? m_microphoneAdvisor.suggestAlternativeMic(deviceName) : std::nullopt);
    if (notice.setsMicrophoneError)
        m_settings.setMicrophoneError(true);
    showSilenceNotice(notice);
}

QString OutcomeFeedback::silentTestResult(qint64 audioBytes, std::optional<double> durationSeconds,
                                          const std::optional<QString>& deviceName)
{
    const std::optional<QString> alternative =
        audioBytes > 0 ? m_microphoneAdvisor.suggestAlternativeMic(deviceName) : std::nullopt;
    // The notice is built here only for its flag, so a test sets the microphone error just as a
    // silent recording does, while nothing shows on the indicator.
    if (TranscriptionRules::silenceNotice(audioBytes, durationSeconds, deviceName, alternative).setsMicrophoneError)
        m_settings.setMicrophoneError(true);
    return TranscriptionRules::silentTestResult(audioBytes, durationSeconds, deviceName, alternative);
}

void OutcomeFeedback::showPasteNotMade(const QString& chord)
{
    m_indicator.showWarning(pasteNotMadeMessage(chord));
}

QString OutcomeFeedback::pasteNotMadeMessage(const QString& chord)
{
    // With no chord known, the message names the default keys.
    const QString keys = chord.isEmpty() ? QStringLiteral("Ctrl+V (Ctrl+Shift+V in a terminal)") : chord;
    return QStringLiteral("Couldn't paste. Your text is on the clipboard: press ") + keys + QStringLiteral(" to paste it.");
}

void OutcomeFeedback::showNoSpeech()
{
    showSilenceNotice(TranscriptionRules::noSpeechNotice(m_microphoneAdvisor.suggestAlternativeMic()));
}

void OutcomeFeedback::showFailure(const TranscriptionFailureReason& reason, const QString& overriding)
{
    // A message given by the caller wins over the reason's own text, and it is shown as retryable.
    if (!overriding.isEmpty()) {
        // Kept for a retry: the recording can be transcribed once the model is there.
        m_indicator.showRetryableError(overriding);
        return;
    }
    const QString message = messageFor(reason);
    switch (reason.kind()) {
    case TranscriptionFailureReason::Kind::rateLimit:
        // Not retryable: the message says when to try again.
        m_indicator.showError(message);
        break;
    case TranscriptionFailureReason::Kind::unauthorized:
        m_indicator.showError(message);
        // With no device token yet, registration starts; its result is ignored here.
        if (DeviceTokenManager& tokens = m_deviceToken(); !tokens.token())
            tokens.registerIfNeeded([](const std::optional<QString>&) {});
        break;
    // These three kinds share the retryable error.
    case TranscriptionFailureReason::Kind::timeout:
    case TranscriptionFailureReason::Kind::network:
    case TranscriptionFailureReason::Kind::other:
        m_indicator.showRetryableError(message);
        break;
    }
}

void OutcomeFeedback::showRetryFailure(const QString& description, const QString& message)
{
    // With no message given, the description is classified to choose the text.
    m_indicator.showRetryableError(message.isEmpty() ? messageFor(TranscriptionFailureReason::classify(description))
                                                     : message);
}

QString OutcomeFeedback::messageFor(const TranscriptionFailureReason& reason) const
{
    // The text depends on whether a device token exists and on the cached VPN state.
    return reason.userFacingMessage(m_deviceToken().token().has_value(), Permissions::cachedVPN());
}

void OutcomeFeedback::handleNewAudioDevices(const QList<AudioInputDevice>& newInputDevices, bool idle) const
{
    m_microphoneAdvisor.handleNewAudioDevices(newInputDevices, idle);
}
