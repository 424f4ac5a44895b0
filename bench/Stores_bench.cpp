// Costs of the history and metrics stores at their full sizes.
// Goals: metric append + save with 500 stored < 5 ms, summary of 500 < 1 ms,
// history add + save with 50 entries < 5 ms, load of 50 entries < 2 ms.
// A dictation's history entry costs the main thread (inside the 0.2 s paste
// delay) within 1 ms of the empty history's with 10,000 failed entries
// (failed entries have no count limit, only 30 days).
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Telemetry/MetricsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {
QTemporaryDir* workDir = nullptr;

TranscriptionMetric sampleMetric(int i)
{
    TranscriptionMetric m;
    m.timestamp = QDateTime::currentDateTimeUtc().addSecs(-i);
    m.recordingDurationSec = 3.2 + i % 7;
    m.audioSizeBytes = 102'400 + i;
    m.mode = QStringLiteral("cloud");
    m.model = QStringLiteral("whisper-large-v3-turbo");
    m.transcribeMs = 400 + i % 300;
    m.uploadMs = 30 + i % 20;
    m.waitMs = 250 + i % 100;
    m.downloadMs = 5;
    m.proxyWorkerMs = 200;
    m.formatMs = i % 2 ? std::optional<qint64>(180) : std::nullopt;
    m.wordCount = 25;
    m.success = i % 10 != 0;
    return m;
}

QString metricsDirWith500()
{
    const QString dir = workDir->path() + QStringLiteral("/metrics500");
    if (!QFile::exists(dir + QStringLiteral("/metrics.json"))) {
        MetricsStore store(dir);
        for (int i = 0; i < 500; ++i)
            store.append(sampleMetric(i));
    }
    return dir;
}

QString historyDirWith50()
{
    const QString dir = workDir->path() + QStringLiteral("/history50");
    if (!QFile::exists(dir + QStringLiteral("/history.json"))) {
        ClipboardHistory history(dir);
        for (int i = 0; i < 50; ++i)
            history.add(QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 10, QLatin1Char('0')),
                        QStringLiteral("A dictated sentence of ordinary length, number %1.").arg(i),
                        QStringLiteral("rec_%1.wav").arg(i), i % 3 == 0, HistoryEntry::Status::success, 4.5);
    }
    return dir;
}

void BM_MetricsAppendAndSaveWith500(benchmark::State& state)
{
    const QString dir = metricsDirWith500();
    const QString scratch = workDir->path() + QStringLiteral("/metrics-scratch");
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(scratch).removeRecursively();
        QDir().mkpath(scratch);
        QFile::copy(dir + QStringLiteral("/metrics.json"), scratch + QStringLiteral("/metrics.json"));
        auto store = std::make_unique<MetricsStore>(scratch);
        state.ResumeTiming();
        store->append(sampleMetric(++i));
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MetricsAppendAndSaveWith500)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MetricsSummaryOf500(benchmark::State& state)
{
    MetricsStore store(metricsDirWith500());
    for (auto _ : state)
        benchmark::DoNotOptimize(store.summary());
}
BENCHMARK(BM_MetricsSummaryOf500)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_HistoryAddAndSaveWith50(benchmark::State& state)
{
    ClipboardHistory history(historyDirWith50());
    int i = 0;
    for (auto _ : state) {
        history.add(QStringLiteral("bench-%1").arg(++i), QStringLiteral("Another dictated sentence."), std::nullopt,
                    false, HistoryEntry::Status::success, 2.0);
    }
}
BENCHMARK(BM_HistoryAddAndSaveWith50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_HistoryLoadOf50(benchmark::State& state)
{
    const QString dir = historyDirWith50();
    for (auto _ : state) {
        ClipboardHistory history(dir);
        benchmark::DoNotOptimize(history.getAll().size());
    }
}
BENCHMARK(BM_HistoryLoadOf50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// The main thread's add with 0 or 10,000 failed entries beside 50 successes.
QString id(const char* kind, int i)
{
    return QStringLiteral("%1-%2-4000-8000-000000000000").arg(QLatin1String(kind)).arg(i, 8, 10, QLatin1Char('0'));
}

// A history folder holding `failed` failed entries and 50 successes, made once.
QString historyDirWith(int failed)
{
    const QString dir = workDir->path() + QStringLiteral("/history%1").arg(failed);
    if (!QFile::exists(dir + QStringLiteral("/history.json"))) {
        ClipboardHistory history(dir);
        for (int i = 0; i < failed; ++i)
            history.add(id("f", i), QStringLiteral("(Transcription failed)"), QStringLiteral("rec_f%1.wav").arg(i),
                        false, HistoryEntry::Status::failed, 6.5);
        for (int i = 0; i < 50; ++i)
            history.add(id("s", i), QStringLiteral("A dictated sentence of ordinary length, number %1.").arg(i),
                        QStringLiteral("rec_s%1.wav").arg(i), i % 3 == 0, HistoryEntry::Status::success, 4.5);
    }
    return dir;
}

// One dictation's add, as the paste delay holds it: the writer has saved the
// one before (dictations are seconds apart), so only the add is timed.
void BM_HistoryAddOnMainThread(benchmark::State& state)
{
    ClipboardHistory history(historyDirWith(int(state.range(0))));
    int i = 0;
    for (auto _ : state) {
        ++i;
        history.add(id("n", i), QStringLiteral("Another dictated sentence."), QStringLiteral("rec_n%1.wav").arg(i),
                    false, HistoryEntry::Status::success, 2.0);
        state.PauseTiming();
        history.flush();
        state.ResumeTiming();
    }
    state.counters["entries"] = double(history.getAll().size());
}
BENCHMARK(BM_HistoryAddOnMainThread)->Arg(0)->Arg(10'000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A second change while the writer still encodes the first (with retention 0
// the recording is dropped right after the add): the list is copied once then.
void BM_HistoryAddThenChangeOnMainThread(benchmark::State& state)
{
    ClipboardHistory history(historyDirWith(int(state.range(0))));
    int i = 0;
    for (auto _ : state) {
        const QString entry = id("n", ++i);
        history.add(entry, QStringLiteral("Another dictated sentence."), QStringLiteral("rec_n%1.wav").arg(i), false,
                    HistoryEntry::Status::success, 2.0);
        history.update(entry, QStringLiteral("Another dictated sentence, changed."), std::nullopt);
        state.PauseTiming();
        history.flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HistoryAddThenChangeOnMainThread)->Arg(0)->Arg(10'000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The writer's whole save of the list, off the main thread: for the record.
void BM_HistoryEncodeAndSaveOnWriter(benchmark::State& state)
{
    ClipboardHistory history(historyDirWith(int(state.range(0))));
    int i = 0;
    const QString newest = history.getAll().first().id;
    for (auto _ : state) {
        history.update(newest, QStringLiteral("changed %1").arg(++i), std::nullopt);
        history.flush();
    }
}
BENCHMARK(BM_HistoryEncodeAndSaveOnWriter)->Arg(0)->Arg(10'000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
} // namespace

int main(int argc, char** argv)
{
    // Private data and cache folders: the stores' logs and files stay out of the user's.
    QTemporaryDir tmp;
    workDir = &tmp;
    for (const char* sub : {"data", "cache", "config"})
        QDir().mkpath(tmp.path() + QLatin1Char('/') + QLatin1String(sub));
    ::setenv("XDG_DATA_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/data")).constData(), 1);
    ::setenv("XDG_CACHE_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/cache")).constData(), 1);
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/config")).constData(), 1);
    QCoreApplication app(argc, argv);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
