// The curl-backed session against the fake proxy on 127.0.0.1: connection
// reuse, the idle (not total) time-out, the error wording of real failures,
// body sinks, progress and redirects, TLS verification with a throw-away
// authority, and the timing moments.

#include "support/FakeProxy.h"
#include "support/TlsFakeProxy.h"
#include "support/WaitScale.h"
#include "platform/HttpSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

class RecordingDelegate : public HttpSessionDelegate {
public:
    void didSendBodyData(HttpTask&, std::int64_t sent, std::int64_t total) override
    {
        std::lock_guard lock(mutex);
        progress.push_back(sent);
        expected = total;
    }
    void didFinishCollecting(HttpTask&, const HttpTransferMetrics& m) override
    {
        std::lock_guard lock(mutex);
        metrics.push_back(m);
    }
    std::mutex mutex;
    std::vector<std::int64_t> progress;
    std::int64_t expected = 0;
    std::vector<HttpTransferMetrics> metrics;
};

HttpRequest post(const QString& url, double timeout = 5.0)
{
    HttpRequest r;
    r.url = url;
    r.method = "POST";
    r.timeoutSeconds = timeout;
    r.setHeader("Content-Type", "application/octet-stream");
    return r;
}

const NetworkError* errorOf(const HttpResult& r) { return std::get_if<NetworkError>(&r); }
const HttpResponse* responseOf(const HttpResult& r) { return std::get_if<HttpResponse>(&r); }

quint16 closedPort()
{
    // Bind and close: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(HttpSession, SendsTheRequestAsGivenAndReusesTheConnection)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    proxy.enqueue(FakeReply::json(R"({"a":1})").header("X-Timing-Auth", "12"));
    proxy.enqueue(FakeReply::text("second", 500));

    auto delegate = std::make_shared<RecordingDelegate>();
    HttpSession::Configuration config;
    config.delegate = delegate;
    auto session = HttpSession::create(config);

    HttpRequest request = post(proxy.baseUrl() + QStringLiteral("/transcribe"));
    request.setHeader("Authorization", "Bearer abc");
    const QByteArray body("hello\r\nworld\0bytes", 18);
    const HttpResult first = performBlocking(*session, request, body);
    const HttpResult second = performBlocking(*session, request, body);

    ASSERT_TRUE(responseOf(first));
    EXPECT_EQ(responseOf(first)->statusCode, 200);
    EXPECT_EQ(responseOf(first)->body, R"({"a":1})");
    EXPECT_EQ(responseOf(first)->header("x-timing-auth"), QByteArray("12"));
    ASSERT_TRUE(responseOf(second));
    EXPECT_EQ(responseOf(second)->statusCode, 500); // HTTP statuses are replies, not errors
    EXPECT_EQ(responseOf(second)->body, "second");

    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/transcribe");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer abc"));
    EXPECT_FALSE(requests[0].hasHeader("Expect")); // no 100-continue wait
    EXPECT_EQ(proxy.connectionCount(), 1);
    EXPECT_EQ(requests[1].connection, 1);

    std::lock_guard lock(delegate->mutex);
    ASSERT_EQ(delegate->metrics.size(), 2u);
    EXPECT_FALSE(delegate->metrics[0].reusedConnection);
    EXPECT_TRUE(delegate->metrics[0].connectEnd.has_value());
    EXPECT_TRUE(delegate->metrics[1].reusedConnection);
    EXPECT_FALSE(delegate->metrics[1].domainLookupEnd.has_value());
    EXPECT_FALSE(delegate->metrics[1].connectEnd.has_value());
    EXPECT_EQ(delegate->metrics[1].networkProtocolName, QStringLiteral("http/1.1"));
    EXPECT_EQ(delegate->progress.back(), body.size());
}

TEST(HttpSession, TimingMomentsSeparateUploadWaitAndReply)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    proxy.enqueue(FakeReply::json("{}").delay(300));
    auto delegate = std::make_shared<RecordingDelegate>();
    HttpSession::Configuration config;
    config.delegate = delegate;
    auto session = HttpSession::create(config);

    ASSERT_TRUE(responseOf(performBlocking(*session, post(proxy.baseUrl()), QByteArray(20000, 'x'))));
    std::lock_guard lock(delegate->mutex);
    ASSERT_EQ(delegate->metrics.size(), 1u);
    const HttpTransferMetrics& m = delegate->metrics[0];
    ASSERT_TRUE(m.requestStart && m.requestEnd && m.responseStart && m.responseEnd);
    // The server's 300 ms sits between the end of the upload and the first byte,
    // not inside the upload (curl's own start-transfer stamp would put it there).
    EXPECT_GE(*m.responseStart - *m.requestEnd, 250'000);
    EXPECT_LT(*m.requestEnd - *m.requestStart, 250'000);
    EXPECT_LE(*m.responseStart, *m.responseEnd);
}

TEST(HttpSession, IdleTimeOutIsNotATotalLimit)
{
    // The first 24 MB of the body are read 512 KB every 20 ms: about a second,
    // well over the 0.4 s time-out, but bytes keep moving. The rest is read at
    // full speed, so the kernel's buffers drain at once after the last progress.
    FakeProxy::Options options;
    options.receiveBuffer = 64 * 1024;
    FakeProxy proxy(options);
    ASSERT_TRUE(proxy.start());
    FakeReply slow = FakeReply::json(R"({"ok":true})");
    slow.slowReadBytes = 512 * 1024;
    slow.slowReadIntervalMs = 20;
    slow.slowReadUntil = 24'000'000;
    proxy.enqueue(slow);

    auto delegate = std::make_shared<RecordingDelegate>();
    HttpSession::Configuration config;
    config.delegate = delegate;
    auto session = HttpSession::create(config);
    const QByteArray body(32'000'000, 'a');
    QElapsedTimer clock;
    clock.start();
    const HttpResult result = performBlocking(*session, post(proxy.baseUrl(), 0.4), body);
    EXPECT_GT(clock.elapsed(), 400);
    ASSERT_TRUE(responseOf(result)) << errorOf(result)->errorDescription.toStdString();
    EXPECT_EQ(proxy.requests().at(0).body.size(), body.size());

    std::lock_guard lock(delegate->mutex);
    EXPECT_GT(delegate->progress.size(), 5u); // progress reported as it grows
    EXPECT_TRUE(std::is_sorted(delegate->progress.begin(), delegate->progress.end()));
    EXPECT_EQ(delegate->expected, body.size());
}

TEST(HttpSession, FailuresCarryTheUrlErrorWording)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    auto session = HttpSession::create();

    proxy.enqueue(FakeReply::neverAnswer());
    const HttpResult silent = performBlocking(*session, post(proxy.baseUrl(), 0.3), "x");
    ASSERT_TRUE(errorOf(silent));
    EXPECT_EQ(errorOf(silent)->code, NetworkError::kTimedOut);
    EXPECT_EQ(errorOf(silent)->errorDescription, QStringLiteral("The request timed out."));

    proxy.enqueue(FakeReply::closeBeforeReply());
    const HttpResult dropped = performBlocking(*session, post(proxy.baseUrl()), "x");
    ASSERT_TRUE(errorOf(dropped));
    EXPECT_EQ(errorOf(dropped)->code, NetworkError::kNetworkConnectionLost);

    const HttpResult refused =
        performBlocking(*session, post(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())), "x");
    ASSERT_TRUE(errorOf(refused));
    EXPECT_EQ(errorOf(refused)->code, NetworkError::kCannotConnectToHost);
    EXPECT_EQ(errorOf(refused)->errorDescription, QStringLiteral("Could not connect to the server."));

    for (const QString& bad : {QString(), QStringLiteral("/register-device"), QStringLiteral("ftp://127.0.0.1/")}) {
        const HttpResult r = performBlocking(*session, post(bad), "x");
        ASSERT_TRUE(errorOf(r)) << bad.toStdString();
        EXPECT_EQ(errorOf(r)->code, NetworkError::kBadURL);
    }
}

// A header built from outside text must not add headers of its own: such a
// request is refused before anything is sent.
TEST(HttpSession, HeadersThatCouldSplitTheRequestAreRefused)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    auto session = HttpSession::create();
    const std::pair<QByteArray, QByteArray> bad[] = {
        {"Authorization", "Bearer ovd_1\r\nX-Injected: 1"},
        {"Authorization", "Bearer ovd_1\nX-Injected: 1"},
        {"X-Device-ID", QByteArray("ID\0tail", 7)},
        {"X-Bad Name", "v"},
        {"X-Bad:Name", "v"},
    };
    for (const auto& [name, value] : bad) {
        HttpRequest r = post(proxy.baseUrl());
        r.setHeader(name, value);
        const HttpResult result = performBlocking(*session, r, "x");
        ASSERT_TRUE(errorOf(result)) << name.toStdString();
        EXPECT_EQ(errorOf(result)->code, NetworkError::kBadURL) << name.toStdString();
    }
    EXPECT_EQ(proxy.requestCount(), 0);
    HttpRequest fine = post(proxy.baseUrl());
    fine.setHeader("X-Note", "tab\tand blanks are fine");
    ASSERT_TRUE(responseOf(performBlocking(*session, fine, "x")));
    EXPECT_EQ(proxy.requests().at(0).header("X-Note"), QByteArray("tab\tand blanks are fine"));
}

// A reply held in memory has a size limit (headers and body): past it the
// request fails as a bad response at once, however long the server would go on.
TEST(HttpSession, RepliesPastTheirLimitFailAsABadResponse)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    auto session = HttpSession::create();
    std::vector<std::pair<QByteArray, QByteArray>> manyHeaders;
    for (int i = 0; i < 100; ++i)
        manyHeaders.push_back({"X-Filler-" + QByteArray::number(i), QByteArray(1000, 'h')});
    FakeReply headerFlood = FakeReply::text("small");
    headerFlood.headers = manyHeaders;
    struct Case {
        const char* name;
        FakeReply reply;
        qint64 limit;
        bool ok;
    };
    const Case cases[] = {
        {"body at the limit", FakeReply::text(QByteArray(60'000, 'x')), 64'000, true},
        {"body past the limit", FakeReply::text(QByteArray(70'000, 'x')), 64'000, false},
        {"body that never ends", FakeReply::json({}).endless(16'384), 64'000, false},
        {"headers past the limit", headerFlood, 64'000, false},
        {"the default limit", FakeReply::json({}).endless(16'384), -1, false},
    };
    for (const Case& c : cases) {
        HttpRequest r = post(proxy.baseUrl(), 10);
        if (c.limit > 0)
            r.maxReplyBytes = c.limit;
        proxy.enqueue(c.reply);
        QElapsedTimer timer;
        timer.start();
        const HttpResult result = performBlocking(*session, r, "x");
        if (c.ok) {
            ASSERT_TRUE(responseOf(result)) << c.name;
            EXPECT_EQ(responseOf(result)->body.size(), 60'000) << c.name;
            continue;
        }
        ASSERT_TRUE(errorOf(result)) << c.name;
        EXPECT_EQ(errorOf(result)->code, NetworkError::kBadServerResponse) << c.name;
        EXPECT_EQ(errorOf(result)->errorDescription, QStringLiteral("There was a bad response from the server.")) << c.name;
        EXPECT_LT(timer.elapsed(), 5'000) << c.name;
    }

    // A body sink takes what the limit would refuse (the model download streams to its file).
    qint64 sunk = 0;
    HttpRequest streamed = post(proxy.baseUrl(), 10);
    streamed.maxReplyBytes = 64'000;
    streamed.bodySink = [&](QByteArrayView chunk) {
        sunk += chunk.size();
        return true;
    };
    proxy.enqueue(FakeReply::text(QByteArray(3'000'000, 'm')));
    ASSERT_TRUE(responseOf(performBlocking(*session, streamed, "x")));
    EXPECT_EQ(sunk, 3'000'000);
}

TEST(HttpSession, CancelAndInvalidateEndRequestsWithCancelled)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    proxy.enqueue(FakeReply::neverAnswer());
    proxy.enqueue(FakeReply::neverAnswer());
    auto session = HttpSession::create();

    std::promise<HttpResult> first;
    auto task = session->start(post(proxy.baseUrl(), 30), "x", [&](const HttpResult& r) { first.set_value(r); });
    ASSERT_TRUE(proxy.waitForRequests(1));
    task->cancel();
    const HttpResult cancelled = first.get_future().get();
    ASSERT_TRUE(errorOf(cancelled));
    EXPECT_EQ(errorOf(cancelled)->code, NetworkError::kCancelled);

    std::promise<HttpResult> second;
    session->start(post(proxy.baseUrl(), 30), "x", [&](const HttpResult& r) { second.set_value(r); });
    ASSERT_TRUE(proxy.waitForRequests(2));
    session->invalidateAndCancel();
    EXPECT_EQ(errorOf(second.get_future().get())->code, NetworkError::kCancelled);

    // A request on the invalidated session fails instead of hanging.
    EXPECT_FALSE(session->isValid());
    const HttpResult late = performBlocking(*session, post(proxy.baseUrl()), "x");
    ASSERT_TRUE(errorOf(late));
    EXPECT_EQ(errorOf(late)->code, NetworkError::kCancelled);
}

HttpRequest get(const QString& url)
{
    HttpRequest r;
    r.url = url;
    r.timeoutSeconds = 5.0;
    return r;
}

// Large replies go to a sink, not into memory; the sink and the progress
// callback can each stop a reply.
TEST(HttpSession, BodySinkTakesTheReplyAndSinkOrProgressCanStopIt)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    auto session = HttpSession::create();
    QByteArray big(3'000'000, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i % 251);

    proxy.enqueue(FakeReply::text(big));
    QByteArray sunk;
    std::int64_t lastReceived = 0;
    HttpRequest whole = get(proxy.baseUrl());
    whole.bodySink = [&](QByteArrayView chunk) {
        sunk.append(chunk);
        return true;
    };
    whole.onProgress = [&](std::int64_t received, std::int64_t) {
        lastReceived = received;
        return true;
    };
    const HttpResult done = performBlocking(*session, whole);
    ASSERT_TRUE(responseOf(done)) << errorOf(done)->errorDescription.toStdString();
    EXPECT_EQ(responseOf(done)->statusCode, 200);
    EXPECT_TRUE(responseOf(done)->body.isEmpty());
    EXPECT_EQ(sunk, big);
    EXPECT_EQ(lastReceived, big.size());

    proxy.enqueue(FakeReply::text(big));
    HttpRequest refused = get(proxy.baseUrl());
    refused.bodySink = [](QByteArrayView) { return false; };
    EXPECT_TRUE(errorOf(performBlocking(*session, refused)));

    proxy.enqueue(FakeReply::text(QByteArray(100000, 'x')).trickle(1000, 20));
    HttpRequest stopped = get(proxy.baseUrl());
    stopped.onProgress = [](std::int64_t received, std::int64_t) { return received == 0; };
    const HttpResult cancelled = performBlocking(*session, stopped);
    ASSERT_TRUE(errorOf(cancelled));
    EXPECT_EQ(errorOf(cancelled)->code, NetworkError::kCancelled);
}

TEST(HttpSession, RedirectsAreFollowedOnlyWhenAskedAndNeverToAnotherScheme)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    auto session = HttpSession::create();
    const auto moved = [&](const QString& to) { return FakeReply::text("", 302).header("Location", to.toUtf8()); };

    proxy.enqueue(moved(proxy.baseUrl() + QStringLiteral("/next")));
    const HttpResult kept = performBlocking(*session, get(proxy.baseUrl()));
    ASSERT_TRUE(responseOf(kept));
    EXPECT_EQ(responseOf(kept)->statusCode, 302);

    proxy.enqueue(moved(proxy.baseUrl() + QStringLiteral("/next")));
    proxy.enqueue(FakeReply::text("arrived"));
    HttpRequest follow = get(proxy.baseUrl());
    follow.maxRedirects = 1;
    const HttpResult followed = performBlocking(*session, follow);
    ASSERT_TRUE(responseOf(followed)) << errorOf(followed)->errorDescription.toStdString();
    EXPECT_EQ(responseOf(followed)->statusCode, 200);
    EXPECT_EQ(responseOf(followed)->body, QByteArray("arrived"));
    EXPECT_EQ(proxy.requestedPaths().last(), QStringLiteral("/next"));

    proxy.enqueue(moved(QStringLiteral("ftp://127.0.0.1/elsewhere")));
    EXPECT_TRUE(errorOf(performBlocking(*session, follow)));
}

// Every hop is checked before it is taken, not only the first address: the
// caller's rule, no step down from https to http, and the count. A redirect's
// own body never reaches the caller's sink; credentials stay with their origin.
TEST(HttpSession, EveryRedirectHopIsCheckedBeforeItIsTaken)
{
    FakeProxy first;
    FakeProxy other; // another origin (another port)
    TlsFakeProxy secure;
    ASSERT_TRUE(first.start() && other.start() && secure.start());
    HttpSession::Configuration trusting;
    trusting.caFile = secure.caPath();
    auto session = HttpSession::create(trusting);
    const QString otherUrl = other.baseUrl() + QStringLiteral("/there");
    other.setHandler([](const FakeRequest&) { return FakeReply::text("arrived"); });

    struct Case {
        const char* what;
        FakeProxy* start;
        QStringList hops;   // where the start's replies send the request, one reply each
        bool allowOther;    // the caller's rule lets the other origin in
        int maxRedirects;
        int errorCode;      // 0: the other origin's answer arrives
        int otherRequests;  // requests that reached the other origin
    };
    const std::vector<Case> cases = {
        {"allowed hop", &first, {otherUrl}, true, 5, 0, 1},
        {"refused first hop", &first, {otherUrl}, false, 5, NetworkError::kBadURL, 0},
        {"refused second hop", &first, {first.baseUrl() + "/a", otherUrl}, false, 5, NetworkError::kBadURL, 0},
        {"https down to http", &secure.proxy(), {otherUrl}, true, 5, NetworkError::kBadURL, 0},
        {"one hop too many", &first, {first.baseUrl() + "/a", first.baseUrl() + "/b", otherUrl}, true, 2,
         NetworkError::kTooManyRedirects, 0},
    };
    for (const Case& c : cases) {
        first.clearRecords();
        other.clearRecords();
        for (const QString& hop : c.hops)
            c.start->enqueue(FakeReply::text("moved here", 302).header("Location", hop.toUtf8()));
        HttpRequest request = get(c.start->baseUrl() + QStringLiteral("/start"));
        request.setHeader("Authorization", "Bearer for-the-first-origin");
        request.maxRedirects = c.maxRedirects;
        request.redirectAllowed = [&](const QUrl& next) { return c.allowOther || next.port() != other.port(); };
        QByteArray sunk;
        request.bodySink = [&](QByteArrayView chunk) {
            sunk += chunk.toByteArray();
            return true;
        };
        const HttpResult result = performBlocking(*session, request);
        EXPECT_EQ(other.requestCount(), c.otherRequests) << c.what;
        if (c.errorCode == 0) {
            ASSERT_TRUE(responseOf(result)) << c.what << ": " << errorOf(result)->errorDescription.toStdString();
            EXPECT_EQ(responseOf(result)->statusCode, 200) << c.what;
            EXPECT_EQ(sunk, QByteArray("arrived")) << c.what;
            EXPECT_FALSE(other.requests().front().hasHeader("Authorization")) << c.what;
        } else {
            ASSERT_TRUE(errorOf(result)) << c.what;
            EXPECT_EQ(errorOf(result)->code, c.errorCode) << c.what;
            EXPECT_TRUE(sunk.isEmpty()) << c.what << ": " << sunk.constData();
        }
    }
    // Same origin: the credentials go along; a 303 turns a POST into a GET.
    first.clearRecords();
    first.enqueue(FakeReply::text("", 303).header("Location", "/after"));
    HttpRequest posted = post(first.baseUrl() + QStringLiteral("/form"));
    posted.setHeader("Authorization", "Bearer same-origin");
    posted.maxRedirects = 1;
    ASSERT_TRUE(responseOf(performBlocking(*session, posted, "payload")));
    const std::vector<FakeRequest> seen = first.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, QByteArray("GET"));
    EXPECT_EQ(seen[1].path, QByteArray("/after"));
    EXPECT_TRUE(seen[1].body.isEmpty());
    EXPECT_EQ(seen[1].header("Authorization"), std::optional<QByteArray>("Bearer same-origin"));
}

// A floor under the whole transfer: a host that keeps dripping bytes (so the
// idle time-out never fires) still ends the request.
TEST(HttpSession, ATransferSlowerThanItsMinimumRateTimesOut)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    auto session = HttpSession::create();
    proxy.enqueue(FakeReply::text(QByteArray(100000, 'd')).trickle(1, 200));
    HttpRequest slow = get(proxy.baseUrl());
    slow.timeoutSeconds = 60;
    slow.minimumBytesPerSecond = 1024;
    slow.minimumRateSeconds = 1;
    QElapsedTimer clock;
    clock.start();
    auto done = std::async(std::launch::async, [&] { return performBlocking(*session, slow); });
    const bool ended = done.wait_for(scaledWait(std::chrono::seconds(6))) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still running after " << clock.elapsed() << " ms";
    if (!ended)
        proxy.stop(); // ends it as a lost connection
    const HttpResult result = done.get();
    ASSERT_TRUE(errorOf(result));
    EXPECT_EQ(errorOf(result)->code, NetworkError::kTimedOut);
}

// A request ends once, however it ends, and then holds on to nothing of its
// caller: a completion kept alive by its task made cycles (a caller holding the
// task while the completion holds the caller) that were never freed.
TEST(HttpSession, AnEndedRequestReleasesItsCompletionOnEveryPath)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    struct Started {
        std::shared_ptr<HttpTask> task;
        std::weak_ptr<int> captured;
        std::shared_future<void> ended;
    };
    const auto startOn = [](HttpSession& session, const HttpRequest& request) {
        auto sentinel = std::make_shared<int>(0);
        auto ended = std::make_shared<std::promise<void>>();
        Started s;
        s.captured = sentinel;
        s.ended = ended->get_future().share();
        s.task = session.start(request, "x", [sentinel, ended](const HttpResult&) { ended->set_value(); });
        return s;
    };
    const auto released = [](const Started& s) {
        if (s.ended.wait_for(scaledWait(std::chrono::seconds(5))) != std::future_status::ready)
            return false;
        // The completion may still be returning on the session's thread.
        for (int i = 0; i < 500 && !s.captured.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return s.captured.expired();
    };

    auto session = HttpSession::create();
    EXPECT_TRUE(released(startOn(*session, post(proxy.baseUrl())))) << "answered";
    EXPECT_TRUE(released(startOn(*session, post(QStringLiteral("ftp://127.0.0.1/"))))) << "bad URL";
    HttpRequest badHeader = post(proxy.baseUrl());
    badHeader.setHeader("X-Bad", "a\r\nb");
    EXPECT_TRUE(released(startOn(*session, badHeader))) << "refused header";
    // Sessions invalidated right after a start: most starts meet the stopping thread.
    for (int i = 0; i < 20; ++i) {
        auto shortLived = HttpSession::create();
        const Started s = startOn(*shortLived, post(proxy.baseUrl()));
        shortLived->invalidateAndCancel();
        EXPECT_TRUE(released(s)) << "stopped session, round " << i;
        EXPECT_TRUE(released(startOn(*shortLived, post(proxy.baseUrl())))) << "after the stop, round " << i;
    }
}

TEST(HttpSession, TlsIsVerifiedAgainstTheTrustedAuthority)
{
    TlsFakeProxy tls;
    ASSERT_TRUE(tls.start());
    FakeProxy& proxy = tls.proxy();
    proxy.setHandler([](const FakeRequest&) { return FakeReply::json(R"({"secure":true})"); });

    // Reading the system's whole authority store is slow in an instrumented
    // build; the verdict must be the certificate's, never a time-out's.
    constexpr double kPastAnyHandshake = 120.0;
    auto delegate = std::make_shared<RecordingDelegate>();
    HttpSession::Configuration trusting;
    trusting.caFile = tls.caPath();
    trusting.delegate = delegate;
    auto session = HttpSession::create(trusting);
    const HttpResult ok = performBlocking(*session, post(proxy.baseUrl(), kPastAnyHandshake), "x");
    ASSERT_TRUE(responseOf(ok)) << errorOf(ok)->errorDescription.toStdString();
    EXPECT_EQ(responseOf(ok)->body, R"({"secure":true})");
    {
        std::lock_guard lock(delegate->mutex);
        ASSERT_EQ(delegate->metrics.size(), 1u);
        EXPECT_TRUE(delegate->metrics[0].secureConnectionEnd.has_value());
    }

    // The system store alone does not know the throw-away authority.
    HttpSession::Configuration systemOnly;
    systemOnly.caFile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
    auto untrusting = HttpSession::create(systemOnly);
    const HttpResult refused = performBlocking(*untrusting, post(proxy.baseUrl(), kPastAnyHandshake), "x");
    ASSERT_TRUE(errorOf(refused));
    EXPECT_EQ(errorOf(refused)->code, NetworkError::kServerCertificateUntrusted);
    EXPECT_EQ(proxy.requestCount(), 1);
}

TEST(HttpSession, APeerHangingUpDuringATlsUploadIsAnErrorNotASignal)
{
    TlsFakeProxy tls;
    ASSERT_TRUE(tls.start());
    FakeProxy& proxy = tls.proxy();
    proxy.enqueue(FakeReply::closeAfterHead());
    // With SIGPIPE's default action a write to the closed socket would end the
    // process; curl's TLS layer sends without raising it, and must keep doing so.
    const auto previous = ::signal(SIGPIPE, SIG_DFL);

    HttpSession::Configuration config;
    config.caFile = tls.caPath();
    auto session = HttpSession::create(config);
    const HttpResult result = performBlocking(*session, post(proxy.baseUrl(), 5), QByteArray(8'000'000, 'x'));
    ::signal(SIGPIPE, previous);
    ASSERT_TRUE(errorOf(result));
    EXPECT_EQ(errorOf(result)->code, NetworkError::kNetworkConnectionLost);
}

} // namespace

namespace {

// Voluntary context switches of the session's own thread ("orvane-http"):
// each one is the thread going to sleep after a wake-up.
long sessionThreadSwitches()
{
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "orvane-http")
            continue;
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
    }
    return -1;
}

} // namespace

// An idle session sleeps until there is something to do: it does not wake
// while nothing runs, yet a new request is served at once and a running
// request's time-out still ends it. (It used to wake every second.)
TEST(HttpSession, AnIdleSessionSleepsButServesANewRequestAtOnce)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    auto session = HttpSession::create();
    proxy.enqueue(FakeReply::json("{}"));
    ASSERT_TRUE(responseOf(performBlocking(*session, get(proxy.baseUrl()))));

    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the completion settles
    const long before = sessionThreadSwitches();
    ASSERT_GE(before, 0) << "no session thread named orvane-http";
    std::this_thread::sleep_for(std::chrono::milliseconds(2200)); // two of the old wake-ups
    EXPECT_EQ(sessionThreadSwitches() - before, 0) << "the idle session woke up";

    proxy.enqueue(FakeReply::json("{}"));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(responseOf(performBlocking(*session, get(proxy.baseUrl()))));
    EXPECT_LT(clock.elapsed(), scaledWaitMs(500));

    // A reply that never comes: the 0.3 s time-out ends the request.
    proxy.enqueue(FakeReply::json("{}").delay(5000));
    HttpRequest stalled = get(proxy.baseUrl());
    stalled.timeoutSeconds = 0.3;
    clock.restart();
    const HttpResult result = performBlocking(*session, stalled);
    ASSERT_TRUE(errorOf(result));
    EXPECT_EQ(errorOf(result)->code, NetworkError::kTimedOut);
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), scaledWaitMs(1500));
}
