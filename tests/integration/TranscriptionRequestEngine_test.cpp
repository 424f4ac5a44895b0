// The request engine under the two calls: warm-up and session renewal, the
// stall watchdog, the single retry and which failures get it. Limits are
// shortened through the service's Timing; staleness runs on virtual time.

#include "Core/Upload/TranscriptionService.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/QtTestPrinters.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// Stall limits for every body size drop to 0.3 s and the watchdog polls every 20 ms, so a stall
// shows within a fraction of a second. The retry's own limit stays 3 s. Single tests override one
// field on top.
TranscriptionService::Timing fastTiming()
{
    TranscriptionService::Timing t;
    t.smallBodyStall = 0.3;
    t.mediumBodyStall = 0.3;
    t.largeBodyStall = 0.3;
    t.retryStall = 3.0;
    t.watchdogPoll = std::chrono::milliseconds(20);
    return t;
}

class RequestEngineTest : public ::testing::Test {
protected:
    // The endpoints are set with the fake's paths. The no-retry test calls this again to point the
    // same service at a closed port.
    void configure(TranscriptionService& s, const QString& base)
    {
        s.setApiKey(QStringLiteral("ovd_feedface"));
        s.setApiBaseURL(base + QStringLiteral("/transcribe"));
        s.setFormattingApiBaseURL(base + QStringLiteral("/format-v2"));
        s.setDeviceId(QStringLiteral("DEVICE-1"));
    }
    // Every test starts its own proxy, so request and connection counts begin at zero.
    void SetUp() override { ASSERT_TRUE(proxy.start()); }

    FakeProxy proxy;
};

TEST_F(RequestEngineTest, AStalledUploadIsRetriedOnceOnAFreshSession)
{
    LogTail log;
    TranscriptionService service(fastTiming());
    configure(service, proxy.baseUrl());
    // The server needs longer than the stall limit after the body arrived.
    proxy.enqueue(FakeReply::json(R"({"text":"late"})").delay(1500));
    proxy.enqueue(FakeReply::json(R"({"text":"second try"})"));

    const auto result = service.transcribe("abc", QStringLiteral("wav"), 10.0);
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
    EXPECT_EQ(result.text, QStringLiteral("second try"));
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, requests[1].body); // the same request again
    EXPECT_EQ(requests[0].header("Authorization"), requests[1].header("Authorization"));
    // The retry ran on a different connection, so the session was renewed rather than reused.
    EXPECT_NE(requests[0].connection, requests[1].connection);

    const QStringList m = log.messages();
    // A missing message gives -1. If the retry line were missing, the order check against the
    // stall line would fail.
    const qsizetype stalled = m.indexOf(QStringLiteral("[PIPE] Upload stalled — no progress for 0.3s"));
    const qsizetype retry = m.indexOf(QStringLiteral("[PIPE] Stall on transcribe — resetting session and retrying once"));
    const qsizetype reset = m.indexOf(QStringLiteral("[PIPE] Session reset — stale connection discarded"));
    ASSERT_GE(stalled, 0) << log.text().toStdString();
    EXPECT_LT(stalled, retry);
    EXPECT_LT(retry, reset);
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] Network metrics (transcribe-retry): ")));
}

TEST_F(RequestEngineTest, ATimeOutIsRetriedOnceAndTheSecondReachesTheCaller)
{
    for (const QString& label : {QStringLiteral("transcribe"), QStringLiteral("format")}) {
        SCOPED_TRACE(label.toStdString());
        LogTail log;
        // The same proxy serves both labels, so its records are cleared to count only this label's
        // requests.
        proxy.clearRecords();
        TranscriptionService::Timing t;
        // Default stall limits apply here, and only the 0.3 s timeout passed to each call ends the
        // request. That is why no stall is logged.
        t.watchdogPoll = std::chrono::milliseconds(20);
        TranscriptionService service(t);
        configure(service, proxy.baseUrl());
        proxy.enqueue(FakeReply::neverAnswer());
        proxy.enqueue(FakeReply::neverAnswer());

        const auto result = label == QLatin1String("format") ? service.format(QStringLiteral("hi"), std::nullopt, 0.3)
                                                             : service.transcribe("abc", QStringLiteral("wav"), 0.3);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.errorDescription(), QStringLiteral("The request timed out."));
        ASSERT_TRUE(std::holds_alternative<NetworkError>(*result.failure));
        EXPECT_EQ(std::get<NetworkError>(*result.failure).code, -1001);
        // Two requests: the first and its single retry, both unanswered. The second failure is the
        // one the caller gets.
        EXPECT_EQ(proxy.requestCount(), 2);
        EXPECT_EQ(log.count(QStringLiteral("[PIPE] Timeout on ") + label + QStringLiteral(" — resetting session and retrying once")), 1);
        EXPECT_FALSE(log.contains(QStringLiteral("Upload stalled")));
    }
}

TEST_F(RequestEngineTest, LostConnectionsRefusalsAndCancellationsAreNotRetried)
{
    TranscriptionService service(fastTiming());
    configure(service, proxy.baseUrl());

    LogTail log;
    proxy.enqueue(FakeReply::closeBeforeReply());
    // A connection closed before any reply fails at once with one request and no retry.
    const auto lost = service.transcribe("abc", QStringLiteral("wav"), 5.0);
    EXPECT_EQ(lost.errorDescription(), QStringLiteral("The network connection was lost."));
    EXPECT_EQ(proxy.requestCount(), 1);

    // A pipeline closed while the upload waits cancels it, without retry.
    proxy.enqueue(FakeReply::neverAnswer());
    // transcribe blocks, so it runs on another thread while this one closes the pipeline.
    std::future<TranscriptionService::TextResult> pending =
        std::async(std::launch::async, [&] { return service.transcribe("abc", QStringLiteral("wav"), 30.0); });
    // Waiting for the second request makes sure the upload is in flight before endPipeline cancels
    // it.
    ASSERT_TRUE(proxy.waitForRequests(2));
    service.endPipeline();
    const auto cancelled = pending.get();
    EXPECT_EQ(cancelled.errorDescription(), QStringLiteral("cancelled"));
    EXPECT_EQ(proxy.requestCount(), 2);

    // A proxy started and stopped again leaves a base URL nobody listens on, so the connection is
    // refused.
    FakeProxy gone;
    ASSERT_TRUE(gone.start());
    const QString closedBase = gone.baseUrl();
    gone.stop();
    configure(service, closedBase);
    const auto refused = service.transcribe("abc", QStringLiteral("wav"), 5.0);
    EXPECT_EQ(refused.errorDescription(), QStringLiteral("Could not connect to the server."));
    // None of the three failures logged a retry.
    EXPECT_FALSE(log.contains(QStringLiteral("retrying once")));
}

TEST_F(RequestEngineTest, WarmUpOpensTheConnectionTheUploadThenUses)
{
    LogTail log;
    TranscriptionService service(fastTiming());
    configure(service, proxy.baseUrl());
    // The warm-up only needs some reply, so the 404 still counts.
    proxy.enqueue(FakeReply::text("no such page", 404)); // any reply counts as warmed up
    proxy.enqueue(FakeReply::json(R"({"text":"warm"})").delay(150));

    service.beginPipeline();
    const auto result = service.transcribe("abc", QStringLiteral("wav"));
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();

    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The warm-up is a HEAD to the root without the key or device header. The upload then reuses
    // its connection.
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].path, "/");
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    EXPECT_FALSE(requests[0].hasHeader("X-Device-ID"));
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] Proxy connection warmed up")));
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] Network metrics (warm-up): ")));
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] Network metrics (transcribe): ")));

    const auto breakdown = service.lastNetworkBreakdown();
    ASSERT_TRUE(breakdown);
    EXPECT_TRUE(breakdown->reused);
    EXPECT_EQ(breakdown->dnsMs, 0);
    EXPECT_EQ(breakdown->connMs, 0);
    EXPECT_EQ(breakdown->tlsMs, 0);
    // The upload reply is delayed 150 ms, so a wait time of at least 120 ms leaves margin.
    // Connection setup costs are zero because the connection was already open.
    EXPECT_GE(breakdown->waitMs, 120);
    EXPECT_GE(breakdown->totalMs, breakdown->waitMs);
    EXPECT_EQ(breakdown->proto, QStringLiteral("http/1.1"));

    // The formatting call of the same pipeline keeps the session.
    proxy.enqueue(FakeReply::json(R"({"choices":[{"message":{"content":"Warm."}}]})"));
    ASSERT_TRUE(service.format(QStringLiteral("warm"), std::nullopt).ok());
    // The formatting call of the same pipeline reused the warm connection: one connection in all.
    EXPECT_EQ(proxy.connectionCount(), 1);
    service.endPipeline();
}

TEST_F(RequestEngineTest, AFailedWarmUpGivesTheRequestAFreshSession)
{
    LogTail log;
    TranscriptionService service(fastTiming());
    configure(service, proxy.baseUrl());
    proxy.enqueue(FakeReply::closeBeforeReply());
    proxy.enqueue(FakeReply::json(R"({"text":"fresh"})"));

    service.beginPipeline();
    const auto result = service.transcribe("abc", QStringLiteral("wav"));
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
    const QStringList m = log.messages();
    const qsizetype failed = m.indexOf(QStringLiteral("[PIPE] Warm-up failed: The network connection was lost."));
    const qsizetype fresh = m.indexOf(QStringLiteral("[PIPE] Fresh session after warm-up failure"));
    ASSERT_GE(failed, 0) << log.text().toStdString();
    EXPECT_LT(failed, fresh);
    // The failed warm-up and the fresh session each used their own connection.
    EXPECT_EQ(proxy.connectionCount(), 2);
}

TEST_F(RequestEngineTest, NoEndpointMeansNoWarmUp)
{
    TranscriptionService service(fastTiming());
    configure(service, proxy.baseUrl());
    // The transcribe URL is empty when the pipeline begins, so no warm-up is sent. The URL set
    // afterwards is used only by the upload.
    service.setApiBaseURL(QString());
    service.beginPipeline();
    service.setApiBaseURL(proxy.baseUrl() + QStringLiteral("/transcribe"));
    proxy.enqueue(FakeReply::json(R"({"text":"cold"})"));
    ASSERT_TRUE(service.transcribe("abc", QStringLiteral("wav")).ok());
    ASSERT_EQ(proxy.requestCount(), 1);
    EXPECT_EQ(proxy.requests().front().method, "POST");
}

TEST_F(RequestEngineTest, AWarmConnectionOlderThanFifteenSecondsIsReplaced)
{
    ManualScheduler clock;
    TranscriptionService::Timing t = fastTiming();
    // The service reads time from the manual clock, so connection age moves only when the test
    // advances it.
    t.clockMs = [&clock] { return clock.monotonicMs(); };
    TranscriptionService service(t);
    configure(service, proxy.baseUrl());
    proxy.setHandler([](const FakeRequest& r) {
        // The handler answers HEAD with an empty reply and every other request with a transcript,
        // however many arrive.
        return r.method == "HEAD" ? FakeReply{} : FakeReply::json(R"({"text":"ok"})");
    });

    // Exactly 15 s after the warm-up the connection is still trusted.
    {
        LogTail log;
        service.beginPipeline();
        ASSERT_TRUE(service.transcribe("abc", QStringLiteral("wav")).ok()); // waits for the warm-up
        // The transcribe above waited for the warm-up, so the connection's age starts there. After
        // exactly 15 000 ms it is reused.
        clock.advance(std::chrono::milliseconds(15'000));
        ASSERT_TRUE(service.transcribe("abc", QStringLiteral("wav")).ok());
        EXPECT_EQ(proxy.connectionCount(), 1);
        EXPECT_FALSE(log.contains(QStringLiteral("stale")));
        service.endPipeline();
    }
    // A millisecond later it is not; the fresh session then serves the rest of the pipeline.
    {
        LogTail log;
        service.beginPipeline();
        ASSERT_TRUE(service.transcribe("abc", QStringLiteral("wav")).ok());
        // The count carries over from the first block, so this one measures against the
        // connections already made.
        const int warmConnections = proxy.connectionCount();
        clock.advance(std::chrono::milliseconds(15'001));
        ASSERT_TRUE(service.transcribe("abc", QStringLiteral("wav")).ok());
        EXPECT_EQ(proxy.connectionCount(), warmConnections + 1);
        // Another 60 s later the fresh session is kept: staleness is checked against the warm-up
        // once per pipeline, and the log line appears only once.
        clock.advance(std::chrono::milliseconds(60'000));
        ASSERT_TRUE(service.transcribe("abc", QStringLiteral("wav")).ok());
        EXPECT_EQ(proxy.connectionCount(), warmConnections + 1);
        EXPECT_EQ(log.count(QStringLiteral("[PIPE] Fresh session — warm-up connection stale (>15s)")), 1);
        service.endPipeline();
    }
}

TEST_F(RequestEngineTest, WatchdogIsFedOnlyByUploadProgress)
{
    // A large body read slowly keeps progressing: no stall although the whole
    // upload takes several stall limits.
    FakeProxy::Options options;
    // The 64 KB receive buffer keeps the client from writing far ahead of what the server reads.
    // Send progress then follows the slow reads.
    options.receiveBuffer = 64 * 1024;
    FakeProxy slow(options);
    ASSERT_TRUE(slow.start());
    FakeReply reply = FakeReply::json(R"({"text":"long"})");
    reply.slowReadBytes = 512 * 1024;
    reply.slowReadIntervalMs = 20;
    // 24 000 000 bytes at 524 288 bytes per 20 ms is about 46 reads, roughly 0.92 s.
    reply.slowReadUntil = 24'000'000;
    slow.enqueue(reply);

    LogTail log;
    TranscriptionService::Timing t = fastTiming();
    t.largeBodyStall = 0.4;
    TranscriptionService service(t);
    configure(service, slow.baseUrl());
    QElapsedTimer elapsed;
    elapsed.start();
    // 24 MB read at 512 KB per 20 ms (about a second, well over the 0.4 s
    // limit) with steady progress, then the rest at full speed.
    const auto result = service.transcribe(QByteArray(32'000'000, 'p'), QStringLiteral("wav"), 30.0);
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
    // More than 400 ms elapsed, longer than the 0.4 s limit. The one request and the missing stall
    // line show progress kept the watchdog fed.
    EXPECT_GT(elapsed.elapsed(), 400);
    EXPECT_EQ(slow.requestCount(), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("Upload stalled")));
}

TEST_F(RequestEngineTest, PipelinesClosingUnderARunningRequestEndItWithAnError)
{
    // Requests racing with pipelines being opened and closed on another thread:
    // each ends with a transcript or an error, and nothing crashes (a request
    // may find its session already gone).
    TranscriptionService service(fastTiming());
    configure(service, proxy.baseUrl());
    proxy.setHandler([](const FakeRequest& r) {
        return r.method == "HEAD" ? FakeReply{} : FakeReply::json(R"({"text":"ok"})").delay(2);
    });
    std::atomic<bool> done{false};
    // The toggler opens and closes a pipeline every 4 ms until the loop below finishes.
    std::thread toggler([&] {
        while (!done) {
            service.beginPipeline();
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            service.endPipeline();
        }
    });
    int ok = 0;
    for (int i = 0; i < 150; ++i) {
        // Each request has a 2 s timeout. It must end with the transcript or with "cancelled",
        // never with any other error.
        const auto result = service.transcribe("abc", QStringLiteral("wav"), 2.0);
        if (result.ok()) {
            EXPECT_EQ(result.text, QStringLiteral("ok"));
            ++ok;
        } else {
            EXPECT_EQ(result.errorDescription(), QStringLiteral("cancelled"));
        }
    }
    done = true;
    toggler.join();
    service.endPipeline();
    // How many requests succeeded depends on timing, so the number is recorded, not asserted.
    RecordProperty("completed", ok);
}

} // namespace
