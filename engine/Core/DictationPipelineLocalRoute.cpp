// The on-device route: the recording transcribed from a temporary copy by the
// local model, delivered as the model returned it. Also the failure handler's
// second chance.

#include "Core/DictationPipeline.h"

#include "Core/OnDeviceCall.h"
#include "Helpers/DebugLog.h"
#include "Helpers/TemporaryRecordingCopy.h"

DictationPipeline::Ending DictationPipeline::runLocalRoute()
{
    endStream();
    debugLog(QStringLiteral("[PIPE] ⑤ Using local transcription mode"));
    const TemporaryRecordingCopy copy(m_dictation.wav);
    return transcribeViaLocal(copy.path());
}

std::optional<LocalTranscriptionOutcome> DictationPipeline::localOutcome(const QString& audioPath)
{
    m_localTried = true;
    std::weak_ptr<const void> receiver = m_inputs.receiver.alive;
    LocalTranscriptionService* local = m_inputs.local;
    return await<LocalTranscriptionOutcome>([receiver, local, audioPath](std::function<void(LocalTranscriptionOutcome)> done) {
        OnDeviceCall::post(local, receiver, audioPath, std::move(done));
    });
}

DictationPipeline::Ending DictationPipeline::transcribeViaLocal(const QString& audioPath,
                                                                const std::optional<QString>& fallbackReason)
{
    using namespace TranscriptionRules;
    const auto start = std::chrono::steady_clock::now();
    const std::optional<LocalTranscriptionOutcome> outcome = localOutcome(audioPath);
    if (!outcome)
        return Ending::cancelled();
    if (!outcome->succeeded())
        return Ending::failed({outcome->errorDescription(), false});
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const QString text = outcome->text;

    TranscriptionMetric metric = metricFor(QStringLiteral("local"), localModelName());
    metric.transcribeMs = qint64(elapsed * 1000.0);

    const Ending ending = end({DictationOutcome::Delivered{text, false, m_dictation.durationSeconds, fallbackReason},
                               QStringLiteral("[PIPE] ⑥ Local transcription (%1s): [%2 chars, %3 words]")
                                   .arg(QString::number(elapsed, 'f', 2))
                                   .arg(characterCount(text))
                                   .arg(wordCount(text))});
    // Counted once the text is handed over, as on the proxy route.
    recordSuccess(metric, text, false);
    return ending;
}
