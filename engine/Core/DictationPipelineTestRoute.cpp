// The launcher's test dictation after its recording stopped: the live stream's
// commit on a short wait, the batch upload as its fall-back, and one batch
// retry in the background after the launcher was told of the failure. Every
// outcome goes to the launcher through the engine's settings; nothing is
// pasted, kept in the history or counted.

#include "Core/DictationPipeline.h"

#include "Core/StreamHandOff.h"
#include "Helpers/DebugLog.h"
#include "Helpers/ModelDownloadStatus.h"
#include "Helpers/TemporaryRecordingCopy.h"

#include <variant>

namespace {
constexpr double kTestCommitTimeout = 2.5;
constexpr double kTestBatchTimeout = 2.0;
constexpr double kTestRetryTimeout = 1.5;
constexpr double kTestFormatTimeout = 2.5;

const QString kNoSpeech = QStringLiteral("(No speech detected - make sure your mic is working)");
const QString kRetrying = QStringLiteral("(Connection error — retrying...)");
const QString kGiveUp = QStringLiteral("(Check your internet and try again)");

QString chars(const QString& text) { return QString::number(TranscriptionRules::characterCount(text)); }
} // namespace

// Without a cloud to reach (no proxy and no key of the user's), the test is
// transcribed on the device, unformatted.
DictationPipeline::Ending DictationPipeline::runLocalTestRoute()
{
    endStream();
    const TemporaryRecordingCopy copy(m_dictation.wav);
    const std::optional<LocalTranscriptionOutcome> outcome = localOutcome(copy.path());
    if (!outcome)
        return Ending::cancelled();
    QString text = outcome->text;
    std::optional<QString> raw = text;
    if (!outcome->succeeded()) {
        const QString model = ModelDownloadStatus::shared().dictationMessage();
        text = outcome->error == LocalTranscriptionError::emptyResult
            ? kNoSpeech
            : QStringLiteral("(") + (model.isEmpty() ? outcome->errorDescription() : model) + QStringLiteral(")");
        raw = std::nullopt;
    }
    return end({DictationOutcome::TestResult{text, raw},
                QStringLiteral("[PIPE] TEST: Local result: [%1 chars]").arg(chars(text))});
}

DictationPipeline::Ending DictationPipeline::runTestRoute()
{
    if (m_inputs.settings.route == TranscriptionRules::ResolvedTranscriptionMode::local)
        return runLocalTestRoute();
    DictationStream* stream = &m_inputs.handOff->stream();
    if (keepStreamIfLive()) {
        using Answer = std::variant<ScribeResult, RealtimeTranscriptionService::Error>;
        const std::optional<Answer> answer = await<Answer>([stream](std::function<void(Answer)> done) {
            stream->commitAndWaitForResult(kTestCommitTimeout, std::move(done));
        });
        if (!answer)
            return Ending::cancelled();
        if (const auto* result = std::get_if<ScribeResult>(&*answer)) {
            stream->setOnCommittedTranscript(nullptr);
            endStream();
            if (TranscriptionRules::trimmed(result->text).isEmpty())
                return end({DictationOutcome::TestResult{kNoSpeech, std::nullopt}, {}});
            return end({DictationOutcome::TestResult{result->text, result->rawTranscript.value_or(result->text)},
                        QStringLiteral("[PIPE] TEST: Realtime result: [%1 chars]").arg(chars(result->text))});
        }
        debugLog(QStringLiteral("[PIPE] TEST: Realtime failed (%1) — trying Groq batch")
                     .arg(RealtimeTranscriptionService::errorDescription(std::get<RealtimeTranscriptionService::Error>(*answer))));
        endStream();
    }
    if (isCancelled())
        return Ending::cancelled();

    TranscriptionService& batch = m_inputs.handOff->batch();
    const auto reply = batch.transcribe(m_dictation.wav, QStringLiteral("wav"), kTestBatchTimeout);
    if (reply.ok()) {
        const QString text = reply.text;
        const QString result = formatTestText(text, QStringLiteral("[PIPE] TEST: Formatting failed: "), QStringLiteral(" — using raw text"));
        return end({DictationOutcome::TestResult{result, text},
                    QStringLiteral("[PIPE] TEST: Groq batch result: [%1 chars]").arg(chars(result))});
    }
    debugLog(QStringLiteral("[PIPE] TEST: Groq batch failed (%1) — background retry").arg(reply.errorDescription()));
    if (!handOver({DictationOutcome::TestResult{kRetrying, std::nullopt}, {}}))
        return Ending::cancelled();
    testBackgroundRetry();
    return Ending::done();
}

void DictationPipeline::testBackgroundRetry()
{
    TranscriptionService& batch = m_inputs.handOff->batch();
    const auto reply = batch.transcribe(m_dictation.wav, QStringLiteral("wav"), kTestRetryTimeout);
    // A launcher that armed a new test since waits for that one: the receiver drops an old answer.
    const quint64 arming = m_dictation.testArming;
    if (reply.ok()) {
        const QString text = reply.text;
        const QString result = formatTestText(text, QStringLiteral("[PIPE] Formatting failed, using raw text: "), QString());
        handOver({DictationOutcome::TestResult{result, text, true, arming},
                  QStringLiteral("[PIPE] TEST: Background retry succeeded: [%1 chars]").arg(chars(result))});
        return;
    }
    handOver({DictationOutcome::TestResult{kGiveUp, std::nullopt, true, arming},
              QStringLiteral("[PIPE] TEST: Background retry failed: ") + reply.errorDescription()});
}

// Formatted when formatting is on and the text is long enough; a failure keeps the text as it came.
QString DictationPipeline::formatTestText(const QString& text, const QString& failurePrefix, const QString& failureSuffix)
{
    if (!m_inputs.settings.formatting || !TranscriptionRules::isLongEnoughToFormat(TranscriptionRules::trimmed(text)))
        return text;
    const auto reply = m_inputs.handOff->batch().format(text, std::nullopt, kTestFormatTimeout);
    if (reply.ok())
        return reply.text;
    debugLog(failurePrefix + reply.errorDescription() + failureSuffix);
    return text;
}
