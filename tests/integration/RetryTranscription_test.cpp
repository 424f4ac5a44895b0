// The retry of a saved recording against the local fake proxy: the upload's
// time-out follows the recording's length, the text is formatted or not by
// the setting, the entry becomes a success and the text goes to the
// clipboard; failures leave the entry retryable; a busy controller or a
// missing file refuse; a dictation started during a retry keeps its state.

#include "Core/RecordingController.h"
#include "Helpers/AppSettings.h"
#include "Helpers/ClipboardHistory.h"
#include "support/ControllerTestDoubles.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/RecordingTextPaster.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// A WAV file of `bytes` in all, header included.
QByteArray wavOfSize(qint64 bytes) { return QByteArray(44, 'H') + QByteArray(bytes - 44, '\x02'); }

QByteArray transcriptReply(const QString& text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact);
}

class RetryTranscriptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(proxy.start());
        qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
        TextPaster::setShared(&paster);
        AppSettings::shared().setLlmFormattingEnabled(true);
        transcribe(QStringLiteral("Retried text of the saved recording."));
        controller = doubles.makeController();
    }
    void TearDown() override
    {
        controller.reset();
        TextPaster::setShared(nullptr);
        AppSettings::shared().setLlmFormattingEnabled(true);
    }

    // The retry's own log lines: a device registration an earlier retry began
    // (one whose proxy was unreachable) may end and log at any time.
    static QStringList retryLines(const LogTail& log)
    {
        QStringList lines = log.messages();
        lines.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("Device registration failed: ")); });
        return lines;
    }

    // The proxy's answers: this transcript, and "Formatted text." from formatting.
    void transcribe(const QString& text, int status = 200, int formatStatus = 200)
    {
        proxy.setHandler([=](const FakeRequest& r) {
            if (r.method == "HEAD")
                return FakeReply{};
            if (r.path == "/transcribe")
                return status == 200 ? FakeReply::json(transcriptReply(text)) : FakeReply::json(R"({"error":"busy"})", status);
            if (r.path == "/format-v2")
                return formatStatus == 200
                    ? FakeReply::json(R"({"choices":[{"message":{"role":"assistant","content":"Formatted text."}}]})")
                    : FakeReply::json(R"({"error":"formatter down"})", formatStatus);
            return FakeReply::text("not found", 404);
        });
    }

    // A failed dictation in the history with its recording kept.
    struct Saved {
        QString id;
        QString file;
    };
    Saved saveFailed(qint64 bytes = 64'044)
    {
        Saved saved{QUuid::createUuid().toString(QUuid::WithoutBraces), QString()};
        saved.file = ClipboardHistory::shared().saveRecordingData(wavOfSize(bytes), saved.id).value_or(QString());
        EXPECT_FALSE(saved.file.isEmpty());
        ClipboardHistory::shared().add(saved.id, QString(), saved.file, false, HistoryEntry::Status::failed, 2.0);
        return saved;
    }
    static std::optional<HistoryEntry> entry(const QString& id)
    {
        for (const HistoryEntry& e : ClipboardHistory::shared().getAll())
            if (e.id == id)
                return e;
        return std::nullopt;
    }
    bool retryEnds(const LogTail& log)
    {
        return waitUntil([&] {
            return log.contains(QStringLiteral("Retry transcription complete: ")) || log.contains(QStringLiteral("Retry transcription failed: "));
        }, 15000) && waitUntil([&] { return controller->state() == RecordingState::idle; });
    }
    std::vector<QJsonObject> formatRequests() const
    {
        std::vector<QJsonObject> out;
        for (const FakeRequest& r : proxy.requestsTo("/format-v2", "POST"))
            out.push_back(QJsonDocument::fromJson(r.body).object());
        return out;
    }
    int uploads() const { return int(proxy.requestsTo("/transcribe", "POST").size()); }

    FakeProxy proxy;
    ControllerTestDoubles doubles;
    CallJournal& journal = doubles.journal;
    RecordingTextPaster paster;
    std::unique_ptr<RecordingController> controller;
};

TEST_F(RetryTranscriptionTest, TheUploadTimeOutIsHalfTheRecordingWithinEightToThirtySeconds)
{
    const struct {
        qint64 bytes;
        QString timeout;
    } rows[] = {
        {160'044, QStringLiteral("8.000")},      // 5 s of audio
        {640'044, QStringLiteral("10.001")},     // 20 s: the header counts
        {1'920'044, QStringLiteral("30.000")},   // a minute
        {3'840'044, QStringLiteral("30.000")},   // two minutes
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        const Saved saved = saveFailed(row.bytes);
        LogTail log;
        controller->retryTranscription(saved.file, saved.id);
        EXPECT_EQ(controller->state(), RecordingState::processing);
        ASSERT_TRUE(retryEnds(log));
        const QStringList lines = log.messages();
        EXPECT_TRUE(lines.contains(QStringLiteral("Retrying transcription: %1 bytes").arg(row.bytes)));
        EXPECT_TRUE(lines.contains(QStringLiteral("Retry upload time-out: %1 s").arg(row.timeout))) << log.text().toStdString();
        EXPECT_EQ(entry(saved.id)->status, HistoryEntry::Status::success);
    }
}

TEST_F(RetryTranscriptionTest, TheTextIsFormattedByTheSettingStoredAsSuccessAndPutOnTheClipboard)
{
    const struct {
        const char* what;
        bool formatting;
        QString transcript;
        QString stored;
    } rows[] = {
        {"19 characters: trimmed, not formatted", true, QStringLiteral("  nineteen characters "), QStringLiteral("nineteen characters")},
        {"20 characters: formatted", true, QStringLiteral(" twenty characters ok "), QStringLiteral("Formatted text.")},
        {"formatting off: as received", false, QStringLiteral("  spaces stay  "), QStringLiteral("  spaces stay  ")},
        {"an empty transcript is a success too", false, QString(), QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        AppSettings::shared().setLlmFormattingEnabled(row.formatting);
        transcribe(row.transcript);
        const Saved saved = saveFailed();
        paster.calls.clear();
        LogTail log;
        controller->retryTranscription(saved.file, saved.id);
        ASSERT_TRUE(retryEnds(log));
        ASSERT_TRUE(entry(saved.id));
        EXPECT_EQ(entry(saved.id)->status, HistoryEntry::Status::success);
        EXPECT_EQ(entry(saved.id)->text, row.stored);
        EXPECT_EQ(paster.calls, QStringList{QStringLiteral("clipboard:") + row.stored});
        EXPECT_EQ(paster.pastes, 0); // never pasted by itself
        EXPECT_TRUE(log.messages().contains(QStringLiteral("Retry transcription complete: [%1 chars]").arg(row.stored.size())));
        // Formatting gets the transcript as received, without field context.
        const auto formatted = formatRequests();
        if (row.stored == QStringLiteral("Formatted text.")) {
            ASSERT_EQ(formatted.size(), 1u);
            EXPECT_EQ(formatted[0], (QJsonObject{{QStringLiteral("transcript"), row.transcript}}));
        } else {
            EXPECT_TRUE(formatted.empty());
        }
        proxy.clearRecords();
    }
}

TEST_F(RetryTranscriptionTest, AFailureKeepsTheEntryRetryableAndShowsTheClassifiedMessage)
{
    const struct {
        const char* what;
        int status;
        int formatStatus;
        bool offline;
        QString message;
    } rows[] = {
        {"upload refused", 500, 200, false, QStringLiteral("Transcription failed - try again")},
        // Unlike a dictation, the retry does not fall back to the unformatted text.
        {"formatting refused", 200, 500, false, QStringLiteral("Transcription failed - try again")},
        {"proxy unreachable", 200, 200, true, QStringLiteral("Connection failed - check your internet")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        transcribe(QStringLiteral("a transcript long enough to be formatted"), row.status, row.formatStatus);
        if (row.offline)
            qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");
        const Saved saved = saveFailed();
        journal.calls.clear();
        paster.calls.clear();
        LogTail log;
        controller->retryTranscription(saved.file, saved.id);
        ASSERT_TRUE(retryEnds(log));
        EXPECT_EQ(entry(saved.id)->status, HistoryEntry::Status::failed);
        EXPECT_TRUE(ClipboardHistory::shared().getRecordingURL(saved.file).has_value());
        EXPECT_TRUE(paster.calls.isEmpty());
        EXPECT_EQ(journal.calls.filter(QStringLiteral("indicator.showRetryableError")),
                  QStringList{QStringLiteral("indicator.showRetryableError:") + row.message});
        qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
    }
}

// A link planted in recordings/ would upload whatever file it names; a FIFO
// there would hold the retry's thread forever.
TEST_F(RetryTranscriptionTest, ALinkOrAFifoInPlaceOfTheRecordingIsNotFound)
{
    QTemporaryDir elsewhere;
    const QString secret = elsewhere.filePath(QStringLiteral("secret.txt"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wavOfSize(64'044));
    }
    const struct {
        const char* what;
        std::function<bool(const QString&)> plant;
    } rows[] = {
        {"link to a file elsewhere", [&](const QString& path) { return QFile::link(secret, path); }},
        {"FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Saved saved = saveFailed();
        const std::optional<QString> path = ClipboardHistory::shared().getRecordingURL(saved.file);
        ASSERT_TRUE(path);
        ASSERT_TRUE(QFile::remove(*path));
        ASSERT_TRUE(row.plant(*path));
        LogTail log;
        controller->retryTranscription(saved.file, saved.id);
        EXPECT_EQ(retryLines(log), QStringList{QStringLiteral("Recording file not found: ") + saved.file});
        EXPECT_EQ(controller->state(), RecordingState::idle);
        EXPECT_EQ(uploads(), 0);
        QFile::remove(*path);
    }
}

TEST_F(RetryTranscriptionTest, ABusyControllerOrAMissingFileRefusesWithOneLogLine)
{
    const Saved saved = saveFailed();
    {
        LogTail log;
        controller->retryTranscription(QStringLiteral("gone.wav"), saved.id);
        EXPECT_EQ(retryLines(log), QStringList{QStringLiteral("Recording file not found: gone.wav")});
        EXPECT_EQ(controller->state(), RecordingState::idle);
    }
    {
        // The start warms the proxy connection up in the background: its lines
        // come before the refusal's window opens, however slow the build.
        LogTail start;
        controller->startRecording();
        ASSERT_EQ(controller->state(), RecordingState::recording);
        ASSERT_TRUE(waitUntil([&] {
            const QStringList lines = start.messages();
            return lines.contains(QStringLiteral("[PIPE] Proxy connection warmed up")) ||
                   !lines.filter(QStringLiteral("[PIPE] Warm-up failed: ")).isEmpty();
        }));
        LogTail log;
        controller->retryTranscription(saved.file, saved.id);
        EXPECT_EQ(retryLines(log), QStringList{QStringLiteral("Cannot retry while recording")});
        controller->cancelRecording();
    }
    {
        // A second request while one runs: the first keeps the state at processing.
        proxy.holdReplies(true);
        LogTail log;
        controller->retryTranscription(saved.file, saved.id);
        controller->retryTranscription(saved.file, saved.id);
        EXPECT_TRUE(log.messages().contains(QStringLiteral("Cannot retry while processing")));
        proxy.holdReplies(false);
        ASSERT_TRUE(retryEnds(log));
        EXPECT_EQ(uploads(), 1);
    }
    EXPECT_TRUE(journal.calls.filter(QStringLiteral("indicator.show")).isEmpty());
}

TEST_F(RetryTranscriptionTest, ADictationStartedDuringARetryKeepsItsStateWhenTheRetryEnds)
{
    const Saved saved = saveFailed();
    proxy.holdReplies(true);
    LogTail log;
    controller->retryTranscription(saved.file, saved.id);
    ASSERT_TRUE(waitUntil([&] { return uploads() == 1; }, 10000));
    // The shortcut in processing cancels; the next press starts a dictation.
    controller->toggleRecording();
    ASSERT_EQ(controller->state(), RecordingState::idle);
    controller->toggleRecording();
    ASSERT_EQ(controller->state(), RecordingState::recording);

    proxy.holdReplies(false);
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("Retry transcription complete: ")); }, 15000));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->state(), RecordingState::recording);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("Retry ended while recording — state left as it is")));
    // The late result still lands where it belongs.
    EXPECT_EQ(entry(saved.id)->status, HistoryEntry::Status::success);
    EXPECT_EQ(paster.clipboard, QStringLiteral("Formatted text."));
    controller->cancelRecording();
}

} // namespace
