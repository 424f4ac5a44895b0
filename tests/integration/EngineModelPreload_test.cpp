// The engine program itself at start-up: a model already in its caches folder
// is loaded (and only then the on-device engine's module); a missing one that
// cannot be downloaded is logged and the engine keeps running without it; its
// on-device workers sleep when idle however it was started.

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Core/OnDevice/SpeechEngineModule.h"
#include "Core/OnDevice/WhisperModelStore.h"
#include "support/BundleTree.h"
#include "support/EngineProcess.h"
#include "support/FakeProxy.h"
#include "support/PrivateBus.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitScale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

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

    // The programs `pid` started that are still there (zombies included).
    static QStringList childrenOf(qint64 pid)
    {
        QStringList found;
        const QByteArray parentLine = "PPid:\t" + QByteArray::number(pid) + '\n';
        for (const QString& child : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile status(QStringLiteral("/proc/%1/status").arg(child));
            if (status.open(QIODevice::ReadOnly) && status.readAll().contains(parentLine))
                found << child;
        }
        return found;
    }

    // The environment the process `pid` started its program with.
    static QMap<QString, QString> startEnvironmentOf(qint64 pid)
    {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        QMap<QString, QString> values;
        if (!environ.open(QIODevice::ReadOnly))
            return values;
        for (const QByteArray& entry : environ.readAll().split('\0')) {
            const qsizetype equals = entry.indexOf('=');
            if (equals > 0)
                values.insert(QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1)));
        }
        return values;
    }

    PrivateBus bus;
};

// The on-device workers' thread runtime reads its wait policy once, as the
// program starts: however the engine is started, its program starts with
// sleeping workers asked for, and a policy the user set is kept. Started as
// users start it (OrvaneEngine), the process is handed to the engine's program
// with the policy already in place; the engine's program started directly
// asks for it itself. Either way: same process, same arguments, and the
// process named as it was started.
TEST_F(EngineModelPreloadTest, WorkersSleepHoweverTheEngineIsStartedUnlessTheUserChoseOtherwise)
{
    const std::vector<std::pair<std::optional<QString>, QString>> policies = {
        {std::nullopt, QStringLiteral("passive")},
        {QStringLiteral("active"), QStringLiteral("active")},
        {QStringLiteral("PASSIVE"), QStringLiteral("PASSIVE")},
    };
    // As installed (cmake --install), as built, and the engine's program on its own.
    QTemporaryDir prefix;
    const QString installed = BundleTree::installReal(prefix.path());
    const std::vector<std::pair<QString, QString>> starts = {
        {BundleTree::engineExecutable(installed), BundleTree::engineProgram(installed)},
        {EngineProcess::enginePath(), EngineProcess::programPath()},
        {EngineProcess::programPath(), EngineProcess::programPath()},
    };
    for (const auto& [started, programFile] : starts) {
        const QString program = QFileInfo(programFile).canonicalFilePath();
        ASSERT_FALSE(program.isEmpty()) << programFile.toStdString();
        for (const auto& [given, expected] : policies) {
            SCOPED_TRACE((started + QLatin1Char(' ') + given.value_or(QStringLiteral("(unset)")))
                             .toStdString());
            QFile::remove(EngineProcess::debugLogPath());
            QProcessEnvironment env = environment();
            env.remove(QStringLiteral("OMP_WAIT_POLICY"));
            if (given)
                env.insert(QStringLiteral("OMP_WAIT_POLICY"), *given);
            EngineProcess engine(env, {QStringLiteral("--an-argument")}, started);
            ASSERT_TRUE(engine.start());
            ASSERT_TRUE(EngineProcess::waitForLogLine(
                QStringLiteral("LocalWhisper failed to load: Could not connect to the server.")))
                << EngineProcess::logMessages().join('\n').toStdString();
            // The engine's program runs in the very process that was started.
            EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(engine.pid())), program);
            EXPECT_EQ(startEnvironmentOf(engine.pid()).value(QStringLiteral("OMP_WAIT_POLICY")), expected);
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(engine.pid()));
            ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
            EXPECT_EQ(cmdline.readAll(), started.toUtf8() + '\0' + "--an-argument" + '\0');
            QFile comm(QStringLiteral("/proc/%1/comm").arg(engine.pid()));
            ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
            EXPECT_EQ(comm.readAll().trimmed(), QFileInfo(started).fileName().toUtf8().left(15));
            EXPECT_FALSE(EngineProcess::logMessages().join('\n').contains(QStringLiteral("workers will spin")));
            EXPECT_TRUE(engine.terminate());
        }
    }
}

TEST_F(EngineModelPreloadTest, ModelInTheCachesFolderIsLoadedAtStartUp)
{
    ASSERT_TRUE(QDir().mkpath(LocalTranscriptionService::defaultDownloadBase()));
    ASSERT_TRUE(TinyWhisperModel::write(modelPath()));
    EngineProcess engine(environment());
    ASSERT_TRUE(engine.start());
    EXPECT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("LocalWhisper loaded: openai_whisper-small")))
        << EngineProcess::logMessages().join('\n').toStdString();
    EXPECT_TRUE(mapsSpeechEngine(engine.pid()));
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
    // Nothing to transcribe with: whisper.cpp stays out of the process.
    const QStringList mapped = mappedBy(engine.pid());
    EXPECT_FALSE(mapped.isEmpty());
    EXPECT_FALSE(mapsSpeechEngine(engine.pid())) << mapped.join(' ').toStdString();
    EXPECT_TRUE(engine.terminate());
}

TEST_F(EngineModelPreloadTest, QuittingDuringTheDownloadIsNotHeldUpAndLeavesNoPartialFile)
{
    FakeProxy slowHost;
    ASSERT_TRUE(slowHost.start());
    FakeReply slowModel;
    slowModel.body = TinyWhisperModel::build();
    // Announced as the published file, so the download goes on.
    slowModel.header("Content-Length", QByteArray::number(WhisperModelStore::modelNamed(QStringLiteral("openai_whisper-small"))->sizeBytes));
    slowModel.trickle(1024, 100); // minutes for the whole file
    slowHost.setHandler([slowModel](const FakeRequest&) { return slowModel; });
    EngineProcess engine(environment(slowHost.baseUrl()));
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !slowHost.requestedPaths().isEmpty(); }, scaledWaitMs(15000)));
    QTest::qWait(300);
    // The download runs inside the engine: it starts no program.
    EXPECT_TRUE(childrenOf(engine.pid()).isEmpty()) << childrenOf(engine.pid()).join(' ').toStdString();
    const QString partial = modelPath() + QStringLiteral(".download");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(partial); }, scaledWaitMs(5000)));

    EXPECT_TRUE(engine.terminate(5000));
    EXPECT_EQ(engine.exitCode(), 0);
    EXPECT_TRUE(QDir(LocalTranscriptionService::defaultDownloadBase()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
