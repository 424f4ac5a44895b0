#pragma once
// Captures the microphone for one dictation at a time as raw 16 kHz mono
// 16-bit little-endian PCM: 0.1 s chunks to a consumer while the user speaks,
// the whole recording to the listener at the end, a live level, and a stop of
// its own after 540 s.

#include "Helpers/History/RecordingFormat.h"
#include "platform/Scheduler.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AudioCaptureSession;
class AudioDeviceManager;
class AudioRecorder;
class SoundServer;

// Failures of the recorder: the recorder's own cases, or the sound system's
// error passed through with its description.
struct AudioRecorderError {
    enum class Kind { invalidURL, recordingFailed, noPermission, audioSystem };
    Kind kind = Kind::recordingFailed;
    QString detail; // the sound system's description, for audioSystem

    QString errorDescription() const;
    friend bool operator==(const AudioRecorderError&, const AudioRecorderError&) = default;
};

// What the recorder reports, on the main thread; an empty one is not reported.
struct AudioRecorderListener {
    std::function<void()> started;
    std::function<void(const QByteArray& audio)> stopped;
    std::function<void(const AudioRecorderError& error)> failed;
    std::function<void(const QByteArray& audio)> reachedMaxDuration;
};

class AudioRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr double kTargetSampleRate = RecordingFormat::kSampleRate;
    static constexpr int kBufferFrameCount = 1600;
    static constexpr std::chrono::seconds kMaxRecordingDuration = RecordingFormat::kMaxDuration;
    // A device that has delivered nothing this long after the start has failed.
    static constexpr std::chrono::seconds kNoAudioTimeout{3};

    // Lists its devices from `devices`, records from `sound` (which outlives
    // the warm-up's background connection); `scheduler` runs its timers.
    AudioRecorder(std::shared_ptr<AudioDeviceManager> devices, Scheduler& scheduler, SoundServer& sound,
                  QObject* parent = nullptr);
    ~AudioRecorder() override;

    // Whatever it captures must outlive the recorder or be cleared.
    AudioRecorderListener listener;
    // Called on the capture thread with every chunk (3,200 bytes; the last one of a stop may be shorter).
    std::function<void(const QByteArray&)> onAudioBuffer;
    // Called on the capture thread each time the device delivers (about every
    // 50 ms) with the level of the last 0.1 s, 0 to 1; read at each start.
    std::function<void(float)> onLevel;
    // The UID of the microphone the user chose, read at each start; unset or empty: the system default.
    std::function<QString()> chosenDeviceUID;

    bool isRecording() const { return m_isRecording; }
    std::optional<QString> activeDeviceName() const { return m_activeDeviceName; }

    void warmUp();
    void startRecording();
    void stopRecording();
    // Also silences a stop whose audio has not been handed over yet.
    void cancelRecording();
    float currentAudioLevel() const;

private:
    enum class StopKind { stop, maxDuration };
    // A stop whose audio is on its way to the main loop (main thread only).
    struct PendingStop {
        bool done = false;
        bool silenced = false;
    };
    bool silencePendingStop();
    void startMaxDurationTimer();
    void onMaxDuration();
    void onNoAudioCheck();
    void onCaptureError(const QString& description);
    void stopCapture(StopKind kind);
    void tearDown();

    std::shared_ptr<AudioDeviceManager> m_devices;
    Scheduler& m_scheduler;
    SoundServer& m_sound;
    std::shared_ptr<AudioCaptureSession> m_session;
    std::shared_ptr<PendingStop> m_pendingStop;
    quint64 m_generation = 0; // which start a late capture error belongs to
    bool m_isRecording = false;
    std::optional<QString> m_activeDeviceName;
    ScopedTimer m_maxDurationTimer;
    ScopedTimer m_noAudioTimer;
};
