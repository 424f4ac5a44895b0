#pragma once
// The newest recording's way to the proxy: the stream and the upload
// client belong to that recording only, tagged by a generation that each new
// recording raises. Chunks captured before the stream is ready are queued and
// flushed in order once it is. The controller drives it on the main thread;
// the capture thread, the stream's thread and the dictation's pipeline call
// in for their own recording only, so a late one never touches a newer one's.

#include "Core/Stream/DictationStream.h"
#include "Core/Upload/TranscriptionService.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

class StreamHandOff {
public:
    StreamHandOff(DictationStream& stream, TranscriptionService& upload);
    StreamHandOff(const StreamHandOff&) = delete;
    StreamHandOff& operator=(const StreamHandOff&) = delete;

    DictationStream& stream() const { return m_stream; }
    TranscriptionService& upload() const { return m_upload; }

    // A new recording: whatever an earlier one's stream did no longer counts. Returns its tag.
    quint64 beginRecording();
    // The recording ended before its audio went anywhere (the recorder did not start).
    void recordingNotStarted();
    // A recording the on-device model transcribes: nothing is streamed or queued.
    void streamNothing();
    quint64 generation() const;
    bool isRealtimeActive() const;
    int pendingChunkCount() const;

    // Capture thread: streamed once the stream is ready, queued until then.
    void onChunk(const QByteArray& chunk);
    // The stream's answer to the opening for recording `generation` (any thread).
    void connected(quint64 generation, const std::optional<RealtimeTranscriptionService::Error>& error,
                   const QString& pipe);
    // Closes the stream of the recording that just ended and drops its queue.
    void endStream();

    // For the dictation of recording `generation`; nothing happens once a newer one began.
    // True when its stream is live; otherwise the stream is ended here, so a
    // connection that completes later is closed at once.
    bool keepStreamIfOpen(quint64 generation);
    void endStream(quint64 generation);
    // Under the lock a newer recording takes the client with, so it never ends that one's pipeline.
    void endUploadPipeline(quint64 generation);

    // Main thread, at the hand-over of the newest recording's audio: a live
    // stream is committed at once, so the proxy works while the recording is
    // written. Nothing happens without an open stream.
    void commitEarly();
    // The stream's answer for recording `generation`: the early commit's when
    // one was sent for it, else from a commit sent now. `done` runs once, on any thread.
    void commit(quint64 generation, std::optional<double> timeoutSeconds,
                RealtimeTranscriptionService::ResultCompletion done);

private:
    struct EarlyCommit;
    DictationStream& m_stream;
    TranscriptionService& m_upload;
    mutable std::mutex m_lock;
    bool m_isStreamActive = false;        // guarded by m_lock
    QList<QByteArray> m_pendingAudioChunks; // guarded by m_lock
    quint64 m_generation = 0;               // guarded: the newest recording's tag
    bool m_recordingOpen = false;           // guarded: that recording has not ended
    std::shared_ptr<EarlyCommit> m_earlyCommit; // guarded: sent for the newest recording
};
