/*
 * Decides between the proxy and on-device routes and points the upload client at one of two
 * places: the outside service with the user's own key, or the build's proxy. It also starts a
 * recording with its stream. startAudioAndStream begins a hand-off generation and feeds every
 * captured chunk into StreamHandOff. Only once the recorder is running and the route is cloud does
 * it open the stream, whose connection result is reported back under that generation. Every
 * callback that may fire late is wrapped by m_alive, so detach silences it.
 */
#include "Core/Route/DictationRoute.h"

#include "Helpers/Account/DeviceIdentifier.h"
#include "Helpers/Account/DeviceTokenManager.h"
#include "Helpers/Account/ProxyResolver.h"
#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/Dispatch.h"

DictationRoute::DictationRoute(AppSettings& settings, DictationRecorder& recorder, DictationStream& stream,
                               TranscriptionService& upload, StreamHandOff& handOff, Device device)
    : m_settings(settings)
    , m_recorder(recorder)
    , m_stream(stream)
    , m_upload(upload)
    , m_handOff(handOff)
    , m_device(std::move(device))
{
}

// resolveTranscriptionMode receives four inputs: whether a key and mode are offered, the stored
// mode, whether the cloud was unreachable, and whether the local fall-back is on. A log line is
// written only when the unreachable cloud forced the choice.
DictationRoute::Route DictationRoute::resolve() const
{
    AppSettings& settings = m_settings;
    const TranscriptionRules::RouteChoice choice = TranscriptionRules::resolveTranscriptionMode(
        {settings.offersKeyAndMode(), settings.transcriptionMode(), ProxyResolver::cloudUnreachable(), settings.localFallbackEnabled()});
    if (choice.becauseCloudUnreachable)
        debugLog(QStringLiteral("[PIPE] Cloud unreachable at startup — using local transcription"));
    return choice.mode;
}

void DictationRoute::configureUpload()
{
    AppSettings& settings = m_settings;
    TranscriptionService& upload = m_upload;
    upload.setModel(settings.model());
    upload.setLanguage(settings.language()); // an empty stored language stays empty here
    upload.setDeviceId(m_device.identifier.hardwareUUID());

    const QString base = BuildConfig::proxyBase();
    // An empty proxy base means no proxy. The user's stored key goes straight to the outside
    // transcription and chat-completions endpoints, and no device token is fetched.
    if (base.isEmpty()) {
        upload.setApiKey(settings.apiKey());
        upload.setApiBaseURL(TranscriptionService::outsideTranscriptionURL());
        upload.setFormattingApiBaseURL(TranscriptionService::outsideChatCompletionsURL());
        return;
    }
    upload.setApiBaseURL(base + QStringLiteral("/transcribe"));
    upload.setFormattingApiBaseURL(base + QStringLiteral("/format-v2"));
    // The stored token may still be on its way from the keyring: the key is
    // "pending" until the token is known.
    if (upload.apiKey().isEmpty())
        upload.setApiKey(QStringLiteral("pending"));
    // The token work runs in the background. The current token, or "pending", is set first;
    // registration may then replace it once a token comes back, and an empty result leaves the key
    // as it was.
    Dispatch::runInBackground(m_alive.guard([this] {
        DeviceTokenManager& tokens = m_device.tokens();
        m_upload.setApiKey(tokens.token().value_or(QStringLiteral("pending")));
        tokens.registerIfNeeded(m_alive.guard([this](const std::optional<QString>& token) {
            if (!token)
                return;
            m_upload.setApiKey(*token);
            debugLog(QStringLiteral("Transcription service updated with device token"));
        }));
    }));
}

void DictationRoute::startAudioAndStream(const QString& logPrefix, const std::optional<FrontmostApplication>& target)
{
    const QString pipe = QStringLiteral("[PIPE] ") + logPrefix;
    const quint64 generation = m_handOff.beginRecording();
    // Called on the capture thread, which ends before this route goes.
    m_recorder.setChunkHandler(m_alive.guard([this](const QByteArray& chunk) { m_handOff.onChunk(chunk); }));
    m_recorder.startRecording();
    // The hand-off is told the recording never started, and no upload warm-up or stream follows.
    if (!m_recorder.isRecording()) {
        debugLog(pipe + QStringLiteral(" Audio recorder failed to start — skipping pipeline"));
        m_handOff.recordingNotStarted();
        return;
    }
    // The route first: on the device nothing leaves the machine, not even the
    // upload's warm-up (a name lookup and a connection to the service).
    if (resolve() == Route::local) {
        m_handOff.streamNothing();
        return;
    }
    m_upload.beginPipeline();
    const QString stored = m_settings.language();
    // An empty stored language becomes "en" for the stream only, while configureUpload leaves the
    // upload's language empty.
    const QString language = stored.isEmpty() ? QStringLiteral("en") : stored;
    connectStream(logPrefix, generation, language, target);
}

void DictationRoute::connectStream(const QString& logPrefix, quint64 generation, const QString& language,
                                   const std::optional<FrontmostApplication>& target)
{
    QMap<QString, QString> context;
    // The stream's context carries only the focused app's name, and it is empty without a target.
    if (target)
        context.insert(QStringLiteral("appName"), target->name);
    // An unknown token is sent as an empty string rather than waited for.
    const QString token = m_device.tokens().token().value_or(QString());
    const QString pipe = QStringLiteral("[PIPE] ") + logPrefix;

    m_stream.connect(
        BuildConfig::proxyBase(), token, m_device.identifier.hardwareUUID(), language, context,
        m_alive.guard([this, pipe, generation](std::optional<RealtimeTranscriptionService::Error> error) {
            m_handOff.connected(generation, error, pipe);
        }));
}
