/*
 * Runs the launcher's test dictation to a TestResult with short fixed waits. run picks the
 * on-device model when the route is local. Otherwise it commits an open stream and falls back to
 * one upload. If that upload fails, the launcher gets a retrying message, then backgroundRetry
 * makes one more upload and hands over a late answer tagged with the test's arming number.
 * formatText and userKeyRefused serve both upload paths, and the messages shown in place of a
 * transcript are the parenthesised constants.
 */
#include "Core/Route/LauncherTestRoute.h"

#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Core/Stream/StreamHandOff.h"
#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Secrets/ApiKeyRefusal.h"
#include "Helpers/History/TemporaryRecordingCopy.h"

#include <variant>

namespace {
// Seconds: the stream commit waits 2.5, the first upload 2.0, the background retry 1.5 and
// formatting 2.5, which keeps the test short.
constexpr double kTestCommitTimeout = 2.5;
constexpr double kTestUploadTimeout = 2.0;
constexpr double kTestRetryTimeout = 1.5;
constexpr double kTestFormatTimeout = 2.5;

const QString kNoSpeech = QStringLiteral("(No speech detected - make sure your mic is working)");
const QString kRetrying = QStringLiteral("(Connection error — retrying...)");
const QString kGiveUp = QStringLiteral("(Check your internet and try again)");
const QString kKeyRefused = QStringLiteral("(API key refused — check it in Settings)");

QString chars(const QString& text) { return QString::number(TranscriptionRules::characterCount(text)); }
} // namespace

// Without a cloud to reach (no proxy and no key of the user's), the test is
// transcribed on the device, unformatted.
LauncherTestRoute::Ending LauncherTestRoute::runOnDevice()
{
    // The stream is ended before the local model reads a temporary copy of the WAV, held for this
    // method's scope.
    m_pipeline.endStream();
    const TemporaryRecordingCopy copy(m_pipeline.dictation().wav);
    const std::optional<OnDeviceTranscriptionOutcome> outcome = m_pipeline.onDeviceOutcome(copy.path());
    if (!outcome)
        return Ending::cancelled();
    QString text = outcome->text;
    std::optional<QString> raw = text;
    // On failure raw is dropped. An empty result reads as no speech; anything else shows the
    // model's set-up message in brackets when there is one, and otherwise the error description.
    if (!outcome->succeeded()) {
        // The set-up page has room to say where a model placed by hand goes.
        const QString model = m_pipeline.modelDownload().setUpMessage();
        text = outcome->error == LocalTranscriptionError::emptyResult
            ? kNoSpeech
            : QStringLiteral("(") + (model.isEmpty() ? outcome->errorDescription() : model) + QStringLiteral(")");
        raw = std::nullopt;
    }
    return m_pipeline.end({DictationOutcome::TestResult{text, raw},
                QStringLiteral("[PIPE] TEST: Local result: [%1 chars]").arg(chars(text))});
}

LauncherTestRoute::Ending LauncherTestRoute::run()
{
    if (m_pipeline.settings().route == TranscriptionRules::ResolvedTranscriptionMode::local)
        return runOnDevice();
    DictationStream* stream = &m_pipeline.handOff().stream();
    if (m_pipeline.keepStreamIfOpen()) {
        using Answer = std::variant<ScribeResult, RealtimeTranscriptionService::Error>;
        const std::optional<Answer> answer = m_pipeline.await<Answer>([stream](std::function<void(Answer)> done) {
            stream->commitAndWaitForResult(kTestCommitTimeout, std::move(done));
        });
        if (!answer)
            return Ending::cancelled();
        if (const auto* result = std::get_if<ScribeResult>(&*answer)) {
            // Success clears the stream's committed-transcript callback before ending the stream,
            // while the failure path below only ends it.
            stream->setOnCommittedTranscript(nullptr);
            m_pipeline.endStream();
            if (TranscriptionRules::trimmed(result->text).isEmpty())
                return m_pipeline.end({DictationOutcome::TestResult{kNoSpeech, std::nullopt}, {}});
            // raw falls back to the result text when the stream sent no raw transcript.
            return m_pipeline.end({DictationOutcome::TestResult{result->text, result->rawTranscript.value_or(result->text)},
                        QStringLiteral("[PIPE] TEST: Realtime result: [%1 chars]").arg(chars(result->text))});
        }
        debugLog(QStringLiteral("[PIPE] TEST: Realtime failed (%1) — trying Groq batch")
                     .arg(RealtimeTranscriptionService::errorDescription(std::get<RealtimeTranscriptionService::Error>(*answer))));
        m_pipeline.endStream();
    }
    // Reached after a stream failure, or when no stream was open.
    if (m_pipeline.isCancelled())
        return Ending::cancelled();

    TranscriptionService& upload = m_pipeline.handOff().upload();
    const auto reply = upload.transcribe(m_pipeline.dictation().wav, QStringLiteral("wav"), kTestUploadTimeout);
    if (reply.ok()) {
        const QString text = reply.text;
        const QString result = formatText(text, QStringLiteral("[PIPE] TEST: Formatting failed: "), QStringLiteral(" — using raw text"));
        return m_pipeline.end({DictationOutcome::TestResult{result, text},
                    QStringLiteral("[PIPE] TEST: Groq batch result: [%1 chars]").arg(chars(result))});
    }
    // Only possible with the user's own key: with a proxy this is always false.
    if (userKeyRefused()) {
        // The same key would be refused again: no retry, and no word of the connection.
        return m_pipeline.end({DictationOutcome::TestResult{kKeyRefused, std::nullopt},
                               QStringLiteral("[PIPE] TEST: Groq batch failed (%1) — the API key was refused")
                                   .arg(reply.errorDescription())});
    }
    debugLog(QStringLiteral("[PIPE] TEST: Groq batch failed (%1) — background retry").arg(reply.errorDescription()));
    // A false return from handOver ends the route as cancelled and skips the retry.
    if (!m_pipeline.handOver({DictationOutcome::TestResult{kRetrying, std::nullopt}, {}}))
        return Ending::cancelled();
    backgroundRetry();
    // Done is reported only after the retry has finished, since backgroundRetry runs on this
    // thread.
    return Ending::done();
}

void LauncherTestRoute::backgroundRetry()
{
    TranscriptionService& upload = m_pipeline.handOff().upload();
    const auto reply = upload.transcribe(m_pipeline.dictation().wav, QStringLiteral("wav"), kTestRetryTimeout);
    // A launcher that armed a new test since waits for that one: the receiver drops an old answer.
    const quint64 arming = m_pipeline.dictation().testArming;
    if (reply.ok()) {
        const QString text = reply.text;
        const QString result = formatText(text, QStringLiteral("[PIPE] Formatting failed, using raw text: "), QString());
        m_pipeline.handOver({DictationOutcome::TestResult{result, text, true, arming},
                  QStringLiteral("[PIPE] TEST: Background retry succeeded: [%1 chars]").arg(chars(result))});
        return;
    }
    // Key refusal is checked after the retry's own request, so a refused key shows the key message
    // rather than the connection one.
    m_pipeline.handOver({DictationOutcome::TestResult{userKeyRefused() ? kKeyRefused : kGiveUp, std::nullopt, true, arming},
              QStringLiteral("[PIPE] TEST: Background retry failed: ") + reply.errorDescription()});
}

// The user's own key (no proxy) that the service refused on the last request.
bool LauncherTestRoute::userKeyRefused() const
{
    // True only with no proxy, and only when ApiKeyRefusal holds the upload's current key as
    // refused.
    return BuildConfig::proxyBase().isEmpty() && ApiKeyRefusal::shared().isRefused(m_pipeline.handOff().upload().apiKey());
}

// Formatted when formatting is on and the text is long enough; a failure keeps the text as it came.
QString LauncherTestRoute::formatText(const QString& text, const QString& failurePrefix, const QString& failureSuffix)
{
    // With formatting on, text too short for isLongEnoughToFormat comes back untouched and
    // untrimmed, and no request is made.
    if (!m_pipeline.settings().formatting || !TranscriptionRules::isLongEnoughToFormat(TranscriptionRules::trimmed(text)))
        return text;
    // No field context is sent for a test dictation.
    const auto reply = m_pipeline.handOff().upload().format(text, std::nullopt, kTestFormatTimeout);
    if (reply.ok())
        return reply.text;
    debugLog(failurePrefix + reply.errorDescription() + failureSuffix);
    return text;
}
