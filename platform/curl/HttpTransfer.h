#pragma once
// One request of an HttpSession while it lives on the session's thread: its
// curl easy-handle settings, the callbacks that fill its reply, and the
// timings it reports. Only HttpSession uses it.

#include "platform/HttpSession.h"

#include <curl/curl.h>

class HttpTransfer : public HttpTask {
public:
    std::uint64_t id = 0;
    CURL* easy = nullptr;
    // "Name: value" lines; made into headerList by configure() on the session's thread.
    QList<QByteArray> headerLines;
    curl_slist* headerList = nullptr;
    QByteArray body;
    QByteArray url;
    QString scheme; // the URL's, lower case, found sendable before the request is queued
    QByteArray method;
    HttpResponse response;
    HttpSession::Completion completion;
    std::shared_ptr<HttpSessionDelegate> delegate;
    std::function<bool(QByteArrayView)> bodySink;
    std::function<bool(int, const QList<HttpHeader>&)> responseHead;
    std::function<bool(std::int64_t, std::int64_t)> progress;
    // Asks the owning session to cancel this request (by id); a gone session ignores it.
    std::function<void(std::uint64_t)> requestCancel;

    std::int64_t idleTimeoutUs = 60'000'000;
    std::int64_t connectTimeoutUs = 60'000'000;
    long maxRedirects = 0;
    int hops = 0;              // redirects followed so far
    int hopStatus = 0;         // the status line of the reply coming in
    bool hopHasLocation = false;
    std::function<bool(const QUrl&)> redirectAllowed;
    long minimumBytesPerSecond = 0;
    long minimumRateSeconds = 0;
    qint64 maxReplyBytes = HttpRequest::kDefaultMaxReplyBytes;
    std::int64_t startUs = 0;
    std::int64_t lastActivityUs = 0;
    std::int64_t requestEndUs = -1;
    std::int64_t responseStartUs = -1;
    curl_off_t lastUploaded = 0;
    curl_off_t lastDownloaded = 0;
    qint64 replyBytes = 0;   // headers and in-memory body received so far
    bool overLimit = false;  // the reply passed maxReplyBytes: a bad response

    static std::int64_t nowUs();

    // Sets up `e` for this request (URL, verification, method, body, callbacks)
    // and starts its clocks.
    void configure(CURL* e, const QString& caFile);
    // The moments of the finished transaction, read from its easy handle.
    HttpTransferMetrics metrics() const;

    // True while the reply coming in is a redirect this request follows: its
    // body is nobody's.
    bool isFollowedRedirect() const;
    // Points the request at the next hop, as browsers do: a 303 (and a POST
    // answered by 301 or 302) becomes a GET without body; credentials stay
    // with the origin they were given for.
    void beginHop(const QUrl& next, long status);

    // Counts `n` more reply bytes held in memory; false once past the limit.
    bool admit(size_t n);
    // Ends the request for good: frees its header list and lets go of the
    // caller's callbacks (a task its caller keeps must not keep the caller).
    HttpSession::Completion release();
    void complete(const HttpResult& result);

    void cancel() override;
    std::uint64_t identifier() const override { return id; }
};
