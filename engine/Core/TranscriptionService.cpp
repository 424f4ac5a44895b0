// The client's face: its settings, the batch upload and the formatting call;
// the sessions and request engine behind them are in TranscriptionServiceRequests.cpp.

#include "Core/TranscriptionService.h"

#include "Core/TranscriptionServiceState.h"
#include "Helpers/BuildConfig.h"
#include "Helpers/DebugLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace {

// The file extension only when it is letters and digits; anything else could
// break out of the quoted file name of the form part.
QString safeFormat(const QString& format)
{
    // An anchored match on the whole string: "m4a" is kept, while an empty format or one with a
    // dot or quote becomes "wav".
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]+$"));
    return pattern.match(format).hasMatch() ? format : QStringLiteral("wav");
}

QString chatInstruction(const std::optional<InputFieldContext>& context)
{
    // Builds the system message of the chat body. Without a context it is this fixed instruction
    // alone.
    QString instruction = QStringLiteral(
        "You clean up dictated text. Fix punctuation, capitalisation, obvious transcription errors and filler words, "
        "and keep the speaker's meaning, wording and language. Do not answer or comment on the text. "
        "Reply with the cleaned-up text only.");
    if (context) {
        instruction += QStringLiteral(" The text will be typed into the application \"%1\"").arg(context->appName);
        // At most one field clause is added, and a role description is preferred. With both a role
        // "text area" and a description "Subject", only the role is named.
        if (context->roleDescription && !context->roleDescription->isEmpty())
            instruction += QStringLiteral(", in a field of type \"%1\"").arg(*context->roleDescription);
        else if (context->fieldDescription && !context->fieldDescription->isEmpty())
            instruction += QStringLiteral(", in a field described as \"%1\"").arg(*context->fieldDescription);
        if (context->placeholder && !context->placeholder->isEmpty())
            instruction += QStringLiteral(" whose placeholder reads \"%1\"").arg(*context->placeholder);
        instruction += QStringLiteral("; match its style.");
    }
    return instruction;
}

// 2 MiB (2,097,152 bytes): the most capacity the per-thread form buffer keeps after an upload.
constexpr qsizetype kKeptBodyBytes = 2 * 1024 * 1024;

} // namespace

// ---------------------------------------------------------------------------

QString TranscriptionService::TranscriptionError::errorDescription() const
{
    // Only transcriptionFailed carries its message; the other two cases have fixed text.
    switch (kind) {
    case Case::transcriptionFailed: return QStringLiteral("Transcription failed: ") + message;
    case Case::notConfigured: return QStringLiteral("Failed to initialize transcription engine");
    case Case::invalidAudioData: return QStringLiteral("Invalid audio data");
    }
    return {};
}

QString TranscriptionService::errorDescription(const Failure& failure)
{
    // A Failure is either a TranscriptionError or a NetworkError, and the second branch uses the
    // network error's own description.
    if (const auto* e = std::get_if<TranscriptionError>(&failure))
        return e->errorDescription();
    return std::get<NetworkError>(failure).errorDescription;
}

// Delegates to the two-argument constructor with a default Timing and the default caFile.
TranscriptionService::TranscriptionService()
    : TranscriptionService(Timing{})
{
}

TranscriptionService::TranscriptionService(Timing timing, QString caFile)
    : m_timing(std::move(timing))
    , m_caFile(std::move(caFile))
    , m_metricsDelegate(std::make_shared<NetworkMetricsDelegate>())
    , m_state(std::make_shared<State>())
{
    // The base URL starts at the outside service's transcription endpoint, so isConfigured then
    // depends only on an API key being set.
    m_state->apiBaseURL = outsideTranscriptionURL();
}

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

// Makes a locked getter and setter for one State field. Each call holds m_state->mutex for a
// single copy, so a reader sees either the old value or the new one.
#define ORVANE_PROPERTY(Type, getter, setter, field)        \
    Type TranscriptionService::getter() const               \
    {                                                       \
        std::lock_guard lock(m_state->mutex);               \
        return m_state->field;                              \
    }                                                       \
    void TranscriptionService::setter(const Type& value)    \
    {                                                       \
        std::lock_guard lock(m_state->mutex);               \
        m_state->field = value;                             \
    }
ORVANE_PROPERTY(QString, apiKey, setApiKey, apiKey)
ORVANE_PROPERTY(QString, apiBaseURL, setApiBaseURL, apiBaseURL)
ORVANE_PROPERTY(QString, model, setModel, model)
ORVANE_PROPERTY(QString, language, setLanguage, language)
ORVANE_PROPERTY(QString, formattingApiBaseURL, setFormattingApiBaseURL, formattingApiBaseURL)
ORVANE_PROPERTY(std::optional<QString>, deviceId, setDeviceId, deviceId)
#undef ORVANE_PROPERTY

std::optional<ProxyTimingBreakdown> TranscriptionService::lastProxyTiming() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lastProxyTiming;
}

std::optional<NetworkTimingBreakdown> TranscriptionService::lastNetworkBreakdown() const
{
    return m_metricsDelegate->lastBreakdown();
}

bool TranscriptionService::isConfigured() const
{
    std::lock_guard lock(m_state->mutex);
    // Both the key and the transcription base URL must be non-empty. The formatting URL is not
    // checked.
    return !m_state->apiKey.isEmpty() && !m_state->apiBaseURL.isEmpty();
}

std::int64_t TranscriptionService::nowMs() const
{
    // An injected clock in Timing takes over. Otherwise State's steady microseconds are divided
    // down to milliseconds.
    if (m_timing.clockMs)
        return m_timing.clockMs();
    return State::steadyUs() / 1000;
}

// ---------------------------------------------------------------------------
// Batch transcription

QString TranscriptionService::mimeType(const QString& format)
{
    // The extension is lower-cased first, so "WAV" and "wav" both give audio/wav. An unknown
    // extension gets application/octet-stream.
    const QString ext = format.toLower();
    if (ext == QLatin1String("m4a")) return QStringLiteral("audio/m4a");
    if (ext == QLatin1String("mp3")) return QStringLiteral("audio/mpeg");
    if (ext == QLatin1String("wav")) return QStringLiteral("audio/wav");
    if (ext == QLatin1String("webm")) return QStringLiteral("audio/webm");
    if (ext == QLatin1String("ogg")) return QStringLiteral("audio/ogg");
    if (ext == QLatin1String("flac")) return QStringLiteral("audio/flac");
    if (ext == QLatin1String("mp4")) return QStringLiteral("video/mp4");
    return QStringLiteral("application/octet-stream");
}

TranscriptionService::TextResult TranscriptionService::transcribe(const QByteArray& audioData, const QString& format,
                                                                  std::optional<double> timeout)
{
    // Settings are copied under one lock, so one upload uses a consistent set even if a setter
    // runs meanwhile, and the network call runs without holding the lock.
    QString key, url, model, language;
    std::optional<QString> deviceId;
    {
        std::lock_guard lock(m_state->mutex);
        key = m_state->apiKey;
        url = m_state->apiBaseURL;
        model = m_state->model;
        language = m_state->language;
        deviceId = m_state->deviceId;
    }
    // An empty key returns notConfigured before the audio is looked at; empty audio gives
    // invalidAudioData. Neither case reaches the network.
    if (key.isEmpty())
        return {{}, TranscriptionError{TranscriptionError::Case::notConfigured, {}}};
    if (audioData.isEmpty())
        return {{}, TranscriptionError{TranscriptionError::Case::invalidAudioData, {}}};

    const std::int64_t startUs = State::steadyUs();
    // A fresh upper-case UUID per upload serves as the part boundary.
    const QByteArray boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();
    const QByteArray crlf = "\r\n";
    const QString extension = safeFormat(format);

    // The form is built in a buffer kept per thread: a fresh 100 KB block per
    // upload costs more in page faults than the copy itself.
    thread_local QByteArray scratch;
    // The guard runs on every exit after this point, including the failure return after sendCall.
    // It drops a buffer grown past 2 MiB and keeps a smaller one's capacity for this thread's next
    // upload.
    struct ReleaseLarge {
        QByteArray& buffer;
        ~ReleaseLarge()
        {
            if (buffer.capacity() > kKeptBodyBytes)
                buffer = QByteArray(); // long recordings don't stay in memory
        }
    } release{scratch};
    // resize(0) keeps the capacity, so the reserve below reallocates only when this upload needs
    // more than an earlier one left.
    scratch.resize(0);
    // Example: 100,000 bytes of audio, with model and language of 10 characters each, reserves
    // 102,068 bytes.
    scratch.reserve(audioData.size() + 2048 + model.size() + language.size());
    QByteArray& body = scratch;
    // Appends one text part, with its value encoded as UTF-8.
    auto field = [&](const char* name, const QString& value) {
        body += "--" + boundary + crlf;
        body += QByteArray("Content-Disposition: form-data; name=\"") + name + "\"" + crlf + crlf;
        body += value.toUtf8() + crlf;
    };
    body += "--" + boundary + crlf;
    // The file part comes first and is named recording.<ext>. The extension has passed safeFormat.
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"recording." + extension.toUtf8() + "\"" + crlf;
    body += "Content-Type: " + mimeType(extension).toUtf8() + crlf + crlf;
    body += audioData;
    body += crlf;
    field("model", model);
    field("response_format", QStringLiteral("json"));
    field("temperature", QStringLiteral("0.0"));
    // An empty language or "auto" sends no language part, which leaves the language to the
    // service.
    if (!language.isEmpty() && language != QLatin1String("auto"))
        field("language", language);
    field("prompt", QString::fromLatin1(kPrompt));
    // The closing delimiter is the boundary followed by two dashes.
    body += "--" + boundary + "--" + crlf;

    // A timeout from the caller wins over Timing's transcribeTimeout, and the reply is capped at
    // kTranscribeReplyLimit.
    const CallResult sent = sendCall({url, key, deviceId, "multipart/form-data; boundary=" + boundary,
                                      timeout.value_or(m_timing.transcribeTimeout), QStringLiteral("transcribe"),
                                      kTranscribeReplyLimit},
                                     body, startUs);
    if (const Failure* failure = std::get_if<Failure>(&sent))
        return {{}, *failure};
    const HttpResponse& response = std::get<HttpResponse>(sent);
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    // A missing or non-string "text" gives "Failed to parse response". An empty string is a
    // string, so it is returned as success.
    const QJsonValue text = doc.isObject() ? doc.object().value(QStringLiteral("text")) : QJsonValue();
    if (!text.isString())
        return {{}, TranscriptionError::failed(QStringLiteral("Failed to parse response"))};
    return {text.toString(), std::nullopt};
}

// ---------------------------------------------------------------------------
// Formatting

QByteArray TranscriptionService::proxyFormattingBody(const QString& text, const std::optional<InputFieldContext>& context)
{
    QJsonObject body{{QStringLiteral("transcript"), text}};
    if (context) {
        QJsonObject ctx{{QStringLiteral("appName"), context->appName}};
        if (context->placeholder && !context->placeholder->isEmpty())
            ctx.insert(QStringLiteral("placeholder"), *context->placeholder);
        // fieldDescription is taken first and then overwritten by a non-empty roleDescription, so
        // the role wins. A role "text area" with a description "Subject" sends fieldType "text
        // area".
        std::optional<QString> fieldType;
        if (context->fieldDescription && !context->fieldDescription->isEmpty())
            fieldType = context->fieldDescription;
        if (context->roleDescription && !context->roleDescription->isEmpty())
            fieldType = context->roleDescription;
        // When both are empty or absent, no fieldType key is sent at all.
        if (fieldType)
            ctx.insert(QStringLiteral("fieldType"), *fieldType);
        body.insert(QStringLiteral("context"), ctx);
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray TranscriptionService::chatFormattingBody(const QString& text, const std::optional<InputFieldContext>& context)
{
    const QJsonArray messages{
        QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), chatInstruction(context)}},
        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}},
    };
    // The build's format model is used at temperature 0. Here the context reaches the model only
    // through the system instruction.
    const QJsonObject body{
        {QStringLiteral("model"), BuildConfig::outsideFormatModel()},
        {QStringLiteral("messages"), messages},
        {QStringLiteral("temperature"), 0},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// A reply that is itself a JSON object with a string "text" gives that text, so {"text":"Hi."}
// gives "Hi.". Anything else, including plain prose, is returned whole.
QString TranscriptionService::extractCleanedText(const QString& content)
{
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8());
    if (doc.isObject()) {
        const QJsonValue text = doc.object().value(QStringLiteral("text"));
        if (text.isString())
            return text.toString();
    }
    return content;
}

TranscriptionService::TextResult TranscriptionService::format(const QString& text,
                                                              const std::optional<InputFieldContext>& context,
                                                              std::optional<double> timeout)
{
    // The same snapshot under the lock as in transcribe, but with the formatting URL in place of
    // the transcription one.
    QString key, url;
    std::optional<QString> deviceId;
    {
        std::lock_guard lock(m_state->mutex);
        key = m_state->apiKey;
        url = m_state->formattingApiBaseURL;
        deviceId = m_state->deviceId;
    }
    if (key.isEmpty())
        return {{}, TranscriptionError{TranscriptionError::Case::notConfigured, {}}};
    // Empty text is refused locally with "Text is empty" and never sent.
    if (text.isEmpty())
        return {{}, TranscriptionError::failed(QStringLiteral("Text is empty"))};

    const std::int64_t startUs = State::steadyUs();
    // Only the URL's path picks the body: a path ending in /chat/completions gets the chat body,
    // and any other path gets the proxy's transcript body.
    const bool chat = QUrl(url).path().endsWith(QLatin1String("/chat/completions"));
    const QByteArray body = chat ? chatFormattingBody(text, context) : proxyFormattingBody(text, context);

    const CallResult sent = sendCall({url, key, deviceId, "application/json", timeout.value_or(m_timing.formatTimeout),
                                      QStringLiteral("format"), kFormatReplyLimit},
                                     body, startUs);
    if (const Failure* failure = std::get_if<Failure>(&sent))
        return {{}, *failure};
    const HttpResponse& response = std::get<HttpResponse>(sent);

    const TranscriptionError unreadable = TranscriptionError::failed(QStringLiteral("Failed to parse formatting response"));
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    // Every step of the reply's shape is checked, and all of them share the one "Failed to parse
    // formatting response" error.
    if (!doc.isObject())
        return {{}, unreadable};
    const QJsonValue choices = doc.object().value(QStringLiteral("choices"));
    if (!choices.isArray() || choices.toArray().isEmpty())
        return {{}, unreadable};
    // Every choice must be an object, though only the first one is read.
    for (const QJsonValue& choice : choices.toArray())
        if (!choice.isObject())
            return {{}, unreadable};
    const QJsonValue message = choices.toArray().first().toObject().value(QStringLiteral("message"));
    if (!message.isObject() || !message.toObject().value(QStringLiteral("content")).isString())
        return {{}, unreadable};
    const QString content = message.toObject().value(QStringLiteral("content")).toString();
    // Both request bodies are read back through this choices/message/content shape. The cleaned
    // text is trimmed of surrounding whitespace.
    return {extractCleanedText(content).trimmed(), std::nullopt};
}
