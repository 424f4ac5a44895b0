// The request engine under the client's calls: one session per dictation
// pipeline with its warm-up, renewal of failed or stale sessions, the stall
// watchdog, one retry, and the timing lines of each call.

#include "Core/TranscriptionServiceState.h"

#include "Core/UploadWatchdog.h"
#include "Helpers/DebugLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace {

using WarmUp = TranscriptionService::State::WarmUp;

// Whole milliseconds between two steady-clock stamps, cut toward zero.
std::int64_t elapsedMs(std::int64_t fromUs, std::int64_t toUs) { return (toUs - fromUs) / 1000; }

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // A stateless decoder keeps no partial sequence between calls, so a multibyte character cut
    // off at the end of the bytes counts as an error. Any error gives nullopt rather than text
    // with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isDecimalInteger(const QByteArray& value, int* out)
{
    // The pattern allows one optional sign and ASCII digits only, so " 42", "12.5", "12ms" and ""
    // are rejected before parsing. For example, "+42" passes and yields 42.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(QString::fromLatin1(value)).hasMatch())
        return false;
    bool ok = false;
    // A string of digits can still fail here when it overflows int, as "99999999999" does. In that
    // case false is returned and out is left untouched.
    const int number = value.toInt(&ok);
    if (ok && out)
        *out = number;
    return ok;
}

} // namespace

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
    // The new session is built before the lock is taken. The old one is cancelled after the lock
    // is released, so the mutex is never held while a session shuts down.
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
        // The previous warm-up is taken out of the state, so its late completion fails the
        // identity check in the callback and cannot stamp warmUpCompletedAt for the new pipeline.
        oldWarmUp = std::exchange(m_state->warmUp, nullptr);
        old = std::exchange(m_state->session, fresh);
        base = m_state->apiBaseURL;
    }
    // The cancelled warm-up may still complete later. Its callback only touches state through weak
    // pointers and the identity check.
    if (oldWarmUp && oldWarmUp->task)
        oldWarmUp->task->cancel(); // not awaited
    if (old)
        old->invalidateAndCancel();

    if (base.isEmpty())
        return;
    QUrl origin(base);
    // Without a base URL or a host there is no origin to warm, so the pipeline keeps its fresh
    // session and no warm-up is recorded.
    if (!origin.isValid() || origin.host().isEmpty())
        return;
    // Path, query and fragment are stripped, so the HEAD goes to the scheme, host and port alone,
    // which is what the connection is keyed on.
    origin.setPath(QString());
    origin.setQuery(QString());
    origin.setFragment(QString());

    auto warmUp = std::make_shared<WarmUp>();
    HttpRequest request;
    request.url = origin.toString();
    request.method = "HEAD";
    request.timeoutSeconds = m_timing.warmUpTimeout;
    request.maxReplyBytes = kWarmUpReplyLimit;
    // The metrics delegate tags the next task it sees with this label, so the warm-up's metrics
    // are not counted as a request's.
    m_metricsDelegate->setPendingLabel(QStringLiteral("warm-up"));

    // The warm-up holds its task, so the task's completion holds the warm-up
    // (and the service) only weakly: no cycle outlives the pipeline.
    std::weak_ptr<State> weakState = m_state;
    std::weak_ptr<WarmUp> weakWarmUp = warmUp;
    // The clock is copied into the callback so the callback needs nothing from the service object,
    // which may be gone by the time it runs.
    std::function<std::int64_t()> clock = m_timing.clockMs;
    if (!clock)
        clock = [] { return State::steadyUs() / 1000; };
    // The warm-up is published and its task assigned under one lock. endPipeline or beginPipeline
    // on another thread therefore never finds the warm-up without a task to cancel.
    std::lock_guard lock(m_state->mutex);
    m_state->warmUp = warmUp;
    warmUp->task = fresh->start(request, {}, [weakState, weakWarmUp, clock](const HttpResult& result) {
        const std::shared_ptr<State> state = weakState.lock();
        const std::shared_ptr<WarmUp> warmUp = weakWarmUp.lock(); // gone: nobody waits for it any more
        // Any HTTP response counts as warmed, whatever its status, because the goal is an open
        // connection, not a successful HEAD.
        const bool warmed = state && std::holds_alternative<HttpResponse>(result);
        if (warmed) {
            {
                std::lock_guard lock(state->mutex);
                // The time is stamped only if this warm-up is still the current one. A superseded
                // or already-consumed warm-up leaves warmUpCompletedAt alone.
                if (warmUp && state->warmUp == warmUp)
                    state->warmUpCompletedAt = clock();
            }
            debugLog(QStringLiteral("[PIPE] Proxy connection warmed up"));
        } else if (state) {
            // A failure is logged only while the state is alive. After the service is destroyed,
            // the callback stays silent.
            debugLog(QStringLiteral("[PIPE] Warm-up failed: ") + std::get<NetworkError>(result).errorDescription);
        }
        // The promise is fulfilled on failure too, and even when the state is gone, so a thread
        // waiting in ensureReadySession is always released.
        if (warmUp)
            warmUp->promise.set_value(warmed);
    });
}

void TranscriptionService::endPipeline()
{
    std::shared_ptr<HttpSession> old;
    std::shared_ptr<WarmUp> warmUp;
    {
        std::lock_guard lock(m_state->mutex);
        // Forgetting the completion time means the next pipeline's staleness check starts clean.
        // Clearing the session makes a later request build a new one.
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
        // This blocks until the warm-up's callback reports its outcome. The wait is why a request
        // sent mid-warm-up never races the HEAD on a second connection.
        const bool warmed = warmUp->result.get();
        {
            std::lock_guard lock(m_state->mutex);
            // The warm-up is cleared only if it is still the current one, since beginPipeline may
            // have installed a newer warm-up while this thread waited.
            if (m_state->warmUp == warmUp)
                m_state->warmUp.reset();
        }
        if (!warmed)
            replaceSession("[PIPE] Fresh session after warm-up failure");
    }

    bool stale = false;
    {
        std::lock_guard lock(m_state->mutex);
        // Staleness is measured from warm-up completion, not from pipeline start. For example,
        // completion at 100000 ms and a request at 116000 ms gives 16000 > 15000, so the session
        // is replaced. At exactly 15000 ms it is kept.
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
    // The session is missing after endPipeline. The new one is built outside the lock, and if
    // another thread installed a session meanwhile, this one is discarded.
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
    // Examples on attempt 1: 50000 bytes stalls after 5 s, 50001 bytes after 2 s, and 1000001
    // bytes after 8 s. Any later attempt uses retryStall regardless of size.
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
    // Only a watchdog cancel or a transport timeout is retried. Any other network error goes
    // straight back to the caller.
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

    // The flag lets only the first completion set the promise, because a second set_value on a
    // std::promise throws.
    auto done = std::make_shared<std::promise<Reply>>();
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    std::future<Reply> reply = done->get_future();
    std::shared_ptr<HttpTask> task = session->start(request, body, [done, resumed](const HttpResult& result) {
        if (!resumed->exchange(true))
            done->set_value(result);
    });
    // The watchdog holds the task so it can cancel it when the upload stalls past its limit.
    // reply.get() then blocks this worker thread until completion.
    watchdog.watch(task);
    return reply.get();
}

TranscriptionService::Reply TranscriptionService::performRequest(const HttpRequest& request, const QByteArray& body,
                                                                 const QString& label)
{
    // There are at most two attempts. The retry is taken only from attempt 1, so any error on
    // attempt 2 is returned as is.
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
        // didCancel tells a stall apart from a plain timeout, which decides both the retry and the
        // word in the log line.
        if (attempt == 1 && isRetryableError(*error, watchdog->didCancel())) {
            debugLog(QStringLiteral("[PIPE] %1 on %2 — resetting session and retrying once")
                        .arg(watchdog->didCancel() ? QStringLiteral("Stall") : QStringLiteral("Timeout"), label));
            // The retry runs on a brand-new session, since a stalled connection would likely stall
            // again. The next loop pass then re-runs ensureReadySession.
            resetSession();
            continue;
        }
        return reply;
    }
}

ProxyTimingBreakdown TranscriptionService::parseProxyTiming(const HttpResponse& response, QStringList* parts)
{
    ProxyTimingBreakdown timing;
    // The table maps header suffixes to fields. For example, "X-Timing-Auth: 12" sets authMs to 12
    // and adds "auth=12ms", while "12.5" or a missing header leaves the field empty.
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
    // The provider header is taken as is, with no validation, unlike the numeric headers.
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
        // This is replaced on every reply that reaches here, so a reply without timing headers
        // clears the previous values.
        m_state->lastProxyTiming = timing;
    }
    if (!parts.isEmpty())
        debugLog(QStringLiteral("[PIPE] Proxy timing (%1): %2").arg(label, parts.join(QLatin1Char(' '))));
}

std::optional<TranscriptionService::TranscriptionError> TranscriptionService::replyError(const HttpResponse& response) const
{
    // Only 200 counts as success, so any other status, even another 2xx, becomes a failure.
    if (response.statusCode == 200)
        return std::nullopt;
    const QString bodyText = strictUtf8(response.body).value_or(QStringLiteral("Unknown error"));
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (doc.isObject()) {
        const QJsonValue error = doc.object().value(QStringLiteral("error"));
        // A body like {"error":{"message":"quota"}} yields "quota". Anything else yields "HTTP
        // 500: <body>", or "Unknown error" when the body is not valid UTF-8.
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
    request.maxReplyBytes = call.maxReplyBytes;

    // The prep time runs from the caller's startUs to here. The urlsession time covers
    // performRequest whole, including the warm-up wait and any retry.
    const std::int64_t requestStartUs = State::steadyUs();
    const Reply reply = performRequest(request, body, call.label);
    // A network failure returns before the timing line, so lastProxyTiming keeps the previous
    // reply's values.
    if (const NetworkError* error = std::get_if<NetworkError>(&reply))
        return Failure(*error);
    const std::int64_t urlsession = elapsedMs(requestStartUs, State::steadyUs());
    const int metrics = m_metricsDelegate->lastTotalMs();
    // The async gap is the wall time the metrics do not account for. For example, urlsession=420ms
    // with metrics=380ms gives async_gap=40ms.
    debugLog(QStringLiteral("[PIPE] Timing (%1): prep=%2ms urlsession=%3ms metrics=%4ms async_gap=%5ms")
                .arg(call.label)
                .arg(elapsedMs(startUs, requestStartUs))
                .arg(urlsession)
                .arg(metrics)
                .arg(urlsession - metrics));

    const HttpResponse& response = std::get<HttpResponse>(reply);
    // Proxy timings are stored before the status check, so an error reply still updates
    // lastProxyTiming.
    logProxyTiming(response, call.label);
    if (auto error = replyError(response))
        return Failure(*error);
    return response;
}
