// The controller's side of the streaming: which route a recording takes, the
// batch client's set-up, and the opening of the live stream that carries the
// audio while the user speaks (the queue and its flush are in StreamHandOff).

#include "Core/RecordingController.h"

#include "Helpers/AppSettings.h"
#include "Helpers/BuildConfig.h"
#include "Helpers/DebugLog.h"
#include "Helpers/DeviceIdentifier.h"
#include "Helpers/DeviceTokenManager.h"
#include "Helpers/ProxyResolver.h"

RecordingController::Route RecordingController::resolveTranscriptionMode() const
{
    AppSettings& settings = m_settings;
    const TranscriptionRules::RouteChoice choice = TranscriptionRules::resolveTranscriptionMode(
        {settings.offersKeyAndMode(), settings.transcriptionMode(), ProxyResolver::cloudUnreachable(), settings.localFallbackEnabled()});
    if (choice.becauseCloudUnreachable)
        debugLog(QStringLiteral("[PIPE] Cloud unreachable at startup — using local transcription"));
    return choice.mode;
}

void RecordingController::configureTranscriptionService()
{
    AppSettings& settings = m_settings;
    TranscriptionService& batch = *m_transcriptionService;
    batch.setModel(settings.model());
    batch.setLanguage(settings.language()); // an empty stored language stays empty here
    batch.setDeviceId(DeviceIdentifier::shared().hardwareUUID());

    const QString base = BuildConfig::proxyBase();
    if (base.isEmpty()) {
        batch.setApiKey(settings.apiKey());
        batch.setApiBaseURL(TranscriptionService::outsideTranscriptionURL());
        batch.setFormattingApiBaseURL(TranscriptionService::outsideChatCompletionsURL());
        return;
    }
    batch.setApiBaseURL(base + QStringLiteral("/transcribe"));
    batch.setFormattingApiBaseURL(base + QStringLiteral("/format-v2"));
    batch.setApiKey(DeviceTokenManager::shared().token().value_or(QStringLiteral("pending")));
    std::weak_ptr<RecordingController*> weak = m_self;
    DeviceTokenManager::shared().registerIfNeeded([weak](const std::optional<QString>& token) {
        const auto self = weak.lock();
        if (!self || !token)
            return;
        (*self)->m_transcriptionService->setApiKey(*token);
        debugLog(QStringLiteral("Transcription service updated with device token"));
    });
}

void RecordingController::startAudioAndRealtime(const QString& logPrefix)
{
    const QString pipe = QStringLiteral("[PIPE] ") + logPrefix;
    const quint64 generation = m_handOff.beginRecording();
    std::weak_ptr<RecordingController*> weak = m_self;
    m_recorder->setChunkHandler([weak](const QByteArray& chunk) {
        if (const auto self = weak.lock())
            (*self)->m_handOff.onChunk(chunk);
    });
    m_recorder->startRecording();
    if (!m_recorder->isRecording()) {
        debugLog(pipe + QStringLiteral(" Audio recorder failed to start — skipping pipeline"));
        m_handOff.recordingNotStarted();
        return;
    }
    m_transcriptionService->beginPipeline();

    if (resolveTranscriptionMode() == Route::local) {
        m_handOff.streamNothing();
        return;
    }
    const QString stored = m_settings.language();
    const QString language = stored.isEmpty() ? QStringLiteral("en") : stored;
    connectStream(logPrefix, generation, language);
}

void RecordingController::connectStream(const QString& logPrefix, quint64 generation, const QString& language)
{
    QMap<QString, QString> context;
    if (m_targetApp)
        context.insert(QStringLiteral("appName"), m_targetApp->name);
    const QString token = DeviceTokenManager::shared().token().value_or(QString());
    const QString pipe = QStringLiteral("[PIPE] ") + logPrefix;

    std::weak_ptr<RecordingController*> weak = m_self;
    m_realtimeService->connect(
        BuildConfig::proxyBase(), token, DeviceIdentifier::shared().hardwareUUID(), language, context,
        [weak, pipe, generation](std::optional<RealtimeTranscriptionService::Error> error) {
            if (const auto self = weak.lock())
                (*self)->m_handOff.connected(generation, error, pipe);
        });
}
