#include "Core/Launcher/OnboardingPrewarm.h"

#include "Helpers/Account/DeviceIdentifier.h"
#include "Helpers/Account/DeviceTokenManager.h"
#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/BundleResources.h"
#include "Helpers/Base/DebugLog.h"

#include <QFile>

#include <future>

std::optional<QByteArray> OnboardingPrewarm::bundledSample()
{
    const QString path = BundleResources::path(QStringLiteral("prewarm-sample.wav"));
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

OnboardingPrewarm::OnboardingPrewarm(TranscriptionService& upload, DictationStream& stream, SampleLoader sample,
                                     QString language, DeviceTokenManager& deviceToken,
                                     DeviceIdentifier& deviceIdentifier)
    : m_upload(upload)
    , m_stream(stream)
    , m_sample(sample ? std::move(sample) : SampleLoader(bundledSample))
    , m_language(std::move(language))
    , m_deviceToken(deviceToken)
    , m_deviceIdentifier(deviceIdentifier)
{
}

void OnboardingPrewarm::run()
{
    m_upload.beginPipeline();
    prewarmRealtime();
    prewarmGroqBatch();
    m_upload.endPipeline();
    debugLog(QStringLiteral("[PIPE] PREWARM: Pipeline pre-warm complete"));
}

void OnboardingPrewarm::prewarmRealtime()
{
    const QString& stored = m_language;
    const QString language = stored.isEmpty() ? QStringLiteral("en") : stored;
    auto answered = std::make_shared<std::promise<std::optional<RealtimeTranscriptionService::Error>>>();
    std::future<std::optional<RealtimeTranscriptionService::Error>> outcome = answered->get_future();
    // Connected exactly as a recording does, but with no context and no audio.
    m_stream.connect(BuildConfig::proxyBase(), m_deviceToken.token().value_or(QString()),
                     m_deviceIdentifier.hardwareUUID(), language, {},
                     [answered](std::optional<RealtimeTranscriptionService::Error> error) { answered->set_value(error); });
    const auto error = outcome.get();
    if (!error)
        debugLog(QStringLiteral("[PIPE] PREWARM: WebSocket connected — disconnecting"));
    else
        debugLog(QStringLiteral("[PIPE] PREWARM: WebSocket failed (non-fatal): ") + RealtimeTranscriptionService::errorDescription(*error));
    m_stream.disconnect();
}

void OnboardingPrewarm::prewarmGroqBatch()
{
    const std::optional<QByteArray> sample = m_sample();
    if (!sample || sample->isEmpty()) {
        debugLog(QStringLiteral("[PIPE] PREWARM: Sample audio not found in bundle — skipping Groq pre-warm"));
        return;
    }
    const TranscriptionService::TextResult transcript = m_upload.transcribe(*sample, QStringLiteral("wav"));
    if (!transcript.ok()) {
        debugLog(QStringLiteral("[PIPE] PREWARM: Groq batch failed (non-fatal): ") + transcript.errorDescription());
        return;
    }
    debugLog(QStringLiteral("[PIPE] PREWARM: Groq batch OK — [%1 chars]").arg(transcript.text.size()));
    if (transcript.text.trimmed().size() < 20)
        return;
    // Whatever the formatting setting: the point is the warm connection.
    const TranscriptionService::TextResult formatted = m_upload.format(transcript.text, std::nullopt);
    if (formatted.ok())
        debugLog(QStringLiteral("[PIPE] PREWARM: Format OK — [%1 chars]").arg(formatted.text.size()));
    else
        debugLog(QStringLiteral("[PIPE] PREWARM: Groq batch failed (non-fatal): ") + formatted.errorDescription());
}
