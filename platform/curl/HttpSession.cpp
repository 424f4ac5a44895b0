/*
 * Runs a session's HTTP requests on one worker thread of its own, which drives a libcurl multi
 * handle. start() checks the request and fills an HttpTransfer. Impl::enqueue passes that transfer
 * to the worker through a mutex-guarded queue and wakes curl_multi_poll. Each pass of run() adds
 * queued transfers, applies cancellations, reads finished transfers, follows redirects, enforces
 * idle time-outs and then sleeps. stop() ends the loop, cancelling every queued and active
 * transfer, and performBlocking wraps start() for callers that wait for the result.
 */
#include "platform/HttpSession.h"

#include "platform/curl/CurlErrors.h"
#include "platform/Dispatch.h"
#include "platform/HttpHeaderValue.h"
#include "platform/StartGate.h"
#include "platform/curl/HttpTransfer.h"

#include <QUrl>

#include <curl/curl.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

void globalInit()
{
    static std::once_flag once;
    // Run once per process however many sessions there are, and always before the first multi
    // handle is made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isSendable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

std::mutex g_defaultsMutex;
// Copied into a session only when it is created without a CA file, so a later setDefaultCaFile
// leaves existing sessions as they are.
QString g_defaultCaFile;

} // namespace

class HttpSession::Impl : public std::enable_shared_from_this<Impl> {
public:
    explicit Impl(Configuration configuration)
        : config(std::move(configuration))
    {
    }

    // The session's thread and curl come with its first request: a session
    // that sends nothing costs neither.
    void enqueue(std::shared_ptr<HttpTransfer> transfer)
    {
        // A stopped session refuses with cancelled; a session whose curl could not make a multi
        // handle refuses with unknown.
        NetworkError refusal = NetworkError::cancelled(); // the session is gone
        {
            std::lock_guard lock(mutex);
            if (curlMissing) {
                refusal = NetworkError::unknown();
            } else if (!stopping) {
                toAdd.push_back(std::move(transfer));
                if (!thread.joinable()) {
                    // The thread holds a shared_ptr to Impl, so Impl stays alive while run() runs,
                    // even after its HttpSession is gone.
                    thread = std::thread([self = shared_from_this()] { self->run(); });
                    threadId = thread.get_id();
                }
                // Before run() has made the multi handle this wakes nothing, and the worker takes
                // the queue on its first pass.
                wakeLocked();
                return;
            }
        }
        // Called outside the lock, because fail() dispatches work and hands out the completion.
        fail(transfer, refusal);
    }

    // Ends a request that never reaches the network, off the caller's stack.
    void fail(const std::shared_ptr<HttpTransfer>& transfer, const NetworkError& error)
    {
        // When release() gives no completion, the dispatched job does nothing.
        auto completion = transfer->release();
        Dispatch::runInBackground([completion, error] {
            if (completion)
                completion(error);
        });
    }

    void requestCancel(std::uint64_t id)
    {
        std::lock_guard lock(mutex);
        // Cancellation is by id and is matched against active transfers on the worker. An id that
        // has already finished matches nothing.
        toCancel.push_back(id);
        wakeLocked();
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            // After this flag is set, enqueue refuses new requests with cancelled. The wake lets a
            // sleeping worker see the flag.
            stopping = true;
            wakeLocked();
        }
        std::thread::id runner;
        {
            std::lock_guard lock(mutex);
            if (!thread.joinable())
                return;
            runner = threadId;
        }
        // When the last reference is dropped on the worker itself, for example by a completion,
        // joining would deadlock. The thread is detached instead and finishes its loop on its own.
        if (std::this_thread::get_id() == runner)
            thread.detach();
        else
            thread.join();
    }

    bool isStopping() const
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    Configuration config;
    std::atomic<std::thread::id> threadId;

private:
    void wakeLocked()
    {
        // multiGone keeps other threads from waking a multi handle that run() has already cleaned
        // up.
        if (multi && !multiGone)
            curl_multi_wakeup(multi);
    }

    void run();
    void add(const std::shared_ptr<HttpTransfer>& t);
    void finish(CURL* easy, const HttpResult& result, bool collectMetrics);
    void follow(CURL* easy, std::shared_ptr<HttpTransfer> t, const QUrl& next, long status);

    CURLM* multi = nullptr;
    std::thread thread;
    mutable std::mutex mutex;
    std::deque<std::shared_ptr<HttpTransfer>> toAdd;
    std::vector<std::uint64_t> toCancel;
    bool stopping = false;
    bool multiGone = false;
    bool curlMissing = false; // curl could not start a multi handle: every request fails

    // Touched only by run() and the methods it calls, all on the worker, so it needs no lock.
    std::map<CURL*, std::shared_ptr<HttpTransfer>> active;
    std::vector<CURL*> idleHandles;
    static constexpr size_t kPooledHandles = 4;
    // curl_multi_poll takes no "forever"; a day stands for it.
    static constexpr std::int64_t kIdleWaitMs = 24LL * 3600 * 1000;
};

void HttpSession::Impl::add(const std::shared_ptr<HttpTransfer>& t)
{
    // A handle from the pool keeps its buffers: no fresh allocation per request.
    CURL* e = nullptr;
    // curl_easy_reset clears the previous request's options before configure sets this one's.
    if (!idleHandles.empty()) {
        e = idleHandles.back();
        idleHandles.pop_back();
        curl_easy_reset(e);
    } else {
        e = curl_easy_init();
    }
    if (!e) {
        // A transfer that gets no handle completes at once with unknown and never enters `active`.
        t->complete(NetworkError::unknown());
        return;
    }
    t->configure(e, config.caFile);
    active[e] = t;
    curl_multi_add_handle(multi, e);
}

void HttpSession::Impl::finish(CURL* easy, const HttpResult& result, bool collectMetrics)
{
    auto it = active.find(easy);
    if (it == active.end())
        return;
    std::shared_ptr<HttpTransfer> t = it->second;
    active.erase(it);
    // The handle leaves the multi handle before it is pooled or cleaned up.
    curl_multi_remove_handle(multi, easy);
    if (collectMetrics && t->delegate)
        t->delegate->didFinishCollecting(*t, t->metrics());
    // With kPooledHandles 4, a handle that finishes while four are already idle is cleaned up.
    if (idleHandles.size() < kPooledHandles)
        idleHandles.push_back(easy);
    else
        curl_easy_cleanup(easy);
    // The pointer is cleared before completion, since the handle may now be pooled for another
    // request.
    t->easy = nullptr;
    t->complete(result);
}
// The next hop on the same handle (and, where it is the same server, the same
// connection), once the hop passed every check.
void HttpSession::Impl::follow(CURL* easy, std::shared_ptr<HttpTransfer> t, const QUrl& next, long status)
{
    // With maxRedirects 0, the very first redirect ends the request as tooManyRedirects.
    if (t->hops >= t->maxRedirects) {
        finish(easy, NetworkError::tooManyRedirects(), true);
        return;
    }
    // An https request may not be redirected to plain http, but an http request may move to https.
    const bool downgrade = t->scheme == QLatin1String("https") && next.scheme().toLower() != QLatin1String("https");
    if (!isSendable(next) || downgrade || (t->redirectAllowed && !t->redirectAllowed(next))) {
        finish(easy, NetworkError::badURL(), true);
        return;
    }
    // Removing, resetting, configuring and re-adding the handle, in that order, starts the new hop
    // as a fresh transfer on the same handle.
    curl_multi_remove_handle(multi, easy);
    t->beginHop(next, status);
    curl_easy_reset(easy);
    t->configure(easy, config.caFile);
    curl_multi_add_handle(multi, easy);
}

void HttpSession::Impl::run()
{
    // Set here as well as in enqueue, so isCurrentThread holds from the worker's first line.
    threadId = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "orvane-http");
    // Loading curl and its TLS stacks, and the first requests, wait until the program has started.
    StartGate::wait();
    globalInit();
    CURLM* const created = curl_multi_init();
    {
        std::lock_guard lock(mutex);
        multi = created;
        // Set under the lock, so a later enqueue refuses with unknown instead of queuing work that
        // nothing would take.
        curlMissing = !created;
    }
    if (!created) {
        // Transfers queued before the failure are swapped out under the lock and completed outside
        // it.
        std::deque<std::shared_ptr<HttpTransfer>> refused;
        {
            std::lock_guard lock(mutex);
            refused.swap(toAdd);
        }
        for (const auto& t : refused)
            t->complete(NetworkError::unknown());
        return;
    }
    for (;;) {
        std::deque<std::shared_ptr<HttpTransfer>> adding;
        std::vector<std::uint64_t> cancelling;
        bool stopNow = false;
        {
            std::lock_guard lock(mutex);
            adding.swap(toAdd);
            cancelling.swap(toCancel);
            stopNow = stopping;
        }
        for (const auto& t : adding) {
            // After stop, transfers still queued complete as cancelled without reaching the
            // network.
            if (stopNow) {
                t->complete(NetworkError::cancelled());
            } else {
                add(t);
            }
        }
        // Adds run before cancels, so a transfer queued and then cancelled before the same pass is
        // added and then finished as cancelled.
        for (std::uint64_t id : cancelling) {
            for (auto& [easy, t] : active) {
                if (t->id == id) {
                    finish(easy, NetworkError::cancelled(), true);
                    break;
                }
            }
        }
        if (stopNow) {
            // finish() erases each entry, so this loop empties `active`.
            while (!active.empty())
                finish(active.begin()->first, NetworkError::cancelled(), true);
            break;
        }

        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            CURL* easy = msg->easy_handle;
            const CURLcode code = msg->data.result;
            auto it = active.find(easy);
            if (it == active.end())
                continue;
            // A transfer flagged overLimit ends as badServerResponse, whatever curl reported.
            if (it->second->overLimit) {
                finish(easy, NetworkError::badServerResponse(), true);
            } else if (code == CURLE_OK) {
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                // A transfer that completed with no HTTP status is reported as unknown.
                if (status <= 0) {
                    finish(easy, NetworkError::unknown(), true);
                } else if (char* next = nullptr; it->second->isFollowedRedirect()
                           && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
                    follow(easy, it->second, QUrl(QString::fromUtf8(next), QUrl::StrictMode), status);
                } else {
                    HttpResponse response = std::move(it->second->response);
                    response.statusCode = static_cast<int>(status);
                    finish(easy, response, true);
                }
            } else {
                long osErrno = 0;
                // Only the OS errno is needed to refine the curl code in CurlErrors.
                curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
                finish(easy, CurlErrors::toNetworkError(code, osErrno), true);
            }
        }

        // Idle time-out: no byte moved for the request's time-out.
        const std::int64_t now = HttpTransfer::nowUs();
        std::int64_t nextDeadline = -1;
        std::vector<CURL*> idle;
        for (auto& [easy, t] : active) {
            // For example, lastActivityUs 5,000,000 plus idleTimeoutUs 30,000,000 gives a deadline
            // of 35,000,000 µs. At now 36,000,000 the transfer times out; otherwise the earliest
            // deadline bounds the sleep.
            const std::int64_t deadline = t->lastActivityUs + t->idleTimeoutUs;
            if (deadline <= now)
                idle.push_back(easy);
            else if (nextDeadline < 0 || deadline < nextDeadline)
                nextDeadline = deadline;
        }
        // Collected first and finished afterwards, because finish() erases from `active` while the
        // map is walked.
        for (CURL* easy : idle)
            finish(easy, NetworkError::timedOut(), true);

        // Sleep until a socket is ready, a time-out or one of curl's timers is
        // due, or curl_multi_wakeup brings a new request: with nothing running
        // there is no timer at all, so an idle session never wakes.
        long curlWait = -1;
        curl_multi_timeout(multi, &curlWait);
        std::int64_t waitMs = kIdleWaitMs;
        if (nextDeadline >= 0)
            waitMs = (nextDeadline - now + 999) / 1000;
        if (curlWait >= 0)
            waitMs = std::min<std::int64_t>(waitMs, curlWait);
        // Clamped so the value always fits the int that curl_multi_poll takes.
        waitMs = std::clamp<std::int64_t>(waitMs, 0, kIdleWaitMs);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }

    {
        std::lock_guard lock(mutex);
        // Set before the handles are freed, so wakeLocked never reaches a multi handle that is
        // being cleaned up.
        multiGone = true;
    }
    for (CURL* e : idleHandles)
        curl_easy_cleanup(e);
    idleHandles.clear();
    curl_multi_cleanup(multi);
    multi = nullptr;
}

// ---------------------------------------------------------------------------

HttpSession::HttpSession(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

HttpSession::~HttpSession()
{
    // Destroying the session stops it: queued and active transfers end as cancelled, and the
    // thread is joined, or detached when this runs on the worker.
    m_impl->stop();
}

std::shared_ptr<HttpSession> HttpSession::create()
{
    return create(Configuration{});
}

std::shared_ptr<HttpSession> HttpSession::create(Configuration configuration)
{
    if (configuration.caFile.isEmpty()) {
        std::lock_guard lock(g_defaultsMutex);
        configuration.caFile = g_defaultCaFile;
    }
    auto impl = std::make_shared<Impl>(std::move(configuration));
    return std::shared_ptr<HttpSession>(new HttpSession(std::move(impl)));
}

std::shared_ptr<HttpSession> HttpSession::noCache()
{
    // Made on the first call and kept for the rest of the process.
    static std::shared_ptr<HttpSession> shared = [] {
        Configuration c;
        c.label = QStringLiteral("noCache");
        return create(std::move(c));
    }();
    return shared;
}

void HttpSession::setDefaultCaFile(const QString& path)
{
    std::lock_guard lock(g_defaultsMutex);
    g_defaultCaFile = path;
}

std::shared_ptr<HttpTask> HttpSession::start(const HttpRequest& request, const QByteArray& body, Completion completion)
{
    static std::atomic<std::uint64_t> nextId{1};
    auto t = std::make_shared<HttpTransfer>();
    // A weak reference keeps a transfer from holding its session alive; a cancel after the session
    // is gone does nothing.
    t->requestCancel = [owner = std::weak_ptr<Impl>(m_impl)](std::uint64_t id) {
        if (auto impl = owner.lock())
            impl->requestCancel(id);
    };
    t->id = nextId++;
    t->url = request.url.toUtf8();
    t->body = body;
    t->completion = std::move(completion);
    t->delegate = m_impl->config.delegate;
    // Time-outs are floored at 1 ms: a timeoutSeconds of 0 gives 1,000 µs, and 2.5 gives
    // 2,500,000. The connect time-out falls back to the request time-out.
    t->idleTimeoutUs = static_cast<std::int64_t>(std::max(0.001, request.timeoutSeconds) * 1e6);
    t->connectTimeoutUs =
        static_cast<std::int64_t>(std::max(0.001, request.connectTimeoutSeconds.value_or(request.timeoutSeconds)) * 1e6);
    t->maxRedirects = std::max(0, request.maxRedirects);
    t->redirectAllowed = request.redirectAllowed;
    t->minimumBytesPerSecond = static_cast<long>(std::max<std::int64_t>(0, request.minimumBytesPerSecond));
    t->minimumRateSeconds = std::max(0, request.minimumRateSeconds);
    t->maxReplyBytes = request.maxReplyBytes;
    t->bodySink = request.bodySink;
    t->responseHead = request.onResponseHead;
    t->progress = request.onProgress;

    t->method = request.method.toUpper();
    // A CR or LF from outside text would end the header and start one of its own:
    // such a request is never sent.
    const bool headersSafe = std::all_of(request.headers.cbegin(), request.headers.cend(), [](const HttpHeader& h) {
        return HttpHeaderValue::isSafeName(h.name) && HttpHeaderValue::isSafeValue(h.value);
    });
    // The task is still returned, and its completion gets badURL from a background thread.
    if (!headersSafe) {
        m_impl->fail(t, NetworkError::badURL());
        return t;
    }

    // An empty "Expect:" stops curl waiting for "100 Continue" before the body,
    // which would stall the upload clock.
    t->headerLines.append("Expect:");
    for (const HttpHeader& h : request.headers)
        t->headerLines.append(h.name + ": " + h.value);
    // A request that can never be sent does not start the session's thread.
    const QUrl parsed(request.url, QUrl::StrictMode);
    if (!isSendable(parsed)) {
        m_impl->fail(t, NetworkError::badURL());
        return t;
    }
    // Kept in lower case for the https-downgrade check when a redirect is followed.
    t->scheme = parsed.scheme().toLower();
    m_impl->enqueue(t);
    return t;
}

void HttpSession::invalidateAndCancel()
{
    m_impl->stop();
}

bool HttpSession::isValid() const
{
    return !m_impl->isStopping();
}

bool HttpSession::isCurrentThread() const
{
    return std::this_thread::get_id() == m_impl->threadId;
}

HttpResult performBlocking(HttpSession& session, const HttpRequest& request, const QByteArray& body,
                           const std::function<bool()>& cancelWhen)
{
    constexpr auto kCancelPoll = std::chrono::milliseconds(100);
    std::mutex m;
    std::condition_variable cv;
    std::optional<HttpResult> result;
    // The completion refers to this frame's locals. The function returns only after the completion
    // has set `result`.
    const std::shared_ptr<HttpTask> task = session.start(request, body, [&](const HttpResult& r) {
        std::lock_guard lock(m);
        result = r;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    const auto done = [&] { return result.has_value(); };
    if (!cancelWhen) {
        // Without cancelWhen, this waits with no time limit for the completion.
        cv.wait(lock, done);
        return *result;
    }
    bool cancelled = false;
    // Checks cancelWhen every 100 ms and cancels once. It then goes on waiting for the completion,
    // which still arrives, either as cancelled or as a result that was already on its way.
    while (!cv.wait_for(lock, kCancelPoll, done)) {
        if (!cancelled && cancelWhen()) {
            cancelled = true;
            task->cancel();
        }
    }
    return *result;
}
