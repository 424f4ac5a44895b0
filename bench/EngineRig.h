#pragma once
// The real engine program as a user has it, for the benchmarks that drive it
// from outside: a session bus of its own, the sound server's test microphone
// playing a speech-like tone, the fake proxy as a process of its own (upload
// calls and the stream on one address), and the shortcut (Alt+Space)
// pressed through XTest on the desktop's display. The engine is a black box:
// only its process, its log, the display, the sound server and the proxy.
// Header-only: every *_bench.cpp is a program of its own.

#include "Helpers/Base/AppDataFolder.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Settings/AppSettings.h"
#include "support/BenchSupport.h"
#include "support/EngineProcess.h"
#include "support/PrivateBus.h"
#include "support/PulseTestSource.h"
#include "support/XKeyInjector.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include <csignal>
#include <cstdint>
#include <sys/prctl.h>
#include <sys/wait.h>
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

// Writes a history of `successes` dictations and `failures` failed ones
// (all within the days kept) where the engine will read it.
inline void writeHistory(int successes, int failures)
{
    ClipboardHistory history(AppDataFolder::path());
    const QString sentence = QStringLiteral(
        "Thanks for the notes from this morning, I went through the draft and moved the open questions to the end "
        "so we can take them one by one on Thursday; the figures in the second table still need a check. ");
    for (int i = 0; i < failures; ++i)
        history.add(QStringLiteral("failed-%1").arg(i), QString(), std::nullopt, false, HistoryEntry::Status::failed, 12.0);
    for (int i = 0; i < successes; ++i)
        history.add(QStringLiteral("done-%1").arg(i), sentence + sentence.left(40 + i), std::nullopt, i % 2 == 0,
                    HistoryEntry::Status::success, 18.0);
    history.flush();
}

// A microphone shaped like a desktop's: a virtual source over the monitor of a
// null sink, fed by a low-latency pacat as a sound card feeds the server, in
// small periods (the test source above is a pipe written every 100 ms, which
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

class RunningEngine {
public:
    struct Options {
        QString program = EngineProcess::enginePath();
        int commitDelayMs = 0;
        bool withProxy = true;
        // Dictations on the device's model (a model file must be in the engine's caches folder).
        bool onDevice = false;
        // The thread runtime's wait policy as given from outside; none, as users start the engine.
        std::optional<QString> waitPolicy;
        // Record from a microphone shaped like a desktop's (DesktopMicrophone)
        // instead of the test source.
        bool desktopMic = false;
    };

    static constexpr int kAltL = 64, kSpace = 65;

    explicit RunningEngine(Options options)
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            m_error = QStringLiteral("no display (run inside scripts/desktop-session.sh)");
            return;
        }
        if (!m_mic.isLoaded()) {
            m_error = QStringLiteral("no sound server (run inside scripts/desktop-session.sh)");
            return;
        }
        if (!m_keys.isOpen() || !m_bus.isRunning()) {
            m_error = QStringLiteral("no XTest or no session bus");
            return;
        }
        if (options.withProxy) {
            m_proxy = std::make_unique<ProxyProcess>(options.commitDelayMs);
            if (!m_proxy->isRunning()) {
                m_error = QStringLiteral("fake_proxy did not start (build the tests' tools)");
                return;
            }
        }
        // Speech-like: louder, softer, a pause.
        const QByteArray speech = PulseTestSource::sine(440, 0.3, 400) + PulseTestSource::sine(440, 0.08, 300)
            + PulseTestSource::sine(440, 0.0, 300);
        m_mic.play(speech, true);
        if (options.desktopMic) {
            m_desktopMic = std::make_unique<DesktopMicrophone>(speech);
            if (!m_desktopMic->isLoaded()) {
                m_error = QStringLiteral("the desktop-shaped microphone did not load");
                return;
            }
        }
        AppSettings& settings = AppSettings::shared();
        settings.setAudioInputDeviceUID(micName());
        settings.setChirpSoundEnabled(false);
        settings.setHoldToTalk(false);
        settings.setDevMode(options.onDevice);
        settings.setTranscriptionMode(options.onDevice ? TranscriptionMode::local : TranscriptionMode::cloud);
        settings.setLocalFallbackEnabled(false);
        settings.defaults().synchronize();

        QProcessEnvironment env = m_bus.environment();
        env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        env.insert(QStringLiteral("ORVANE_MODEL_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
        if (m_proxy)
            env.insert(QStringLiteral("ORVANE_PROXY_BASE"), m_proxy->baseUrl());
        else
            env.remove(QStringLiteral("ORVANE_PROXY_BASE"));
        env.remove(QStringLiteral("OMP_WAIT_POLICY"));
        env.remove(QStringLiteral("GOMP_SPINCOUNT"));
        if (options.waitPolicy)
            env.insert(QStringLiteral("OMP_WAIT_POLICY"), *options.waitPolicy);
        QFile::remove(EngineProcess::debugLogPath());
        m_engine.setProcessEnvironment(env);
        m_engine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_engine.setStandardOutputFile(QProcess::nullDevice());
        m_engine.start(options.program, {});
        if (!m_engine.waitForStarted(5000)) {
            m_error = QStringLiteral("the engine did not start: ") + options.program;
            return;
        }
        if (!waitFor([] { return logCount(QStringLiteral("Hotkey listener started successfully")) > 0; }, 30000)) {
            m_error = QStringLiteral("the engine's shortcut never came up");
            return;
        }
        if (options.onDevice
            && !waitFor([] { return logCount(QStringLiteral("LocalWhisper loaded: openai_whisper-small")) > 0; }, 120000)) {
            m_error = QStringLiteral("the engine did not load the on-device model");
            return;
        }
        runEventLoopFor(1000); // past the start's own work
    }

    ~RunningEngine()
    {
        if (m_engine.state() == QProcess::NotRunning)
            return;
        m_engine.terminate();
        if (!m_engine.waitForFinished(10000))
            m_engine.kill();
        m_engine.waitForFinished(2000);
    }

    QString error() const { return m_error; }
    qint64 pid() const { return m_engine.processId(); }
    qint64 proxyPid() const { return m_proxy ? m_proxy->pid() : 0; }
    const PulseTestSource& mic() const { return m_mic; }
    // The source the engine records from.
    QString micName() const { return m_desktopMic ? m_desktopMic->name() : m_mic.name(); }

    static int logCount(const QString& line) { return int(EngineProcess::logMessages().count(line)); }
    static int recordingsConfirmed()
    {
        return logCount(QStringLiteral("[PIPE] \u2461 Mic confirmed \u2014 recording in progress"));
    }

    // The shortcut as a keyboard sends it.
    void pressShortcut() { m_keys.chord({kAltL}, kSpace); }

    // The shortcut, then until the engine says the microphone records.
    bool startRecording()
    {
        const int before = recordingsConfirmed();
        pressShortcut();
        return waitFor([&] { return recordingsConfirmed() > before; }, 15000);
    }

    // The paste of the last dictation has let go of its keys.
    bool waitForPasteToEnd(int timeoutMs = 10000)
    {
        return waitFor([] {
            return logCount(QStringLiteral("Posting paste keys through XTest...")) == logCount(QStringLiteral("XTest paste keys posted"));
        }, timeoutMs);
    }

private:
    QString m_error;
    PrivateBus m_bus;
    PulseTestSource m_mic;
    std::unique_ptr<DesktopMicrophone> m_desktopMic;
    XKeyInjector m_keys{qgetenv("DISPLAY")};
    std::unique_ptr<ProxyProcess> m_proxy;
    QProcess m_engine;
};

} // namespace EngineRig
