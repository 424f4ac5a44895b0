/*
 * Runs one recording's capture. Each delivery from the capture thread goes through take, which
 * appends the audio under the shared mutex to two buffers, the whole-recording accumulator and a
 * pending buffer. It then cuts pending into kChunkBytes chunks and measures a level. The Shared
 * state is held by shared_ptr, so the capture callbacks keep it alive after the session object is
 * gone. finish flushes the short tail on the capture side and then queues done to the main thread.
 * abandon sets silenced, which is checked before chunks, levels, errors or done are handed on.
 */
#include "Core/Recording/AudioCaptureSession.h"

#include "platform/Dispatch.h"
#include "platform/SoundServer.h"

#include <QByteArrayView>
#include <QMutexLocker>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The last `maxBytes` of `buffer`, cut to whole 16-bit samples.
QByteArrayView lastSamples(const QByteArray& buffer, qsizetype maxBytes)
{
    // Masking the low bit rounds both ends down to whole samples. For example, 7 bytes with
    // maxBytes 4 give end 6 and start 2, a 4-byte view.
    const qsizetype end = buffer.size() & ~qsizetype(1);
    const qsizetype start = std::max<qsizetype>(0, end - (maxBytes & ~qsizetype(1)));
    return QByteArrayView(buffer).sliced(start, end - start);
}

// Adds `data` to the recording and hands on every whole chunk; `flushTail`
// also hands on the short rest.
void take(AudioCaptureSession::Shared& shared, const char* data, size_t size, bool flushTail)
{
    // Chunks and level are gathered under the lock and handed on after it is released, so handlers
    // never run while tail or takeAccumulated wait on the mutex.
    std::vector<QByteArray> chunks;
    // -1 means no level to report: either this call brought no data or there is no level handler.
    float level = -1;
    {
        QMutexLocker lock(&shared.mutex);
        if (size > 0) {
            shared.received += qint64(size);
            shared.accumulator.append(data, qsizetype(size));
            shared.pending.append(data, qsizetype(size));
            if (shared.onLevel) {
                const QByteArrayView window = lastSamples(shared.accumulator, AudioCaptureSession::kChunkBytes);
                level = AudioCaptureSession::levelOf(window.data(), window.size());
            }
        }
        qsizetype at = 0;
        // Cuts every whole chunk pending holds. For example, 7000 pending bytes give two 3200-byte
        // chunks and leave 600 for the next delivery.
        while (shared.pending.size() - at >= AudioCaptureSession::kChunkBytes) {
            chunks.push_back(shared.pending.mid(at, AudioCaptureSession::kChunkBytes));
            at += AudioCaptureSession::kChunkBytes;
        }
        // Removed once after the loop, so the remainder moves only once per delivery.
        shared.pending.remove(0, at);
        // Only finish passes flushTail, so a short chunk appears only as the last one.
        if (flushTail && !shared.pending.isEmpty()) {
            chunks.push_back(shared.pending);
            shared.pending.clear();
        }
    }
    // An abandoned session still adds data to its buffers above but hands nothing on.
    if (shared.silenced)
        return;
    if (shared.onChunk)
        for (const auto& chunk : chunks)
            shared.onChunk(chunk);
    if (level >= 0)
        shared.onLevel(level);
}

} // namespace

AudioCaptureSession::AudioCaptureSession(QString source, ChunkHandler onChunk, ErrorHandler onError,
                                         LevelHandler onLevel)
    : m_source(std::move(source))
    , m_shared(std::make_shared<Shared>())
{
    // Room for a minute up front: a buffer grown as the audio comes is copied
    // whole at each growth, into fresh pages, on the capture thread. Pages
    // reserved and not yet written cost no memory.
    m_shared->accumulator.reserve(kReservedBytes);
    m_shared->onChunk = std::move(onChunk);
    m_shared->onError = std::move(onError);
    m_shared->onLevel = std::move(onLevel);
    auto shared = m_shared;
    m_capture = std::make_unique<SoundCapture>(
        [shared](const char* data, size_t size) { take(*shared, data, size, false); },
        [shared](const QString& description) {
            // Errors are queued to the main thread and re-check silenced there, so an error queued
            // before abandon is dropped.
            Dispatch::runOnMain([shared, description] {
                if (!shared->silenced && shared->onError)
                    shared->onError(description);
            });
        });
}

AudioCaptureSession::~AudioCaptureSession()
{
    abandon();
}

void AudioCaptureSession::start()
{
    m_capture->start(m_source);
}

void AudioCaptureSession::finish(std::function<void()> done)
{
    // A second finish, or a finish after abandon, does nothing.
    if (m_released)
        return;
    m_released = true;
    auto shared = m_shared;
    m_capture->finish([shared, done = std::move(done)] {
        // Runs once the capture has finished, flushing the short tail before done is queued to the
        // main thread.
        take(*shared, nullptr, 0, true);
        Dispatch::runOnMain([shared, done] {
            if (!shared->silenced && done)
                done();
        });
    });
}

void AudioCaptureSession::abandon()
{
    m_shared->silenced = true;
    m_capture->stop();
    m_released = true;
}

qint64 AudioCaptureSession::bytesReceived() const
{
    // Atomic read, taken without the mutex.
    return m_shared->received;
}

QByteArray AudioCaptureSession::takeAccumulated()
{
    QMutexLocker lock(&m_shared->mutex);
    QByteArray out;
    // The swap leaves the accumulator empty, and its reserved capacity goes with out.
    out.swap(m_shared->accumulator);
    return out;
}

float AudioCaptureSession::levelOf(const char* pcm, qsizetype bytes)
{
    // n counts whole samples, and an odd last byte is ignored. Samples are scaled to about -1..1
    // and the RMS is taken; for example, a constant 16384 gives about 0.5. -32768 scales just past
    // -1, hence the clamp to 1.
    const qsizetype n = bytes / 2;
    if (n < 1)
        return 0.0f;
    float sum = 0.0f;
    for (qsizetype i = 0; i < n; ++i) {
        const float s = float(qFromLittleEndian<qint16>(pcm + 2 * i)) / 32767.0f;
        sum += s * s;
    }
    const float mean = sum / float(n);
    return mean <= 0.0f ? 0.0f : std::min(1.0f, std::sqrt(mean));
}

QByteArray AudioCaptureSession::tail(qsizetype maxBytes) const
{
    QMutexLocker lock(&m_shared->mutex);
    return lastSamples(m_shared->accumulator, maxBytes).toByteArray();
}
