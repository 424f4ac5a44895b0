// The engine program itself at start-up: a model already in its caches folder
// is loaded (and only then the on-device engine's module); a missing one that
// cannot be downloaded is logged and the engine keeps running without it.

#include "Core/LocalTranscriptionService.h"
#include "Core/SpeechEngineModule.h"
#include "support/EngineProcess.h"
#include "support/FakeProxy.h"
#include "support/PrivateBus.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitScale.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class EngineModelPreloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        QFile::remove(EngineProcess::debugLogPath());
        QFile::remove(modelPath());
    }

    static QString modelPath()
    {
        return QDir(LocalTranscriptionService::defaultDownloadBase()).filePath(QStringLiteral("ggml-small.bin"));
    }
    // Nothing listens on the discard port: a download would fail at once.
    QProcessEnvironment environment(const QString& modelHost = QStringLiteral("http://127.0.0.1:9")) const
    {
        QProcessEnvironment env = bus.environment();
        env.insert(QStringLiteral("ORVANE_MODEL_BASE_URL"), modelHost);
        return env;
    }

    // The shared objects the engine process has mapped, by file name.
    static QStringList mappedBy(qint64 pid)
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        QStringList names;
        if (!maps.open(QIODevice::ReadOnly))
            return names;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const qsizetype slash = line.lastIndexOf('/');
            if (slash >= 0 && !names.contains(QString::fromUtf8(line.mid(slash + 1))))
                names << QString::fromUtf8(line.mid(slash + 1));
        }
        return names;
    }
    static bool mapsSpeechEngine(qint64 pid)
    {
        return mappedBy(pid).contains(QString::fromLatin1(SpeechEngineModule::kFileName));
    }

    // Running fetch programs with this host in their command line.
    static QStringList fetcherPids(const QString& host)
    {
        QStringList pids;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QByteArray arguments = cmdline.readAll();
            if (arguments.split('\0').first().endsWith("/orvane-fetch") && arguments.contains(host.toUtf8()))
                pids << pid;
        }
        return pids;
    }
    static int fetchersOf(const QString& host) { return int(fetcherPids(host).size()); }

    PrivateBus bus;
};

TEST_F(EngineModelPreloadTest, ModelInTheCachesFolderIsLoadedAtStartUp)
{
    ASSERT_TRUE(QDir().mkpath(LocalTranscriptionService::defaultDownloadBase()));
    ASSERT_TRUE(TinyWhisperModel::write(modelPath()));
    EngineProcess engine(environment());
    ASSERT_TRUE(engine.start());
    EXPECT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("LocalWhisper loaded: openai_whisper-small")))
        << EngineProcess::logMessages().join('\n').toStdString();
    EXPECT_TRUE(mapsSpeechEngine(engine.pid()));
    // Nothing to download and no proxy to reach: no HTTP library in the idle engine.
    QTest::qWait(300);
    const QStringList mapped = mappedBy(engine.pid());
    EXPECT_TRUE(mapped.filter(QStringLiteral("libcurl.so")).isEmpty()) << mapped.join(' ').toStdString();
    EXPECT_TRUE(engine.terminate());
}

TEST_F(EngineModelPreloadTest, UnreachableModelHostIsLoggedAndTheEngineCarriesOn)
{
    EngineProcess engine(environment());
    ASSERT_TRUE(engine.start());
    EXPECT_TRUE(EngineProcess::waitForLogLine(
        QStringLiteral("LocalWhisper failed to load: Could not connect to the server.")))
        << EngineProcess::logMessages().join('\n').toStdString();
    QTest::qWait(500);
    EXPECT_TRUE(engine.isRunning());
    EXPECT_FALSE(QFile::exists(modelPath()));
    // Nothing to transcribe with: whisper.cpp stays out of the process; the
    // download ran in orvane-fetch, so neither is libcurl in it.
    const QStringList mapped = mappedBy(engine.pid());
    EXPECT_FALSE(mapped.isEmpty());
    EXPECT_FALSE(mapsSpeechEngine(engine.pid())) << mapped.join(' ').toStdString();
    EXPECT_TRUE(mapped.filter(QStringLiteral("libcurl.so")).isEmpty()) << mapped.join(' ').toStdString();
    EXPECT_TRUE(engine.terminate());
}

TEST_F(EngineModelPreloadTest, QuittingDuringTheDownloadIsNotHeldUpAndLeavesNoPartialFile)
{
    FakeProxy slowHost;
    ASSERT_TRUE(slowHost.start());
    FakeReply slowModel;
    slowModel.body = TinyWhisperModel::build();
    slowModel.trickle(1024, 100); // minutes for the whole file
    slowHost.setHandler([slowModel](const FakeRequest&) { return slowModel; });
    EngineProcess engine(environment(slowHost.baseUrl()));
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !slowHost.requestedPaths().isEmpty(); }, scaledWaitMs(15000)));
    QTest::qWait(300);
    const QStringList fetchers = fetcherPids(slowHost.baseUrl());
    ASSERT_EQ(fetchers.size(), 1);
    // What the engine starts gets the environment it was given, without the
    // engine's own drawing settings (a browser or the launcher would draw by them).
    QFile environ(QStringLiteral("/proc/%1/environ").arg(fetchers.first()));
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    const QList<QByteArray> variables = environ.readAll().split('\0');
    ASSERT_GT(variables.size(), 1);
    for (const QByteArray& variable : variables)
        EXPECT_FALSE(variable.startsWith("QT_XCB_NO_MITSHM=") || variable.startsWith("QT_QPA_UPDATE_IDLE_TIME="))
            << variable.constData();

    EXPECT_TRUE(engine.terminate(5000));
    EXPECT_EQ(engine.exitCode(), 0);
    EXPECT_TRUE(QDir(LocalTranscriptionService::defaultDownloadBase()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(fetchersOf(slowHost.baseUrl()), 0) << "the download's program went with the engine";
}

} // namespace
