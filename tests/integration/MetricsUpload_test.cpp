// Uploads of the metrics store against a local ingest endpoint on 127.0.0.1.
#include "Helpers/Telemetry/MetricsStore.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/WaitScale.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
TranscriptionMetric metric(qint64 transcribeMs)
{
    TranscriptionMetric m;
    m.timestamp = Scheduler::shared().now();
    m.recordingDurationSec = 1.0;
    m.audioSizeBytes = 32'000;
    m.transcribeMs = transcribeMs;
    m.success = true;
    return m;
}

FakeReply emptyReply(int status)
{
    FakeReply reply;
    reply.status = status;
    return reply;
}

QList<qint64> transcribeTimes(const QByteArray& body)
{
    QList<qint64> result;
    for (const QJsonValue& v : QJsonDocument::fromJson(body).array())
        result.append(v.toObject().value("transcribeMs").toInteger());
    return result;
}

class MetricsUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        Scheduler::setShared(&clock);
        ::setenv("ORVANE_PROXY_BASE", server.baseUrl().toUtf8().constData(), 1);
        store = std::make_unique<MetricsStore>(tmp.path());
        giveToken(QStringLiteral("ovd_0123abcd"));
    }
    void TearDown() override
    {
        store.reset();
        ::unsetenv("ORVANE_PROXY_BASE");
        Scheduler::setShared(nullptr);
    }
    void giveToken(std::optional<QString> token)
    {
        store->setCredentials([token] { return token; }, [] { return QStringLiteral("analytics-id-1"); });
    }
    void appendTimes(int from, int to)
    {
        for (int i = from; i < to; ++i)
            store->append(metric(i));
    }
    // One upload, waited for until its reply has been handled.
    bool flushAndWait(int expectedRequests, const QString& replyLogFragment)
    {
        LogTail log;
        store->flushNow();
        return server.waitForRequests(expectedRequests) &&
               QTest::qWaitFor([&] { return log.contains(replyLogFragment); }, scaledWaitMs(5000));
    }

    QTemporaryDir tmp;
    ManualScheduler clock;
    FakeProxy server;
    std::unique_ptr<MetricsStore> store;
};
} // namespace

TEST_F(MetricsUploadTest, UploadCarriesTheRecordsAndCredentials)
{
    appendTimes(0, 3);
    ASSERT_TRUE(flushAndWait(1, QStringLiteral("[METRICS] Flushed 3 metrics (HTTP 200)")));
    const FakeRequest request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/metrics/ingest");
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer ovd_0123abcd"));
    EXPECT_EQ(request.header("X-Device-ID"), QByteArray("analytics-id-1"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(transcribeTimes(request.body), (QList<qint64>{0, 1, 2}));
    EXPECT_FALSE(request.body.contains("null"));
    EXPECT_EQ(store->lastFlushedIndex(), 3);

    // Nothing new: no request at all.
    store->flushNow();
    store->waitForFlushQueue();
    appendTimes(3, 4);
    ASSERT_TRUE(flushAndWait(2, QStringLiteral("[METRICS] Flushed 1 metrics (HTTP 200)")));
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(transcribeTimes(server.requests().at(1).body), QList<qint64>{3});
}

TEST_F(MetricsUploadTest, ReplyTable)
{
    const struct {
        int status;
        const char* logLine;
        bool givenUp;
    } cases[] = {
        {204, "[METRICS] Flushed 2 metrics (HTTP 204)", true},
        {429, "[METRICS] Flush failed (2 metrics, HTTP 429), will retry", false},
        {503, "[METRICS] Flush failed (2 metrics, HTTP 503), will retry", false},
        {302, "[METRICS] Flush failed (2 metrics, HTTP 302), will retry", false},
        {400, "[METRICS] Flush rejected (2 metrics, HTTP 400), skipping", true},
        {413, "[METRICS] Flush rejected (2 metrics, HTTP 413), skipping", true},
    };
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        store->clear();
        appendTimes(0, 2);
        server.enqueue(emptyReply(c.status));
        ASSERT_TRUE(flushAndWait(++sent, QString::fromUtf8(c.logLine)));
        EXPECT_EQ(store->lastFlushedIndex(), c.givenUp ? 2 : 0);
    }
}

TEST_F(MetricsUploadTest, TransportErrorKeepsTheBatchForTheNextTick)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 deadPort = closed.serverPort();
    closed.close();
    ::setenv("ORVANE_PROXY_BASE", QStringLiteral("http://127.0.0.1:%1").arg(deadPort).toUtf8().constData(), 1);

    appendTimes(0, 2);
    LogTail log;
    store->flushNow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.contains(QStringLiteral("[METRICS] Flush failed (2 metrics), will retry: Could not connect to the server.")); },
        scaledWaitMs(5000)))
        << log.text().toStdString();
    EXPECT_EQ(store->lastFlushedIndex(), 0);

    ::setenv("ORVANE_PROXY_BASE", server.baseUrl().toUtf8().constData(), 1);
    appendTimes(2, 3);
    ASSERT_TRUE(flushAndWait(1, QStringLiteral("[METRICS] Flushed 3 metrics (HTTP 200)")));
    EXPECT_EQ(transcribeTimes(server.requests().at(0).body), (QList<qint64>{0, 1, 2}));
}

TEST_F(MetricsUploadTest, NoTokenNoRequest)
{
    giveToken(std::nullopt);
    appendTimes(0, 5);
    store->startFlushTimer();
    clock.advance(MetricsStore::kFlushInterval * 3);
    store->waitForFlushQueue();
    QTest::qWait(100);
    EXPECT_EQ(server.requestCount(), 0);

    // Once a token is held, the next tick sends everything that waited.
    giveToken(QStringLiteral("ovd_ff"));
    LogTail log;
    clock.advance(MetricsStore::kFlushInterval);
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("Flushed 5 metrics")); }, scaledWaitMs(5000)));
    EXPECT_EQ(server.requestCount(), 1);
    store->stopFlushTimer();
}

TEST_F(MetricsUploadTest, TimerUploadsAtOnceThenEveryThirtySecondsOfVirtualTime)
{
    appendTimes(0, 2);
    server.enqueue(emptyReply(503));
    LogTail log;
    store->startFlushTimer();
    EXPECT_TRUE(log.contains(QStringLiteral("[METRICS] Flush timer started (30s interval)")));
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("HTTP 503")); }, scaledWaitMs(5000)));

    appendTimes(2, 3);
    clock.advance(MetricsStore::kFlushInterval - std::chrono::milliseconds(1));
    store->waitForFlushQueue();
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), 1) << "not before 30 s";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(transcribeTimes(server.requests().at(1).body), (QList<qint64>{0, 1, 2})) << "the failed batch, grown";

    store->stopFlushTimer();
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(MetricsUploadTest, EachRunStartsUploadingFromTheFirstStoredRecord)
{
    appendTimes(0, 2);
    ASSERT_TRUE(flushAndWait(1, QStringLiteral("Flushed 2 metrics")));
    store.reset(); // the run ends: its saves reach the disk
    store = std::make_unique<MetricsStore>(tmp.path());
    giveToken(QStringLiteral("ovd_01"));
    ASSERT_TRUE(flushAndWait(2, QStringLiteral("Flushed 2 metrics")));
    EXPECT_EQ(transcribeTimes(server.requests().at(1).body), (QList<qint64>{0, 1}));
}

TEST_F(MetricsUploadTest, UploadPositionFollowsTheCut)
{
    appendTimes(0, 300);
    ASSERT_TRUE(flushAndWait(1, QStringLiteral("Flushed 300 metrics")));
    appendTimes(300, 502); // 501 stored, then the cut to 251
    ASSERT_EQ(store->count(), 251);
    EXPECT_EQ(store->lastFlushedIndex(), 49);

    store->clear();
    appendTimes(0, 100);
    ASSERT_TRUE(flushAndWait(2, QStringLiteral("Flushed 100 metrics")));
    appendTimes(100, 502);
    EXPECT_EQ(store->lastFlushedIndex(), 0);
}

TEST_F(MetricsUploadTest, AReplyAfterTheCutDoesNotSkipNewerRecords)
{
    appendTimes(0, 501);
    server.holdReplies(true);
    store->flushNow();
    ASSERT_TRUE(server.waitForRequests(1));
    appendTimes(501, 502); // cut to 250 + 1 while the upload of 501 is outstanding
    ASSERT_EQ(store->count(), 251);

    LogTail log;
    server.holdReplies(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("Flushed 501 metrics")); }, scaledWaitMs(5000)));
    EXPECT_EQ(store->lastFlushedIndex(), 250) << "only the record added after the batch waits";

    ASSERT_TRUE(flushAndWait(2, QStringLiteral("Flushed 1 metrics")));
    EXPECT_EQ(transcribeTimes(server.requests().at(1).body), QList<qint64>{501});
}
