// Timing moments of a finished request become whole-millisecond figures and
// one log line; missing moments count as 0.

#include "Core/Upload/NetworkMetricsDelegate.h"
#include "support/LogTail.h"
#include "support/QtTestPrinters.h"

#include <gtest/gtest.h>

namespace {

// Gives didFinishCollecting a task argument; cancel does nothing and the identifier is fixed.
class NoTask : public HttpTask {
public:
    void cancel() override {}
    std::uint64_t identifier() const override { return 7; }
};

TEST(NetworkMetricsDelegate, FiguresAreWholeMillisecondsBetweenMoments)
{
    // Moments are in microseconds, and each figure is truncated to whole milliseconds.
    HttpTransferMetrics m;
    m.fetchStart = 0;
    m.domainLookupStart = 0;
    m.domainLookupEnd = 1'999;       // 1.999 ms → 1
    m.connectStart = 1'999;
    m.connectEnd = 4'000;
    m.secureConnectionStart = 4'000;
    m.secureConnectionEnd = 25'500;
    m.requestStart = 26'000;
    m.requestEnd = 126'900;
    m.responseStart = 430'000;
    m.responseEnd = 431'200;
    m.networkProtocolName = QStringLiteral("http/1.1");

    NetworkMetricsDelegate delegate;
    delegate.setPendingLabel(QStringLiteral("transcribe"));
    NoTask task;
    LogTail log;
    delegate.didFinishCollecting(task, m);

    // Traced: dns 1999 → 1, tls 25500−4000 → 21, conn 4000−1999 → 2, upload 126900−26000 → 100,
    // wait 430000−126900 → 303, download 1200 → 1, total 431200 → 431.
    const NetworkTimingBreakdown expected{1, 21, 2, 100, 303, 1, 431, false, QStringLiteral("http/1.1")};
    EXPECT_EQ(delegate.lastBreakdown(), expected);
    EXPECT_EQ(delegate.lastTotalMs(), 431);
    EXPECT_TRUE(log.messages().contains(QStringLiteral(
        "[PIPE] Network metrics (transcribe): dns=1ms tls=21ms conn=2ms upload=100ms wait=303ms download=1ms "
        "total=431ms reused=false proxy=false proto=http/1.1")))
        << log.text().toStdString();
}

TEST(NetworkMetricsDelegate, AReusedConnectionHasNoSetUpFiguresAndAnEmptyReportChangesNothing)
{
    HttpTransferMetrics reused;
    reused.fetchStart = 0;
    reused.requestStart = 100;
    reused.requestEnd = 2'100;
    reused.responseStart = 5'100;
    reused.responseEnd = 6'100;
    reused.reusedConnection = true;

    NetworkMetricsDelegate delegate;
    NoTask task;
    delegate.didFinishCollecting(task, reused);
    // No lookup or connect moments give zeros. Upload 2000 → 2, wait 3000 → 3, download 1000 → 1,
    // total 6100 → 6, and a missing protocol name shows as "?".
    const NetworkTimingBreakdown expected{0, 0, 0, 2, 3, 1, 6, true, QStringLiteral("?")};
    EXPECT_EQ(delegate.lastBreakdown(), expected);

    LogTail log;
    // A report with no moments leaves the previous breakdown and total in place and logs no
    // metrics line.
    delegate.didFinishCollecting(task, HttpTransferMetrics{}); // no transaction
    EXPECT_EQ(delegate.lastBreakdown(), expected);
    EXPECT_EQ(delegate.lastTotalMs(), 6);
    EXPECT_FALSE(log.contains(QStringLiteral("Network metrics")));
}

} // namespace
