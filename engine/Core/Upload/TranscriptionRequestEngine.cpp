/*
 * Sends one POST for the transcription client and blocks until it ends. send builds the request
 * and times it. performRequest runs up to two attempts, each after PipelineSession::ensureReady
 * and under a new UploadWatchdog that the metrics delegate feeds with progress. uploadWithWatchdog
 * turns the session's completion callback into a blocking wait. After a reply, the proxy's timing
 * headers are parsed and kept for lastProxyTiming.
 */
#include "Core/Upload/TranscriptionRequestEngine.h"

#include "Core/Upload/TranscriptionWire.h"
#include "Core/Upload/UploadWatchdog.h"
#include "Core/Upload/WatchdogPoller.h"
#include "Helpers/Base/DebugLog.h"

#include <QStringList>

#include <atomic>
#include <future>

namespace {

// Whole milliseconds between two steady-clock stamps, cut toward zero.
std::int64_t elapsedMs(std::int64_t fromUs, std::int64_t toUs) { return (toUs - fromUs) / 1000; }

} // namespace

TranscriptionRequestEngine::TranscriptionRequestEngine(PipelineSession& sessions,
                                                       std::shared_ptr<NetworkMetricsDelegate> metrics,
                                                       TranscriptionTiming timing)
    : m_sessions(sessions)
    , m_metrics(std::move(metrics))
    , m_timing(std::move(timing))
    , m_poller(std::make_shared<WatchdogPoller>())
{
}

TranscriptionRequestEngine::~TranscriptionRequestEngine() = default;

std::optional<ProxyTimingBreakdown> TranscriptionRequestEngine::lastProxyTiming() const
{
    std::lock_guard lock(m_mutex);
    return m_lastProxyTiming;
}

bool TranscriptionRequestEngine::isRetryableError(const NetworkError& error, bool watchdogCancelled) const
{
    // Only a stall the watchdog cancelled or a transport timeout is retried; any other transport
    // error goes straight back to the caller.
    return watchdogCancelled || error.code == NetworkError::kTimedOut;
}

TranscriptionRequestEngine::Reply TranscriptionRequestEngine::uploadWithWatchdog(const HttpRequest& request,
                                                                                 const QByteArray& body,
                                                                                 UploadWatchdog& watchdog)
{
    // The pipeline was closed between the session check and the upload.
    const std::shared_ptr<HttpSession> session = m_sessions.current();
    if (!session)
        return NetworkError::cancelled();

    auto done = std::make_shared<std::promise<Reply>>();
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    std::future<Reply> reply = done->get_future();
    // The flag lets only the first completion set the promise, since a second set_value would
    // throw.
    std::shared_ptr<HttpTask> task = session->start(request, body, [done, resumed](const HttpResult& result) {
        if (!resumed->exchange(true))
            done->set_value(result);
    });
    watchdog.watch(task);
    // Blocks this thread until the completion callback has run.
    return reply.get();
}

TranscriptionRequestEngine::Reply TranscriptionRequestEngine::performRequest(const HttpRequest& request,
                                                                             const QByteArray& body,
                                                                             const QString& label)
{
    for (int attempt = 1;; ++attempt) {
        m_sessions.ensureReady();
        // A second attempt is logged as, for example, transcribe-retry. Its stall timeout is
        // chosen from the body size and the attempt number.
        m_metrics->setPendingLabel(attempt == 1 ? label : label + QStringLiteral("-retry"));
        auto watchdog = std::make_shared<UploadWatchdog>(
            m_poller, TranscriptionWire::stallTimeoutFor(body.size(), attempt, m_timing), m_timing.watchdogPoll,
            m_timing.clockMs);
        // The watchdog is installed before the upload so didSendBodyData feeds this attempt's
        // watchdog. It is removed only after being stopped, so later progress reaches none.
        m_metrics->setCurrentWatchdog(watchdog);
        Reply reply = uploadWithWatchdog(request, body, *watchdog);
        watchdog->stop();
        m_metrics->setCurrentWatchdog(nullptr);

        const NetworkError* error = std::get_if<NetworkError>(&reply);
        if (!error)
            return reply;
        // didCancel is read after stop. Example: a first attempt that stalls is logged as Stall,
        // the session is reset and a second attempt is made; if that one fails too, its error is
        // returned.
        if (attempt == 1 && isRetryableError(*error, watchdog->didCancel())) {
            debugLog(QStringLiteral("[PIPE] %1 on %2 — resetting session and retrying once")
                        .arg(watchdog->didCancel() ? QStringLiteral("Stall") : QStringLiteral("Timeout"), label));
            m_sessions.reset();
            continue;
        }
        return reply;
    }
}

void TranscriptionRequestEngine::logProxyTiming(const HttpResponse& response, const QString& label)
{
    QStringList parts;
    // The breakdown is stored even when no header was found, replacing the previous one with an
    // all-absent value; only the log line is skipped.
    const ProxyTimingBreakdown timing = TranscriptionWire::parseProxyTiming(response, &parts);
    {
        std::lock_guard lock(m_mutex);
        m_lastProxyTiming = timing;
    }
    if (!parts.isEmpty())
        debugLog(QStringLiteral("[PIPE] Proxy timing (%1): %2").arg(label, parts.join(QLatin1Char(' '))));
}

TranscriptionRequestEngine::Reply TranscriptionRequestEngine::send(const Call& call, const QByteArray& body,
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

    const std::int64_t requestStartUs = TranscriptionTiming::steadyUs();
    const Reply reply = performRequest(request, body, call.label);
    // A failed request leaves no timing line and keeps the previous proxy timing.
    if (std::holds_alternative<NetworkError>(reply))
        return reply;
    // urlsession spans every attempt, a retry included, while metrics is the delegate's total for
    // the last collected transaction. So async_gap = urlsession - metrics; for example, 420 ms
    // against 380 ms gives 40.
    const std::int64_t urlsession = elapsedMs(requestStartUs, TranscriptionTiming::steadyUs());
    const int metrics = m_metrics->lastTotalMs();
    debugLog(QStringLiteral("[PIPE] Timing (%1): prep=%2ms urlsession=%3ms metrics=%4ms async_gap=%5ms")
                .arg(call.label)
                .arg(elapsedMs(startUs, requestStartUs))
                .arg(urlsession)
                .arg(metrics)
                .arg(urlsession - metrics));
    logProxyTiming(std::get<HttpResponse>(reply), call.label);
    return reply;
}
