/*
 * Holds the one HTTP session that dictation requests go through, and an optional warm-up HEAD
 * whose outcome later requests wait on. All mutable parts sit in a shared State behind one mutex,
 * and the warm-up's completion reaches that State only through weak pointers. begin opens a
 * session and starts the warm-up. ensureReady runs before each request to settle the warm-up and
 * renew a failed, stale or missing session. reset renews the session after a failed attempt, and
 * end closes everything.
 */
#include "Core/Upload/PipelineSession.h"

#include "Core/Upload/TranscriptionWire.h"
#include "Helpers/Base/DebugLog.h"

#include <QUrl>

#include <future>
#include <mutex>
#include <optional>

struct PipelineSession::State {
    // The warm-up request of the open pipeline.
    struct WarmUp {
        std::promise<bool> promise;
        std::shared_future<bool> result = promise.get_future().share();
        std::shared_ptr<HttpTask> task;
    };

    std::mutex mutex;
    std::shared_ptr<HttpSession> session;
    std::shared_ptr<WarmUp> warmUp;
    // TranscriptionTiming time in ms when the current warm-up succeeded; it is cleared by end and
    // once it has caused a stale renewal.
    std::optional<std::int64_t> warmUpCompletedAt;
};

namespace {
using WarmUp = PipelineSession::State::WarmUp;
} // namespace

PipelineSession::PipelineSession(TranscriptionTiming timing, QString caFile,
                                 std::shared_ptr<NetworkMetricsDelegate> metrics)
    : m_timing(std::move(timing))
    , m_caFile(std::move(caFile))
    , m_metrics(std::move(metrics))
    , m_state(std::make_shared<State>())
{
}

PipelineSession::~PipelineSession()
{
    end();
}

std::shared_ptr<HttpSession> PipelineSession::makeSession() const
{
    HttpSession::Configuration config;
    config.caFile = m_caFile;
    config.delegate = m_metrics;
    config.label = QStringLiteral("transcription");
    return HttpSession::create(std::move(config));
}

std::shared_ptr<HttpSession> PipelineSession::current() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->session;
}

// The new session is built before the lock and the old one is cancelled after it, so neither step
// runs under the mutex; the warm-up and its stamp stay as they are.
void PipelineSession::replace(const char* line)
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

void PipelineSession::begin(const QString& base)
{
    std::shared_ptr<HttpSession> fresh = makeSession();
    std::shared_ptr<HttpSession> old;
    std::shared_ptr<WarmUp> oldWarmUp;
    {
        std::lock_guard lock(m_state->mutex);
        oldWarmUp = std::exchange(m_state->warmUp, nullptr);
        old = std::exchange(m_state->session, fresh);
    }
    if (oldWarmUp && oldWarmUp->task)
        oldWarmUp->task->cancel(); // not awaited
    if (old)
        old->invalidateAndCancel();

    // An empty or hostless base keeps the fresh session but starts no warm-up.
    if (base.isEmpty())
        return;
    QUrl origin(base);
    if (!origin.isValid() || origin.host().isEmpty())
        return;
    // Only scheme, host and port remain, so the HEAD reaches the requests' origin without touching
    // their endpoint.
    origin.setPath(QString());
    origin.setQuery(QString());
    origin.setFragment(QString());

    auto warmUp = std::make_shared<WarmUp>();
    HttpRequest request;
    request.url = origin.toString();
    request.method = "HEAD";
    request.timeoutSeconds = m_timing.warmUpTimeout;
    request.maxReplyBytes = TranscriptionWire::kWarmUpReplyLimit;
    m_metrics->setPendingLabel(QStringLiteral("warm-up"));

    // The warm-up holds its task, so the task's completion holds the warm-up
    // (and the session state) only weakly: no cycle outlives the pipeline.
    std::weak_ptr<State> weakState = m_state;
    std::weak_ptr<WarmUp> weakWarmUp = warmUp;
    std::function<std::int64_t()> clock = [timing = m_timing] { return timing.nowMs(); };
    // The warm-up is published and its task stored under one lock, so end or a later begin, which
    // take the warm-up out under this lock, find its task set.
    std::lock_guard lock(m_state->mutex);
    m_state->warmUp = warmUp;
    warmUp->task = fresh->start(request, {}, [weakState, weakWarmUp, clock](const HttpResult& result) {
        const std::shared_ptr<State> state = weakState.lock();
        const std::shared_ptr<WarmUp> warmUp = weakWarmUp.lock(); // gone: nobody waits for it any more
        const bool warmed = state && std::holds_alternative<HttpResponse>(result);
        if (warmed) {
            {
                std::lock_guard lock(state->mutex);
                // The stamp is set only if this warm-up is still current, so a late completion
                // after end or a newer begin cannot mark another session as warmed.
                if (warmUp && state->warmUp == warmUp)
                    state->warmUpCompletedAt = clock();
            }
            debugLog(QStringLiteral("[PIPE] Proxy connection warmed up"));
        } else if (state) {
            debugLog(QStringLiteral("[PIPE] Warm-up failed: ") + std::get<NetworkError>(result).errorDescription);
        }
        if (warmUp)
            warmUp->promise.set_value(warmed);
    });
}

void PipelineSession::end()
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

void PipelineSession::ensureReady()
{
    std::shared_ptr<WarmUp> warmUp;
    {
        std::lock_guard lock(m_state->mutex);
        warmUp = m_state->warmUp;
    }
    if (warmUp) {
        // This blocks without holding the lock, which the completion callback may need before it
        // sets the promise.
        const bool warmed = warmUp->result.get();
        {
            std::lock_guard lock(m_state->mutex);
            // A begin during the wait may have installed a newer warm-up, which must stay.
            if (m_state->warmUp == warmUp)
                m_state->warmUp.reset();
        }
        if (!warmed)
            replace("[PIPE] Fresh session after warm-up failure");
    }

    bool stale = false;
    {
        std::lock_guard lock(m_state->mutex);
        // Example: with staleAfterMs 15000 and a warm-up done at 1000, a call at 16001 sees 15001
        // > 15000 and renews, while a call at 16000 does not. Clearing the stamp stops the next
        // call from renewing again.
        if (m_state->warmUpCompletedAt && m_timing.nowMs() - *m_state->warmUpCompletedAt > m_timing.staleAfterMs) {
            stale = true;
            m_state->warmUpCompletedAt.reset();
        }
    }
    if (stale)
        replace("[PIPE] Fresh session — warm-up connection stale (>15s)");

    bool missing = false;
    {
        std::lock_guard lock(m_state->mutex);
        missing = !m_state->session;
    }
    // After end the session is null. If another thread installs one while this one is being built,
    // the spare is cancelled.
    if (missing) {
        std::shared_ptr<HttpSession> fresh = makeSession();
        std::lock_guard lock(m_state->mutex);
        if (!m_state->session)
            m_state->session = fresh;
        else
            fresh->invalidateAndCancel();
    }
}

void PipelineSession::reset()
{
    replace("[PIPE] Session reset — stale connection discarded");
}
