#pragma once
// The engine's side of the launcher's test dictation: the launcher arms it
// and reads its answers from the engine's settings file (written before the
// launcher hears of them over the session bus), and a safety stop ends a test
// recording nobody stops. Also the pre-warm of the transcription paths when
// the onboarding begins. It runs the test recording's start and stop through
// the controller's side of the recording (its state, the recorder, the stream).

#include "Core/Common/RecordingState.h"
#include "Core/Stream/DictationStream.h"
#include "Core/Upload/TranscriptionService.h"
#include "Shared/LivenessToken.h"
#include "platform/Scheduler.h"
#include "platform/TaskGroup.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class DeviceIdentifier;
class DeviceTokenManager;

class TestDictation {
public:
    // Virtual time of the test recording's safety stop.
    static constexpr std::chrono::milliseconds kSafetyStop{20'000};
    // The longest test transcript stored in the settings file (20 s of speech
    // is a few hundred characters): two of them, each escaped at worst six
    // bytes a character, stay far below the file's bound.
    static constexpr qsizetype kMaxStoredTextChars = 32 * 1024;

    // The controller's side of a test recording.
    struct Recording {
        std::function<RecordingState()> state;
        // The recording starts: the state turns to recording, the start sound plays.
        std::function<void()> enter;
        // The recorder and the stream start.
        std::function<void()> startAudio;
        // The recording stops: the launcher's arming ends, the state turns to
        // processing and the recorder hands its audio to the test pipeline.
        std::function<void()> stop;
    };

    struct Parts {
        Recording recording;
        AppSettings& settings;
        Scheduler& scheduler;
        // Runs the pre-warm; its owner waits for it.
        TaskGroup& tasks;
        TranscriptionService& upload;
        DictationStream& stream;
        // The pre-warm's speech sample (empty: the bundled one).
        std::function<std::optional<QByteArray>()> prewarmSample;
        // The proxy's device token, reached at the pre-warm (its first use may read the keychain).
        std::function<DeviceTokenManager&()> deviceToken;
        DeviceIdentifier& deviceIdentifier;
        // True when dictations go to the on-device model: then nothing is warmed.
        std::function<bool()> onDeviceRoute;
    };

    explicit TestDictation(Parts parts);
    TestDictation(const TestDictation&) = delete;
    TestDictation& operator=(const TestDictation&) = delete;

    // A test recording runs (or was asked for and has not started).
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    // Counts the launcher's armings of test mode: a late test result belongs to its own.
    void noteArmed() { ++m_armings; }
    quint64 armings() const { return m_armings; }

    // The launcher's test recording: starts from idle; a stop before the
    // recording started answers that it could not start.
    void startRecording();
    void stopRecording();
    void cancelSafetyStop() { m_safetyStop.cancel(); }
    void writeResult(const QString& text, const std::optional<QString>& raw);
    // Warms the transcription paths, from idle only.
    void prewarm();
    // Late callbacks (the stream's transcripts, the device token) do nothing from here on.
    void detach() { m_alive.end(); }

private:
    // The stream's committed transcripts go to the launcher as they come.
    void forwardRawTranscripts();
    // Stops a test recording that lasts too long.
    void armSafetyStop();
    void storeAndAnnounce(const QVariantMap& values, const QString& notice);

    Parts m_parts;
    bool m_active = false;
    quint64 m_armings = 0;
    ScopedTimer m_safetyStop;
    LivenessToken m_alive;
};
