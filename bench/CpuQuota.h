#pragma once
// Header-only: every *_bench.cpp is a program of its own.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <unistd.h>

namespace {

// A CPU cgroup holding chosen threads to a share of one core; threads they
// start stay in it. Needs root and the cgroup v1 cpu controller.
class CpuQuota {
public:
    explicit CpuQuota(int percentOfOneCore)
    {
        const QString name = QStringLiteral("orvane-bench-%1").arg(QCoreApplication::applicationPid());
        const int quotaUs = std::max(1000, percentOfOneCore * 1000);
        if (QDir(QStringLiteral("/sys/fs/cgroup/cpu")).exists(QStringLiteral("cpu.cfs_quota_us"))) {
            m_dir = QStringLiteral("/sys/fs/cgroup/cpu/") + name;
            m_root = QStringLiteral("/sys/fs/cgroup/cpu");
            m_ok = QDir().mkpath(m_dir) && write(QStringLiteral("cpu.cfs_period_us"), "100000")
                && write(QStringLiteral("cpu.cfs_quota_us"), QByteArray::number(quotaUs));
        }
    }
    ~CpuQuota()
    {
        if (m_dir.isEmpty())
            return;
        QFile tasks(m_dir + QStringLiteral("/tasks"));
        if (tasks.open(QIODevice::ReadOnly))
            for (const QByteArray& tid : tasks.readAll().split('\n'))
                if (!tid.isEmpty())
                    writeTo(m_root + QStringLiteral("/tasks"), tid);
        QDir().rmdir(m_dir);
    }
    bool isReady() const { return m_ok; }
    void hold(const QList<qint64>& threads)
    {
        for (const qint64 tid : threads)
            writeTo(m_dir + QStringLiteral("/tasks"), QByteArray::number(tid));
    }
    // The calling thread.
    void holdThisThread() { hold({static_cast<qint64>(::gettid())}); }

private:
    bool write(const QString& file, const QByteArray& value) { return writeTo(m_dir + QLatin1Char('/') + file, value); }
    static bool writeTo(const QString& path, const QByteArray& value)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(value) == value.size();
    }

    QString m_dir, m_root;
    bool m_ok = false;
};

} // namespace
