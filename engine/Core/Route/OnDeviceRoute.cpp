/*
 * Transcribes a finished dictation with the on-device model and delivers the text unformatted. run
 * ends the stream and passes a temporary copy of the WAV to transcribe. transcribe can also carry
 * the cloud's failure reason into the delivered outcome and the success record.
 */
#include "Core/Route/OnDeviceRoute.h"

#include "Helpers/DebugLog.h"
#include "Helpers/TemporaryRecordingCopy.h"

#include <chrono>

OnDeviceRoute::Ending OnDeviceRoute::run()
{
    m_pipeline.endStream();
    debugLog(QStringLiteral("[PIPE] ⑤ Using local transcription mode"));
    const TemporaryRecordingCopy copy(m_pipeline.dictation().wav);
    return transcribe(copy.path());
}

OnDeviceRoute::Ending OnDeviceRoute::transcribe(const QString& audioPath, const std::optional<QString>& fallbackReason)
{
    using namespace TranscriptionRules;
    const auto start = std::chrono::steady_clock::now();
    const std::optional<OnDeviceOutcome> outcome = m_pipeline.localOutcome(audioPath);
    // No outcome means cancelled; a failed outcome becomes a failure that is not marked cancelled.
    if (!outcome)
        return Ending::cancelled();
    if (!outcome->succeeded())
        return Ending::failed({outcome->errorDescription(), false});
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const QString text = outcome->text;

    TranscriptionMetric metric = m_pipeline.metricFor(QStringLiteral("local"), RouteSteps::localModelName());
    // Seconds to milliseconds, truncated: 1.2345 s gives 1234.
    metric.transcribeMs = qint64(elapsed * 1000.0);

    // The text is delivered as unformatted, and recordSuccess below is told that no stream was
    // used.
    const Ending ending = m_pipeline.end({DictationOutcome::Delivered{text, false, m_pipeline.dictation().durationSeconds, fallbackReason},
                                          QStringLiteral("[PIPE] ⑥ Local transcription (%1s): [%2 chars, %3 words]")
                                              .arg(QString::number(elapsed, 'f', 2))
                                              .arg(characterCount(text))
                                              .arg(wordCount(text))});
    // Counted once the text is handed over and only when it was, as on the proxy route.
    if (ending.kind == Ending::Kind::done)
        m_pipeline.recordSuccess(metric, text, false, fallbackReason);
    return ending;
}
