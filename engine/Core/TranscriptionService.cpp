#include "Core/TranscriptionService.h"

#include "Core/UploadWatchdog.h"
#include "Helpers/BuildConfig.h"
#include "Helpers/DebugLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>

#include <future>

#ifndef ORVANE_OUTSIDE_CHAT_MODEL_DEFAULT
#define ORVANE_OUTSIDE_CHAT_MODEL_DEFAULT "gpt-4o-mini"
#endif

namespace {

std::int64_t steadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whole milliseconds between two steady-clock stamps, cut toward zero.
std::int64_t elapsedMs(std::int64_t fromUs, std::int64_t toUs) { return (toUs - fromUs) / 1000; }

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isDecimalInteger(const QByteArray& value, int* out)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(QString::fromLatin1(value)).hasMatch())
        return false;
    bool ok = false;
    const int number = value.toInt(&ok);
    if (ok && out)
        *out = number;
    return ok;
}

// The file extension only when it is letters and digits; anything else could
// break out of the quoted file name of the form part.
QString safeFormat(const QString& format)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]+$"));
    return pattern.match(format).hasMatch() ? format : QStringLiteral("wav");
}

QString chatInstruction(const std::optional<InputFieldContext>& context)
{
    QString instruction = QStringLiteral(
        "You clean up dictated text. Fix punctuation, capitalisation, obvious transcription errors and filler words, "
        "and keep the speaker's meaning, wording and language. Do not answer or comment on the text. "
        "Reply with the cleaned-up text only.");
    if (context) {
        instruction += QStringLiteral(" The text will be typed into the application \"%1\"").arg(context->appName);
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

constexpr qsizetype kKeptBodyBytes = 2 * 1024 * 1024;

struct WarmUp {
    std::promise<bool> promise;
    std::shared_future<bool> result = promise.get_future().share();
    std::shared_ptr<HttpTask> task;
};

} // namespace

struct TranscriptionService::State {
    std::mutex mutex;
    QString apiKey;
    QString apiBaseURL;
    QString model = QString::fromLatin1(kDefaultModel);
    QString language = QStringLiteral("en");
    QString formattingApiBaseURL;
    std::optional<QString> deviceId;
    std::optional<ProxyTimingBreakdown> lastProxyTiming;

    std::shared_ptr<HttpSession> session;
    std::shared_ptr<WarmUp> warmUp;
    std::optional<std::int64_t> warmUpCompletedAt;
};

// ---------------------------------------------------------------------------

QString TranscriptionService::TranscriptionError::errorDescription() const
{
    switch (kind) {
    case Case::transcriptionFailed: return QStringLiteral("Transcription failed: ") + message;
    case Case::notConfigured: return QStringLiteral("Failed to initialize transcription engine");
    case Case::invalidAudioData: return QStringLiteral("Invalid audio data");
    }
    return {};
}

QString TranscriptionService::describe(const Failure& failure)
{
    if (const auto* e = std::get_if<TranscriptionError>(&failure))
        return e->errorDescription();
    return std::get<NetworkError>(failure).description;
}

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
    m_state->apiBaseURL = outsideTranscriptionURL();
}

TranscriptionService::~TranscriptionService()
{
    endPipeline();
}

QString TranscriptionService::outsideTranscriptionURL()
{
    return BuildConfig::outsideApiBase() + QStringLiteral("/audio/transcriptions");
}

QString TranscriptionService::outsideChatCompletionsURL()
{
    return BuildConfig::outsideApiBase() + QStringLiteral("/chat/completions");
}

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
    return !m_state->apiKey.isEmpty() && !m_state->apiBaseURL.isEmpty();
}

std::int64_t TranscriptionService::nowMs() const
{
    if (m_timing.clockMs)
        return m_timing.clockMs();
    return steadyUs() / 1000;
}

// ---------------------------------------------------------------------------
// Sessions and the pipeline

std::shared_ptr<HttpSession> TranscriptionService::makeSession() const
{
    HttpSession::Configuration config;
    config.caFile = m_caFile;
    config.delegate = m_metricsDelegate;
    config.label = QStringLiteral("transcription");
    return HttpSession::create(std::move(config));
}

void TranscriptionService::replaceSession(const char* line)
{
    std::shared_ptr<HttpSession> fresh = makeSession();
    std::shared_ptr<HttpSession> old;
    {
        std::lock_guard lock(m_state->mutex);
        old = std::exchange(m_state->session, fresh);
    }
    if (old)
        old->invalidateAndCancel();
    if (line)
        debugLog(QString::fromUtf8(line));
}

void TranscriptionService::beginPipeline()
{
    std::shared_ptr<HttpSession> fresh = makeSession();
    std::shared_ptr<HttpSession> old;
    std::shared_ptr<WarmUp> oldWarmUp;
    QString base;
    {
        std::lock_guard lock(m_state->mutex);
        oldWarmUp = std::exchange(m_state->warmUp, nullptr);
        old = std::exchange(m_state->session, fresh);
        base = m_state->apiBaseURL;
    }
    if (oldWarmUp && oldWarmUp->task)
        oldWarmUp->task->cancel(); // not awaited
    if (old)
        old->invalidateAndCancel();

    if (base.isEmpty())
        return;
    QUrl origin(base);
    if (!origin.isValid() || origin.host().isEmpty())
        return;
    origin.setPath(QString());
    origin.setQuery(QString());
    origin.setFragment(QString());

    auto warmUp = std::make_shared<WarmUp>();
    HttpRequest request;
    request.url = origin.toString();
    request.method = "HEAD";
    request.timeoutSeconds = m_timing.warmUpTimeout;
    m_metricsDelegate->setPendingLabel(QStringLiteral("warm-up"));

    std::weak_ptr<State> weakState = m_state;
    auto clock = [this] { return nowMs(); };
    std::lock_guard lock(m_state->mutex);
    m_state->warmUp = warmUp;
    warmUp->task = fresh->start(request, {}, [weakState, warmUp, clock](const HttpResult& result) {
        const std::shared_ptr<State> state = weakState.lock();
        if (!state) {
            warmUp->promise.set_value(false);
            return;
        }
        if (std::holds_alternative<HttpResponse>(result)) {
            {
                std::lock_guard lock(state->mutex);
                if (state->warmUp == warmUp)
                    state->warmUpCompletedAt = clock();
            }
            debugLog(QStringLiteral("[PIPE] Proxy connection warmed up"));
            warmUp->promise.set_value(true);
        } else {
            debugLog(QStringLiteral("[PIPE] Warm-up failed: ") + std::get<NetworkError>(result).description);
            warmUp->promise.set_value(false);
        }
    });
}

void TranscriptionService::endPipeline()
{
    std::shared_ptr<HttpSession> old;
    std::shared_ptr<WarmUp> warmUp;
    {
        std::lock_guard lock(m_state->mutex);
        warmUp = std::exchange(m_state->warmUp, nullptr);
        m_state->warmUpCompletedAt.reset();
        old = std::exchange(m_state->session, nullptr);
    }
    if (warmUp && warmUp->task)
        warmUp->task->cancel();
    if (old)
        old->invalidateAndCancel();
}

void TranscriptionService::ensureReadySession()
{
    std::shared_ptr<WarmUp> warmUp;
    {
        std::lock_guard lock(m_state->mutex);
        warmUp = m_state->warmUp;
    }
    if (warmUp) {
        const bool warmed = warmUp->result.get();
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->warmUp == warmUp)
                m_state->warmUp.reset();
        }
        if (!warmed)
            replaceSession("[PIPE] Fresh session after warm-up failure");
    }

    bool stale = false;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->warmUpCompletedAt && nowMs() - *m_state->warmUpCompletedAt > m_timing.staleAfterMs) {
            stale = true;
            m_state->warmUpCompletedAt.reset();
        }
    }
    if (stale)
        replaceSession("[PIPE] Fresh session — warm-up connection stale (>15s)");

    bool missing = false;
    {
        std::lock_guard lock(m_state->mutex);
        missing = !m_state->session;
    }
    if (missing) {
        std::shared_ptr<HttpSession> fresh = makeSession();
        std::lock_guard lock(m_state->mutex);
        if (!m_state->session)
            m_state->session = fresh;
        else
            fresh->invalidateAndCancel();
    }
}

void TranscriptionService::resetSession()
{
    replaceSession("[PIPE] Session reset — stale connection discarded");
}

// ---------------------------------------------------------------------------
// The request engine

double TranscriptionService::stallTimeoutFor(std::int64_t bodyBytes, int attempt, const Timing& timing)
{
    if (attempt > 1)
        return timing.retryStall;
    if (bodyBytes <= kSmallBodyLimit)
        return timing.smallBodyStall;
    if (bodyBytes <= kMediumBodyLimit)
        return timing.mediumBodyStall;
    return timing.largeBodyStall;
}

bool TranscriptionService::isRetryableError(const NetworkError& error, bool watchdogCancelled) const
{
    return watchdogCancelled || error.code == NetworkError::kTimedOut;
}

TranscriptionService::Reply TranscriptionService::uploadWithWatchdog(const HttpRequest& request, const QByteArray& body,
                                                                     UploadWatchdog& watchdog)
{
    std::shared_ptr<HttpSession> session;
    {
        std::lock_guard lock(m_state->mutex);
        session = m_state->session;
    }
    // The pipeline was closed between the session check and the upload.
    if (!session)
        return NetworkError::cancelled();

    auto done = std::make_shared<std::promise<Reply>>();
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    std::future<Reply> reply = done->get_future();
    std::shared_ptr<HttpTask> task = session->start(request, body, [done, resumed](const HttpResult& result) {
        if (!resumed->exchange(true))
            done->set_value(result);
    });
    watchdog.watch(task);
    return reply.get();
}

TranscriptionService::Reply TranscriptionService::performRequest(const HttpRequest& request, const QByteArray& body,
                                                                 const QString& label)
{
    for (int attempt = 1;; ++attempt) {
        ensureReadySession();
        m_metricsDelegate->setPendingLabel(attempt == 1 ? label : label + QStringLiteral("-retry"));
        auto watchdog = std::make_shared<UploadWatchdog>(stallTimeoutFor(body.size(), attempt, m_timing),
                                                         m_timing.watchdogPoll, m_timing.clockMs);
        m_metricsDelegate->setCurrentWatchdog(watchdog);
        Reply reply = uploadWithWatchdog(request, body, *watchdog);
        watchdog->stop();
        m_metricsDelegate->setCurrentWatchdog(nullptr);

        const NetworkError* error = std::get_if<NetworkError>(&reply);
        if (!error)
            return reply;
        if (attempt == 1 && isRetryableError(*error, watchdog->didCancel())) {
            debugLog(QStringLiteral("[PIPE] %1 on %2 — resetting session and retrying once")
                        .arg(watchdog->didCancel() ? QStringLiteral("Stall") : QStringLiteral("Timeout"), label));
            resetSession();
            continue;
        }
        return reply;
    }
}

ProxyTimingBreakdown TranscriptionService::parseProxyTiming(const HttpResponse& response, QStringList* parts)
{
    ProxyTimingBreakdown timing;
    const std::pair<const char*, std::optional<int> ProxyTimingBreakdown::*> fields[] = {
        {"Auth", &ProxyTimingBreakdown::authMs},         {"Device", &ProxyTimingBreakdown::deviceMs},
        {"Ratelimit", &ProxyTimingBreakdown::ratelimitMs}, {"Worker", &ProxyTimingBreakdown::workerMs},
        {"Groq", &ProxyTimingBreakdown::groqMs},
    };
    for (const auto& [name, field] : fields) {
        const std::optional<QByteArray> value = response.header(QByteArray("X-Timing-") + name);
        int number = 0;
        if (value && isDecimalInteger(*value, &number)) {
            timing.*field = number;
            if (parts)
                parts->append(QString::fromLatin1(name).toLower() + QLatin1Char('=') + QString::fromUtf8(*value) + QStringLiteral("ms"));
        }
    }
    if (const auto provider = response.header("X-Format-Provider")) {
        timing.formatProvider = QString::fromUtf8(*provider);
        if (parts)
            parts->append(QStringLiteral("provider=") + *timing.formatProvider);
    }
    int latency = 0;
    if (const auto value = response.header("X-Format-Latency"); value && isDecimalInteger(*value, &latency)) {
        timing.formatLatencyMs = latency;
        if (parts)
            parts->append(QStringLiteral("llm=%1ms").arg(latency));
    }
    return timing;
}

void TranscriptionService::logProxyTiming(const HttpResponse& response, const QString& label)
{
    QStringList parts;
    const ProxyTimingBreakdown timing = parseProxyTiming(response, &parts);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->lastProxyTiming = timing;
    }
    if (!parts.isEmpty())
        debugLog(QStringLiteral("[PIPE] Proxy timing (%1): %2").arg(label, parts.join(QLatin1Char(' '))));
}

std::optional<TranscriptionService::TranscriptionError> TranscriptionService::replyError(const HttpResponse& response) const
{
    if (response.statusCode == 200)
        return std::nullopt;
    const QString bodyText = strictUtf8(response.body).value_or(QStringLiteral("Unknown error"));
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (doc.isObject()) {
        const QJsonValue error = doc.object().value(QStringLiteral("error"));
        if (error.isObject() && error.toObject().value(QStringLiteral("message")).isString())
            return TranscriptionError::failed(error.toObject().value(QStringLiteral("message")).toString());
    }
    return TranscriptionError::failed(QStringLiteral("HTTP %1: %2").arg(response.statusCode).arg(bodyText));
}

TranscriptionService::CallResult TranscriptionService::sendCall(const Call& call, const QByteArray& body,
                                                                std::int64_t startUs)
{
    HttpRequest request;
    request.url = call.url;
    request.method = "POST";
    request.setHeader("Authorization", "Bearer " + call.key.toUtf8());
    request.setHeader("Content-Type", call.contentType);
    if (call.deviceId)
        request.setHeader("X-Device-ID", call.deviceId->toUtf8());
    request.timeoutSeconds = call.timeout;

    const std::int64_t requestStartUs = steadyUs();
    const Reply reply = performRequest(request, body, call.label);
    if (const NetworkError* error = std::get_if<NetworkError>(&reply))
        return Failure(*error);
    const std::int64_t urlsession = elapsedMs(requestStartUs, steadyUs());
    const int metrics = m_metricsDelegate->lastTotalMs();
    debugLog(QStringLiteral("[PIPE] Timing (%1): prep=%2ms urlsession=%3ms metrics=%4ms async_gap=%5ms")
                .arg(call.label)
                .arg(elapsedMs(startUs, requestStartUs))
                .arg(urlsession)
                .arg(metrics)
                .arg(urlsession - metrics));

    const HttpResponse& response = std::get<HttpResponse>(reply);
    logProxyTiming(response, call.label);
    if (auto error = replyError(response))
        return Failure(*error);
    return response;
}

// ---------------------------------------------------------------------------
// Batch transcription

QString TranscriptionService::mimeType(const QString& format)
{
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
    if (key.isEmpty())
        return {{}, TranscriptionError{TranscriptionError::Case::notConfigured, {}}};
    if (audioData.isEmpty())
        return {{}, TranscriptionError{TranscriptionError::Case::invalidAudioData, {}}};

    const std::int64_t startUs = steadyUs();
    const QByteArray boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();
    const QByteArray crlf = "\r\n";
    const QString extension = safeFormat(format);

    // The form is built in a buffer kept per thread: a fresh 100 KB block per
    // upload costs more in page faults than the copy itself.
    thread_local QByteArray scratch;
    struct ReleaseLarge {
        QByteArray& buffer;
        ~ReleaseLarge()
        {
            if (buffer.capacity() > kKeptBodyBytes)
                buffer = QByteArray(); // long recordings don't stay in memory
        }
    } release{scratch};
    scratch.resize(0);
    scratch.reserve(audioData.size() + 2048 + model.size() + language.size());
    QByteArray& body = scratch;
    auto field = [&](const char* name, const QString& value) {
        body += "--" + boundary + crlf;
        body += QByteArray("Content-Disposition: form-data; name=\"") + name + "\"" + crlf + crlf;
        body += value.toUtf8() + crlf;
    };
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"recording." + extension.toUtf8() + "\"" + crlf;
    body += "Content-Type: " + mimeType(extension).toUtf8() + crlf + crlf;
    body += audioData;
    body += crlf;
    field("model", model);
    field("response_format", QStringLiteral("json"));
    field("temperature", QStringLiteral("0.0"));
    if (!language.isEmpty() && language != QLatin1String("auto"))
        field("language", language);
    field("prompt", QString::fromLatin1(kPrompt));
    body += "--" + boundary + "--" + crlf;

    const CallResult sent = sendCall({url, key, deviceId, "multipart/form-data; boundary=" + boundary,
                                      timeout.value_or(m_timing.transcribeTimeout), QStringLiteral("transcribe")},
                                     body, startUs);
    if (const Failure* failure = std::get_if<Failure>(&sent))
        return {{}, *failure};
    const HttpResponse& response = std::get<HttpResponse>(sent);
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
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
        std::optional<QString> fieldType;
        if (context->fieldDescription && !context->fieldDescription->isEmpty())
            fieldType = context->fieldDescription;
        if (context->roleDescription && !context->roleDescription->isEmpty())
            fieldType = context->roleDescription;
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
    const QJsonObject body{
        {QStringLiteral("model"), QStringLiteral(ORVANE_OUTSIDE_CHAT_MODEL_DEFAULT)},
        {QStringLiteral("messages"), messages},
        {QStringLiteral("temperature"), 0},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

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
    if (text.isEmpty())
        return {{}, TranscriptionError::failed(QStringLiteral("Text is empty"))};

    const std::int64_t startUs = steadyUs();
    const bool chat = QUrl(url).path().endsWith(QLatin1String("/chat/completions"));
    const QByteArray body = chat ? chatFormattingBody(text, context) : proxyFormattingBody(text, context);

    const CallResult sent = sendCall({url, key, deviceId, "application/json", timeout.value_or(m_timing.formatTimeout),
                                      QStringLiteral("format")},
                                     body, startUs);
    if (const Failure* failure = std::get_if<Failure>(&sent))
        return {{}, *failure};
    const HttpResponse& response = std::get<HttpResponse>(sent);

    const TranscriptionError unreadable = TranscriptionError::failed(QStringLiteral("Failed to parse formatting response"));
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (!doc.isObject())
        return {{}, unreadable};
    const QJsonValue choices = doc.object().value(QStringLiteral("choices"));
    if (!choices.isArray() || choices.toArray().isEmpty())
        return {{}, unreadable};
    for (const QJsonValue& choice : choices.toArray())
        if (!choice.isObject())
            return {{}, unreadable};
    const QJsonValue message = choices.toArray().first().toObject().value(QStringLiteral("message"));
    if (!message.isObject() || !message.toObject().value(QStringLiteral("content")).isString())
        return {{}, unreadable};
    const QString content = message.toObject().value(QStringLiteral("content")).toString();
    return {extractCleanedText(content).trimmed(), std::nullopt};
}
