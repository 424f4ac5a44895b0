/*
 * Runs HTTP requests on one libcurl multi handle, driven by a worker thread that each session
 * owns. HttpSession::start checks the request, builds a Transfer that holds the curl header list
 * and callbacks, and queues it. On each pass, the worker's run loop takes the queued additions and
 * cancellations under a mutex, adds easy handles, pumps curl, turns finished handles into
 * HttpResult values and applies the idle time-out itself. The header, body and progress callbacks
 * record activity times and reply size on the Transfer, and finish later reads these for metrics.
 * Stopping sets a flag that the loop sees on its next pass; the loop then cancels what is active
 * and frees the curl handles.
 */
#include "platform/HttpSession.h"

#include "platform/CurlErrors.h"
#include "platform/Dispatch.h"
#include "platform/HttpHeaderValue.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Steady-clock microseconds; only differences between these stamps are used, for the idle time-out
// and for metrics relative to startUs.
std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void globalInit()
{
    static std::once_flag once;
    // call_once runs curl_global_init a single time, however many threads create sessions.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Guards g_defaultCaFile, which setDefaultCaFile writes and create reads from any thread; a
// session copies the value when it is created, so a later change reaches only sessions created
// afterwards.
std::mutex g_defaultsMutex;
QString g_defaultCaFile;

bool sameName(const QByteArray& a, const QByteArray& b)
{
    // Header names compare without regard to case, so "Content-Type" and "content-type" are one
    // header.
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Maps curl's HTTP version code to the protocol name reported in metrics; an unknown code gives an
// empty string.
QString protocolName(long httpVersion)
{
    switch (httpVersion) {
    case CURL_HTTP_VERSION_1_0: return QStringLiteral("http/1.0");
    case CURL_HTTP_VERSION_1_1: return QStringLiteral("http/1.1");
    case CURL_HTTP_VERSION_2_0: return QStringLiteral("h2");
    case CURL_HTTP_VERSION_3: return QStringLiteral("h3");
    default: return QString();
    }
}

} // namespace

// Replaces the value of the first header whose name matches case-insensitively, keeping that
// header's position and its spelling of the name; a new header is appended only when none matches.
void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (HttpHeader& h : headers) {
        if (sameName(h.name, name)) {
            h.value = value;
            return;
        }
    }
    headers.append({name, value});
}

std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const
{
    for (const HttpHeader& h : headers)
        if (sameName(h.name, name))
            return h.value;
    return std::nullopt;
}

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const
{
    for (const HttpHeader& h : headers)
        if (sameName(h.name, name))
            return h.value;
    return std::nullopt;
}

// ---------------------------------------------------------------------------

namespace {

// Per-request state shared by the session thread and curl's callbacks. curl holds only a raw
// pointer to it, so the Impl's active map keeps a shared_ptr for as long as the handle is in the
// multi.
class Transfer : public HttpTask {
public:
    // Weak, so a task the caller keeps does not keep the session's Impl and thread alive; cancel
    // after the Impl is gone does nothing.
    std::weak_ptr<HttpSession::Impl> owner;
    std::uint64_t id = 0;
    // The easy handle while the transfer is registered; nullptr once finish has pooled or freed
    // it.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    QByteArray body;
    QByteArray url;
    QByteArray method;
    HttpResponse response;
    HttpSession::Completion completion;
    std::shared_ptr<HttpSessionDelegate> delegate;
    std::function<bool(QByteArrayView)> bodySink;
    std::function<bool(std::int64_t, std::int64_t)> progress;

    // Microsecond values that start copies from the request; these defaults matter only until
    // then.
    std::int64_t idleTimeoutUs = 60'000'000;
    std::int64_t connectTimeoutUs = 60'000'000;
    long maxRedirects = 0;
    qint64 maxReplyBytes = HttpRequest::kDefaultMaxReplyBytes;
    std::int64_t startUs = 0;
    std::int64_t lastActivityUs = 0;
    // -1 means not yet seen. onProgress moves requestEndUs on each upload advance, and onHeader
    // sets responseStartUs on the first header line.
    std::int64_t requestEndUs = -1;
    std::int64_t responseStartUs = -1;
    curl_off_t lastUploaded = 0;
    curl_off_t lastDownloaded = 0;
    qint64 replyBytes = 0;   // headers and in-memory body received so far
    bool overLimit = false;  // the reply passed maxReplyBytes: a bad response

    // Counts `n` more reply bytes held in memory; false once past the limit.
    bool admit(size_t n)
    {
        // Once overLimit is set it stays set, and run reports the transfer as a bad server
        // response instead of curl's write error.
        replyBytes += static_cast<qint64>(n);
        if (replyBytes > maxReplyBytes)
            overLimit = true;
        return !overLimit;
    }

    // Ends the request for good: frees its header list and lets go of the
    // caller's callbacks (a task its caller keeps must not keep the caller).
    HttpSession::Completion release()
    {
        // Every caller reaches this after the handle has left the multi, or before it ever entered
        // it, so curl no longer reads the list.
        curl_slist_free_all(headerList);
        headerList = nullptr;
        bodySink = nullptr;
        progress = nullptr;
        // std::exchange empties the completion, so a second release or complete finds nothing to
        // call; each completion runs at most once.
        return std::exchange(completion, nullptr);
    }
    void complete(const HttpResult& result)
    {
        if (HttpSession::Completion done = release())
            done(result);
    }

    void cancel() override;
    std::uint64_t identifier() const override { return id; }
};

// curl calls this once per header line, including the status line of each interim or redirect
// reply.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::int64_t now = nowUs();
    // curl 7.88 stamps its start-transfer time when an upload begins; the
    // first header line is the true first byte of the reply.
    if (t->responseStartUs < 0)
        t->responseStartUs = now;
    t->lastActivityUs = now;
    // Returning a count other than n makes curl abort the transfer; run then sees overLimit and
    // reports a bad response.
    if (!t->admit(n))
        return 0; // ends the transfer
    QByteArray line(data, static_cast<qsizetype>(n));
    // Strips the CRLF terminator; the blank line that ends a block becomes empty and matches
    // neither branch below.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        t->response.headers.clear(); // a new block (after an interim reply)
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        // Values keep what the server sent after the leading blanks.
        qsizetype start = colon + 1;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        // Example: "Content-Type:  text/html " gives the name "Content-Type" and the value
        // "text/html ", because trailing blanks are kept. Lines without a colon, or with a colon
        // first, are dropped.
        t->response.headers.append({line.left(colon).trimmed(), line.mid(start)});
    }
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->lastActivityUs = nowUs();
    // With a body sink the chunk is passed on uncounted, so maxReplyBytes limits only the headers;
    // a false from the sink returns 0 and curl aborts.
    if (t->bodySink)
        return t->bodySink(QByteArrayView(data, static_cast<qsizetype>(n))) ? n : 0;
    if (!t->admit(n))
        return 0;
    t->response.body.append(data, static_cast<qsizetype>(n));
    return n;
}

// curl's xferinfo signature: download total, download now, upload total (unused here), upload now.
int onProgress(void* user, curl_off_t expected, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* t = static_cast<Transfer*>(user);
    // Only an advance counts as activity, because curl also calls this periodically when nothing
    // moved; run's idle time-out depends on that.
    if (uploaded > t->lastUploaded) {
        t->lastUploaded = uploaded;
        // Each upload advance moves requestEndUs, so it ends up at the moment the last body bytes
        // were sent.
        t->requestEndUs = nowUs();
        t->lastActivityUs = t->requestEndUs;
        if (t->delegate)
            t->delegate->didSendBodyData(*t, uploaded, t->body.size());
    }
    if (downloaded > t->lastDownloaded) {
        t->lastDownloaded = downloaded;
        t->lastActivityUs = nowUs();
    }
    // An announced length past the limit fails before the body arrives.
    if (!t->bodySink && expected > t->maxReplyBytes) {
        t->overLimit = true;
        // A nonzero return makes curl abort; overLimit then decides which error is reported.
        return 1;
    }
    if (t->progress && !t->progress(downloaded, expected))
        return 1; // ends as "cancelled"
    return 0;
}

} // namespace

// Owns the multi handle and the worker thread. The mutex guards toAdd, toCancel, stopping and
// multiGone. Only the worker thread touches active and idleHandles.
class HttpSession::Impl : public std::enable_shared_from_this<Impl> {
public:
    explicit Impl(Configuration configuration)
        : config(std::move(configuration))
    {
        multi = curl_multi_init();
    }

    void startThread()
    {
        // The thread's lambda holds its own shared_ptr, so Impl stays alive while the thread runs,
        // even after a detach.
        std::shared_ptr<Impl> self = shared_from_this();
        thread = std::thread([self] { self->run(); });
        threadId = thread.get_id();
    }

    void enqueue(std::shared_ptr<Transfer> transfer)
    {
        {
            std::lock_guard lock(mutex);
            // Checked under the same lock that run holds while swapping out toAdd and reading
            // stopping, so a transfer is either picked up by the loop or failed here.
            if (!stopping) {
                toAdd.push_back(std::move(transfer));
                wakeLocked();
                return;
            }
        }
        fail(transfer, NetworkError::cancelled()); // the session is gone
    }

    // Ends a request that never reaches the network, off the caller's stack.
    void fail(const std::shared_ptr<Transfer>& transfer, const NetworkError& error)
    {
        auto completion = transfer->release();
        Dispatch::runInBackground([completion, error] {
            if (completion)
                completion(error);
        });
    }

    // Only records the id. The worker matches it against active transfers, so an id that is no
    // longer active is ignored.
    void requestCancel(std::uint64_t id)
    {
        std::lock_guard lock(mutex);
        toCancel.push_back(id);
        wakeLocked();
    }

    // May be called again: once joined or detached, the thread is not joinable and the call
    // returns early.
    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            wakeLocked();
        }
        if (!thread.joinable())
            return;
        // On the worker thread itself a join cannot succeed, so the thread is detached and
        // finishes its loop on its own.
        if (std::this_thread::get_id() == threadId)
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
    std::thread::id threadId;

private:
    void wakeLocked()
    {
        // Skipped once run has set multiGone, which it does under this lock before cleaning up the
        // multi handle.
        if (multi && !multiGone)
            curl_multi_wakeup(multi);
    }

    void run();
    void add(const std::shared_ptr<Transfer>& t);
    void finish(CURL* easy, const HttpResult& result, bool collectMetrics);
    HttpTransferMetrics metricsOf(Transfer& t) const;

    CURLM* multi = nullptr;
    std::thread thread;
    mutable std::mutex mutex;
    std::deque<std::shared_ptr<Transfer>> toAdd;
    std::vector<std::uint64_t> toCancel;
    bool stopping = false;
    bool multiGone = false;
    // Each easy handle in the multi maps to its transfer, which keeps the transfer alive while
    // curl holds its raw pointer.
    std::map<CURL*, std::shared_ptr<Transfer>> active;
    // Up to kPooledHandles easy handles kept after use; add resets their options before reuse.
    std::vector<CURL*> idleHandles;
    static constexpr size_t kPooledHandles = 4;
};

void Transfer::cancel()
{
    // lock fails once the session's Impl is destroyed, and cancel then does nothing.
    if (auto impl = owner.lock())
        impl->requestCancel(id);
}

void HttpSession::Impl::add(const std::shared_ptr<Transfer>& t)
{
    // Only absolute http or https URLs with a host get this far; anything else completes as badURL
    // without taking a handle.
    const QUrl parsed(QString::fromUtf8(t->url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        t->complete(NetworkError::badURL());
        return;
    }

    // A handle from the pool keeps its buffers: no fresh allocation per request.
    CURL* e = nullptr;
    if (!idleHandles.empty()) {
        e = idleHandles.back();
        idleHandles.pop_back();
        curl_easy_reset(e);
    } else {
        e = curl_easy_init();
    }
    t->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, t->url.constData());
    // Restricts curl itself to http and https, in addition to the QUrl check.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, as needed when curl runs on a worker
    // thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L); // headers carry credentials
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.caFile.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, config.caFile.toLocal8Bit().constData());
    // Loopback hosts bypass any proxy set in the environment.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    // Milliseconds, at least 1, because 0 would mean curl's default; e.g. 500 µs becomes 0 ms and
    // is raised to 1.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, t->connectTimeoutUs / 1000)));
    if (t->maxRedirects > 0) {
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, t->maxRedirects);
        // Redirect targets are limited to the starting scheme: https follows only https, and http
        // only http.
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, scheme == QLatin1String("https") ? "https" : "http");
    }
    // The transfer keeps ownership of the list and frees it in release.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    if (t->method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (t->method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        // Any other method is sent as a POST with the body; CUSTOMREQUEST only renames the verb,
        // e.g. PUT, and keeps the body setup.
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        // curl does not copy POSTFIELDS; t->body stays valid because the active map keeps the
        // transfer alive until finish.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.constData());
        if (t->method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->method.constData());
    }
    t->startUs = nowUs();
    t->lastActivityUs = t->startUs;
    // The shared_ptr in active keeps the body, the header list and the callback target alive while
    // curl uses them.
    active[e] = t;
    curl_multi_add_handle(multi, e);
}

// Converts curl's cumulative timings, in microseconds from the transfer's start, into the optional
// moments of HttpTransferMetrics.
HttpTransferMetrics HttpSession::Impl::metricsOf(Transfer& t) const
{
    HttpTransferMetrics m;
    curl_off_t lookup = 0, connect = 0, secure = 0, pre = 0, total = 0;
    long connects = 0, version = 0;
    curl_easy_getinfo(t.easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
    curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(t.easy, CURLINFO_APPCONNECT_TIME_T, &secure);
    curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
    curl_easy_getinfo(t.easy, CURLINFO_TOTAL_TIME_T, &total);
    curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version);

    m.fetchStart = 0;
    // No new connection but a pretransfer time means the request went over a connection that was
    // already open.
    m.reusedConnection = connects == 0 && pre > 0;
    m.networkProtocolName = protocolName(version);
    if (!m.reusedConnection) {
        m.domainLookupStart = 0;
        if (lookup > 0)
            m.domainLookupEnd = lookup;
        if (connect > 0) {
            // Connecting starts where name lookup ended; e.g. lookup 3000 and connect 15000 give
            // connectStart 3000 and connectEnd 15000.
            m.connectStart = lookup;
            m.connectEnd = connect;
        }
        if (secure > 0) {
            m.secureConnectionStart = connect;
            m.secureConnectionEnd = secure;
        }
    }
    if (pre > 0) {
        m.requestStart = pre;
        // requestEndUs is a clock stamp, so it becomes an offset from startUs and never precedes
        // requestStart; e.g. pre 20000, startUs 1000000 and requestEndUs 1030000 give 30000.
        m.requestEnd = t.requestEndUs >= 0 ? std::max<std::int64_t>(pre, t.requestEndUs - t.startUs) : pre;
    }
    if (t.responseStartUs >= 0) {
        m.responseStart = t.responseStartUs - t.startUs;
        // The request cannot end after the reply began, so a late upload update is pulled back to
        // responseStart.
        if (m.requestEnd && *m.requestEnd > *m.responseStart)
            m.requestEnd = m.responseStart;
        // responseEnd never precedes responseStart, even when curl's total is smaller.
        m.responseEnd = std::max<std::int64_t>(total, *m.responseStart);
    }
    return m;
}

// A handle not in active is ignored, so a transfer reached twice in one pass, e.g. timed out and
// then cancelled, completes once.
void HttpSession::Impl::finish(CURL* easy, const HttpResult& result, bool collectMetrics)
{
    auto it = active.find(easy);
    if (it == active.end())
        return;
    // Copied before the erase, so the transfer outlives its map entry until complete returns.
    std::shared_ptr<Transfer> t = it->second;
    active.erase(it);
    curl_multi_remove_handle(multi, easy);
    // Metrics are read from the handle itself, so this must come before the handle is pooled or
    // freed.
    if (collectMetrics && t->delegate)
        t->delegate->didFinishCollecting(*t, metricsOf(*t));
    if (idleHandles.size() < kPooledHandles)
        idleHandles.push_back(easy);
    else
        curl_easy_cleanup(easy);
    t->easy = nullptr;
    t->complete(result);
}

// Each pass takes the queued work under the lock, applies additions and then cancellations, pumps
// curl, reports finished transfers, applies idle time-outs and waits at most one second.
void HttpSession::Impl::run()
{
    for (;;) {
        std::deque<std::shared_ptr<Transfer>> adding;
        std::vector<std::uint64_t> cancelling;
        bool stopNow = false;
        {
            std::lock_guard lock(mutex);
            // Swapping keeps the lock short; curl calls and completions run without it, so a
            // completion may call start or cancel.
            adding.swap(toAdd);
            cancelling.swap(toCancel);
            stopNow = stopping;
        }
        for (const auto& t : adding) {
            // Transfers queued while stopping never reach curl and complete as cancelled.
            if (stopNow) {
                t->complete(NetworkError::cancelled());
            } else {
                add(t);
            }
        }
        for (std::uint64_t id : cancelling) {
            for (auto& [easy, t] : active) {
                if (t->id == id) {
                    finish(easy, NetworkError::cancelled(), true);
                    // finish erased the entry, so the loop must not go on with its iterator.
                    break;
                }
            }
        }
        if (stopNow) {
            // finish erases the entry each time, so begin() moves on until active is empty.
            while (!active.empty())
                finish(active.begin()->first, NetworkError::cancelled(), true);
            break;
        }

        int running = 0;
        // Drives all transfers without blocking; the header, body and progress callbacks run here
        // on this thread.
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
            // overLimit takes precedence over curl's code, which here reports the abort caused by
            // admit or onProgress.
            if (it->second->overLimit) {
                finish(easy, NetworkError::badServerResponse(), true);
            } else if (code == CURLE_OK) {
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                // A CURLE_OK without a status code counts as an unknown error, not as a response.
                if (status <= 0) {
                    finish(easy, NetworkError::unknown(), true);
                } else {
                    // The response that onHeader and onBody built is moved out and given the final
                    // status.
                    HttpResponse response = std::move(it->second->response);
                    response.statusCode = static_cast<int>(status);
                    finish(easy, response, true);
                }
            } else {
                long osErrno = 0;
                // The OS error number goes along so the error mapping can tell connection failures
                // apart.
                curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
                finish(easy, CurlErrors::toNetworkError(code, osErrno), true);
            }
        }

        // Idle time-out: no byte moved for the request's time-out.
        const std::int64_t now = nowUs();
        // Waking at least once a second keeps the time-out checks going even when nothing is due.
        std::int64_t nextDeadline = now + 1'000'000;
        std::vector<CURL*> idle;
        for (auto& [easy, t] : active) {
            // Example: last activity at 10 s and a 60 s time-out give a deadline of 70 s; at 70 s
            // or later the transfer times out.
            const std::int64_t deadline = t->lastActivityUs + t->idleTimeoutUs;
            if (deadline <= now)
                idle.push_back(easy);
            else
                nextDeadline = std::min(nextDeadline, deadline);
        }
        // Collected first, because finish erases from active and would invalidate the loop above.
        for (CURL* easy : idle)
            finish(easy, NetworkError::timedOut(), true);

        long curlWait = -1;
        curl_multi_timeout(multi, &curlWait);
        // Rounds up to whole milliseconds: 1500 µs until the next deadline waits 2 ms, not 1.
        std::int64_t waitMs = (nextDeadline - now + 999) / 1000;
        if (curlWait >= 0)
            waitMs = std::min<std::int64_t>(waitMs, curlWait);
        waitMs = std::clamp<std::int64_t>(waitMs, 0, 1000);
        // Returns early when enqueue, requestCancel or stop calls curl_multi_wakeup.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }

    {
        std::lock_guard lock(mutex);
        // Set before cleanup so that wakeLocked on other threads stops using the multi handle.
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
    // stop joins the worker, unless this runs on that thread, in which case it detaches it.
    m_impl->stop();
}

std::shared_ptr<HttpSession> HttpSession::create()
{
    return create(Configuration{});
}

std::shared_ptr<HttpSession> HttpSession::create(Configuration configuration)
{
    globalInit();
    // An empty caFile takes the process default as it stands at creation time.
    if (configuration.caFile.isEmpty()) {
        std::lock_guard lock(g_defaultsMutex);
        configuration.caFile = g_defaultCaFile;
    }
    auto impl = std::make_shared<Impl>(std::move(configuration));
    impl->startThread();
    // The constructor is private, which make_shared cannot reach.
    return std::shared_ptr<HttpSession>(new HttpSession(std::move(impl)));
}

std::shared_ptr<HttpSession> HttpSession::noCache()
{
    // Created on first use, with thread-safe static initialization, and kept for the life of the
    // process.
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
    // Ids are process-wide, so they are unique across sessions.
    static std::atomic<std::uint64_t> nextId{1};
    auto t = std::make_shared<Transfer>();
    t->owner = m_impl;
    t->id = nextId++;
    t->url = request.url.toUtf8();
    t->body = body;
    t->completion = std::move(completion);
    t->delegate = m_impl->config.delegate;
    // Seconds become microseconds with a floor of one millisecond; e.g. 0 or a negative value
    // gives 1000 µs, and 2.5 gives 2,500,000.
    t->idleTimeoutUs = static_cast<std::int64_t>(std::max(0.001, request.timeoutSeconds) * 1e6);
    t->connectTimeoutUs =
        static_cast<std::int64_t>(std::max(0.001, request.connectTimeoutSeconds.value_or(request.timeoutSeconds)) * 1e6);
    // A negative redirect count is treated as none.
    t->maxRedirects = std::max(0, request.maxRedirects);
    t->maxReplyBytes = request.maxReplyBytes;
    t->bodySink = request.bodySink;
    t->progress = request.onProgress;

    // Uppercased so that add's comparisons with "GET", "HEAD" and "POST" match any spelling.
    t->method = request.method.toUpper();
    // A CR or LF from outside text would end the header and start one of its own:
    // such a request is never sent.
    const bool headersSafe = std::all_of(request.headers.cbegin(), request.headers.cend(), [](const HttpHeader& h) {
        return HttpHeaderValue::isSafeName(h.name) && HttpHeaderValue::isSafeValue(h.value);
    });
    if (!headersSafe) {
        // A rejected header fails the task as badURL without sending, and the task is still
        // returned as usual.
        m_impl->fail(t, NetworkError::badURL());
        return t;
    }

    // An empty "Expect:" stops curl waiting for "100 Continue" before the body,
    // which would stall the upload clock.
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    for (const HttpHeader& h : request.headers)
        t->headerList = curl_slist_append(t->headerList, (h.name + ": " + h.value).constData());
    m_impl->enqueue(t);
    return t;
}

void HttpSession::invalidateAndCancel()
{
    m_impl->stop();
}

bool HttpSession::isValid() const
{
    // False from the moment stop sets its flag, even while the thread is still finishing.
    return !m_impl->isStopping();
}

bool HttpSession::isCurrentThread() const
{
    // Compares against the worker thread's id recorded in startThread.
    return std::this_thread::get_id() == m_impl->threadId;
}

HttpResult performBlocking(HttpSession& session, const HttpRequest& request, const QByteArray& body)
{
    std::mutex m;
    std::condition_variable cv;
    std::optional<HttpResult> result;
    // The callback captures these locals by reference, so this function must not return before the
    // completion has run; the wait below ensures that.
    session.start(request, body, [&](const HttpResult& r) {
        std::lock_guard lock(m);
        result = r;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    // The predicate guards against spurious wakeups and against a completion that ran before the
    // wait began.
    cv.wait(lock, [&] { return result.has_value(); });
    return *result;
}
