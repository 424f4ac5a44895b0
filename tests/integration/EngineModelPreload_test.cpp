// The engine program itself at start-up: a model already in its caches folder
// is loaded; a missing one that cannot be downloaded is logged and the engine
// keeps running.

#include "Core/LocalTranscriptionService.h"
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

    EXPECT_TRUE(engine.terminate(5000));
    EXPECT_EQ(engine.exitCode(), 0);
    EXPECT_TRUE(QDir(LocalTranscriptionService::defaultDownloadBase()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
