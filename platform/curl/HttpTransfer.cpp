/*
 * Runs one request on a curl easy handle. configure() sets the options and installs three
 * callbacks that find the transfer through their user pointer: onHeader and onBody fill response,
 * and onProgress tracks upload progress and the announced length. Each callback refreshes
 * lastActivityUs, and admit() counts header and in-memory body bytes against maxReplyBytes.
 * Redirects are taken one hop at a time. isFollowedRedirect() keeps a redirect's head and body
 * from the caller, and beginHop() resets the per-hop state before the next configure(). metrics()
 * turns curl's timings and the callback stamps into offsets from startUs, and release() and
 * complete() end the request.
 */
#include "platform/curl/HttpTransfer.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An unlisted version value gives an empty name.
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

// curl calls this for each status line, header line and blank line that ends a head, for every
// reply in the chain, interim and redirect replies included. Returning anything but n makes curl
// abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<HttpTransfer*>(user);
    const size_t n = size * count;
    const std::int64_t now = HttpTransfer::nowUs();
    // curl 7.88 stamps its start-transfer time when an upload begins; the
    // first header line is the true first byte of the reply.
    if (t->responseStartUs < 0)
        t->responseStartUs = now;
    t->lastActivityUs = now;
    // Header bytes count against the same limit as the body kept in memory.
    if (!t->admit(n))
        return 0; // ends the transfer
    QByteArray line(data, static_cast<qsizetype>(n));
    // Stripping the CRLF leaves an empty line only at the end of a head.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        // The end of a reply's head: the reply whose body comes next, unless it
        // is an interim one or a redirect on the way to another.
        if (t->responseHead && t->hopStatus >= 200 && !t->isFollowedRedirect()
            && !t->responseHead(t->hopStatus, t->response.headers))
            return 0; // ends the transfer before any of the body
    } else if (line.startsWith("HTTP/")) {
        t->response.headers.clear(); // a new block (after an interim reply)
        const QList<QByteArray> words = line.split(' ');
        // The status is the second word: "HTTP/1.1 204 No Content" gives 204. A missing or
        // non-numeric word gives 0, which never passes the >= 200 test above.
        t->hopStatus = words.size() > 1 ? words[1].toInt() : 0;
        t->hopHasLocation = false;
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        // Values keep what the server sent after the leading blanks.
        qsizetype start = colon + 1;
        // Only spaces and tabs after the colon are skipped, so "X:  a b " keeps "a b " with its
        // trailing blank.
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        // Lines with no colon, or with the colon first, are dropped.
        const QByteArray name = line.left(colon).trimmed();
        if (sameName(name, "Location"))
            t->hopHasLocation = true;
        // Repeated names stay as separate entries in arrival order, and header() finds the first.
        t->response.headers.append({name, line.mid(start)});
    }
    return n;
}

// A followed redirect's body is discarded uncounted. With a bodySink the bytes bypass
// response.body and the limit, and a false from the sink aborts the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<HttpTransfer*>(user);
    const size_t n = size * count;
    t->lastActivityUs = HttpTransfer::nowUs();
    if (t->isFollowedRedirect())
        return n;
    if (t->bodySink)
        return t->bodySink(QByteArrayView(data, static_cast<qsizetype>(n))) ? n : 0;
    if (!t->admit(n))
        return 0;
    t->response.body.append(data, static_cast<qsizetype>(n));
    return n;
}

// curl calls this repeatedly with running totals, and the total upload size goes unused.
// `expected` is 0 while the reply's length is unknown, so only an announced length can trip the
// limit check below.
int onProgress(void* user, curl_off_t expected, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* t = static_cast<HttpTransfer*>(user);
    // requestEndUs moves forward only when more bytes have gone out, so it ends up at the moment
    // of the last upload progress.
    if (uploaded > t->lastUploaded) {
        t->lastUploaded = uploaded;
        t->requestEndUs = HttpTransfer::nowUs();
        t->lastActivityUs = t->requestEndUs;
        if (t->delegate)
            t->delegate->didSendBodyData(*t, uploaded, t->body.size());
    }
    if (downloaded > t->lastDownloaded) {
        t->lastDownloaded = downloaded;
        t->lastActivityUs = HttpTransfer::nowUs();
    }
    // An announced length past the limit fails before the body arrives.
    if (!t->bodySink && expected > t->maxReplyBytes) {
        t->overLimit = true;
        return 1;
    }
    if (t->progress && !t->isFollowedRedirect() && !t->progress(downloaded, expected))
        return 1; // ends as "cancelled"
    return 0;
}

} // namespace

// A name matching in any case has its value replaced, keeping the stored spelling and position;
// otherwise the header is appended.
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

// nullopt means absent, so a header sent with an empty value is still found.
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

std::int64_t HttpTransfer::nowUs()
{
    // Steady clock: stamps are meaningful only as differences and do not jump with wall-clock
    // changes.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void HttpTransfer::configure(CURL* e, const QString& caFile)
{
    easy = e;
    // configure() runs once per hop, so the previous list is freed and rebuilt from headerLines.
    if (headerList) // a hop before this one had its own
        curl_slist_free_all(headerList);
    headerList = nullptr;
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // NOSIGNAL stops curl from using signals for timeouts, which it needs when it runs off the
    // main thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L); // headers carry credentials
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, caFile.toLocal8Bit().constData());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    // Microseconds become milliseconds, at least 1: 500 µs gives 1 ms rather than 0, which curl
    // reads as its default.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, connectTimeoutUs / 1000)));
    // Redirects are followed by the session, hop by hop, each hop checked.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // The low-speed abort is set only when both values are positive.
    if (minimumBytesPerSecond > 0 && minimumRateSeconds > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, minimumBytesPerSecond);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, minimumRateSeconds);
    }
    // headerList lives until release() or the next configure(), because curl reads it throughout
    // the transfer.
    for (const QByteArray& line : std::as_const(headerLines))
        headerList = curl_slist_append(headerList, line.constData());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    // Any other method is sent as a POST with its body and renamed by CUSTOMREQUEST, so PUT goes
    // out as POST options carrying "PUT".
    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // curl does not copy POSTFIELDS, so body must stay unchanged until the transfer ends.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.constData());
        if (method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    startUs = nowUs();
    lastActivityUs = startUs;
}

// curl reports each phase in microseconds from the transfer's start, and the result keeps that
// scale with fetchStart at 0. A phase reported as 0 did not happen and stays unset.
HttpTransferMetrics HttpTransfer::metrics() const
{
    HttpTransferMetrics m;
    curl_off_t lookup = 0, connect = 0, secure = 0, pre = 0, total = 0;
    long connects = 0, version = 0;
    curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &secure);
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);

    m.fetchStart = 0;
    // A pretransfer time with no new connection means an existing one was reused, so the lookup
    // and connect phases are left out.
    m.reusedConnection = connects == 0 && pre > 0;
    m.networkProtocolName = protocolName(version);
    if (!m.reusedConnection) {
        m.domainLookupStart = 0;
        if (lookup > 0)
            m.domainLookupEnd = lookup;
        if (connect > 0) {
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
        // The request ends at the last upload progress, never before pretransfer. With pre 4000
        // and the last upload 9000 µs after startUs, requestEnd is 9000.
        m.requestEnd = requestEndUs >= 0 ? std::max<std::int64_t>(pre, requestEndUs - startUs) : pre;
    }
    if (responseStartUs >= 0) {
        m.responseStart = responseStartUs - startUs;
        // The request cannot end after the reply began: a requestEnd of 12000 with responseStart
        // 10000 becomes 10000.
        if (m.requestEnd && *m.requestEnd > *m.responseStart)
            m.requestEnd = m.responseStart;
        m.responseEnd = std::max<std::int64_t>(total, *m.responseStart);
    }
    return m;
}

// Only these five statuses carrying a Location, and only when redirects are allowed, are followed.
// Any other reply, such as a 304, counts as the final one.
bool HttpTransfer::isFollowedRedirect() const
{
    return maxRedirects > 0 && hopHasLocation
        && (hopStatus == 301 || hopStatus == 302 || hopStatus == 303 || hopStatus == 307 || hopStatus == 308);
}

void HttpTransfer::beginHop(const QUrl& next, long status)
{
    const QUrl previous(QString::fromUtf8(url));
    ++hops;
    // A 303 turns anything but HEAD into a body-less GET. A 301 or 302 does so only for POST, so a
    // PUT answered by 302 keeps its method and body.
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.clear();
    }
    if (next.scheme().compare(previous.scheme(), Qt::CaseInsensitive) != 0 || next.host() != previous.host()
        || next.port(-1) != previous.port(-1)) {
        headerLines.removeIf([](const QByteArray& line) {
            const QByteArray name = line.left(line.indexOf(':'));
            return sameName(name, "Authorization") || sameName(name, "Cookie") || sameName(name, "Proxy-Authorization");
        });
    }
    url = next.toEncoded();
    scheme = next.scheme().toLower();
    // Everything gathered from the redirect reply is dropped, and -1 marks the stamps that
    // metrics() and onHeader test as not yet taken.
    response = HttpResponse();
    hopStatus = 0;
    hopHasLocation = false;
    replyBytes = 0;
    lastUploaded = 0;
    lastDownloaded = 0;
    requestEndUs = -1;
    responseStartUs = -1;
}

// Bytes add up over one hop. Once overLimit is set it stays set, so with a limit of 100, 60 and
// then 40 pass but a further 1 fails.
bool HttpTransfer::admit(size_t n)
{
    replyBytes += static_cast<qint64>(n);
    if (replyBytes > maxReplyBytes)
        overLimit = true;
    return !overLimit;
}

// A second call finds headerList null and completion already handed out, so it returns an empty
// Completion.
HttpSession::Completion HttpTransfer::release()
{
    if (headerList) // none yet for a request that was never sent
        curl_slist_free_all(headerList);
    headerList = nullptr;
    bodySink = nullptr;
    responseHead = nullptr;
    progress = nullptr;
    redirectAllowed = nullptr;
    return std::exchange(completion, nullptr);
}

// The completion runs at most once; a later call does nothing.
void HttpTransfer::complete(const HttpResult& result)
{
    if (HttpSession::Completion done = release())
        done(result);
}

void HttpTransfer::cancel()
{
    // Cancelling goes through the owning session by id; with no requestCancel set it does nothing.
    if (requestCancel)
        requestCancel(id);
}
