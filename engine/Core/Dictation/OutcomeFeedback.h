#pragma once
// What the user is shown when a dictation ends without text: the silence and
// no-speech notices, the failure messages on the indicator (retryable or
// not), a retry's failure, and the microphone advice that goes with them.

#include "Core/Common/TranscriptionFailure.h"
#include "Core/Common/TranscriptionRules.h"
#include "Core/Recording/MicrophoneAdvisor.h"

#include <QList>
#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class AudioDeviceMonitor;
class DeviceTokenManager;
class FloatingIndicator;

class OutcomeFeedback {
public:
    // The proxy's device token, reached when a failure needs it.
    using DeviceToken = std::function<DeviceTokenManager&()>;

    OutcomeFeedback(std::shared_ptr<AudioDeviceManager> devices, AppSettings& settings, FloatingIndicator& indicator,
                    DeviceToken deviceToken);
    ~OutcomeFeedback();
    OutcomeFeedback(const OutcomeFeedback&) = delete;
    OutcomeFeedback& operator=(const OutcomeFeedback&) = delete;

    // A recording too quiet to transcribe, `audioBytes` long, on `deviceName`.
    void showSilentRecording(qint64 audioBytes, std::optional<double> durationSeconds,
                             const std::optional<QString>& deviceName);
    void showNoSpeech();
    // The same for the launcher's test recording: its page shows the answer
    // (with the advice), so nothing covers it on screen.
    QString silentTestResult(qint64 audioBytes, std::optional<double> durationSeconds,
                             const std::optional<QString>& deviceName);
    // `message`, when given, is shown instead of the reason's own, always retryable.
    void showFailure(const TranscriptionFailureReason& reason, const QString& message);
    // The paste's keys could not be posted: the text waits on the clipboard,
    // to be pasted with `chord`, the keys of the window it was meant for.
    void showPasteNotMade(const QString& chord);
    // Its words: the chord named; a window whose chord is not known gets both
    // the usual one and the terminals'.
    static QString pasteNotMadeMessage(const QString& chord);
    // A retry's failure, always retryable; `message` as for showFailure.
    void showRetryFailure(const QString& description, const QString& message = {});

    // Devices that appeared; `idle` says whether no dictation runs.
    void handleNewAudioDevices(const QList<AudioInputDevice>& newInputDevices, bool idle) const;
    // Handles the devices `monitor` announces until this goes or stopWatching();
    // `listChanged` runs whenever its list differs from the one before.
    void watchDevices(AudioDeviceMonitor& monitor, std::function<bool()> idle, std::function<void()> listChanged = {});
    void stopWatching();
    void logAudioInputDevice() const { m_microphoneAdvisor.logAudioInputDevice(); }

private:
    void showSilenceNotice(const TranscriptionRules::SilenceNotice& notice);
    QString messageFor(const TranscriptionFailureReason& reason) const;

    AppSettings& m_settings;
    FloatingIndicator& m_indicator;
    DeviceToken m_deviceToken;
    MicrophoneAdvisor m_microphoneAdvisor;
    QMetaObject::Connection m_devicesObserver;
    QMetaObject::Connection m_listObserver;
};
