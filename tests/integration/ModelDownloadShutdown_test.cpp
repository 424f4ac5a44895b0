// A model download under way gives way when the engine begins to quit: it
// ends as cancelled at once and leaves no file behind. Its own program, since
// the quit cannot be taken back.

#include "Helpers/WhisperModelStore.h"
#include "platform/Dispatch.h"
#include "support/FakeProxy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

namespace {

TEST(ModelDownloadShutdown, ADownloadUnderWayEndsWhenTheEngineQuits)
{
    FakeProxy server;
    ASSERT_TRUE(server.start());
    // Half a megabyte a kilobyte at a time: minutes of download.
    FakeReply slow = FakeReply::text(QByteArray(500'000, 'm')).trickle(1000, 50);
    slow.closeAfterReply = true;
    server.enqueue(slow);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("models"));
    const WhisperModelStore::Model model{QStringLiteral("openai_whisper-small"), QStringLiteral("ggml-small.bin"),
                                         QByteArray(64, '0')};
    auto fetch = std::async(std::launch::async, [&] {
        return WhisperModelStore::download(model, folder, {server.baseUrl(), QString()});
    });
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_EQ(fetch.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    QElapsedTimer clock;
    clock.start();
    Dispatch::beginShutdown();
    ASSERT_EQ(fetch.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(clock.elapsed(), 3000);
    const WhisperModelStore::Fetch result = fetch.get();
    EXPECT_TRUE(result.path.isEmpty());
    EXPECT_EQ(result.error, QStringLiteral("cancelled"));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
