// The on-device model's thread belongs to the on-device route: the real engine
// program started on the cloud route (no local fall-back, no developer mode)
// never starts it, neither at start nor through a dictation; it comes once
// the route turns to the on-device model.

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/OrvaneNotification.h"
#include "support/DesktopEngineStage.h"
#include "support/LauncherPeer.h"
#include "support/WaitScale.h"
#include "support/XPasteWindow.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

const QString kText = QStringLiteral("Only the cloud heard this.");
const QByteArray kModelThread = LocalTranscriptionService::kWorkerThreadName;

// Reads the names of a process's threads (/proc/<pid>/task/*/comm) every few
// milliseconds on a thread of its own, so that a thread that comes and goes
// between two looks of the test is still seen.
class ThreadNameWatch {
public:
    explicit ThreadNameWatch(qint64 pid)
        : m_pid(pid)
        , m_thread([this] {
            while (!m_stop.load()) {
                look();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~ThreadNameWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    bool seen(const QByteArray& name) const
    {
        std::lock_guard lock(m_mutex);
        return m_names.contains(name);
    }
    int looks() const { return m_looks.load(); }

private:
    void look()
    {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(m_pid));
        QSet<QByteArray> names;
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly))
                names.insert(comm.readAll().trimmed());
        }
        std::lock_guard lock(m_mutex);
        m_names.unite(names);
        ++m_looks;
    }

    const qint64 m_pid;
    mutable std::mutex m_mutex;
    QSet<QByteArray> m_names;
    std::atomic<int> m_looks{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class ModelThreadByRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = stage.missingPart(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(stage.readyForCloudDictation(QStringLiteral("Please write this sentence into the editor."), kText));
        AppSettings::shared().setLocalFallbackEnabled(false);
        AppSettings::shared().defaults().synchronize();
        // A model in place would be loaded at once if anything asked for it.
        ASSERT_TRUE(DesktopEngineStage::placeOnDeviceModel());
        QFile::remove(EngineProcess::debugLogPath());
    }
    void TearDown() override
    {
        if (stage.missingPart().isEmpty())
            EXPECT_TRUE(stage.finish(HasFailure()));
        AppSettings::shared().setLocalFallbackEnabled(false);
        AppSettings::shared().defaults().synchronize();
    }

    DesktopEngineStage stage;
};

TEST_F(ModelThreadByRoute, CloudRouteNeverStartsTheModelThreadUntilTheRouteTurnsOnDevice)
{
    ASSERT_TRUE(stage.startEngine());
    ThreadNameWatch watch(stage.engine->pid());
    ASSERT_TRUE(QTest::qWaitFor([] { return DesktopEngineStage::logCount(QStringLiteral("OrvaneEngine ready!")) > 0; },
                                scaledWaitMs(30000)))
        << EngineProcess::logMessages().join('\n').toStdString();
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully")));

    // A dictation on the cloud route, to its paste.
    {
        XPasteWindow editor(stage.xserver.display());
        ASSERT_TRUE(editor.isReady());
        ASSERT_TRUE(stage.dictate());
        EXPECT_TRUE(editor.waitForText(kText, 20000)) << editor.text().toStdString();
    }
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("XTest paste keys posted"), 20000));
    EXPECT_GT(watch.looks(), 10);
    EXPECT_TRUE(watch.seen("OrvaneEngine") || watch.seen("orvane-engine")) << "the watch reads the engine's threads";
    EXPECT_FALSE(watch.seen(kModelThread)) << "the cloud route started the on-device model's thread";
    EXPECT_EQ(DesktopEngineStage::logCount(QStringLiteral("LocalWhisper loaded: openai_whisper-small")), 0);

    // The route turns to the on-device model (developer mode, local): the
    // launcher says the settings changed, and the model's thread comes.
    AppSettings::shared().setDevMode(true);
    AppSettings::shared().setTranscriptionMode(TranscriptionMode::local);
    AppSettings::shared().defaults().synchronize();
    LauncherPeer launcher{stage.bus.address(), QStringLiteral("launcher-peer")};
    ASSERT_TRUE(launcher.claimLauncherName());
    ASSERT_TRUE(launcher.post(OrvaneNotification::settingsChanged));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.seen(kModelThread); }, scaledWaitMs(30000)))
        << EngineProcess::logMessages().join('\n').toStdString();
    EXPECT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("LocalWhisper loaded: openai_whisper-small"), 30000));
    launcher.releaseLauncherName();
}

} // namespace
