// The real engine program of a build that names no proxy, its on-device model
// already in place, so its start sends nothing: the HTTP library (libcurl and
// its TLS, SSH and LDAP stacks) is not in the engine at idle. A key stored
// while it runs sends the next dictation to the user's service (the local
// fake), which maps the library then; the request goes out and the text is
// pasted.

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/Defaults.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/MappedLibraries.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

namespace {

TEST(HttpLibraryOnFirstUse, MappedByTheFirstRequestNotAtStart)
{
    DesktopEngineStage stage;
    if (const QString missing = stage.missingPart(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    ASSERT_TRUE(stage.ready(QStringLiteral("Sent to the user's own service.")));
    stage.proxy.setHandler([](const FakeRequest& r) {
        if (r.path == "/openai/v1/audio/transcriptions")
            return FakeReply::json(R"({"text":"sent to the user's own service"})");
        return FakeReply::json("{}");
    });
    ASSERT_TRUE(stage.proxy.start());
    ASSERT_TRUE(DesktopEngineStage::placeOnDeviceModel());
    QFile::remove(AppSettings::defaultFilePath());
    stage.writeDictationSettings();
    AppSettings::shared().setLlmFormattingEnabled(false); // one request: the transcription
    AppSettings::shared().defaults().synchronize();
    QFile::remove(EngineProcess::debugLogPath());

    ASSERT_TRUE(stage.startEngine(false));
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"), 30000))
        << stage.engine->output().toStdString();
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("LocalWhisper loaded: openai_whisper-small"), 30000));
    const qint64 pid = stage.engine->pid();
    EXPECT_EQ(mappedLibraries(pid, {QStringLiteral("libcurl")}), QStringList()) << "the library came with the start";
    EXPECT_EQ(stage.proxy.connectionCount(), 0);

    Defaults file(AppSettings::defaultFilePath());
    file.set(QStringLiteral("apiKey"), QStringLiteral("gsk_on_first_use_0123456789"));
    file.synchronize();
    QThread::msleep(300); // the engine reads its settings file again when it changes
    ASSERT_TRUE(stage.dictate());
    ASSERT_TRUE(waitUntil([&] { return !stage.proxy.requestsTo("/openai/v1/audio/transcriptions").empty(); }, 30000))
        << stage.proxy.requestedPaths().join(' ').toStdString();
    EXPECT_TRUE(waitUntil([] { return DesktopEngineStage::logCount(QStringLiteral("XTest paste keys posted")) == 1; }, 30000));
    EXPECT_FALSE(mappedLibraries(pid, {QStringLiteral("libcurl")}).isEmpty());

    QFile::remove(QDir(LocalTranscriptionService::defaultDownloadBase()).filePath(QStringLiteral("ggml-small.bin")));
    EXPECT_TRUE(stage.finish(HasFailure()));
}

} // namespace
