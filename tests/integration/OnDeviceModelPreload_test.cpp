// Start-up's preload of the on-device model through the engine's real
// services: a model in the caches folder loads; a missing one is downloaded,
// and a download or load that fails is logged while the engine carries on.
// The tests share the process's one service and run in order.

#include "App/RealEngineServices.h"
#include "Core/OnDevice/LocalTranscriptionService.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/SilentMenuBar.h"
#include "support/TestAudio.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitScale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class OnDeviceModelPreloadTest : public ::testing::Test {
protected:
    // The transcription deadline is real time on the process's scheduler; on a
    // loaded machine decoding can outlast it. The process's one model is built
    // first here, on a clock nobody advances, which keeps it out of these tests.
    // Leaked: the model keeps it for the rest of the process.
    static void SetUpTestSuite()
    {
        Scheduler::setShared(new ManualScheduler);
        service();
        Scheduler::setShared(nullptr);
    }
    void TearDown() override { qunsetenv("ORVANE_MODEL_BASE_URL"); }

    static LocalTranscriptionService& service() { return RealEngineServices::onDeviceModel(); }
    static QString modelPath()
    {
        return QDir(LocalTranscriptionService::defaultDownloadBase()).filePath(QStringLiteral("ggml-small.bin"));
    }
    void preloadAndSettle()
    {
        SilentPill pill;
        SilentIndicator indicator;
        RealEngineServices services(pill, indicator);
        services.preloadOnDeviceModel();
        ASSERT_TRUE(QTest::qWaitFor([] { return !service().isLoading(); }, scaledWaitMs(20000)));
    }
    QString newLog() const { return log.text(); }

    LogTail log;
};

TEST_F(OnDeviceModelPreloadTest, MissingModelWithTheHostUnreachableIsLoggedAndLeftForLater)
{
    FakeProxy server;
    ASSERT_TRUE(server.start());
    const QString gone = server.baseUrl();
    server.stop();
    qputenv("ORVANE_MODEL_BASE_URL", gone.toUtf8());

    preloadAndSettle();
    EXPECT_FALSE(service().isReady());
    EXPECT_TRUE(newLog().contains(QStringLiteral("LocalWhisper failed to load: Could not connect to the server.")))
        << newLog().toStdString();
    EXPECT_FALSE(QFileInfo::exists(modelPath()));
}

TEST_F(OnDeviceModelPreloadTest, DownloadThatIsNotThePinnedFileIsDiscarded)
{
    // The tiny test model is not the published file: its announced length
    // differs, so it is refused before it is written.
    FakeProxy server;
    ASSERT_TRUE(server.start());
    FakeReply model;
    model.body = TinyWhisperModel::build();
    server.setHandler([model](const FakeRequest&) { return model; });
    qputenv("ORVANE_MODEL_BASE_URL", server.baseUrl().toUtf8());

    preloadAndSettle();
    EXPECT_EQ(server.requestedPaths(), QStringList{QStringLiteral("/ggml-small.bin")});
    EXPECT_FALSE(service().isReady());
    EXPECT_TRUE(newLog().contains(
        QStringLiteral("LocalWhisper failed to load: The model download was refused: the server announced a file of the wrong size.")));
    EXPECT_TRUE(QDir(LocalTranscriptionService::defaultDownloadBase()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(OnDeviceModelPreloadTest, UnloadableFileInPlaceIsDeletedSoTheNextAttemptDownloads)
{
    ASSERT_TRUE(QDir().mkpath(LocalTranscriptionService::defaultDownloadBase()));
    QFile broken(modelPath());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a model at all");
    broken.close();

    preloadAndSettle();
    EXPECT_FALSE(service().isReady());
    EXPECT_TRUE(newLog().contains(QStringLiteral("LocalWhisper failed to load: ")));
    EXPECT_FALSE(QFileInfo::exists(modelPath()));
}

TEST_F(OnDeviceModelPreloadTest, ModelInPlaceLoadsAtStartUpAndTranscribes)
{
    ASSERT_TRUE(QDir().mkpath(LocalTranscriptionService::defaultDownloadBase()));
    ASSERT_TRUE(TinyWhisperModel::write(modelPath()));
    qputenv("ORVANE_MODEL_BASE_URL", "http://127.0.0.1:9"); // must not be needed

    preloadAndSettle();
    ASSERT_TRUE(service().isReady());
    EXPECT_TRUE(newLog().contains(QStringLiteral("LocalWhisper loaded: openai_whisper-small")));

    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(TestAudio::writeWav(wav, TestAudio::tone(1.7)));
    std::optional<OnDeviceTranscriptionOutcome> outcome;
    service().transcribe(wav, [&](const OnDeviceTranscriptionOutcome& o) { outcome = o; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, scaledWaitMs(60000)));
    EXPECT_EQ(outcome->text, TinyWhisperModel::sentence());
}

} // namespace
