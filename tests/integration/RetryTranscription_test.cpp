// The retry of a saved recording against the local fake proxy: the upload's
// time-out follows the recording's length, the text is formatted or not by
// the setting, the entry becomes a success and the text goes to the
// clipboard; failures leave the entry retryable; a busy controller or a
// missing file refuse; a dictation started during a retry keeps its state.
// The retry takes the route a new dictation would take: the on-device model
// (a generated one here) without a proxy and a key or in local mode, and the
// local fall-back after a failed upload.

#include "Core/Dictation/RecordingController.h"
#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Helpers/Account/ProxyResolver.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/History/WAVWriter.h"
#include "Helpers/Settings/AppSettings.h"
#include "SpeechModule/WhisperSpeechEngine.h"
#include "support/ControllerTestDoubles.h"
#include "support/FakeProxy.h"
#include "support/FakeSpeechEngine.h"
#include "support/LogTail.h"
#include "support/fake/RecordingTextPaster.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>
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
        // The cloud's failures stay failures here; the fall-back has tests of its own.
        AppSettings::shared().setLocalFallbackEnabled(false);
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
    Saved saveFailed(qint64 bytes = 64'044) { return saveFailedWav(wavOfSize(bytes)); }
    Saved saveFailedWav(const QByteArray& wav)
    {
        Saved saved{QUuid::createUuid().toString(QUuid::WithoutBraces), QString()};
        saved.file = ClipboardHistory::shared().saveRecordingData(wav, saved.id).value_or(QString());
        EXPECT_FALSE(saved.file.isEmpty());
        // On disk, and its line in the log, before a test starts reading the log.
        ClipboardHistory::shared().flushRecordings();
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

// The generated model behind the on-device service, failing or held on
// demand; counts what it was asked.
class CountingEngine : public SpeechEngine {
public:
    std::shared_ptr<SpeechEngine> inner;
    std::atomic<bool> fail{false};
    std::atomic<int> calls{0};
    std::shared_ptr<TestGate> gate;
    SpeechTranscription transcribe(const std::vector<float>& samples, const SpeechDecodingOptions& options,
                                   const AbortCheck& abort) override
    {
        ++calls;
        if (const auto g = gate)
            g->waitFor(30000);
        if (fail)
            return SpeechTranscription::failed(QStringLiteral("The model could not decode the audio."));
        return inner->transcribe(samples, options, abort);
    }
};

class RetryOnDeviceTest : public RetryTranscriptionTest {
protected:
    void SetUp() override
    {
        RetryTranscriptionTest::SetUp();
        useOnDeviceMode(false);
        AppSettings::shared().setLocalFallbackEnabled(true);
        ASSERT_TRUE(TinyWhisperModel::write(models.filePath(QStringLiteral("model.bin"))));
        local = std::make_unique<LocalTranscriptionService>(
            [this](const QString&, const QString&) {
                SpeechEngineLoad load = WhisperSpeechEngine::load(models.filePath(QStringLiteral("model.bin")));
                if (load.engine) {
                    engine->inner = load.engine;
                    load.engine = engine;
                }
                return load;
            },
            [] { return QStringLiteral("en"); }, models.filePath(QStringLiteral("models")), doubles.clock);
        local->preload();
        ASSERT_TRUE(waitUntil([&] { return local->isReady(); }, 60000));
        controller.reset();
        RecordingController::Parts parts;
        parts.onDevice = local.get();
        controller = doubles.makeController(std::move(parts));
    }
    void TearDown() override
    {
        RetryTranscriptionTest::TearDown();
        if (const auto g = engine->gate)
            g->open();
        local.reset();
        useOnDeviceMode(false);
        AppSettings::shared().setLocalFallbackEnabled(false);
        ProxyResolver::resetForTesting();
        qunsetenv("ORVANE_OUTSIDE_SERVICE_BASE");
    }
    static void useOnDeviceMode(bool on)
    {
        AppSettings::shared().setDevMode(on);
        AppSettings::shared().setTranscriptionMode(on ? TranscriptionMode::local : TranscriptionMode::cloud);
    }
    // One second of a real recording, as the controller saves it.
    Saved saveFailedRecording()
    {
        return saveFailedWav(WAVWriter::addHeader(QByteArray(32'000, '\x10'), 16000).value_or(QByteArray()));
    }
    int outsideUploads() const { return int(proxy.requestsTo("/openai/v1/audio/transcriptions", "POST").size()); }

    QTemporaryDir models;
    std::shared_ptr<CountingEngine> engine = std::make_shared<CountingEngine>();
    std::unique_ptr<LocalTranscriptionService> local;
};

// Each way a new dictation would reach the on-device model reaches it on a
// retry too: the entry becomes a success with the model's text, unformatted,
// and the model is asked once. A failure keeps the entry retryable.
TEST_F(RetryOnDeviceTest, RetryTakesTheRouteANewDictationWouldTake)
{
    const QString sentence = TinyWhisperModel::sentence();
    const QString failed = QStringLiteral("Transcription failed - try again");
    const auto uploadFails = [this] { transcribe(QString(), 500); };
    const struct {
        const char* what;
        std::function<void()> arrange;
        bool modelFails;
        int modelAsked;
        int uploads; // to the proxy or to the user's service
        QString stored; // empty: the entry stays failed with `message`
        QString message;
    } rows[] = {
        {"no proxy, no key: the on-device model",
         [this] {
             qunsetenv("ORVANE_PROXY_BASE");
             // Were the user's service asked, it would be asked here.
             qputenv("ORVANE_OUTSIDE_SERVICE_BASE", proxy.baseUrl().toUtf8());
             ProxyResolver::probe(QString(), false);
         },
         false, 1, 0, sentence, {}},
        {"local mode", [] { useOnDeviceMode(true); }, false, 1, 0, sentence, {}},
        {"cloud upload fails: the local fall-back", uploadFails, false, 1, 1, sentence, {}},
        {"cloud upload fails, fall-back off",
         [&] {
             uploadFails();
             AppSettings::shared().setLocalFallbackEnabled(false);
         },
         false, 0, 1, {}, failed},
        {"on-device model fails", [] { useOnDeviceMode(true); }, true, 1, 0, {}, failed},
        {"cloud and fall-back both fail: the cloud's failure is shown",
         [this] {
             proxy.setHandler([](const FakeRequest& r) {
                 return r.method == "HEAD" ? FakeReply{} : FakeReply::text("The request timed out.", 504);
             });
         },
         true, 1, 1, {}, QStringLiteral("Transcription timed out - try again")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        transcribe(QStringLiteral("the cloud's text, long enough to be formatted"));
        row.arrange();
        engine->fail = row.modelFails;
        engine->calls = 0;
        const Saved saved = saveFailedRecording();
        journal.calls.clear();
        paster.calls.clear();
        proxy.clearRecords();
        LogTail log;
        controller->retryTranscription(saved.file, saved.id);
        ASSERT_TRUE(retryEnds(log)) << log.text().toStdString();
        EXPECT_EQ(uploads() + outsideUploads(), row.uploads);
        EXPECT_EQ(engine->calls.load(), row.modelAsked);
        EXPECT_TRUE(formatRequests().empty()) << "the model's text is kept as it came";
        if (row.stored.isEmpty()) {
            EXPECT_EQ(entry(saved.id)->status, HistoryEntry::Status::failed);
            EXPECT_TRUE(paster.calls.isEmpty());
            EXPECT_EQ(journal.calls.filter(QStringLiteral("indicator.showRetryableError")),
                      QStringList{QStringLiteral("indicator.showRetryableError:") + row.message});
        } else {
            EXPECT_EQ(entry(saved.id)->status, HistoryEntry::Status::success);
            EXPECT_EQ(entry(saved.id)->text, row.stored);
            EXPECT_EQ(paster.calls, QStringList{QStringLiteral("clipboard:") + row.stored});
            EXPECT_EQ(paster.pastes, 0);
            EXPECT_TRUE(journal.calls.filter(QStringLiteral("indicator.show")).isEmpty());
        }
        // Back to this fixture's build with a proxy, cloud mode, fall-back on.
        qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
        qunsetenv("ORVANE_OUTSIDE_SERVICE_BASE");
        ProxyResolver::resetForTesting();
        useOnDeviceMode(false);
        AppSettings::shared().setLocalFallbackEnabled(true);
    }
}

// The engine going while a retry waits for the on-device model, whose answer
// comes on the main thread the going holds: the wait ends, nothing lands.
TEST_F(RetryOnDeviceTest, AControllerGoingEndsARetryWaitingForTheModel)
{
    useOnDeviceMode(true);
    engine->gate = std::make_shared<TestGate>();
    const Saved saved = saveFailedRecording();
    controller->retryTranscription(saved.file, saved.id);
    ASSERT_TRUE(waitUntil([&] { return engine->calls.load() == 1; }, 10000));
    controller.reset();
    engine->gate->open();
    QCoreApplication::processEvents();
    EXPECT_EQ(entry(saved.id)->status, HistoryEntry::Status::failed);
    EXPECT_TRUE(paster.calls.isEmpty());
}

} // namespace
