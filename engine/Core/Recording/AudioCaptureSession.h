#pragma once
// One recording's capture: a record stream on the sound server connection,
// re-chunking what the server delivers into 0.1 s chunks on the connection's
// thread. The main thread never waits for the server: it hands work over and
// hears back through queued callbacks, and a session that stopped answering
// is simply abandoned.

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class SoundCapture;

class AudioCaptureSession {
public:
    using ChunkHandler = std::function<void(const QByteArray&)>;
    using ErrorHandler = std::function<void(const QString& description)>;
    using LevelHandler = std::function<void(float level)>;

    // 0.1 s of 16 kHz mono 16-bit PCM.
    static constexpr qsizetype kChunkBytes = 3200;
    // What the recording's buffer holds before it first grows: one minute.
    static constexpr qsizetype kReservedBytes = kChunkBytes * 10 * 60;

    // Records from the source named `source` (empty: the server's default).
    // `onChunk` runs on the capture thread; `onError` on the main thread.
    // `onLevel`, when set, runs on the capture thread each time the server
    // delivers (every 50 ms or so) with the level of the last 0.1 s.
    AudioCaptureSession(QString source, ChunkHandler onChunk, ErrorHandler onError, LevelHandler onLevel = {});

    // The RMS of 16-bit PCM, 0 to 1.
    static float levelOf(const char* pcm, qsizetype bytes);
    // Abandons the session when it was not finished.
    ~AudioCaptureSession();
    AudioCaptureSession(const AudioCaptureSession&) = delete;
    AudioCaptureSession& operator=(const AudioCaptureSession&) = delete;

    void start();
    // Takes what the server already captured, hands the short last chunk on,
    // stops, then calls `done` on the main thread.
    void finish(std::function<void()> done);
    // Stops without handing anything on and without calling back.
    void abandon();

    qint64 bytesReceived() const;
    // Everything captured so far.
    QByteArray takeAccumulated();
    // The last `maxBytes` captured bytes, cut to whole samples.
    QByteArray tail(qsizetype maxBytes) const;

    // State shared with the capture thread.
    struct Shared {
        mutable QMutex mutex;
        QByteArray accumulator;
        QByteArray pending;
        std::atomic<qint64> received{0};
        std::atomic<bool> silenced{false}; // abandoned: nothing more is handed on
        ChunkHandler onChunk;
        ErrorHandler onError;
        LevelHandler onLevel;
    };

private:
    QString m_source;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<SoundCapture> m_capture;
    bool m_released = false;
};
