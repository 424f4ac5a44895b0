/*
 * Drives one recording at a time from the main thread. startRecording picks a source, creates an
 * AudioCaptureSession and arms a max-duration timer and a no-audio check. stopRecording and the
 * max-duration timer both go through stopCapture, which reports the session's accumulated audio
 * once finish calls back. A generation counter drops capture errors from an earlier start. A
 * PendingStop shared with the finish callback lets a later start or a cancel silence audio still
 * on its way.
 */
#include "Core/Recording/AudioRecorder.h"

#include "Core/Recording/AudioCaptureSession.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "platform/Dispatch.h"

#include "platform/SoundServer.h"

#include <QPointer>
#include <cmath>
#include <utility>

QString AudioRecorderError::errorDescription() const
{
    // audioSystem passes the sound system's text through; the final empty string covers a value
    // outside the enumerators.
    switch (kind) {
    case Kind::invalidURL: return QStringLiteral("Failed to create recording file");
    case Kind::recordingFailed: return QStringLiteral("Failed to start or complete recording");
    case Kind::noPermission: return QStringLiteral("Microphone permission not granted");
    case Kind::audioSystem: return detail;
    }
    return QString();
}

AudioRecorder::AudioRecorder(std::shared_ptr<AudioDeviceManager> devices, Scheduler& scheduler, SoundServer& sound,
                             QObject* parent)
    : QObject(parent)
    , m_devices(std::move(devices))
    , m_scheduler(scheduler)
    , m_sound(sound)
{
    Q_ASSERT(m_devices);
}

AudioRecorder::~AudioRecorder() = default;

void AudioRecorder::warmUp()
{
    // The server connection, made in the background: a server that does not
    // answer costs the first recording nothing more than its bounded wait.
    SoundServer& sound = m_sound;
    // Captures the server by reference, which the header requires to outlive the connection; the
    // result is only logged.
    sound.connectInBackground([&sound](bool ok, const QString& error) {
        if (!ok) {
            debugLog(QStringLiteral("Audio warmup skipped — no input device available: ") + error);
            return;
        }
        if (!sound.defaultSource()) {
            debugLog(QStringLiteral("Audio warmup skipped — no input device available: No default input device"));
            return;
        }
        debugLog(QStringLiteral("Audio subsystem pre-warmed (PulseAudio)"));
    });
}

void AudioRecorder::startRecording()
{
    if (m_isRecording) {
        debugLog(QStringLiteral("Already recording"));
        return;
    }
    // An earlier stop still draining belongs to a recording that is over.
    silencePendingStop();

    // The chosen microphone, else the system default.
    QString source;
    // An unset callback and an empty UID both fall back to the system default.
    const QString uid = chosenDeviceUID ? chosenDeviceUID() : QString();
    bool chosen = false;
    if (!uid.isEmpty()) {
        // A UID the device manager does not resolve also leaves chosen false and falls back to the
        // default.
        if (const auto found = m_devices->getDeviceID(uid)) {
            source = found->id;
            m_activeDeviceName = found->name;
            debugLog(QStringLiteral("Set input device to: ") + uid);
            chosen = true;
        }
    }
    std::optional<SoundServer::Device> device;
    if (chosen) {
        // The chosen source is looked up only for its format in the log. If none matches, device
        // stays empty and the log shows 0.
        for (const auto& s : m_sound.sources()) {
            if (s.name == source)
                device = s;
        }
    } else {
        device = m_sound.defaultSource();
        if (!device) {
            m_activeDeviceName.reset();
            debugLog(QStringLiteral("WARNING: No default input device found"));
        } else {
            m_activeDeviceName = device->description;
            debugLog(QStringLiteral("Set input device to system default (ID: %1)").arg(device->name));
        }
    }
    // The server converts the device's own format to the one recorded.
    const int nativeRate = device ? device->sampleRate : 0;
    debugLog(QStringLiteral("Native format: %1Hz, %2ch, %3")
            .arg(QString::number(double(nativeRate), 'f', 1))
            .arg(device ? device->channels : 0)
            .arg(device ? device->sampleFormat : 0));

    QPointer<AudioRecorder> self(this);
    // Each start gets a new generation. The error callback compares it with the current one, so an
    // error from a session replaced by a later start is ignored.
    const quint64 generation = ++m_generation;
    m_session = std::make_shared<AudioCaptureSession>(
        source, onAudioBuffer,
        [self, generation](const QString& description) {
            if (self && self->m_generation == generation)
                self->onCaptureError(description);
        },
        onLevel);
    m_session->start();

    m_isRecording = true;
    startMaxDurationTimer();
    // Fires once, kNoAudioTimeout after the start, to catch a device that never delivers.
    m_noAudioTimer = ScopedTimer(&m_scheduler, m_scheduler.schedule(kNoAudioTimeout, [self] {
        if (self)
            self->onNoAudioCheck();
    }));
    if (listener.started)
        listener.started();
    debugLog(QStringLiteral("Started recording (PulseAudio, native %1Hz → %2Hz, ~100ms chunks, max %3s)")
            .arg(nativeRate)
            .arg(int(kTargetSampleRate))
            .arg(kMaxRecordingDuration.count()));
}

void AudioRecorder::startMaxDurationTimer()
{
    QPointer<AudioRecorder> self(this);
    m_maxDurationTimer = ScopedTimer(&m_scheduler, m_scheduler.schedule(kMaxRecordingDuration, [self] {
        if (self)
            self->onMaxDuration();
    }));
}

void AudioRecorder::onMaxDuration()
{
    if (!m_isRecording)
        return;
    debugLog(QStringLiteral("Max recording duration (%1s) reached — auto-stopping").arg(kMaxRecordingDuration.count()));
    stopCapture(StopKind::maxDuration);
}

void AudioRecorder::onNoAudioCheck()
{
    // Any byte received by then counts as working. A stopped recording or a missing session
    // ignores the check.
    if (!m_isRecording || !m_session || m_session->bytesReceived() > 0)
        return;
    onCaptureError(QStringLiteral("No audio from the input device within %1 s").arg(kNoAudioTimeout.count()));
}

void AudioRecorder::onCaptureError(const QString& description)
{
    // This guard drops an error arriving after a stop or cancel, and the second of a no-audio
    // check and a session error that both fire.
    if (!m_isRecording)
        return;
    debugLog(QStringLiteral("Failed to start recording: ") + description);
    // Timers are cancelled before the session is abandoned, so neither fires into a recording that
    // has failed.
    tearDown();
    if (m_session)
        m_session->abandon();
    m_session.reset();
    if (listener.failed)
        listener.failed({AudioRecorderError::Kind::audioSystem, description});
}

void AudioRecorder::tearDown()
{
    m_isRecording = false;
    m_maxDurationTimer.cancel();
    m_noAudioTimer.cancel();
}

void AudioRecorder::stopRecording()
{
    if (!m_isRecording) {
        debugLog(QStringLiteral("Not currently recording"));
        return;
    }
    stopCapture(StopKind::stop);
}

// Hands over the whole recording: what the device delivered up to the stop,
// taken at once (the session never waits for the sound server), then passed
// on from the main loop.
void AudioRecorder::stopCapture(StopKind kind)
{
    tearDown();
    // The session moves into the deliver closure, which keeps it alive until finish calls back.
    auto session = std::move(m_session);
    m_session.reset();
    QPointer<AudioRecorder> self(this);
    // The closure and m_pendingStop share this object. done makes delivery happen once, and
    // silenced, set by a later start or a cancel, suppresses the report.
    auto pending = std::make_shared<PendingStop>();
    m_pendingStop = pending;
    auto deliver = [self, session, kind, pending] {
        if (pending->done)
            return;
        pending->done = true;
        // The data is taken and the session abandoned even when the report is suppressed or the
        // recorder is gone, so the recording's buffer is released.
        const QByteArray data = session->takeAccumulated();
        session->abandon();
        if (!self || pending->silenced)
            return;
        if (kind == StopKind::stop)
            debugLog(QStringLiteral("Stopped recording, %1 bytes of raw PCM").arg(data.size()));
        // Chooses the listener callback by how the stop came about; an unset one is skipped.
        const auto& report = kind == StopKind::stop ? self->listener.stopped : self->listener.reachedMaxDuration;
        if (report)
            report(data);
    };
    session->finish(deliver);
}

void AudioRecorder::cancelRecording()
{
    // Not recording, yet a stop may still be draining; cancelling silences it and logs only if it
    // was still undelivered.
    if (!m_isRecording) {
        // A stop still draining the device: its audio must not arrive after the cancel.
        if (silencePendingStop())
            debugLog(QStringLiteral("Recording cancelled"));
        return;
    }
    tearDown();
    if (m_session)
        m_session->abandon();
    m_session.reset();
    debugLog(QStringLiteral("Recording cancelled"));
}

bool AudioRecorder::silencePendingStop()
{
    // exchange clears m_pendingStop in every case, so a stop is silenced at most once. Returns
    // true only if its audio had not yet been delivered.
    const std::shared_ptr<PendingStop> pending = std::exchange(m_pendingStop, nullptr);
    if (!pending || pending->done || pending->silenced)
        return false;
    pending->silenced = true;
    return true;
}

float AudioRecorder::currentAudioLevel() const
{
    if (!m_isRecording || !m_session)
        return 0.0f;
    // Measures the last 0.1 s from the accumulator under the session's mutex, the same window the
    // capture thread's level uses.
    const QByteArray window = m_session->tail(AudioCaptureSession::kChunkBytes);
    return AudioCaptureSession::levelOf(window.constData(), window.size());
}
