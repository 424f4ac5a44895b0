/*
 * Tests MetricsStore and TranscriptionMetric: the JSON shape and its strict decoding, load-time
 * pruning of records older than 90 days, capping above 500 records both at load and on append,
 * setting an undecodable file aside with private permissions, concurrent appends, percentiles,
 * summaries and the summary log lines. The fixture installs a ManualScheduler as the shared
 * scheduler for each test, so metric() and the store read one controlled clock. Each test uses a
 * fresh temporary folder. Helpers write metrics.json before a store is constructed on dir(). After
 * flushToDisk, the tests read the file back to check what was saved.
 */
#include "Helpers/Telemetry/MetricsStore.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <thread>

namespace {
// Seconds in a day; addSecs with multiples of it places records whole days before the fixture
// clock's now.
constexpr qint64 kDay = 86'400;

// transcribeMs doubles as an identifier, so tests can tell which records survived a prune or a
// cut. An invalid `when` (the default) falls back to the shared scheduler's now, which is the
// fixture clock while a test runs.
TranscriptionMetric metric(qint64 transcribeMs, bool success = true, QDateTime when = {})
{
    TranscriptionMetric m;
    m.timestamp = when.isValid() ? when : Scheduler::shared().now();
    m.recordingDurationSec = 2.0;
    m.audioSizeBytes = 64'000;
    m.mode = QStringLiteral("cloud");
    m.transcribeMs = transcribeMs;
    m.success = success;
    return m;
}

class MetricsStoreTest : public ::testing::Test {
protected:
    // Installed before any metric() call and cleared afterwards, so no later test reads a clock
    // that has been destroyed with its fixture.
    void SetUp() override { Scheduler::setShared(&clock); }
    void TearDown() override { Scheduler::setShared(nullptr); }

    QString dir() const { return tmp.path() + QStringLiteral("/Orvane"); }
    QString path() const { return dir() + QStringLiteral("/metrics.json"); }
    void writeRaw(const QByteArray& bytes) const
    {
        // A fresh temporary directory has no Orvane folder yet, so the file could not be created
        // without this.
        QDir().mkpath(dir());
        QFile file(path());
        // An ASSERT inside a void helper returns only from the helper; the calling test carries
        // on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void writeMetrics(const QList<TranscriptionMetric>& metrics) const
    {
        QJsonArray array;
        for (const auto& m : metrics)
            array.append(m.toJson());
        writeRaw(QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
    QByteArray fileBytes() const
    {
        QFile file(path());
        // A missing file yields empty bytes, so fileArray() then gives an empty array rather than
        // failing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QJsonArray fileArray() const { return QJsonDocument::fromJson(fileBytes()).array(); }

    QTemporaryDir tmp;
    ManualScheduler clock;
};
} // namespace

TEST_F(MetricsStoreTest, JsonShapeHasEveryRequiredKeyAndNoNulls)
{
    TranscriptionMetric m = metric(850);
    // The 999 ms are there to show that encoding writes whole seconds in UTC with a trailing Z.
    m.timestamp = QDateTime(QDate(2026, 12, 13), QTime(8, 15, 30, 999), Qt::UTC);
    QJsonObject o = m.toJson();
    // keys() comes back sorted. These nine keys are written even when unset; the five optional
    // fields set below add keys only once they have values, giving the 14 checked next.
    EXPECT_EQ(o.keys(), (QStringList{"audioSizeBytes", "downloadMs", "mode", "recordingDurationSec", "success",
                                     "timestamp", "transcribeMs", "uploadMs", "waitMs"}));
    EXPECT_EQ(o.value("timestamp").toString(), QStringLiteral("2026-12-13T08:15:30Z"));

    m.model = QStringLiteral("whisper-large-v3");
    m.proxyWorkerMs = 120;
    m.proxyGroqMs = 90;
    m.formatMs = 300;
    m.wordCount = 12;
    o = m.toJson();
    EXPECT_EQ(o.size(), 14);
    EXPECT_FALSE(QJsonDocument(o).toJson().contains("null"));
    // Drops the milliseconds so the in-memory record equals what decoding the whole-second
    // timestamp gives back.
    m.timestamp = m.timestamp.addMSecs(-999);
    EXPECT_EQ(TranscriptionMetric::fromJson(o), m);
}

TEST_F(MetricsStoreTest, DecodeRequiresTheFixedKeysAndWholeNumbers)
{
    const QJsonObject good = metric(10).toJson();
    // Removing any one of these eight keys makes decoding fail; mode, removed below, is optional.
    for (const char* key : {"timestamp", "recordingDurationSec", "audioSizeBytes", "transcribeMs", "uploadMs", "waitMs",
                            "downloadMs", "success"}) {
        QJsonObject o = good;
        o.remove(QLatin1String(key));
        EXPECT_FALSE(TranscriptionMetric::fromJson(o)) << key;
    }
    QJsonObject noOptionals = good;
    noOptionals.remove("mode");
    EXPECT_TRUE(TranscriptionMetric::fromJson(noOptionals));

    // Each row overwrites one key of a valid record: a fractional millisecond count, a number as a
    // string, an integer for a boolean, a number for mode, fractional seconds and a non-UTC
    // offset. Every row must be refused.
    const struct {
        const char* key;
        QJsonValue value;
    } bad[] = {
        {"transcribeMs", 1.5},
        {"formatMs", QStringLiteral("12")},
        {"success", 1},
        {"mode", 3},
        {"timestamp", QStringLiteral("2026-12-13T08:00:00.123Z")},
        {"timestamp", QStringLiteral("2026-12-13T09:00:00+01:00")},
    };
    for (const auto& c : bad) {
        QJsonObject o = good;
        o.insert(QLatin1String(c.key), c.value);
        EXPECT_FALSE(TranscriptionMetric::fromJson(o)) << c.key;
    }
}

TEST_F(MetricsStoreTest, LoadDropsRecordsOlderThanNinetyDaysAndRewritesTheFile)
{
    // Records aged 91, 89 and 90 days. Only the 89-day one (transcribeMs 2) stays, so a record
    // exactly 90 days old already counts as too old.
    writeMetrics({metric(1, true, clock.now().addSecs(-91 * kDay)), metric(2, true, clock.now().addSecs(-89 * kDay)),
                  metric(3, true, clock.now().addSecs(-90 * kDay))});
    LogTail log;
    MetricsStore store(dir());
    ASSERT_EQ(store.count(), 1);
    EXPECT_EQ(store.entries()[0].transcribeMs, 2);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("[METRICS] Pruned 2 entries older than 90 days")));
    // The file still held three records before this; one after shows the pruned list is what gets
    // saved.
    store.flushToDisk();
    EXPECT_EQ(fileArray().size(), 1);
}

TEST_F(MetricsStoreTest, UndecodableFileIsSetAsideAndNeverOverwritten)
{
    // Valid JSON, but the record lacks required keys, so the whole file is undecodable rather than
    // partly read.
    const QByteArray damaged = R"([{"timestamp":"2026-12-13T08:00:00Z","success":true}])";
    writeRaw(damaged);
    // Starting from a readable 0644 shows it is the store that narrows the set-aside copy to 0600.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    LogTail log;
    MetricsStore store(dir());
    EXPECT_EQ(store.count(), 0);
    // The suffix is the fixture clock's time as date digits, a dash and time digits.
    const QString aside = path() + QStringLiteral(".corrupt-20261213-080000");
    EXPECT_TRUE(log.contains(QStringLiteral("[METRICS] metrics.json is unreadable (")));
    EXPECT_TRUE(log.contains(aside));
    // Appending saves; reading the set-aside copy after that save shows the save made a new
    // metrics.json and left the copy untouched.
    store.append(metric(5));
    QFile moved(aside);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), damaged);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(aside).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "kept aside privately";
    store.flushToDisk();
    EXPECT_EQ(fileArray().size(), 1);
}

TEST_F(MetricsStoreTest, AppendSavesPrivatelyAndCutsFrom501To251)
{
    // Records 0 to 499 load unchanged at the limit. Appending 500 gives 501, still kept. Appending
    // 501 leaves the newest 251 of the 502, identifiers 251 to 501.
    QList<TranscriptionMetric> many;
    for (int i = 0; i < 500; ++i)
        many.append(metric(i));
    writeMetrics(many);
    MetricsStore full(dir());
    ASSERT_EQ(full.count(), 500);
    full.append(metric(500));
    EXPECT_EQ(full.count(), 501);
    full.append(metric(501));
    ASSERT_EQ(full.count(), 251);
    EXPECT_EQ(full.entries().first().transcribeMs, 251) << "the oldest 251 are gone";
    EXPECT_EQ(full.entries().last().transcribeMs, 501);
    full.flushToDisk();
    EXPECT_EQ(fileArray().size(), 251);

    // The saved file must be 0600 and its folder 0700.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A planted file with thousands of records once went out whole in one upload:
// the cap of the list holds at load time too (more than 500 keep the newest 250).
TEST_F(MetricsStoreTest, LoadAppliesTheCapAndRewritesTheFile)
{
    // At load, exactly 500 stay. Any count above 500 keeps the newest 250, one fewer than after an
    // append cut. So 501 logs 1 dropped and 5000 logs 4750 dropped.
    const struct {
        int stored;
        int kept;
    } cases[] = {{500, 500}, {501, 250}, {5000, 250}};
    for (const auto& c : cases) {
        QList<TranscriptionMetric> many;
        for (int i = 0; i < c.stored; ++i)
            many.append(metric(i));
        // Each case overwrites the same file and builds a fresh store and log, so no case sees
        // another's records or lines.
        writeMetrics(many);
        LogTail log;
        MetricsStore store(dir());
        ASSERT_EQ(store.count(), c.kept) << c.stored;
        EXPECT_EQ(store.entries().last().transcribeMs, c.stored - 1) << "the newest stay";
        store.flushToDisk();
        EXPECT_EQ(fileArray().size(), c.kept);
        const QString line = QStringLiteral("[METRICS] Dropped %1 oldest entries over the limit of 500").arg(c.stored - c.kept);
        // The dropped line must appear only when something was dropped; the 500 case must log
        // nothing of the kind.
        EXPECT_EQ(log.messages().contains(line), c.stored != c.kept) << log.text().toStdString();
    }
}

// Four threads append 25 records each with distinct identifiers (t*1000+i). Every append saves, so
// a lost record would show as a count below 100 in memory, in the file or in a reloaded store.
TEST_F(MetricsStoreTest, ConcurrentAppendsAllReachTheFile)
{
    MetricsStore store(dir());
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kEach; ++i)
                store.append(metric(t * 1000 + i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(store.count(), kThreads * kEach);
    store.flushToDisk();
    EXPECT_EQ(fileArray().size(), kThreads * kEach) << "the last save holds every record";
    // A store built anew reads the file, proving the records survive a reload and not only in
    // memory.
    EXPECT_EQ(MetricsStore(dir()).count(), kThreads * kEach);
}

TEST_F(MetricsStoreTest, Percentiles)
{
    // The expected values fit taking the sorted value at index floor(p × count): sorted
    // 10,20,30,40 gives 0.5×4=2 → 30 and 0.9×4=3.6 → 40. The mean is 100/4 = 25.
    auto p = MetricsStore::percentiles({40, 10, 30, 20});
    EXPECT_EQ(p.p50, 30);
    EXPECT_EQ(p.p90, 40);
    EXPECT_EQ(p.p99, 40);
    EXPECT_EQ(p.mean, 25);
    EXPECT_EQ(p.count, 4);

    p = MetricsStore::percentiles({7});
    EXPECT_EQ(p.p50, 7);
    EXPECT_EQ(p.p90, 7);
    EXPECT_EQ(p.p99, 7);
    EXPECT_EQ(p.mean, 7);

    // Of two values the median is the upper one, index 0.5×2=1.
    p = MetricsStore::percentiles({1, 2});
    EXPECT_EQ(p.p50, 2);

    QList<double> ten;
    for (int i = 1; i <= 10; ++i)
        ten.append(i);
    EXPECT_EQ(MetricsStore::percentiles(ten).p90, 10);

    // Empty input gives zero count, percentiles and mean, with no division by zero.
    p = MetricsStore::percentiles({});
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.p50, 0);
    EXPECT_EQ(p.mean, 0);
}

TEST_F(MetricsStoreTest, SummaryCoversSuccessfulRecordsOnly)
{
    MetricsStore store(dir());
    // No records at all, and then only a failed one, both give no summary.
    EXPECT_FALSE(store.summary());
    store.append(metric(100, false));
    EXPECT_FALSE(store.summary()) << "failures alone give no summary";

    TranscriptionMetric a = metric(1000);
    a.recordingDurationSec = 4;
    a.formatMs = 200;
    TranscriptionMetric b = metric(3000);
    b.recordingDurationSec = 0; // no duration: left out of latency per second
    store.append(a);
    store.append(b);
    // Transcribe mean is (1000+3000)/2 = 2000. Latency per second counts only a, at 1000/4 = 250.
    // A format figure exists because a carries formatMs.
    const auto s = store.summary();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->transcribe.count, 2);
    EXPECT_EQ(s->transcribe.mean, 2000);
    EXPECT_EQ(s->latencyPerSecond.count, 1);
    EXPECT_EQ(s->latencyPerSecond.p50, 250);
    ASSERT_TRUE(s->format);
    EXPECT_EQ(s->format->count, 1);
}

TEST_F(MetricsStoreTest, LogSummaryLines)
{
    {
        // A store with no records logs this single line and nothing else.
        MetricsStore empty(dir());
        LogTail log;
        empty.logSummary();
        EXPECT_EQ(log.messages(), QStringList{"[METRICS] No metrics recorded yet"});
    }
    MetricsStore store(dir());
    TranscriptionMetric m = metric(1234);
    // 1535 bytes prints as 1KB. Latency per second is 1234/2 = 617 ms. The failed record below is
    // left out of every figure, yet the header counts it as 2.
    m.audioSizeBytes = 1535;
    m.recordingDurationSec = 2;
    m.uploadMs = 40;
    m.waitMs = 310;
    store.append(m);
    store.append(metric(50, false));
    {
        LogTail log;
        store.logSummary();
        // No Format line appears, because no successful record has formatMs.
        EXPECT_EQ(log.messages(), (QStringList{
                                      "[METRICS] Last 2 transcriptions (successful only):",
                                      "  Recording size:   P50=1KB  P90=1KB  P99=1KB  avg=1KB",
                                      "  Transcribe:       P50=1234ms  P90=1234ms  P99=1234ms",
                                      "  Latency/sec:      P50=617ms  P90=617ms  P99=617ms",
                                      "  Upload:           P50=40ms  P90=40ms  P99=40ms",
                                      "  Wait (TTFB):      P50=310ms  P90=310ms  P99=310ms",
                                  }));
    }
    // A successful record with formatMs adds the Format line with its own count, for 7 lines in
    // all.
    m.formatMs = 99;
    store.append(m);
    LogTail log;
    store.logSummary();
    EXPECT_TRUE(log.messages().contains(QStringLiteral("  Format:           P50=99ms  P90=99ms  P99=99ms  (N=1)")));
    EXPECT_EQ(log.messages().size(), 7);
}

// Values from the file can exceed any integer once divided; the summary clamps
// them instead of an undefined conversion (it once printed P50=-9223372036854775808ms).
TEST_F(MetricsStoreTest, LogSummaryClampsValuesBeyondSixtyFourBits)
{
    TranscriptionMetric m = metric(9'007'199'254'740'992); // the largest whole number stored exactly
    // Dividing 2^53 ms by 1e-300 s is far beyond 64 bits, so latency per second must print the
    // int64 maximum.
    m.recordingDurationSec = 1e-300;
    m.audioSizeBytes = 9'007'199'254'740'992;
    writeMetrics({m});
    MetricsStore store(dir());
    LogTail log;
    store.logSummary();
    EXPECT_TRUE(log.messages().contains(
        QStringLiteral("  Latency/sec:      P50=9223372036854775807ms  P90=9223372036854775807ms  P99=9223372036854775807ms")))
        << log.text().toStdString();
    EXPECT_TRUE(log.messages().contains(QStringLiteral("  Transcribe:       P50=9007199254740992ms  P90=9007199254740992ms  P99=9007199254740992ms")));
    // No minus sign anywhere in the output, so no figure wrapped to a negative.
    EXPECT_FALSE(log.messages().join(QLatin1Char('\n')).contains(QLatin1Char('-')));
}

TEST_F(MetricsStoreTest, NonFiniteDurationIsStoredAsZeroSoTheFileStaysValid)
{
    MetricsStore store(dir());
    TranscriptionMetric m = metric(10);
    // After saving a NaN duration, a reload still finds both records, so the written file stays
    // decodable.
    m.recordingDurationSec = std::nan("");
    store.append(m);
    store.append(metric(20));
    store.flushToDisk();
    EXPECT_EQ(MetricsStore(dir()).count(), 2);
}
