#pragma once
// The programs around the engine in the benchmarks: the fake proxy, the paste
// target's window, a microphone shaped like a desktop's, and spinning
// processes that load the machine; with the event loop run meanwhile.
// Header-only: every *_bench.cpp is a program of its own.

#include "support/PulseTestSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace EngineRig {

// Runs this process's event loop for `ms` (the paste window's clipboard
// requests and the engine's D-Bus calls to the private bus are served meanwhile).
inline void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        runEventLoopFor(5);
    }
    return true;
}

// build/tests/fake_proxy serving the stream too; its address once it listens.
class ProxyProcess {
public:
    explicit ProxyProcess(int commitDelayMs = 0, const QString& text = QStringLiteral("Hello from the fake proxy."))
    {
        m_process.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/fake_proxy"),
                        {QStringLiteral("--stream"), QStringLiteral("--commit-delay-ms"), QString::number(commitDelayMs),
                         QStringLiteral("--text"), text});
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && t.elapsed() < 10000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(50);
            out += m_process.readAllStandardOutput();
        }
        const qsizetype at = out.indexOf("listening ");
        if (at >= 0)
            m_baseUrl = QString::fromUtf8(out.mid(at + 10, out.indexOf('\n', at) - at - 10)).trimmed();
    }
    ~ProxyProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    bool isRunning() const { return !m_baseUrl.isEmpty(); }
    QString baseUrl() const { return m_baseUrl; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QString m_baseUrl;
};

// build/tests/paste_window: the dictation's target, a window of a program of
// its own, which stamps when the pasted text arrives and the paste key is let go.
class PasteWindowProcess {
public:
    PasteWindowProcess()
    {
        m_process.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/paste_window"), {});
        m_ready = waitForLine("window ", 10000);
    }
    ~PasteWindowProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    bool isReady() const { return m_ready; }
    // Takes the keyboard focus (there is no window manager to give it).
    bool focus()
    {
        m_process.write("focus\n");
        m_process.waitForBytesWritten(1000);
        return waitForLine("focused", 5000);
    }
    std::int64_t textArrivedNs() { return read(), m_textNs; }
    std::int64_t pasteKeyReleasedNs() { return read(), m_keyNs; }
    // The first key press the window got after `afterNs` whose keycode is not
    // among `ignored` (0: none yet).
    std::int64_t firstKeyPressNs(std::int64_t afterNs, std::initializer_list<unsigned> ignored)
    {
        read();
        for (const auto& [ns, keycode] : m_presses)
            if (ns > afterNs && std::find(ignored.begin(), ignored.end(), keycode) == ignored.end())
                return ns;
        return 0;
    }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("key ")) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() == 3)
                    m_presses.emplace_back(parts[1].toLongLong(), parts[2].toUInt());
                continue;
            }
            if (line.startsWith("pasted ")) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() == 3) {
                    m_textNs = parts[1].toLongLong();
                    m_keyNs = parts[2].toLongLong();
                }
            }
            m_lines.append(line);
        }
    }
    bool waitForLine(const QByteArray& start, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            read();
            for (qsizetype i = 0; i < m_lines.size(); ++i)
                if (m_lines[i].startsWith(start)) {
                    m_lines.remove(0, i + 1);
                    return true;
                }
            if (t.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(20);
        }
    }

    QProcess m_process;
    QList<QByteArray> m_lines;
    std::int64_t m_textNs = 0, m_keyNs = 0;
    std::vector<std::pair<std::int64_t, unsigned>> m_presses;
    bool m_ready = false;
};

// Spinning processes, twice the cores, for the life of the object: a machine
// busier than it can serve.
class CpuHogs {
public:
    CpuHogs()
    {
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < 2 * cores; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
        runEventLoopFor(1000); // the scheduler settles on the new load
    }
    ~CpuHogs()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }
    int count() const { return int(m_pids.size()); }

private:
    std::vector<pid_t> m_pids;
};

// A microphone shaped like a desktop's: a virtual source over the monitor of a
// null sink, fed by a low-latency pacat as a sound card feeds the server, in
// small periods (the sound server's test source is a pipe written every 100 ms, which
// a recorder reads almost for free). The speech-like tone loops.
class DesktopMicrophone {
public:
    static constexpr int kFeedLatencyMs = 20;

    explicit DesktopMicrophone(const QByteArray& pcm)
    {
        static int counter = 0;
        m_name = QStringLiteral("orvane_desk_mic_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
        const auto sink = PulseTestSource::pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                                  QStringLiteral("sink_name=") + m_name + QStringLiteral("_feed"),
                                                  QStringLiteral("rate=48000"), QStringLiteral("channels=2")});
        if (!sink)
            return;
        m_modules.push_back(sink->toInt());
        const auto source = PulseTestSource::pactl({QStringLiteral("load-module"), QStringLiteral("module-virtual-source"),
                                                    QStringLiteral("source_name=") + m_name,
                                                    QStringLiteral("master=") + m_name + QStringLiteral("_feed.monitor"),
                                                    QStringLiteral("source_properties=device.description=Desktop_Microphone")});
        if (!source)
            return;
        m_modules.push_back(source->toInt());
        QFile tone(m_dir.filePath(QStringLiteral("tone.raw")));
        if (!tone.open(QIODevice::WriteOnly) || tone.write(pcm) != pcm.size())
            return;
        tone.close();
        m_feed.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_feed.start(QStringLiteral("sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("while :; do cat \"$0\"; done | exec pacat --playback --raw -d \"$1\" --rate=16000 "
                                     "--channels=1 --format=s16le --latency-msec=%1").arg(kFeedLatencyMs),
                      tone.fileName(), m_name + QStringLiteral("_feed")});
        m_ok = m_feed.waitForStarted(5000);
    }
    ~DesktopMicrophone()
    {
        // The shell, its cat and its pacat: one process group of their own.
        if (m_feed.state() != QProcess::NotRunning) {
            ::kill(-pid_t(m_feed.processId()), SIGKILL);
            m_feed.waitForFinished(2000);
        }
        for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it)
            PulseTestSource::pactl({QStringLiteral("unload-module"), QString::number(*it)});
    }
    bool isLoaded() const { return m_ok; }
    QString name() const { return m_name; }

private:
    QTemporaryDir m_dir;
    QString m_name;
    std::vector<int> m_modules;
    QProcess m_feed;
    bool m_ok = false;
};

} // namespace EngineRig
