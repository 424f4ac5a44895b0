// Finishing a cloud transcript: no speech and made-up phrases are rejected,
// the text is formatted for the focused field when that applies, and the
// dictation is counted once it is delivered.

#include "Core/Route/CloudRoute.h"

#include "Core/Stream/StreamHandOff.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/FieldContext/InputContextHelper.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "Shared/PeerText.h"

namespace {
using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed, truncated: 1499.9 ms counts as 1499.
qint64 millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
} // namespace

CloudRoute::Ending CloudRoute::finish(const Transcript& transcript)
{
    using namespace TranscriptionRules;
    // Checked again because finish runs after the transcript's network wait.
    if (m_pipeline.isCancelled())
        return Ending::cancelled();
    const RouteSteps::Dictation& dictation = m_pipeline.dictation();
    const QString trimmedText = trimmed(transcript.raw);
    if (trimmedText.isEmpty()) {
        debugLog(QStringLiteral("[PIPE] ⑥ Empty transcription — no speech detected"));
        // A blank transcript ends as NoSpeech with an empty log line, so applying the outcome logs
        // nothing more.
        return m_pipeline.end({DictationOutcome::NoSpeech{}, {}});
    }
    if (isHallucination(trimmedText, dictation.peakLevel)) {
        // One of the fixed phrases: the only transcript text that reaches the log.
        debugLog(QStringLiteral("[PIPE] ⑥ Whisper hallucination detected: '") + trimmedText + QLatin1Char('\''));
        return m_pipeline.end({DictationOutcome::NoSpeech{}, {}});
    }

    const RouteSteps::Settings& settings = m_pipeline.settings();
    TranscriptionService& upload = m_pipeline.handOff().upload();
    QString finalText;
    // formatMs stays empty unless formatting succeeded. The metric therefore carries no format
    // time for stream, disabled, short or failed cases.
    std::optional<qint64> formatMs;
    // Stream text is taken as it came, untrimmed, and is never sent to format here.
    if (transcript.fromStream) {
        finalText = transcript.raw;
    } else if (!settings.formatting) {
        finalText = trimmedText;
    } else {
        std::optional<InputFieldContext> context;
        // The field's context is looked up only for a known target with a positive process id.
        if (dictation.target && dictation.target->pid > 0)
            context = InputContextHelper::getInputContext(dictation.target->pid);
        if (context) {
            // Both are another program's words (over the accessibility bus).
            debugLog(QStringLiteral("[PIPE] ⑦ Input context: app=%1, placeholder=%2")
                         .arg(PeerText::clean(context->appName),
                              PeerText::clean(context->placeholder.value_or(QStringLiteral("nil")))));
        }
        // Short text skips the formatting request altogether and is delivered trimmed.
        if (!isLongEnoughToFormat(trimmedText)) {
            debugLog(QStringLiteral("[PIPE] ⑦ Skipping formatting (text too short: %1 chars)").arg(characterCount(trimmedText)));
            finalText = trimmedText;
        } else {
            debugLog(QStringLiteral("[PIPE] ⑦ Formatting with LLM..."));
            const Clock::time_point start = Clock::now();
            // A cancel during the context lookup becomes a cancelled failure without any request
            // being made, and that failure takes the branch below.
            const auto reply = m_pipeline.isCancelled() ? TranscriptionService::TextResult{{}, NetworkError::cancelled()}
                                             : upload.format(transcript.raw, context);
            if (reply.ok()) {
                formatMs = millisecondsSince(start);
                OrvaneAnalytics::formattingUsed(QStringLiteral("server-side"), false);
                debugLog(QStringLiteral("[PIPE] ⑦ Formatting done (%1s): [%2 chars]")
                             .arg(QString::number(std::chrono::duration<double>(Clock::now() - start).count(), 'f', 2))
                             .arg(characterCount(reply.text)));
                finalText = reply.text;
                if (trimmed(finalText).isEmpty()) {
                    // An empty reply must not throw the dictated words away.
                    debugLog(QStringLiteral("[PIPE] ⑦ Formatting returned no text — using raw transcription"));
                    finalText = trimmedText;
                }
            } else {
                debugLog(QStringLiteral("[PIPE] ⑦ Formatting FAILED: ") + reply.errorDescription()
                         + QStringLiteral(" — using raw transcription"));
                // Only a failure classified as rate-limit shows the two-second status; other
                // failures fall back without a message.
                if (TranscriptionFailureReason::classify(reply.errorDescription()).kind()
                    == TranscriptionFailureReason::Kind::rateLimit) {
                    m_pipeline.showStatus(QStringLiteral("Unformatted - limit reached"), 2.0);
                }
                // A failure delivers the untrimmed raw transcript, while the empty-reply case
                // above uses the trimmed one.
                finalText = transcript.raw;
            }
        }
    }
    // A cancel that came during formatting drops the result before anything is delivered or
    // counted.
    if (m_pipeline.isCancelled())
        return Ending::cancelled();

    const QString& model = settings.model;
    TranscriptionMetric metric = m_pipeline.metricFor(QStringLiteral("cloud"), model, transcript.timings);
    // Without a network breakdown from the upload, transcribeMs is measured from transcript.start
    // to now, so it spans the whole route.
    if (!transcript.timings.network)
        metric.transcribeMs = millisecondsSince(transcript.start); // formatting included
    metric.formatMs = formatMs;

    // Stream text counts as formatted even though it never went through format here.
    const bool formatted = transcript.fromStream || settings.formatting;
    const std::optional<double> duration = dictation.durationSeconds;
    const Ending ending = m_pipeline.end({DictationOutcome::Delivered{finalText, formatted, duration, std::nullopt},
                               QStringLiteral("[PIPE] ⑧ Final text: [%1 chars, %2 words]")
                                   .arg(characterCount(finalText))
                                   .arg(wordCount(finalText))});
    // Counted once the text is handed over (the metric's work is off the user's
    // wait), and only when it was: a dictation cancelled meanwhile pasted nothing.
    if (ending.kind == Ending::Kind::done)
        m_pipeline.recordSuccess(metric, finalText, transcript.streamUsed, std::nullopt);
    return ending;
}
