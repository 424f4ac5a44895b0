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
#include "RigMeasures.h"
#include "RigProcesses.h"
#include "support/EngineProcess.h"
#include "support/PrivateBus.h"
#include "support/PulseTestSource.h"
#include "support/XKeyInjector.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>
#include <optional>

namespace EngineRig {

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
    PulseTestSource& mic() { return m_mic; }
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
