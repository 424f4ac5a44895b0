/*
 * Produces the raw cloud transcript of a finished dictation and passes it to finish. When the
 * pipeline still holds an open stream, the route commits it for this dictation's generation and
 * waits for the proxy's answer. A stream error falls back to uploading the WAV, with a time-out
 * that grows with the recording's length. Without a stream, the WAV is uploaded directly.
 * Cancellation is checked before each network step, and the upload client's last timings travel
 * with the transcript.
 */
#include "Core/Route/CloudRoute.h"

#include "Core/Stream/StreamHandOff.h"
#include "Helpers/Base/DebugLog.h"

#include <variant>

namespace {
using Clock = std::chrono::steady_clock;

// Elapsed seconds with two decimals for log lines: 1.234567 s becomes "1.23".
QString secondsSince(Clock::time_point start)
{
    return QString::number(std::chrono::duration<double>(Clock::now() - start).count(), 'f', 2);
}

QString counts(const QString& text)
{
    return QStringLiteral("%1 chars, %2 words")
        .arg(TranscriptionRules::characterCount(text))
        .arg(TranscriptionRules::wordCount(text));
}

// Wraps an upload failure for the route's ending. The flag is true only for a network error whose
// code is kCancelled, so a cancelled request can be told apart from a real failure.
TranscriptionClientError clientError(const TranscriptionService::Failure& failure)
{
    const auto* network = std::get_if<NetworkError>(&failure);
    return {TranscriptionService::errorDescription(failure), network && network->code == NetworkError::kCancelled};
}
} // namespace

CloudRoute::Ending CloudRoute::run()
{
    Transcript transcript;
    transcript.start = Clock::now();
    transcript.streamUsed = m_pipeline.keepStreamIfOpen();
    TranscriptionService& upload = m_pipeline.handOff().upload();
    const RouteSteps::Dictation& dictation = m_pipeline.dictation();

    if (transcript.streamUsed) {
        using Answer = std::variant<ScribeResult, RealtimeTranscriptionService::Error>;
        StreamHandOff* handOff = &m_pipeline.handOff();
        const quint64 generation = dictation.generation;
        // The hand-off pointer and generation are copied into the callback. An empty answer is
        // treated as cancellation just below.
        const std::optional<Answer> answer = m_pipeline.await<Answer>([handOff, generation](std::function<void(Answer)> done) {
            handOff->commit(generation, std::nullopt, std::move(done));
        });
        if (!answer)
            return Ending::cancelled();
        if (const auto* result = std::get_if<ScribeResult>(&*answer)) {
            debugLog(QStringLiteral("[PIPE] ⑥ Proxy scribe result (%1s, provider=%2, fallback=%3): [%4]")
                         .arg(secondsSince(transcript.start), result->provider.value_or(QStringLiteral("?")),
                              result->fallback ? QStringLiteral("true") : QStringLiteral("false"), counts(result->text)));
            transcript.raw = result->text;
            transcript.fromStream = true;
        } else {
            debugLog(QStringLiteral("[PIPE] ⑥ Proxy scribe failed — falling back to Groq: ")
                     + RealtimeTranscriptionService::errorDescription(std::get<RealtimeTranscriptionService::Error>(*answer)));
            if (m_pipeline.isCancelled())
                return Ending::cancelled();
            // Longer recordings take longer to upload and transcribe: the wait grows with them.
            const double timeout = TranscriptionRules::fallbackTimeout(dictation.durationSeconds);
            debugLog(QStringLiteral("[PIPE] ⑥ Groq fallback time-out: %1s").arg(timeout, 0, 'f', 1));
            const auto reply = upload.transcribe(dictation.wav, QStringLiteral("wav"), timeout);
            if (!reply.ok())
                return Ending::failed(clientError(*reply.failure));
            debugLog(QStringLiteral("[PIPE] ⑥ Groq fallback transcript (%1s): [%2]")
                         .arg(secondsSince(transcript.start), counts(reply.text)));
            transcript.raw = reply.text;
        }
        // Reached on both the stream and the fallback path, so the stream is ended whichever one
        // answered.
        m_pipeline.endStream();
    } else {
        if (m_pipeline.isCancelled())
            return Ending::cancelled();
        const auto reply = upload.transcribe(dictation.wav, QStringLiteral("wav"));
        if (!reply.ok())
            return Ending::failed(clientError(*reply.failure));
        debugLog(QStringLiteral("[PIPE] ⑥ Groq transcript (%1s): [%2]").arg(secondsSince(transcript.start), counts(reply.text)));
        transcript.raw = reply.text;
    }
    // When the network breakdown is empty, finish measures the transcribe time from
    // transcript.start instead.
    transcript.timings = {upload.lastNetworkBreakdown(), upload.lastProxyTiming()};
    return finish(transcript);
}
