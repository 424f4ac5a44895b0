// A model download under way gives way when the engine begins to quit: it
// ends as cancelled at once and leaves no file behind; it runs in this
// process, starting no program. Its own test program, since the quit cannot
// be taken back.

#include "Core/OnDevice/WhisperModelStore.h"
#include "platform/Dispatch.h"
#include "support/FakeProxy.h"
#include "support/QtTestPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <unistd.h>

namespace {

// The programs this process started that are still there (zombies included).
QStringList children()
{
    QStringList found;
    const QByteArray parentLine = "PPid:\t" + QByteArray::number(::getpid()) + '\n';
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = status.readAll();
        if (text.contains(parentLine))
            found << QString::fromUtf8(text.left(text.indexOf('\n')));
    }
    return found;
}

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
    const QString partial = QDir(folder).filePath(QStringLiteral("ggml-small.bin.download"));
    auto fetch = std::async(std::launch::async, [&] {
        return WhisperModelStore::download(model, folder, {server.baseUrl(), QString()});
    });
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_EQ(fetch.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_TRUE(children().isEmpty()) << "the download runs in the engine: " << children().join(' ').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(partial).size() > 0; }, 5000)) << "under way into its temporary file";

    QElapsedTimer clock;
    clock.start();
    Dispatch::beginShutdown();
    ASSERT_EQ(fetch.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(clock.elapsed(), 3000);
    const WhisperModelStore::Fetch result = fetch.get();
    EXPECT_TRUE(result.path.isEmpty());
    EXPECT_EQ(result.error, QStringLiteral("cancelled"));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(children().isEmpty()) << children().join(' ').toStdString();
}

} // namespace
