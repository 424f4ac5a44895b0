#pragma once
// Shared by the benchmarks: a Qt event loop for the code under measurement,
// and latency samples reported as median, 95th percentile and maximum.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace BenchSupport {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

inline void reportLatency(benchmark::State& state, std::vector<double> samplesMs)
{
    if (samplesMs.empty())
        return;
    std::sort(samplesMs.begin(), samplesMs.end());
    state.counters["median_ms"] = samplesMs[samplesMs.size() / 2];
    state.counters["p95_ms"] = samplesMs[samplesMs.size() * 95 / 100];
    state.counters["max_ms"] = samplesMs.back();
}

inline int runWithQt(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The number after `field` on its line of a /proc file ("key:   123 kB"; -1 when unreadable).
inline double procNumber(const QString& path, const QByteArray& field)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toDouble();
    return -1;
}

// The number after `field` ("VmRSS:", "Threads:") in a process's status (-1 when unreadable).
inline double statusNumber(qint64 pid, const QByteArray& field)
{
    return procNumber(QStringLiteral("/proc/%1/status").arg(pid), field);
}

// A process's resident memory in MB (-1 when unreadable).
inline double residentMb(qint64 pid)
{
    const double kb = statusNumber(pid, "VmRSS:");
    return kb < 0 ? -1 : kb / 1024.0;
}

// The machine's load average over the last minute (-1 when unreadable).
inline double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').first().toDouble() : -1;
}

// Throw-away XDG folders for this process and the engines it starts; call
// before the application object exists and keep the result alive.
inline std::unique_ptr<QTemporaryDir> useTemporaryXdg()
{
    auto xdg = std::make_unique<QTemporaryDir>();
    for (const char* sub : {"config", "data", "cache"})
        QDir().mkpath(xdg->path() + QLatin1Char('/') + QLatin1String(sub));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg->path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg->path() + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(xdg->path() + QStringLiteral("/cache")));
    return xdg;
}

// Runs the benchmarks given on the command line inside `app`, the build tree
// known to the engine helpers (the application directory exists only now).
inline int runIn(QCoreApplication&, int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ORVANE_BINARY_DIR"))
        qputenv("ORVANE_BINARY_DIR", QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/..")));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchSupport
