/*
 * Sits between one recording's audio and the shared streaming client. Chunks are queued until the
 * stream reports connected, flushed in order, and sent directly after that. A generation counter
 * bumped by beginRecording lets late callbacks from an older recording recognise themselves and
 * leave the client alone. Every field is guarded by m_lock. The client is called outside the lock
 * except where order depends on holding it. An early commit's answer is parked in EarlyCommit
 * until commit() collects it.
 */
#include "Core/Stream/StreamHandOff.h"

#include "Helpers/Base/DebugLog.h"
#include "Helpers/Permissions/Permissions.h"

#include <variant>

// The answer to a commit sent before anyone waits for it, kept until its waiter comes.
struct StreamHandOff::EarlyCommit {
    using Answer = std::variant<ScribeResult, RealtimeTranscriptionService::Error>;
    std::mutex lock;
    std::optional<Answer> answer;
    RealtimeTranscriptionService::ResultCompletion waiter;

    void answered(Answer a)
    {
        // Whichever of answered and wait comes second delivers the answer. The callback runs after
        // unlocking, so it may call back in without deadlocking.
        std::unique_lock guard(lock);
        if (!waiter) {
            answer = std::move(a);
            return;
        }
        auto done = std::exchange(waiter, nullptr);
        guard.unlock();
        done(std::move(a));
    }
    void wait(RealtimeTranscriptionService::ResultCompletion done)
    {
        std::unique_lock guard(lock);
        if (!answer) {
            waiter = std::move(done);
            return;
        }
        Answer a = std::move(*answer);
        answer.reset();
        guard.unlock();
        done(std::move(a));
    }
};

StreamHandOff::StreamHandOff(DictationStream& stream, TranscriptionService& upload) : m_stream(stream), m_upload(upload) {}

quint64 StreamHandOff::beginRecording()
{
    std::lock_guard lock(m_lock);
    m_pendingAudioChunks.clear();
    m_isStreamActive = false;
    m_recordingOpen = true;
    m_earlyCommit.reset();
    // The early commit is dropped and a new generation is returned, for example 4 becomes 5.
    // Callbacks still carrying 4 are then treated as stale.
    return ++m_generation;
}

void StreamHandOff::recordingNotStarted()
{
    std::lock_guard lock(m_lock);
    m_recordingOpen = false;
}

void StreamHandOff::streamNothing()
{
    std::lock_guard lock(m_lock);
    m_isStreamActive = false;
    m_pendingAudioChunks.clear();
}

quint64 StreamHandOff::generation() const
{
    std::lock_guard lock(m_lock);
    return m_generation;
}

bool StreamHandOff::isRealtimeActive() const
{
    std::lock_guard lock(m_lock);
    return m_isStreamActive;
}

int StreamHandOff::pendingChunkCount() const
{
    std::lock_guard lock(m_lock);
    return int(m_pendingAudioChunks.size());
}

void StreamHandOff::onChunk(const QByteArray& chunk)
{
    std::unique_lock lock(m_lock);
    // Once active, the chunk goes straight to the client after unlocking. Until then it waits in
    // m_pendingAudioChunks.
    if (m_isStreamActive) {
        lock.unlock();
        m_stream.sendAudio(chunk);
        return;
    }
    m_pendingAudioChunks.append(chunk);
}

void StreamHandOff::connected(quint64 generation, const std::optional<RealtimeTranscriptionService::Error>& error,
                              const QString& pipe)
{
    if (!error) {
        std::unique_lock lock(m_lock);
        if (generation != m_generation || !m_recordingOpen) {
            // Its recording ended first: the end's disconnect closes it, unless a
            // newer recording has taken the client since.
            const bool newest = generation == m_generation;
            lock.unlock();
            debugLog(pipe + QStringLiteral(" WebSocket connected after its recording ended — closing"));
            if (newest)
                m_stream.disconnect();
            return;
        }
        m_isStreamActive = true;
        // The queue is emptied and active is set in the same locked section, so onChunk either
        // appends before the flush or sends after it.
        const QList<QByteArray> queued = std::exchange(m_pendingAudioChunks, {});
        // Sent under the lock so no chunk captured after the switch overtakes them.
        for (const QByteArray& chunk : queued)
            m_stream.sendAudio(chunk);
        lock.unlock();
        debugLog(pipe + QStringLiteral(" WebSocket connected — streaming to proxy scribe (flushed %1 queued chunks)")
                           .arg(queued.size()));
        return;
    }
    debugLog(pipe + QStringLiteral(" WebSocket failed: ") + RealtimeTranscriptionService::errorDescription(*error));
    const VPNStatus vpn = Permissions::cachedVPN();
    if (vpn.active)
        debugLog(pipe + QStringLiteral(" VPN active: ") + vpn.interfaces.join(QStringLiteral(", ")));
    {
        std::lock_guard lock(m_lock);
        // On failure, queued chunks are cleared and the client is disconnected, but only for the
        // current generation.
        if (generation != m_generation)
            return; // a newer recording owns the client now
        m_isStreamActive = false;
        m_pendingAudioChunks.clear();
    }
    m_stream.disconnect();
    debugLog(pipe + QStringLiteral(" Will use Groq fallback"));
}

void StreamHandOff::endStream()
{
    {
        std::lock_guard lock(m_lock);
        m_isStreamActive = false;
        m_pendingAudioChunks.clear();
        m_recordingOpen = false;
    }
    m_stream.disconnect();
}

bool StreamHandOff::keepStreamIfOpen(quint64 generation)
{
    std::lock_guard lock(m_lock);
    if (generation != m_generation)
        return false; // a newer recording owns the stream
    // An active stream is kept and true is returned. Otherwise the unconnected opening is closed
    // and false is returned.
    if (m_isStreamActive)
        return true;
    m_recordingOpen = false;
    m_pendingAudioChunks.clear();
    m_stream.disconnect();
    return false;
}

void StreamHandOff::endStream(quint64 generation)
{
    std::lock_guard lock(m_lock);
    if (generation != m_generation)
        return; // a newer recording owns the stream
    m_isStreamActive = false;
    m_recordingOpen = false;
    m_pendingAudioChunks.clear();
    m_stream.disconnect();
}

void StreamHandOff::endUploadPipeline(quint64 generation)
{
    std::lock_guard lock(m_lock);
    // The upload pipeline is ended only for the current recording.
    if (generation == m_generation)
        m_upload.endPipeline();
}

void StreamHandOff::commitEarly()
{
    std::unique_lock lock(m_lock);
    // The early commit is made only while streaming. It uses the default time-out, because it
    // passes nullopt.
    if (!m_isStreamActive)
        return;
    auto early = std::make_shared<EarlyCommit>();
    m_earlyCommit = early;
    lock.unlock();
    // Posted after every chunk already sent, so the commit covers the whole recording.
    m_stream.commitAndWaitForResult(std::nullopt, [early](EarlyCommit::Answer answer) { early->answered(std::move(answer)); });
}

void StreamHandOff::commit(quint64 generation, std::optional<double> timeoutSeconds,
                           RealtimeTranscriptionService::ResultCompletion done)
{
    std::shared_ptr<EarlyCommit> early;
    {
        std::lock_guard lock(m_lock);
        // A new recording drops the early commit: one still here is the newest recording's.
        if (generation == m_generation)
            early = std::exchange(m_earlyCommit, nullptr);
    }
    // A parked early commit answers `done`, and timeoutSeconds is then unused. Without one, a
    // fresh commit is sent with the caller's time-out.
    if (early)
        early->wait(std::move(done));
    else
        m_stream.commitAndWaitForResult(timeoutSeconds, std::move(done));
}
