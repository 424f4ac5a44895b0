/*
 * Implements the transcription client's two calls, transcribing recorded audio and formatting
 * text, on top of PipelineSession and TranscriptionRequestEngine. Settings live behind m_mutex,
 * and each call copies what it needs under one lock. It then builds its body, sends it through the
 * engine and reports the key's verdict from the HTTP status. A transport error or a reply's error
 * message becomes a Failure; otherwise the text is parsed. beginPipeline and endPipeline open and
 * close the shared session around a dictation.
 */
#include "Core/Upload/TranscriptionService.h"

#include "Core/Common/TranscriptionFailure.h"
#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Secrets/ApiKeyRefusal.h"
#include "Helpers/Secrets/SecretText.h"
#include "Shared/PeerText.h"

#include <QUrl>
#include <QUuid>

namespace {

// 2 MiB, or 2,097,152 bytes: a per-thread form buffer whose capacity grows past this is freed
// after the upload.
constexpr qsizetype kKeptBodyBytes = 2 * 1024 * 1024;

} // namespace

// ---------------------------------------------------------------------------

QString TranscriptionService::TranscriptionError::errorDescription() const
{
    switch (kind) {
    case Case::transcriptionFailed: return FailureText::uploadFailed(message);
    case Case::notConfigured: return FailureText::uploadNotConfigured();
    case Case::invalidAudioData: return FailureText::invalidAudio();
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

QString TranscriptionService::errorDescription(const Failure& failure)
{
    if (const auto* e = std::get_if<TranscriptionError>(&failure))
        return e->errorDescription();
    return std::get<NetworkError>(failure).errorDescription;
}

TranscriptionService::TranscriptionService()
    : TranscriptionService(Timing{})
{
}

// m_sessions and m_requests are built from m_timing, m_metricsDelegate and m_sessions, so those
// must stay declared before them for the initializers to see constructed objects.
TranscriptionService::TranscriptionService(Timing timing, QString caFile)
    : m_timing(std::move(timing))
    , m_metricsDelegate(std::make_shared<NetworkMetricsDelegate>())
    , m_sessions(m_timing, std::move(caFile), m_metricsDelegate)
    , m_requests(m_sessions, m_metricsDelegate, m_timing)
    , m_apiBaseURL(outsideTranscriptionURL())
{
}

// Cancels the warm-up and any request in flight before the session and engine members are
// destroyed.
TranscriptionService::~TranscriptionService()
{
    endPipeline();
}

QString TranscriptionService::outsideTranscriptionURL()
{
    return BuildConfig::outsideServiceBase() + QStringLiteral("/openai/v1/audio/transcriptions");
}

QString TranscriptionService::outsideChatCompletionsURL()
{
    return BuildConfig::outsideServiceBase() + QStringLiteral("/openai/v1/chat/completions");
}

// Each generated getter returns a copy taken under m_mutex, and each setter assigns under it.
#define ORVANE_PROPERTY(Type, getter, setter, field)        \
    Type TranscriptionService::getter() const               \
    {                                                       \
        std::lock_guard lock(m_mutex);                      \
        return field;                                       \
    }                                                       \
    void TranscriptionService::setter(const Type& value)    \
    {                                                       \
        std::lock_guard lock(m_mutex);                      \
        field = value;                                      \
    }
QString TranscriptionService::apiKey() const
{
    std::lock_guard lock(m_mutex);
    return m_apiKey;
}

void TranscriptionService::setApiKey(const QString& value)
{
    SecretText::remember(value); // the key or the device token: never in a text of a reply
    std::lock_guard lock(m_mutex);
    m_apiKey = value;
}

ORVANE_PROPERTY(QString, apiBaseURL, setApiBaseURL, m_apiBaseURL)
ORVANE_PROPERTY(QString, model, setModel, m_model)
ORVANE_PROPERTY(QString, language, setLanguage, m_language)
ORVANE_PROPERTY(QString, formattingApiBaseURL, setFormattingApiBaseURL, m_formattingApiBaseURL)
ORVANE_PROPERTY(std::optional<QString>, deviceId, setDeviceId, m_deviceId)
#undef ORVANE_PROPERTY

std::optional<ProxyTimingBreakdown> TranscriptionService::lastProxyTiming() const
{
    return m_requests.lastProxyTiming();
}

std::optional<NetworkTimingBreakdown> TranscriptionService::lastNetworkBreakdown() const
{
    return m_metricsDelegate->lastBreakdown();
}

// Only the key and the transcription base URL are checked; the formatting URL is not required.
bool TranscriptionService::isConfigured() const
{
    std::lock_guard lock(m_mutex);
    return !m_apiKey.isEmpty() && !m_apiBaseURL.isEmpty();
}

void TranscriptionService::beginPipeline()
{
    // The warm-up targets the origin of the transcription URL; format calls go to the formatting
    // URL and get no warm-up of their own.
    m_sessions.begin(apiBaseURL());
}

void TranscriptionService::endPipeline()
{
    m_sessions.end();
}

void TranscriptionService::noteKeyVerdict(const QString& key, const TranscriptionRequestEngine::Reply& reply)
{
    const HttpResponse* response = std::get_if<HttpResponse>(&reply);
    if (!response)
        return; // no answer says nothing of the key
    // Only 401 and 2xx say anything about the key; any other status, such as 403 or 500, reports
    // nothing.
    if (response->statusCode == 401)
        ApiKeyRefusal::shared().reportRefused(key);
    else if (response->statusCode >= 200 && response->statusCode < 300)
        ApiKeyRefusal::shared().reportAccepted(key);
}

std::optional<TranscriptionService::Failure> TranscriptionService::failureOf(const TranscriptionRequestEngine::Reply& reply)
{
    if (const NetworkError* error = std::get_if<NetworkError>(&reply))
        return Failure(*error);
    // The reply's own words, without a credential it may echo, bounded and on
    // one line: from here on the text is logged, classified and shown.
    if (const auto message = TranscriptionWire::replyErrorMessage(std::get<HttpResponse>(reply)))
        return Failure(TranscriptionError::failed(PeerText::clean(SecretText::scrub(*message))));
    // With no error message found, the reply counts as a success and the caller parses its body.
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Transcription upload

TranscriptionService::TextResult TranscriptionService::transcribe(const QByteArray& audioData, const QString& format,
                                                                  std::optional<double> timeout)
{
    QString key, url, model, language;
    std::optional<QString> deviceId;
    {
        // One snapshot, so a setter running meanwhile cannot mix old and new settings within a
        // call.
        std::lock_guard lock(m_mutex);
        key = m_apiKey;
        url = m_apiBaseURL;
        model = m_model;
        language = m_language;
        deviceId = m_deviceId;
    }
    // A missing key or empty audio fails before any network work, and the pipeline session is not
    // touched.
    if (key.isEmpty())
        return {{}, TranscriptionError{TranscriptionError::Case::notConfigured, {}}};
    if (audioData.isEmpty())
        return {{}, TranscriptionError{TranscriptionError::Case::invalidAudioData, {}}};

    const std::int64_t startUs = TranscriptionTiming::steadyUs();
    // A fresh uppercase UUID without braces separates the form parts and is repeated in the
    // Content-Type header.
    const QByteArray boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();

    // The form is built in a buffer kept per thread: a fresh 100 KB block per
    // upload costs more in page faults than the copy itself.
    thread_local QByteArray scratch;
    struct ReleaseLarge {
        QByteArray& buffer;
        ~ReleaseLarge()
        {
            // Runs when transcribe returns, after send has finished with the buffer. Example: a 3
            // MB recording leaves a capacity above the limit and is released; a 500 KB one keeps
            // its block for the next upload.
            if (buffer.capacity() > kKeptBodyBytes)
                buffer = QByteArray(); // long recordings don't stay in memory
        }
    } release{scratch};
    // resize(0) keeps the capacity from earlier uploads; the reserve adds 2048 bytes of headroom
    // plus the model and language text for the rest of the form.
    scratch.resize(0);
    scratch.reserve(audioData.size() + 2048 + model.size() + language.size());
    TranscriptionWire::appendTranscriptionForm(scratch, boundary, audioData, format, model, language);

    const TranscriptionRequestEngine::Reply reply =
        m_requests.send({url, key, deviceId, "multipart/form-data; boundary=" + boundary,
                         timeout.value_or(m_timing.transcribeTimeout), QStringLiteral("transcribe"),
                         TranscriptionWire::kTranscribeReplyLimit},
                        scratch, startUs);
    noteKeyVerdict(key, reply);
    if (auto failure = failureOf(reply))
        return {{}, *failure};
    // transcriptText gives nothing when the body holds no transcript, and that becomes a parse
    // failure.
    const std::optional<QString> text = TranscriptionWire::transcriptText(std::get<HttpResponse>(reply).body);
    if (!text)
        return {{}, TranscriptionError::failed(QStringLiteral("Failed to parse response"))};
    return {*text, std::nullopt};
}

// ---------------------------------------------------------------------------
// Formatting

TranscriptionService::TextResult TranscriptionService::format(const QString& text,
                                                              const std::optional<InputFieldContext>& context,
                                                              std::optional<double> timeout)
{
    QString key, url;
    std::optional<QString> deviceId;
    {
        std::lock_guard lock(m_mutex);
        key = m_apiKey;
        url = m_formattingApiBaseURL;
        deviceId = m_deviceId;
    }
    if (key.isEmpty())
        return {{}, TranscriptionError{TranscriptionError::Case::notConfigured, {}}};
    if (text.isEmpty())
        return {{}, TranscriptionError::failed(QStringLiteral("Text is empty"))};

    const std::int64_t startUs = TranscriptionTiming::steadyUs();
    // A formatting URL whose path ends in /chat/completions, such as outsideChatCompletionsURL(),
    // gets a chat request body; any other URL gets the proxy's body.
    const bool chat = QUrl(url).path().endsWith(QLatin1String("/chat/completions"));
    const QByteArray body = chat ? TranscriptionWire::chatFormattingBody(text, context)
                                 : TranscriptionWire::proxyFormattingBody(text, context);

    const TranscriptionRequestEngine::Reply reply =
        m_requests.send({url, key, deviceId, "application/json", timeout.value_or(m_timing.formatTimeout),
                         QStringLiteral("format"), TranscriptionWire::kFormatReplyLimit},
                        body, startUs);
    noteKeyVerdict(key, reply);
    if (auto failure = failureOf(reply))
        return {{}, *failure};
    const std::optional<QString> formatted = TranscriptionWire::formattedText(std::get<HttpResponse>(reply).body);
    if (!formatted)
        return {{}, TranscriptionError::failed(QStringLiteral("Failed to parse formatting response"))};
    return {*formatted, std::nullopt};
}
