#pragma once
// What the benchmarks read of the processes they drive: CPU time (whole
// process, per thread, over a window), memory, and the spread of repeated
// runs as reported counters. Header-only: every *_bench.cpp is a program of its own.

#include "support/BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace EngineRig {

using BenchSupport::loadAverage;

struct Spread {
    double median = 0, min = 0, max = 0;
};

inline Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    const double median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    return {median, values.front(), values.back()};
}

// `name` as its median, and its range as `name`_min and `name`_max.
inline void report(benchmark::State& state, const std::string& name, const std::vector<double>& values)
{
    const Spread s = spread(values);
    state.counters[name] = s.median;
    state.counters[name + "_min"] = s.min;
    state.counters[name + "_max"] = s.max;
}

// User and system CPU time of a whole process (all its threads), in seconds,
// from /proc/<pid>/stat (-1 when gone).
inline double processCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = f.readAll();
    // The command name may hold spaces: the fields start after its ')'.
    const QList<QByteArray> fields = all.mid(all.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // Fields 14 and 15 of the line (utime, stime) are 11 and 12 after the name.
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Time the process's main thread has run on a CPU so far, in ms (its schedstat).
inline double mainThreadCpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().split(' ').first().toDouble() / 1e6;
}

// The same from the scheduler's own count in ns (/proc/<pid>/task/*/schedstat):
// exact where the ticks above are 10 ms steps, but only of the threads alive now.
inline double threadsCpuSeconds(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists())
        return -1;
    double total = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// The same per thread, summed by thread name (/proc/<pid>/task/*/comm).
inline std::map<QString, double> threadCpuSecondsByName(qint64 pid)
{
    std::map<QString, double> byName;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        byName[QString::fromUtf8(comm.readAll().trimmed())] += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return byName;
}

// Voluntary context switches of every thread of `pid`, by thread id, with the
// thread's name: each one is a thread going back to sleep, so their sum over
// a window is how often the process woke.
struct TaskSwitches {
    QString name;
    long switches = 0;
};
inline std::map<QString, TaskSwitches> switchesByTask(qint64 pid)
{
    std::map<QString, TaskSwitches> byTask;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        TaskSwitches& entry = byTask[task];
        entry.name = QString::fromUtf8(comm.readAll().trimmed());
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                entry.switches = line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return byTask;
}

// Wake-ups of a process over a window, by thread name, sampled every
// kSampleMs so that threads which start or end inside it count too: a thread
// that ended adds its switches up to its last sample and one for its end
// (the wake-up in which it left). Counted only by the threads alive at both
// ends, a pool whose idle threads expire looked quieter than it was.
class WakeUpWatch {
public:
    static constexpr int kSampleMs = 100;

    explicit WakeUpWatch(qint64 pid)
        : m_pid(pid)
        , m_first(switchesByTask(pid))
        , m_last(m_first)
    {
    }
    // Samples until `ms` have passed.
    void watchFor(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QThread::msleep(kSampleMs);
            sample();
        }
    }
    void sample()
    {
        const auto now = switchesByTask(m_pid);
        for (const auto& [task, seen] : m_last) {
            if (!now.count(task)) { // ended since the last sample
                m_ended[seen.name] += woke(task, seen) + 1;
                ++m_exits;
            }
        }
        m_last = now;
    }
    // Wake-ups by thread name over the whole window, ended threads included.
    std::map<QString, long> byName() const
    {
        std::map<QString, long> total = m_ended;
        for (const auto& [task, seen] : m_last)
            total[seen.name] += woke(task, seen);
        return total;
    }
    int exits() const { return m_exits; }

private:
    long woke(const QString& task, const TaskSwitches& seen) const
    {
        const auto at = m_first.find(task);
        return std::max(0L, seen.switches - (at == m_first.end() ? 0 : at->second.switches));
    }

    qint64 m_pid;
    std::map<QString, TaskSwitches> m_first, m_last;
    std::map<QString, long> m_ended;
    int m_exits = 0;
};

// Voluntary context switches of the threads alive now: how often the process
// went to sleep waiting for something, i.e. its wake-ups.
inline long voluntarySwitches(qint64 pid)
{
    long total = 0;
    for (const auto& [task, seen] : switchesByTask(pid))
        total += seen.switches;
    return total;
}

// CPU use of a few processes over one window, in percent of one core, both ways.
class CpuWindow {
public:
    explicit CpuWindow(std::vector<qint64> pids)
        : m_pids(std::move(pids))
    {
        for (qint64 pid : m_pids) {
            m_ticks.push_back(processCpuSeconds(pid));
            m_exact.push_back(threadsCpuSeconds(pid));
        }
        m_wall.start();
    }
    // Per process, in the order given: from /proc/<pid>/stat, and exact.
    struct Use {
        std::vector<double> ticks, exact;
    };
    Use end() const
    {
        const double seconds = double(m_wall.nsecsElapsed()) / 1e9;
        Use use;
        for (size_t i = 0; i < m_pids.size(); ++i) {
            use.ticks.push_back(100.0 * (processCpuSeconds(m_pids[i]) - m_ticks[i]) / seconds);
            use.exact.push_back(100.0 * (threadsCpuSeconds(m_pids[i]) - m_exact[i]) / seconds);
        }
        return use;
    }
    double seconds() const { return double(m_wall.nsecsElapsed()) / 1e9; }

private:
    std::vector<qint64> m_pids;
    std::vector<double> m_ticks, m_exact;
    QElapsedTimer m_wall;
};

// A value in kB of /proc/<pid>/smaps_rollup ("Rss:", "Pss:") in MB (-1 when unreadable).
inline double rollupMb(qint64 pid, const QByteArray& key)
{
    const double kb = BenchSupport::procNumber(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), key);
    return kb < 0 ? -1 : kb / 1024.0;
}

} // namespace EngineRig
