#pragma once
// HTTPS requests over libcurl. A session is one curl multi handle driven by one
// worker thread: that thread is the session's serial queue (delegate callbacks
// and completions run on it) and connections are reused across its requests.
// There is no response cache. Peer and host verification are always on.
//
// A request's time-out is an idle time-out: the request fails with "timed out"
// when no byte moved (connect, upload, reply) for that long, however long the
// whole transfer takes; a request that must end also sets a minimum rate.

#include "platform/NetworkError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

struct HttpHeader {
    QByteArray name;
    QByteArray value;
};

struct HttpRequest {
    QString url;
    QByteArray method = "GET";
    QList<HttpHeader> headers;
    // Idle time-out in seconds (no bytes moved for this long fails the request).
    double timeoutSeconds = 60.0;
    // Time allowed to connect; none: the idle time-out.
    std::optional<double> connectTimeoutSeconds;
    // Redirects followed, one hop at a time; none by default. A hop goes only to
    // http or https, never from https down to http, and, when set, only where
    // `redirectAllowed` says; a refused hop fails as "unsupported URL", one past
    // the count as "too many HTTP redirects".
    int maxRedirects = 0;
    std::function<bool(const QUrl& next)> redirectAllowed;
    // A floor under the whole transfer: slower than this many bytes a second
    // over `minimumRateSeconds` fails the request as timed out. 0: no floor.
    std::int64_t minimumBytesPerSecond = 0;
    int minimumRateSeconds = 0;
    // Most reply bytes (headers and body) held in memory; past it the request
    // fails at once as a bad server response. With a body sink only the headers
    // count. Callers set what suits their endpoint.
    static constexpr qint64 kDefaultMaxReplyBytes = 1024 * 1024;
    qint64 maxReplyBytes = kDefaultMaxReplyBytes;

    // Large replies: the body goes to this sink instead of HttpResponse::body.
    // Returning false stops the request (it fails). Runs on the session's thread.
    std::function<bool(QByteArrayView chunk)> bodySink;
    // The status and headers of the reply whose body comes next (not of an
    // interim reply or a redirect that is followed), before any of its body;
    // returning false stops the request (it fails). Runs on the session's thread.
    std::function<bool(int statusCode, const QList<HttpHeader>& headers)> onResponseHead;
    // Reply bytes received so far and expected (0 when unknown); returning false
    // cancels the request. Runs on the session's thread.
    std::function<bool(std::int64_t received, std::int64_t expected)> onProgress;

    void setHeader(const QByteArray& name, const QByteArray& value);
    std::optional<QByteArray> header(const QByteArray& name) const;
};

struct HttpResponse {
    int statusCode = 0;
    QList<HttpHeader> headers; // as received, in order (of the last reply after redirects)
    QByteArray body;           // empty when the request had a body sink

    // The value of the first header with this name (names compare case-insensitively).
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// The moments of one transaction, in microseconds since the fetch started.
// A moment is absent when it did not happen (a reused connection has no name
// lookup, connection or handshake).
struct HttpTransferMetrics {
    std::optional<std::int64_t> fetchStart;
    std::optional<std::int64_t> domainLookupStart;
    std::optional<std::int64_t> domainLookupEnd;
    std::optional<std::int64_t> connectStart;
    std::optional<std::int64_t> connectEnd;
    std::optional<std::int64_t> secureConnectionStart;
    std::optional<std::int64_t> secureConnectionEnd;
    std::optional<std::int64_t> requestStart;
    std::optional<std::int64_t> requestEnd;
    std::optional<std::int64_t> responseStart;
    std::optional<std::int64_t> responseEnd;
    bool reusedConnection = false;
    bool proxyConnection = false;
    QString networkProtocolName; // "http/1.1", "h2", ... or empty
};

using HttpResult = std::variant<HttpResponse, NetworkError>;

class HttpTask {
public:
    virtual ~HttpTask() = default;
    // Ends the request with the "cancelled" error unless it already ended.
    virtual void cancel() = 0;
    virtual std::uint64_t identifier() const = 0;
};

// Callbacks of a session, delivered on the session's thread.
class HttpSessionDelegate {
public:
    virtual ~HttpSessionDelegate() = default;
    // Called whenever more of the request body was sent.
    virtual void didSendBodyData(HttpTask&, std::int64_t /*totalBytesSent*/, std::int64_t /*totalBytesExpected*/) {}
    // Called once per finished task that reached the network, before its completion.
    virtual void didFinishCollecting(HttpTask&, const HttpTransferMetrics&) {}
};

class HttpSession {
public:
    using Completion = std::function<void(const HttpResult&)>;

    struct Configuration {
        // Extra trusted certificate authority file (PEM); empty: the system's store only
        // ($SSL_CERT_FILE is honoured as OpenSSL does).
        QString caFile;
        std::shared_ptr<HttpSessionDelegate> delegate;
        QString label = QStringLiteral("http");
    };

    static std::shared_ptr<HttpSession> create();
    static std::shared_ptr<HttpSession> create(Configuration configuration);
    // The process-wide session without delegate for small service calls.
    static std::shared_ptr<HttpSession> noCache();
    // A CA file that every session created afterwards trusts in addition (tests, development).
    static void setDefaultCaFile(const QString& path);

    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Starts the request; `completion` runs exactly once on the session's thread.
    // On an invalidated session the completion gets "cancelled".
    std::shared_ptr<HttpTask> start(const HttpRequest& request, const QByteArray& body, Completion completion);

    // Cancels every request in flight, drops the connections and stops the thread.
    void invalidateAndCancel();
    bool isValid() const;
    // True when called from the session's own thread.
    bool isCurrentThread() const;

    class Impl;

private:
    explicit HttpSession(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

// Waits on the caller's thread for one request (never on the session's own
// thread). With `cancelWhen`, asked a few times a second, the request is
// cancelled once it says so.
HttpResult performBlocking(HttpSession& session, const HttpRequest& request, const QByteArray& body = {},
                           const std::function<bool()>& cancelWhen = {});
