// The real engine killed while a dictation is processed: its recording is
// written, the proxy never answers, and SIGKILL lands before any outcome. The
// next start must name that recording in a failed entry (not delete it as an
// orphan), and Retry must turn it into the text once the proxy answers.

#include "Core/Dictation/RecordingController.h"
#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/XdgPaths.h"
#include "support/ControllerTestDoubles.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/LogTail.h"
#include "support/PulseTestSource.h"
#include "support/fake/RecordingTextPaster.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitScale.h"
#include "support/WaitUntil.h"
#include "support/XKeyInjector.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace {
constexpr int xAltL = 64, xSpace = 65;
// Prefix of the engine's log line that names the recording it wrote; savedRecording cuts it off to
// get the file name, so it must match the engine's text exactly, including the trailing space.
const QString kSavedPrefix = QStringLiteral("ClipboardHistory: Saved recording data as ");
// What the proxy's /transcribe answers once answering is set; after the retry, the single history
// entry must hold exactly this text.
const QString kRetriedText = QStringLiteral("the words of the interrupted dictation");

// history.json and recordings/ live here; SetUp deletes the folder so that nothing from an earlier
// run is kept or counted.
QString dataDir() { return XdgPaths::dataHome() + QStringLiteral("/Orvane"); }

// Reads the history straight from disk, as the next start would. A missing file, or JSON that is
// not an array, gives an empty array.
QJsonArray storedHistory()
{
    QFile file(dataDir() + QStringLiteral("/history.json"));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array() : QJsonArray();
}

// Gives the first stored entry whose audioFile equals the recording's name, or nothing. It shows
// that no entry existed before the kill, and it finds the one the restart writes.
std::optional<QJsonObject> entryNaming(const QString& recording)
{
    for (const QJsonValue& value : storedHistory()) {
        if (value.toObject().value(QStringLiteral("audioFile")).toString() == recording)
            return value.toObject();
    }
    return std::nullopt;
}

class InterruptedDictation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = stage.missingPart(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(stage.ready(QStringLiteral("These words must not be lost.")));

        FakeWebSocketServer::Script script;
        script.commitReplies.clear(); // the stream never answers its commit
        stage.stream.setScript(script);
        // The handler reads answering on each request, so setting it later changes the reply
        // without a new handler. While it is false, /transcribe hangs and the dictation cannot
        // reach an outcome before the kill. Registration always gets a token, and any other path
        // gets an empty object.
        stage.proxy.setHandler([this](const FakeRequest& r) {
            if (r.path == "/register-device")
                return FakeReply::json(R"({"token":"ovd_kill0123456789"})");
            if (r.path == "/transcribe")
                return answering ? FakeReply::json(QJsonDocument(QJsonObject{{QStringLiteral("text"), kRetriedText}})
                                                       .toJson(QJsonDocument::Compact))
                                 : FakeReply::neverAnswer();
            return FakeReply::json("{}");
        });
        ASSERT_TRUE(stage.proxy.start());

        stage.writeDictationSettings();
        // Turned back on in TearDown, because AppSettings::shared() outlives the test; the retried
        // text is compared with kRetriedText word for word.
        AppSettings::shared().setLlmFormattingEnabled(false);
        AppSettings::shared().defaults().synchronize();
        // The model in place, so the start-up's preload fetches nothing.
        ASSERT_TRUE(QDir().mkpath(LocalTranscriptionService::defaultDownloadBase()));
        ASSERT_TRUE(TinyWhisperModel::write(
            QDir(LocalTranscriptionService::defaultDownloadBase()).filePath(QStringLiteral("ggml-small.bin"))));
        // This runs after the settings and model are written; the restart's "Kept 1 recording(s)"
        // line must count only this dictation's file.
        QDir(dataDir()).removeRecursively();
    }
    void TearDown() override
    {
        // finish is told whether the test failed, and its own result is checked as well.
        EXPECT_TRUE(stage.finish(HasFailure()));
        AppSettings::shared().setLlmFormattingEnabled(true);
    }

    // The file name of the recording the engine wrote for the dictation.
    static QString savedRecording()
    {
        // Scans every log message so far and returns the first saved line, or empty until the
        // engine has logged the write; the test polls this.
        for (const QString& line : EngineProcess::logMessages()) {
            if (line.startsWith(kSavedPrefix))
                return line.mid(kSavedPrefix.size());
        }
        return {};
    }

    DesktopEngineStage stage;
    std::atomic<bool> answering{false};
};

TEST_F(InterruptedDictation, ARecordingWrittenBeforeAKillComesBackAsAFailedEntryThatRetries)
{
    ASSERT_TRUE(stage.startEngineListening()) << EngineProcess::logMessages().join('\n').toStdString()
                               << (stage.engine ? stage.engine->output().toStdString() : std::string());
    // Confirmed starts are counted before the chord, so the wait below needs a new recording
    // rather than an earlier one.
    const int starts = DesktopEngineStage::recordingsConfirmed();
    // The same chord starts the dictation and then stops it; after the second press the engine
    // writes the recording and sends it to a proxy that never answers.
    stage.keys.chord({xAltL}, xSpace);
    ASSERT_TRUE(DesktopEngineStage::waitForRecordingAfter(starts));
    stage.speakIntoRecording();
    stage.keys.chord({xAltL}, xSpace);

    // Killed after the recording's write, while the proxy keeps the outcome away.
    ASSERT_TRUE(waitUntil([] { return !savedRecording().isEmpty(); }, scaledWaitMs(20000)))
        << EngineProcess::logMessages().join('\n').toStdString();
    const QString recording = savedRecording();
    // SIGKILL gives the engine no chance to write an outcome, and waiting for it to finish makes
    // sure nothing else is written before the checks.
    ASSERT_TRUE(::kill(pid_t(stage.engine->pid()), SIGKILL) == 0);
    ASSERT_TRUE(stage.engine->waitForFinished());
    ASSERT_TRUE(QFile::exists(dataDir() + QStringLiteral("/recordings/") + recording));
    // This is the precondition: a recording file with no entry, which the restart must keep as
    // failed instead of deleting as an orphan.
    ASSERT_FALSE(entryNaming(recording)) << "the kill came before the outcome's entry";

    // The next start names it in a failed, retryable entry.
    ASSERT_TRUE(stage.startEngineListening()) << EngineProcess::logMessages().join('\n').toStdString();
    EXPECT_TRUE(EngineProcess::waitForLogLine(
        QStringLiteral("ClipboardHistory: Kept 1 recording(s) without an entry as failed entries")));
    ASSERT_TRUE(waitUntil([&] { return entryNaming(recording).has_value(); }, scaledWaitMs(10000)));
    const QJsonObject entry = *entryNaming(recording);
    EXPECT_EQ(entry.value(QStringLiteral("text")).toString(), QStringLiteral("(Transcription failed)"));
    EXPECT_EQ(entry.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    // The failed entry carries the recording's length, more than a second for the spoken audio.
    EXPECT_GT(entry.value(QStringLiteral("durationSeconds")).toDouble(), 1.0);
    EXPECT_TRUE(QFile::exists(dataDir() + QStringLiteral("/recordings/") + recording));
    EXPECT_FALSE(EngineProcess::logMessages().join('\n').contains(QStringLiteral("orphaned recording(s)")));
    // The engine is stopped so that the retry below runs in this process over the same files, with
    // no engine writing history alongside it.
    ASSERT_TRUE(stage.engine->terminate());
    stage.engine.reset();

    // Retry, as the History window's button calls it, over the engine's files,
    // with the proxy answering now.
    answering = true;
    qputenv("ORVANE_PROXY_BASE", stage.proxy.baseUrl().toUtf8());
    {
        ControllerTestDoubles doubles;
        RecordingTextPaster paster;
        TextPaster::setShared(&paster);
        // Created before the controller so that it catches the retry's completion line.
        LogTail log;
        auto controller = doubles.makeController();
        const QString id = entry.value(QStringLiteral("id")).toString();
        // Only the entry the restart kept is retryable.
        ASSERT_EQ(ClipboardHistory::shared().getRetryableFailed().size(), 1);
        controller->retryTranscription(recording, id);
        EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("Retry transcription complete: ")); },
                              scaledWaitMs(15000)))
            << log.messages().join('\n').toStdString();
        // Waiting for idle lets the history settle before it is read.
        EXPECT_TRUE(waitUntil([&] { return controller->state() == RecordingState::idle; }));
        const QList<HistoryEntry> all = ClipboardHistory::shared().getAll();
        // One entry means the retry replaced the failed entry instead of adding a second one.
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all[0].text, kRetriedText);
        EXPECT_EQ(all[0].status, HistoryEntry::Status::success);
        // The controller is reset before the shared paster is cleared, and both happen before the
        // local paster goes out of scope.
        controller.reset();
        TextPaster::setShared(nullptr);
    }
    qunsetenv("ORVANE_PROXY_BASE");
}
} // namespace
