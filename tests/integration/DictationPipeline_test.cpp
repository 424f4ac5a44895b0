// The pipeline after a recording, through the real controller: the upload
// client against the local fake proxy, the on-device model with a generated
// hello-world model, a scripted live stream, and the stores in a folder of the
// test's own. Covers the routes, the finishing rules, failure handling,
// cancellation during each wait, and what a dictation leaves behind.

#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Core/OnDevice/WhisperModelStore.h"
#include "Helpers/Account/DeviceIdentifier.h"
#include "Helpers/History/TemporaryRecordingCopy.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "Helpers/Telemetry/UsageTracker.h"
#include "SpeechModule/WhisperSpeechEngine.h"
#include "support/ControllerTestDoubles.h"
#include "support/DictationStores.h"
#include "support/FakeProxy.h"
#include "support/FakeSpeechEngine.h"
#include "support/FileStamp.h"
#include "support/LogTail.h"
#include "support/PipelineProxyScript.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;
using State = RecordingState;

namespace {

const QByteArray kMachineId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

class CapturedAnalytics : public AnalyticsSink {
public:
    void logEvent(const QString& name, const QVariantMap& parameters) override
    {
        QMutexLocker lock(&m_mutex);
        m_events.append({name, parameters});
        m_threads[name].insert(long(::syscall(SYS_gettid)));
    }
    // The threads (kernel ids) that sent events of this name.
    QSet<long> threadsOf(const QString& name) const
    {
        QMutexLocker lock(&m_mutex);
        return m_threads.value(name);
    }
    QList<QVariantMap> named(const QString& name) const
    {
        QMutexLocker lock(&m_mutex);
        QList<QVariantMap> out;
        for (const auto& [n, p] : m_events) {
            if (n == name)
                out << p;
        }
        return out;
    }

private:
    mutable QMutex m_mutex;
    QList<QPair<QString, QVariantMap>> m_events;
    QHash<QString, QSet<long>> m_threads;
};

class OutcomeDelegate : public RecordingControllerDelegate {
public:
    QStringList transcribed, fallbacks;
    std::vector<RecordingFailure> failures;
    void recordingControllerDidTranscribe(const QString& text) override { transcribed << text; }
    void recordingControllerDidFail(const RecordingFailure& e) override { failures.push_back(e); }
    void recordingControllerDidFallbackToLocal(const QString& reason) override { fallbacks << reason; }
};

// The generated model, held at a gate when a test wants to cancel during it,
// failing when a test wants that; counts what it was asked.
class GatedEngine : public SpeechEngine {
public:
    std::shared_ptr<SpeechEngine> inner;
    std::shared_ptr<TestGate> gate;
    std::atomic<bool> fail{false};
    std::atomic<int> calls{0};
    // While held, a run whose caller gives up stops, as the real engine does.
    std::atomic<bool> stopWhenAbandoned{false};
    std::atomic<int> stopped{0};
    SpeechTranscription transcribe(const std::vector<float>& samples, const SpeechDecodingOptions& options,
                                   const AbortCheck& abort) override
    {
        ++calls;
        if (const auto g = gate) {
            if (!stopWhenAbandoned || !abort) {
                g->wait();
            } else {
                while (!g->waitFor(2)) {
                    if (abort()) {
                        ++stopped;
                        return SpeechTranscription::failed(QStringLiteral("The on-device transcription was cancelled."));
                    }
                }
            }
        }
        if (fail)
            return SpeechTranscription::failed(QStringLiteral("The model could not decode the audio."));
        return inner->transcribe(samples, options, abort);
    }
};

QStringList fallbackCopies()
{
    return QDir(TemporaryRecordingCopy::folder()).entryList({QStringLiteral("orvane_fallback_*")}, QDir::Files);
}

class DictationPipelineTest : public ::testing::Test {
public:
    QTemporaryDir m_runtime; // 0700, as the desktop's runtime folder
    QByteArray m_sharedRuntime;
    void SetUp() override
    {
        // Temporary copies are counted: an engine another test runs makes its own in the shared folder.
        m_sharedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        ASSERT_TRUE(proxy.start());
        qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
        OrvaneAnalytics::setSink(analytics);
        doubles.windows.front = FrontmostApplication{7, 4242, QStringLiteral("Editor")};
        AppSettings& settings = AppSettings::shared();
        settings.setLlmFormattingEnabled(true);
        settings.setLocalFallbackEnabled(false);
        settings.setAudioRetentionDays(30);
        settings.setDevMode(false);
        settings.setTranscriptionMode(TranscriptionMode::cloud);
        settings.setChirpSoundEnabled(false);

        ASSERT_TRUE(TinyWhisperModel::write(stores.dir.filePath(QStringLiteral("model.bin"))));
        local = std::make_unique<LocalTranscriptionService>(
            [this](const QString&, const QString&) {
                SpeechEngineLoad load = WhisperSpeechEngine::load(stores.dir.filePath(QStringLiteral("model.bin")));
                if (load.engine) {
                    engine->inner = load.engine;
                    load.engine = engine;
                }
                return load;
            },
            [] { return QStringLiteral("en"); }, stores.dir.filePath(QStringLiteral("models")), scheduler);
        local->preload();
        ASSERT_TRUE(waitUntil([&] { return local->isReady(); }, 20000));

        // The machine's identifier is the controller's own, not the process's.
        QFile machineId(stores.dir.filePath(QStringLiteral("machine-id")));
        ASSERT_TRUE(machineId.open(QIODevice::WriteOnly));
        machineId.write(kMachineId + '\n');
        machineId.close();
        DeviceIdentifier::Options idOptions;
        idOptions.machineIdPaths = {machineId.fileName()};
        identifier = std::make_unique<DeviceIdentifier>(idOptions);

        RecordingController::Parts parts = stores.parts();
        parts.onDevice = local.get();
        parts.deviceIdentifier = identifier.get();
        controller = doubles.makeControllerWithFakes(std::move(parts));
        recorder = doubles.fakeRecorder;
        recorder->deviceName = QStringLiteral("USB Mic");
        stream = doubles.fakeStream;
        controller->setDelegate(&delegate);
    }
    void TearDown() override
    {
        controller.reset();
        local.reset();
        OrvaneAnalytics::setSink(nullptr);
        qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");
        qputenv("XDG_RUNTIME_DIR", m_sharedRuntime);
    }

    void press() { ControllerTestDoubles::pressShortcut(*controller); }
    void reply(const QByteArray& path, const FakeReply& next) { script.reply(path, next); }

    // Records `seconds` at `level`, the stream connected or not, and stops.
    void dictate(float level = 0.3f, std::chrono::milliseconds length = 3s, bool streamed = false, int chunks = 10)
    {
        const size_t connection = stream->connections.size();
        press();
        ASSERT_EQ(controller->state(), State::recording);
        if (streamed)
            stream->connections.at(connection).completion(std::nullopt);
        for (int i = 0; i < chunks; ++i)
            recorder->capture(QByteArray(3200, char(i + 1)));
        recorder->feedLevel(level);
        scheduler.advance(length);
        press();
    }
    // The pipeline has run to its end (its completion, if any, included).
    void settle()
    {
        // The generated model decodes slowly on a loaded machine.
        ASSERT_TRUE(ControllerTestDoubles::pipelineSettled(*controller, 120000));
    }
    QList<HistoryEntry> entries() const { return stores.history.getAll(); }
    QStringList recordings() const { return QDir(stores.history.recordingsDir()).entryList(QDir::Files); }
    int requestsTo(const QByteArray& path) const { return script.requestsTo(path); }

    FakeProxy proxy;
    PipelineProxyScript script{proxy};
    ControllerTestDoubles doubles;
    ManualScheduler& scheduler = doubles.clock;
    CallJournal& journal = doubles.journal;
    std::shared_ptr<CapturedAnalytics> analytics = std::make_shared<CapturedAnalytics>();
    DictationStores stores;
    std::shared_ptr<GatedEngine> engine = std::make_shared<GatedEngine>();
    std::unique_ptr<LocalTranscriptionService> local;
    std::unique_ptr<DeviceIdentifier> identifier;
    OutcomeDelegate delegate;
    FakeRecorder* recorder = nullptr;
    FakeStream* stream = nullptr;
    std::unique_ptr<RecordingController> controller;
};

TEST_F(DictationPipelineTest, StreamResultIsDeliveredAsTheStreamReturnedIt)
{
    LogTail log;
    stream->commitAnswer = ScribeResult{QStringLiteral("  Hello from the stream, nicely put.  "), std::nullopt,
                                        QStringLiteral("plain"), QStringLiteral("fake"), false};
    dictate(0.3f, 3s, true);
    settle();
    EXPECT_EQ(controller->state(), State::idle);
    ASSERT_EQ(entries().size(), 1);
    const HistoryEntry entry = entries().first();
    EXPECT_EQ(entry.text, QStringLiteral("  Hello from the stream, nicely put.  ")) << "untrimmed";
    EXPECT_TRUE(entry.formatted);
    EXPECT_EQ(entry.status, HistoryEntry::Status::success);
    EXPECT_TRUE(entry.audioFile && recordings().contains(*entry.audioFile));
    EXPECT_EQ(requestsTo("/transcribe") + requestsTo("/format-v2"), 0);
    EXPECT_GE(stream->disconnects, 1);
    EXPECT_FALSE(controller->isRealtimeActive());

    // The paste trims; the delegate hears of the text.
    scheduler.advance(200ms);
    EXPECT_EQ(stores.paster.calls, (QStringList{QStringLiteral("clipboard:Hello from the stream, nicely put."),
                                        QStringLiteral("activate:4242"), QStringLiteral("prepare:4242"),
                                        QStringLiteral("paste")}));
    EXPECT_EQ(delegate.transcribed, QStringList{entry.text});

    ASSERT_EQ(stores.metrics.entries().size(), 1);
    EXPECT_EQ(stores.metrics.entries().first().mode, std::optional<QString>(QStringLiteral("cloud")));
    EXPECT_EQ(stores.metrics.entries().first().wordCount, std::optional<qint64>(6));
    EXPECT_FALSE(stores.metrics.entries().first().formatMs);
    const auto success = analytics->named(QStringLiteral("transcription_success"));
    ASSERT_EQ(success.size(), 1);
    EXPECT_TRUE(success[0].value(QStringLiteral("realtime_used")).toBool());
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ⑥ Proxy scribe result (")));
    EXPECT_TRUE(log.contains(QStringLiteral("s, provider=fake, fallback=false): [38 chars, 6 words]")));
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ⑧ Final text: [38 chars, 6 words]")));
    EXPECT_FALSE(log.contains(QStringLiteral("Hello from"))) << "no dictated text in the log";
}

// Keys that could not be posted (another program kept the keyboard) lose no
// words: the user is told the text waits on the clipboard, and which keys
// paste it in the window it was meant for (a terminal's are not Ctrl+V).
TEST_F(DictationPipelineTest, APasteWhoseKeysCouldNotGoTellsTheUserTheTextIsOnTheClipboard)
{
    struct Case {
        const char* chord; // as the paste names it
        const char* keys;  // as the message names them
    };
    const Case cases[] = {{"Ctrl+V", "Ctrl+V"},
                          {"Ctrl+Shift+V", "Ctrl+Shift+V"},
                          {"Shift+Insert", "Shift+Insert"},
                          {"", "Ctrl+V (Ctrl+Shift+V in a terminal)"}};
    stores.paster.keysPosted = false;
    int pastes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chord);
        stores.paster.chord = QString::fromUtf8(c.chord);
        stream->commitAnswer = ScribeResult{QStringLiteral("Kept for the user."), std::nullopt, QStringLiteral("plain"),
                                            QStringLiteral("fake"), false};
        dictate(0.3f, 3s, true);
        settle();
        ASSERT_FALSE(entries().isEmpty());
        EXPECT_FALSE(entries().first().pasted) << "kept before the paste, as not pasted yet";
        scheduler.advance(200ms);
        ASSERT_EQ(stores.paster.pastes, ++pastes);
        EXPECT_EQ(stores.paster.clipboard, QStringLiteral("Kept for the user."));
        EXPECT_FALSE(entries().first().pasted) << "the keys never went: History says so";
        EXPECT_EQ(journal.calls.last(), QStringLiteral("indicator.showWarning:Couldn't paste. Your text is on the clipboard: press ")
                                            + QString::fromUtf8(c.keys) + QStringLiteral(" to paste it."))
            << journal.calls.join('\n').toStdString();
    }
    // Keys that went out mark the entry pasted, once they did.
    stores.paster.keysPosted = true;
    dictate(0.3f, 3s, true);
    settle();
    EXPECT_FALSE(entries().first().pasted);
    scheduler.advance(200ms);
    EXPECT_TRUE(entries().first().pasted);
}

// The paste never waits on the disk: with every save of the stores held, the
// entry, the metric and the word count are kept in memory and the text is
// pasted; the files follow once the disk answers. The history entry is made and
// the settings file (the word count) written only after the text is handed to the paste.
// The stop reaches the paste one way: the controller hears the stop and the
// outcome, and nothing between goes back through it.
TEST_F(DictationPipelineTest, FromTheStopToThePasteTheControllerIsEnteredTwiceAtMost)
{
    struct Case {
        const char* name;
        bool streamed;
    };
    const Case cases[] = {{"stream", true}, {"upload", false}};
    reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("Hello from the upload.")));
    stream->commitAnswer = ScribeResult{QStringLiteral("Hello from the stream."), std::nullopt,
                                        QStringLiteral("plain"), QStringLiteral("fake"), false};
    AppSettings::shared().setLlmFormattingEnabled(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t connection = stream->connections.size();
        press();
        ASSERT_EQ(controller->state(), State::recording);
        if (c.streamed)
            stream->connections.at(connection).completion(std::nullopt);
        for (int i = 0; i < 10; ++i)
            recorder->capture(QByteArray(3200, char(i + 1)));
        recorder->feedLevel(0.3f);
        scheduler.advance(3s);
        std::optional<quint64> atPaste;
        stores.paster.onClipboard = [&] { atPaste = controller->outsideCalls(); };
        // The audio comes after the device drained, as the microphone hands it over.
        recorder->holdAudio = true;
        const quint64 beforeStop = controller->outsideCalls();
        press();
        recorder->deliver(recorder->captured);
        recorder->holdAudio = false;
        settle();
        ASSERT_TRUE(atPaste) << "pasted";
        EXPECT_LE(*atPaste - beforeStop, 2u);
        scheduler.advance(200ms);
        stores.paster.onClipboard = nullptr;
    }
}

// With the disk held, the text is pasted all the same: the recording, the
// history, the metric and the word count reach the disk after it. The
// recording then lands whole under the name its entry gives.
TEST_F(DictationPipelineTest, ThePasteDoesNotWaitForTheStoresToReachTheDisk)
{
    const qint64 wordsBefore = UsageTracker::shared().wordsThisMonth();
    const QString settingsFile = AppSettings::shared().defaults().filePath();
    AppSettings::shared().setMicrophoneError(false); // as the recording's start leaves it
    ASSERT_TRUE(AppSettings::shared().defaults().synchronize());
    QCoreApplication::processEvents();
    const FileStamp settingsBefore = FileStamp::of(settingsFile);
    std::optional<FileStamp> settingsAtHandOver;
    qsizetype entriesAtHandOver = -1;
    stores.paster.onClipboard = [&] {
        settingsAtHandOver = FileStamp::of(settingsFile);
        entriesAtHandOver = stores.history.getAll().size();
    };
    const int savedBefore = stores.disk.saved();
    const std::shared_ptr<TestGate> disk = stores.disk.hold();
    stream->commitAnswer = ScribeResult{QStringLiteral("Written while the disk was busy."), std::nullopt,
                                        QStringLiteral("plain"), QStringLiteral("fake"), false};
    dictate(0.3f, 3s, true);
    settle();
    scheduler.advance(200ms);
    EXPECT_EQ(stores.paster.pastes, 1);
    EXPECT_EQ(stores.disk.saved(), savedBefore) << "pasted while every save, the recording's too, was held";
    ASSERT_EQ(entries().size(), 1);
    EXPECT_EQ(stores.metrics.count(), 1);
    EXPECT_EQ(UsageTracker::shared().wordsThisMonth(), wordsBefore + 6);
    ASSERT_TRUE(settingsAtHandOver);
    EXPECT_TRUE(*settingsAtHandOver == settingsBefore) << "the settings file was written before the paste";
    EXPECT_EQ(entriesAtHandOver, 0) << "the history entry is made once the text is handed over";
    EXPECT_FALSE(FileStamp::of(settingsFile) == settingsBefore) << "the new word count was written after it";

    disk->open();
    stores.history.flush();
    stores.metrics.flushToDisk();
    const QString data = stores.history.storageDir();
    EXPECT_EQ(ClipboardHistory(data).getAll().value(0).text, QStringLiteral("Written while the disk was busy."));
    EXPECT_EQ(MetricsStore(data).count(), 1);
    const std::optional<QString> audio = entries().value(0).audioFile;
    ASSERT_TRUE(audio);
    EXPECT_EQ(QFileInfo(QDir(stores.history.recordingsDir()).filePath(*audio)).size(), 44 + 10 * 3200)
        << "the recording, header and all ten chunks";
}

// The live stream is committed as the audio is handed over, before the
// hand-over's log line and before the recording reaches the disk; the metric
// is counted once the text is handed over.
TEST_F(DictationPipelineTest, TheCommitGoesBeforeTheRecordingIsWrittenAndTheMetricAfterTheHandOver)
{
    LogTail log;
    std::optional<qsizetype> recordingsAtCommit;
    std::optional<bool> onMainAtCommit, loggedAtCommit;
    stream->onCommit = [&] {
        recordingsAtCommit = recordings().size();
        onMainAtCommit = QThread::currentThread() == qApp->thread();
        loggedAtCommit = log.contains(QStringLiteral("[PIPE] ④ Audio data ready"));
    };
    std::optional<int> metricsAtHandOver;
    stores.paster.onClipboard = [&] { metricsAtHandOver = stores.metrics.count(); };
    stream->commitAnswer = ScribeResult{QStringLiteral("Sent before the file."), std::nullopt, QStringLiteral("plain"),
                                        QStringLiteral("fake"), false};
    dictate(0.3f, 3s, true);
    settle();
    scheduler.advance(200ms);
    EXPECT_EQ(stream->commitCount(), 1) << "one commit: the pipeline waits for the early one's answer";
    ASSERT_TRUE(recordingsAtCommit);
    EXPECT_EQ(*recordingsAtCommit, 0) << "the recording was written before the commit";
    EXPECT_EQ(onMainAtCommit, true) << "sent at the hand-over, not from the pipeline";
    EXPECT_EQ(loggedAtCommit, false) << "the log line was written before the commit";
    EXPECT_EQ(stores.paster.pastes, 1);
    EXPECT_EQ(metricsAtHandOver, 0);
    EXPECT_EQ(stores.metrics.count(), 1);
    ASSERT_EQ(entries().size(), 1);
    EXPECT_EQ(entries().value(0).text, QStringLiteral("Sent before the file."));

    // A quiet recording is never committed; its stream is ended instead.
    const int commits = stream->commitCount();
    dictate(0.001f, 3s, true);
    settle();
    EXPECT_EQ(stream->commitCount(), commits);
}

// The stop hands the recording over and commits the stream before the pill
// takes the processing state: its redraw on the main thread runs while the
// commit is on its way, not in front of it. A recorder whose audio is late
// does not hold the pill back.
TEST_F(DictationPipelineTest, TheStopCommitsTheStreamBeforeThePillShowsProcessing)
{
    stream->commitAnswer = ScribeResult{QStringLiteral("Committed before the redraw."), std::nullopt,
                                        QStringLiteral("plain"), QStringLiteral("fake"), false};
    AppSettings::shared().setLlmFormattingEnabled(false);
    std::optional<int> commitsAtProcessing;
    std::optional<State> stateAtProcessing;
    journal.onNote = [&](const QString& call) {
        if (call != QStringLiteral("pill.showProcessing") || commitsAtProcessing)
            return;
        commitsAtProcessing = stream->commitCount();
        stateAtProcessing = controller->state();
    };
    dictate(0.3f, 3s, true);
    ASSERT_TRUE(commitsAtProcessing) << "the pill never showed processing";
    EXPECT_EQ(*commitsAtProcessing, 1) << "the pill redrew before the stream's commit was sent";
    EXPECT_EQ(stateAtProcessing, State::processing);
    settle();
    scheduler.advance(200ms);
    EXPECT_EQ(stores.paster.pastes, 1);

    // The audio held back: the pill shows processing from the main loop without waiting for it.
    commitsAtProcessing.reset();
    recorder->holdAudio = true;
    dictate(0.3f, 3s, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(commitsAtProcessing, 1) << "shown while the audio was still on its way";
    EXPECT_EQ(controller->state(), State::processing);
    recorder->deliver(recorder->captured);
    recorder->holdAudio = false;
    settle();
    scheduler.advance(200ms);
    EXPECT_EQ(stream->commitCount(), 2);
    EXPECT_EQ(stores.paster.pastes, 2);
    journal.onNote = nullptr;
}

// The text reaches the clipboard with the controller already idle (a new
// dictation may start), but before the pill and the tray redraw for it: their
// work on the main thread is off the way to the paste.
TEST_F(DictationPipelineTest, TheTextReachesTheClipboardBeforeThePillAndTrayShowIdle)
{
    RecordingStatusBar statusBar{journal};
    struct TrayDelegate : OutcomeDelegate {
        StatusBarController* tray = nullptr;
        StatusBarController* statusBarController() const override { return tray; }
    } withTray;
    withTray.tray = &statusBar;
    controller->setDelegate(&withTray);
    stream->commitAnswer = ScribeResult{QStringLiteral("On the clipboard before the redraw."), std::nullopt,
                                        QStringLiteral("plain"), QStringLiteral("fake"), false};
    AppSettings::shared().setLlmFormattingEnabled(false);
    std::optional<QStringList> callsAtClipboard;
    std::optional<State> stateAtClipboard;
    stores.paster.onClipboard = [&] {
        callsAtClipboard = journal.calls;
        stateAtClipboard = controller->state();
    };
    dictate(0.3f, 3s, true);
    journal.calls.clear();
    settle();
    scheduler.advance(200ms);
    stores.paster.onClipboard = nullptr;
    controller->setDelegate(&delegate);
    ASSERT_TRUE(callsAtClipboard) << "nothing reached the clipboard";
    EXPECT_EQ(stateAtClipboard, State::idle);
    EXPECT_FALSE(callsAtClipboard->contains(QStringLiteral("pill.showIdle"))) << callsAtClipboard->join(' ').toStdString();
    EXPECT_FALSE(callsAtClipboard->contains(QStringLiteral("statusBar.updateState:idle")));
    EXPECT_TRUE(journal.calls.contains(QStringLiteral("pill.showIdle")));
    EXPECT_TRUE(journal.calls.contains(QStringLiteral("statusBar.updateState:idle")));
    EXPECT_EQ(stores.paster.pastes, 1);
}

// Dictations one after another do not each start a thread: a busy machine
// schedules a new thread later than it wakes a parked one, and the
// dictation's thread is on the wait from the stop to the paste.
TEST_F(DictationPipelineTest, DictationsOneAfterAnotherReuseTheirThreads)
{
    constexpr int kDictations = 4;
    stream->commitAnswer = ScribeResult{QStringLiteral("Again."), std::nullopt, QStringLiteral("plain"),
                                        QStringLiteral("fake"), false};
    for (int i = 0; i < kDictations; ++i) {
        dictate(0.3f, 3s, true);
        settle();
        if (const DictationPipeline* task = controller->transcriptionTask())
            task->join();
        scheduler.advance(200ms);
    }
    ASSERT_EQ(analytics->named(QStringLiteral("transcription_success")).size(), kDictations);
    const QSet<long> threads = analytics->threadsOf(QStringLiteral("transcription_success"));
    EXPECT_FALSE(threads.contains(long(::syscall(SYS_gettid)))) << "off the main thread";
    EXPECT_LT(threads.size(), kDictations);
}

// The stream's commit fails: the upload takes over with a time-out that
// grows with the recording; its transcript is formatted like any uploaded one.
TEST_F(DictationPipelineTest, TheStreamAndTheUploadNameTheMachineTheControllerWasGiven)
{
    const std::string expected = DeviceIdentifier::uuidFromMachineId(kMachineId).toStdString();
    reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("Hello there.")));
    dictate();
    settle();
    ASSERT_EQ(stream->connections.size(), 1u);
    EXPECT_EQ(stream->connections.front().deviceId.toStdString(), expected);
    const std::vector<FakeRequest> uploads = proxy.requestsTo("/transcribe");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads.front().header("X-Device-ID").value_or("(none)").toStdString(), expected);
}

TEST_F(DictationPipelineTest, FailedCommitFallsBackToTheUploadWithTheClampedTimeOut)
{
    struct Case {
        std::chrono::milliseconds length;
        const char* timeout;
    };
    for (const Case& c : {Case{10s, "8.0s"}, Case{40s, "20.0s"}, Case{90s, "30.0s"}}) {
        SCOPED_TRACE(c.timeout);
        LogTail log;
        stream->commitAnswer = RealtimeTranscriptionService::Error(RealtimeTranscriptionService::RealtimeError::commitTimeout());
        reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("the fallback transcript of this recording")));
        reply("/format-v2", PipelineProxyScript::formatted(QStringLiteral("The fallback transcript of this recording.")));
        dictate(0.3f, c.length, true);
        settle();
        EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ⑥ Proxy scribe failed — falling back to Groq: ")));
        EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ⑥ Groq fallback time-out: ") + QLatin1String(c.timeout)));
        EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ⑥ Groq fallback transcript (")));
        ASSERT_FALSE(entries().isEmpty());
        EXPECT_EQ(entries().first().text, QStringLiteral("The fallback transcript of this recording."));
        EXPECT_FALSE(controller->isRealtimeActive());
    }
    const auto success = analytics->named(QStringLiteral("transcription_success"));
    ASSERT_EQ(success.size(), 3);
    EXPECT_TRUE(success[0].value(QStringLiteral("realtime_used")).toBool()) << "the stream was used, then failed";
    EXPECT_EQ(stores.metrics.entries().last().proxyGroqMs, std::optional<qint64>(34));
    EXPECT_TRUE(stores.metrics.entries().last().formatMs.has_value());
}

TEST_F(DictationPipelineTest, UploadTranscriptIsTrimmedFormattedWithTheFieldContextOrSkippedWhenShort)
{
    struct Case {
        QString raw;
        bool formatting;
        QString expected;
        bool formatCall;
    };
    const Case cases[] = {
        {QStringLiteral("  nineteen characters \n"), true, QStringLiteral("nineteen characters"), false},
        {QStringLiteral(" twenty characters!!! "), true, QStringLiteral("Twenty characters!!!"), true},
        {QStringLiteral("  formatting switched off  "), false, QStringLiteral("formatting switched off"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        LogTail log;
        AppSettings::shared().setLlmFormattingEnabled(c.formatting);
        const int formatsBefore = requestsTo("/format-v2");
        reply("/transcribe", PipelineProxyScript::transcript(c.raw));
        if (c.formatCall)
            reply("/format-v2", PipelineProxyScript::formatted(QStringLiteral("Twenty characters!!!")));
        dictate();
        settle();
        EXPECT_EQ(entries().first().text, c.expected);
        EXPECT_EQ(entries().first().formatted, c.formatting);
        EXPECT_EQ(requestsTo("/format-v2") - formatsBefore, c.formatCall ? 1 : 0);
        if (c.formatting && !c.formatCall) {
            EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ⑦ Skipping formatting (text too short: 19 chars)")));
        }
    }
    // The formatting call carried the raw transcript.
    for (const FakeRequest& r : proxy.requests()) {
        if (r.path != "/format-v2")
            continue;
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        EXPECT_EQ(body.value(QStringLiteral("transcript")).toString(), QStringLiteral(" twenty characters!!! "));
    }
    EXPECT_EQ(stores.metrics.entries().size(), 3);
}

// The formatter answers from the request it received, as the proxy does: the
// transcript in the body comes back tidied. An empty formatted text never
// replaces the dictated words.
TEST_F(DictationPipelineTest, FormattingAnswersFromTheTranscriptSentAndAnEmptyReplyKeepsTheRawText)
{
    struct Case {
        const char* name;
        std::function<QString(const QString&)> formatter; // the transcript sent → the content returned
        QString expected;
        bool fellBack;
    };
    const auto capitalised = [](const QString& raw) {
        const QString t = raw.trimmed();
        return t.left(1).toUpper() + t.mid(1) + QLatin1Char('.');
    };
    const Case cases[] = {
        {"formatted from the body", capitalised, QStringLiteral("The words of this dictation."), false},
        {"empty content", [](const QString&) { return QString(); }, QStringLiteral("the words of this dictation"), true},
        {"blank content", [](const QString&) { return QStringLiteral(" \n\t "); }, QStringLiteral("the words of this dictation"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogTail log;
        proxy.setHandler([&c](const FakeRequest& r) {
            if (r.path == "/register-device")
                return FakeReply::json(R"({"token":"ovd_0123456789abcdef"})");
            if (r.path == "/transcribe")
                return PipelineProxyScript::transcript(QStringLiteral("  the words of this dictation \n"));
            if (r.path == "/format-v2") {
                const QString sent = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("transcript")).toString();
                return PipelineProxyScript::formatted(c.formatter(sent));
            }
            return r.method == "HEAD" ? FakeReply{} : FakeReply::text("not found", 404);
        });
        stores.paster.calls.clear();
        dictate();
        settle();
        ASSERT_FALSE(entries().isEmpty());
        EXPECT_EQ(entries().first().text, c.expected);
        EXPECT_EQ(entries().first().status, HistoryEntry::Status::success);
        scheduler.advance(200ms);
        EXPECT_TRUE(stores.paster.calls.contains(QStringLiteral("clipboard:") + c.expected)) << stores.paster.calls.join(u'|').toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("[PIPE] ⑦ Formatting returned no text — using raw transcription")), c.fellBack);
    }
}

TEST_F(DictationPipelineTest, MadeUpPhrasesAtALowLevelAndEmptyTranscriptsAreNoSpeech)
{
    struct Case {
        QString raw;
        float level;
        bool speech;
    };
    const Case cases[] = {
        {QStringLiteral(" Thank you. "), 0.10f, false},
        {QStringLiteral(" Thank you. "), 0.20f, true},
        {QStringLiteral(" \n "), 0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        LogTail log;
        journal.calls.clear();
        const int pastes = stores.paster.pastes;
        reply("/transcribe", PipelineProxyScript::transcript(c.raw));
        dictate(c.level);
        settle();
        scheduler.advance(200ms);
        const HistoryEntry entry = entries().first();
        if (c.speech) {
            EXPECT_EQ(entry.text, QStringLiteral("Thank you."));
            EXPECT_EQ(stores.paster.pastes, pastes + 1);
        } else {
            EXPECT_EQ(entry.text, QStringLiteral("(No speech detected)"));
            EXPECT_EQ(entry.status, HistoryEntry::Status::noSpeech);
            EXPECT_TRUE(entry.audioFile) << "kept for a retry";
            EXPECT_EQ(stores.paster.pastes, pastes);
            EXPECT_EQ(journal.calls.last(), QStringLiteral("indicator.showError:No speech detected"));
        }
    }
    EXPECT_EQ(stores.metrics.entries().size(), 1) << "no metric without speech";
    EXPECT_EQ(delegate.transcribed.size(), 1);
}

TEST_F(DictationPipelineTest, TooQuietRecordingEndsAtTheSilenceCheck)
{
    LogTail log;
    dictate(0.0099f, 3s, true);
    EXPECT_EQ(controller->state(), State::idle);
    EXPECT_EQ(controller->transcriptionTask(), nullptr);
    EXPECT_TRUE(entries().isEmpty());
    // Saved, then deleted at once: silence gets no entry, and a recording no
    // entry names would come back at the next start as a failed dictation.
    EXPECT_TRUE(recordings().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("ClipboardHistory: Deleted recording without an entry: ")));
    EXPECT_EQ(journal.calls.last(), QStringLiteral("indicator.showError:No speech detected"));
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ④ TOO QUIET — peak 0.0099 < 0.01, bytes=32000, skipping transcription")));
    EXPECT_GE(stream->disconnects, 1);

    // Nothing at all from the device for a second names the device.
    press();
    scheduler.advance(1s);
    press();
    EXPECT_EQ(journal.calls.last(), QStringLiteral("indicator.showError:No audio from USB Mic - check mic in Settings"));
    EXPECT_TRUE(AppSettings::shared().microphoneError());
    AppSettings::shared().setMicrophoneError(false);
}

// A failed upload leaves a failed entry with its recording for a retry; with
// the local fall-back on, the on-device model delivers instead.
TEST_F(DictationPipelineTest, FailedUploadEndsInARetryableEntryOrTheOnDeviceModel)
{
    reply("/transcribe", FakeReply::text("upstream down", 500));
    dictate();
    settle();
    ASSERT_EQ(entries().size(), 1);
    EXPECT_EQ(entries().first().text, QStringLiteral("(Transcription failed)"));
    EXPECT_EQ(entries().first().status, HistoryEntry::Status::failed);
    EXPECT_EQ(stores.history.getRetryableFailed().size(), 1);
    EXPECT_EQ(journal.calls.last(), QStringLiteral("indicator.showRetryableError:Transcription failed - try again"));
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_EQ(errorDescription(delegate.failures[0]), QStringLiteral("Transcription failed: HTTP 500: upstream down"));
    ASSERT_EQ(stores.metrics.entries().size(), 1);
    EXPECT_FALSE(stores.metrics.entries().first().success);
    const auto failure = analytics->named(QStringLiteral("transcription_failure"));
    ASSERT_EQ(failure.size(), 1);
    EXPECT_EQ(stores.paster.pastes, 0);

    LogTail log;
    AppSettings::shared().setLocalFallbackEnabled(true);
    reply("/transcribe", FakeReply::text("The request timed out.", 504));
    dictate();
    settle();
    ASSERT_EQ(entries().size(), 2);
    EXPECT_EQ(entries().first().text, TinyWhisperModel::sentence());
    EXPECT_FALSE(entries().first().formatted);
    EXPECT_EQ(delegate.fallbacks, QStringList{QStringLiteral("timeout")});
    EXPECT_EQ(delegate.failures.size(), 1u) << "no second failure report";
    // The success event says the on-device model stepped in, and why.
    const auto success = analytics->named(QStringLiteral("transcription_success"));
    ASSERT_EQ(success.size(), 1);
    EXPECT_TRUE(success[0].value(QStringLiteral("fallback_used")).toBool());
    EXPECT_EQ(success[0].value(QStringLiteral("fallback_reason")).toString(), QStringLiteral("timeout"));
    EXPECT_EQ(success[0].value(QStringLiteral("mode")).toString(), QStringLiteral("local"));
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ✕ Cloud transcription FAILED (timeout): ")));
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ✕ Falling back to local model...")));
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ⑥ Local transcription (")));
    EXPECT_EQ(stores.metrics.entries().last().mode, std::optional<QString>(QStringLiteral("local")));
    EXPECT_EQ(stores.metrics.entries().last().model, std::optional<QString>(QStringLiteral("openai_whisper-small")));
    EXPECT_TRUE(fallbackCopies().isEmpty());
    scheduler.advance(200ms);
    EXPECT_EQ(stores.paster.pastes, 1);
}

// A failure is named after the route that failed, in the log, the metric and
// the analytics event; the on-device model that just failed is not asked a
// second time by the local fall-back.
TEST_F(DictationPipelineTest, AFailureIsLabelledByItsRouteAndTheDeviceIsNotAskedTwice)
{
    const struct {
        const char* what;
        bool onDevice;
        QString logLine;
        QString mode;
        QString model;
    } rows[] = {
        {"the cloud's upload", false, QStringLiteral("[PIPE] ✕ Cloud transcription FAILED (error): "),
         QStringLiteral("cloud"), QStringLiteral("whisper-large-v3-turbo")},
        {"the on-device model", true, QStringLiteral("[PIPE] ✕ Local transcription FAILED (error): "),
         QStringLiteral("local"), QStringLiteral("openai_whisper-small")},
    };
    AppSettings::shared().setModel(QStringLiteral("whisper-large-v3-turbo"));
    AppSettings::shared().setLocalFallbackEnabled(true);
    engine->fail = true;
    reply("/transcribe", FakeReply::text("upstream down", 500));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        AppSettings::shared().setDevMode(row.onDevice);
        AppSettings::shared().setTranscriptionMode(row.onDevice ? TranscriptionMode::local : TranscriptionMode::cloud);
        engine->calls = 0;
        const int metrics = stores.metrics.count();
        const int failures = int(analytics->named(QStringLiteral("transcription_failure")).size());
        LogTail log;
        dictate();
        settle();
        EXPECT_EQ(entries().first().status, HistoryEntry::Status::failed);
        const QStringList failedLines = log.messages().filter(QStringLiteral("transcription FAILED"));
        ASSERT_EQ(failedLines.size(), 1) << log.text().toStdString();
        EXPECT_TRUE(failedLines.first().startsWith(row.logLine)) << failedLines.first().toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("[PIPE] ✕ Falling back to local model...")), !row.onDevice);
        EXPECT_EQ(engine->calls.load(), 1) << "asked once, by the route or by the fall-back";
        ASSERT_EQ(stores.metrics.count(), metrics + 1);
        EXPECT_EQ(stores.metrics.entries().last().mode, std::optional<QString>(row.mode));
        EXPECT_EQ(stores.metrics.entries().last().model, std::optional<QString>(row.model));
        EXPECT_FALSE(stores.metrics.entries().last().success);
        const auto events = analytics->named(QStringLiteral("transcription_failure"));
        ASSERT_EQ(int(events.size()), failures + 1);
        EXPECT_EQ(events.last().value(QStringLiteral("mode")).toString(), row.mode);
        EXPECT_EQ(events.last().value(QStringLiteral("model")).toString(), row.model);
    }
    engine->fail = false;
    AppSettings::shared().setDevMode(false);
    AppSettings::shared().setTranscriptionMode(TranscriptionMode::cloud);
    AppSettings::shared().setLocalFallbackEnabled(false);
}

TEST_F(DictationPipelineTest, RateLimitsAreToldApartInTheMessageAndOnThePill)
{
    reply("/transcribe", FakeReply::json(R"({"error":"slow down","tier":"hour"})", 429));
    dictate();
    settle();
    EXPECT_EQ(journal.calls.last(), QStringLiteral("indicator.showError:Hourly limit reached - retry in an hour"));
    EXPECT_EQ(entries().first().status, HistoryEntry::Status::failed);

    // A limited formatting call keeps the raw transcript and says so on the pill.
    reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral(" a transcript long enough to format ")));
    reply("/format-v2", FakeReply::json(R"({"error":"limited"})", 429));
    dictate();
    settle();
    EXPECT_EQ(entries().first().text, QStringLiteral(" a transcript long enough to format "));
    EXPECT_TRUE(entries().first().formatted);
    EXPECT_TRUE(journal.calls.contains(QStringLiteral("pill.showStatus:Unformatted - limit reached:2")));
    EXPECT_FALSE(stores.metrics.entries().last().formatMs);
}

TEST_F(DictationPipelineTest, DeveloperModeTakesTheOnDeviceRouteWithItsOwnTemporaryCopy)
{
    AppSettings::shared().setDevMode(true);
    AppSettings::shared().setTranscriptionMode(TranscriptionMode::local);
    auto gate = std::make_shared<TestGate>();
    engine->gate = gate;
    LogTail log;
    dictate();
    // While the model works, the copy exists, for the user alone.
    ASSERT_TRUE(waitUntil([&] { return fallbackCopies().size() == 1; }));
    const QFileInfo copy(TemporaryRecordingCopy::folder() + QLatin1Char('/') + fallbackCopies().first());
    EXPECT_EQ(copy.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    gate->open();
    engine->gate.reset();
    settle();
    EXPECT_EQ(entries().first().text, TinyWhisperModel::sentence());
    EXPECT_TRUE(fallbackCopies().isEmpty());
    EXPECT_EQ(requestsTo("/transcribe"), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ⑤ Using local transcription mode")));
    EXPECT_FALSE(log.contains(QStringLiteral("⑧ Final text")));
    AppSettings::shared().setDevMode(false);
    AppSettings::shared().setTranscriptionMode(TranscriptionMode::cloud);
}

// The on-device route before its model has arrived: a real download from a
// slow local host runs while the user dictates. The indicator says the model is
// still downloading, with its percentage, and keeps the recording for a retry;
// once a download has failed, it says why.
TEST_F(DictationPipelineTest, OnDeviceModelOnItsWaySaysSoInsteadOfAFailure)
{
    FakeProxy host;
    ASSERT_TRUE(host.start());
    auto gone = std::make_shared<std::atomic<bool>>(false);
    FakeReply slow;
    slow.body = QByteArray(384 * 1024, 'm');
    slow.trickle(2048, 20); // about four seconds
    host.setHandler([slow, gone](const FakeRequest&) { return *gone ? FakeReply::text("gone", 404) : slow; });
    const QString base = host.baseUrl();
    QTemporaryDir folder;
    ModelDownloadStatus::shared().resetForTesting();
    LocalTranscriptionService downloading(
        [base](const QString&, const QString& into) {
            const WhisperModelStore::Model pinned{QStringLiteral("openai_whisper-small"), QStringLiteral("ggml-small.bin"),
                                                  QByteArray(64, '0')};
            const WhisperModelStore::Fetch fetch = WhisperModelStore::ensure(pinned, into, {base, QString()});
            return SpeechEngineLoad{nullptr, fetch.error};
        },
        [] { return QStringLiteral("en"); }, folder.path(), scheduler);
    controller.reset();
    RecordingController::Parts parts = stores.parts();
    parts.onDevice = &downloading;
    controller = doubles.makeControllerWithFakes(std::move(parts));
    recorder = doubles.fakeRecorder;
    stream = doubles.fakeStream; // the old controller's stream went with it
    controller->setDelegate(&delegate);
    AppSettings::shared().setDevMode(true);
    AppSettings::shared().setTranscriptionMode(TranscriptionMode::local);

    downloading.preload();
    ASSERT_TRUE(waitUntil([] {
        const ModelDownloadStatus::Snapshot s = ModelDownloadStatus::shared().snapshot();
        return s.phase == ModelDownloadStatus::Phase::downloading && s.percent > 0;
    }, 20000));
    dictate();
    settle();
    const QRegularExpression stillDownloading(
        QStringLiteral("^indicator\\.showRetryableError:On-device model still downloading — (\\d+) %$"));
    const QRegularExpressionMatch said = stillDownloading.match(journal.calls.last());
    ASSERT_TRUE(said.hasMatch()) << journal.calls.join('\n').toStdString();
    EXPECT_GT(said.captured(1).toInt(), 0);
    EXPECT_LT(said.captured(1).toInt(), 100);
    ASSERT_EQ(entries().size(), 1);
    EXPECT_EQ(entries().first().status, HistoryEntry::Status::failed);
    EXPECT_EQ(stores.history.getRetryableFailed().size(), 1) << "kept for a retry once the model is there";

    // The file arrives but is not the pinned one; the next try finds the host gone.
    ASSERT_TRUE(waitUntil([] { return ModelDownloadStatus::shared().snapshot().phase == ModelDownloadStatus::Phase::failed; }, 30000));
    *gone = true;
    dictate();
    settle();
    EXPECT_EQ(journal.calls.last(),
              QStringLiteral("indicator.showRetryableError:On-device model download failed: The model download failed (HTTP 404)."));
    AppSettings::shared().setDevMode(false);
    AppSettings::shared().setTranscriptionMode(TranscriptionMode::cloud);
    controller.reset();
    ModelDownloadStatus::shared().resetForTesting();
}

// Right after start the cloud is out of reach and the model is still being
// read: the user is told to wait a moment (the recording kept for a retry),
// not to check the internet, which would not help.
TEST_F(DictationPipelineTest, ACloudFailureWhileTheModelLoadsSaysToTryAgainInAMoment)
{
    auto loadGate = std::make_shared<TestGate>();
    LocalTranscriptionService loading(
        [loadGate](const QString&, const QString&) {
            loadGate->wait();
            return SpeechEngineLoad{nullptr, QStringLiteral("never loaded")};
        },
        [] { return QStringLiteral("en"); }, stores.dir.filePath(QStringLiteral("models")), scheduler);
    controller.reset();
    RecordingController::Parts parts = stores.parts();
    parts.onDevice = &loading;
    parts.deviceIdentifier = identifier.get();
    controller = doubles.makeControllerWithFakes(std::move(parts));
    recorder = doubles.fakeRecorder;
    stream = doubles.fakeStream;
    controller->setDelegate(&delegate);
    AppSettings::shared().setLocalFallbackEnabled(true);
    loading.preload();
    ASSERT_TRUE(loading.isLoading());

    LogTail log;
    reply("/transcribe", FakeReply::text("The network connection was lost.", 502));
    dictate();
    settle();
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ✕ Local fallback also failed: Local model is still loading.")));
    EXPECT_EQ(journal.calls.last(),
              QStringLiteral("indicator.showRetryableError:Local model is still loading - try again in a moment"));
    ASSERT_EQ(entries().size(), 1);
    EXPECT_EQ(entries().first().status, HistoryEntry::Status::failed);
    EXPECT_EQ(stores.history.getRetryableFailed().size(), 1) << "kept for a retry";

    loadGate->open();
    ASSERT_TRUE(waitUntil([&] { return !loading.isLoading(); }, 20000));
    controller.reset();
}

// Escape or a new press while the dictation is being transcribed: whatever the
// pipeline waits for, it stops, and nothing of it reaches the user or a newer
// recording.
TEST_F(DictationPipelineTest, CancellingDuringEachWaitLeavesNothingBehind)
{
    struct Case {
        const char* name;
        std::function<void(DictationPipelineTest&)> arrange;
        std::function<bool(DictationPipelineTest&)> waiting;
        std::function<void(DictationPipelineTest&)> release;
    };
    const Case cases[] = {
        {"stream commit", [](DictationPipelineTest&) {},
         [](DictationPipelineTest& t) { return t.stream->commitCount() > 0; },
         [](DictationPipelineTest& t) {
             t.stream->answerCommit(ScribeResult{QStringLiteral("late text"), {}, {}, {}, false});
         }},
        {"upload", [](DictationPipelineTest& t) { t.reply("/transcribe", FakeReply::neverAnswer()); },
         [](DictationPipelineTest& t) { return t.requestsTo("/transcribe") > 0; }, [](DictationPipelineTest&) {}},
        {"formatting call",
         [](DictationPipelineTest& t) {
             t.reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("long enough to be formatted here")));
             t.reply("/format-v2", FakeReply::neverAnswer());
         },
         [](DictationPipelineTest& t) { return t.requestsTo("/format-v2") > 0; }, [](DictationPipelineTest&) {}},
        {"on-device model",
         [](DictationPipelineTest& t) {
             AppSettings::shared().setDevMode(true);
             AppSettings::shared().setTranscriptionMode(TranscriptionMode::local);
             t.engine->gate = std::make_shared<TestGate>();
         },
         [](DictationPipelineTest&) { return fallbackCopies().size() == 1; },
         [](DictationPipelineTest& t) { t.engine->gate->open(); }},
    };
    AppSettings::shared().setAudioRetentionDays(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogTail log;
        c.arrange(*this);
        const bool streamed = std::string(c.name) == "stream commit";
        dictate(0.3f, 3s, streamed);
        ASSERT_TRUE(waitUntil([&] { return c.waiting(*this); }, 10000));
        if (AppSettings::shared().devMode()) {
            EXPECT_FALSE(log.contains(QStringLiteral("Warm-up"))) << "on the device nothing is warmed";
        } else {
            // Its warm-up has answered: the newer recording's pipeline would otherwise cancel it.
            ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("[PIPE] Proxy connection warmed up")); }, 10000));
        }
        AppSettings::shared().setDevMode(false); // the newer recording streams again
        const size_t connection = stream->connections.size();
        press(); // cancels the transcription under way
        EXPECT_EQ(controller->state(), State::idle);
        EXPECT_TRUE(recordings().isEmpty()) << "no recordings kept: the cancelled one goes at once";

        press(); // a newer recording, streaming already
        stream->connections.at(connection).completion(std::nullopt);
        ASSERT_TRUE(controller->isRealtimeActive());
        const int disconnects = stream->disconnects;
        c.release(*this);
        ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("[PIPE] ✕ Transcription task was cancelled")); }, 10000));
        QTest::qWait(50);
        EXPECT_EQ(controller->state(), State::recording) << "the newer recording goes on";
        EXPECT_TRUE(controller->isRealtimeActive());
        EXPECT_EQ(stream->disconnects, disconnects);
        EXPECT_FALSE(log.contains(QStringLiteral("Warm-up failed: cancelled"))) << "its upload pipeline stays open";
        EXPECT_TRUE(entries().isEmpty());
        EXPECT_TRUE(stores.metrics.entries().isEmpty());
        EXPECT_EQ(stores.paster.pastes, 0);
        EXPECT_TRUE(fallbackCopies().isEmpty());
        controller->cancelRecording();
        engine->gate.reset();
        AppSettings::shared().setTranscriptionMode(TranscriptionMode::cloud);
    }
    AppSettings::shared().setAudioRetentionDays(30);
}

// The shortcut during the on-device step cancels the dictation and gives its
// run up: the model stops at once, and the next dictation is transcribed
// without queueing behind the cancelled one.
TEST_F(DictationPipelineTest, CancellingDuringTheOnDeviceStepStopsTheModelForTheNextDictation)
{
    AppSettings::shared().setDevMode(true);
    AppSettings::shared().setTranscriptionMode(TranscriptionMode::local);
    const auto gate = std::make_shared<TestGate>(); // the first run would never end by itself
    engine->gate = gate;
    engine->stopWhenAbandoned = true;
    LogTail log;
    dictate();
    ASSERT_TRUE(waitUntil([&] { return engine->calls == 1; }, 10000));
    press(); // cancels the transcription under way
    EXPECT_EQ(controller->state(), State::idle);
    EXPECT_TRUE(waitUntil([&] { return engine->stopped == 1; }, 10000)) << "the model was told to stop";

    engine->gate.reset();
    dictate();
    settle();
    EXPECT_EQ(engine->calls, 2);
    ASSERT_EQ(entries().size(), 1);
    EXPECT_EQ(entries().first().text, TinyWhisperModel::sentence());
    gate->open();
    engine->stopWhenAbandoned = false;
    AppSettings::shared().setDevMode(false);
    AppSettings::shared().setTranscriptionMode(TranscriptionMode::cloud);
}

TEST_F(DictationPipelineTest, WithoutKeptRecordingsOnlyNoSpeechEntriesKeepTheirs)
{
    AppSettings::shared().setAudioRetentionDays(0);
    reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("short text")));
    dictate();
    settle();
    EXPECT_FALSE(entries().first().audioFile);
    EXPECT_TRUE(recordings().isEmpty()) << "a delivered dictation's recording goes at once";

    dictate(0.005f); // too quiet: no entry refers to it
    EXPECT_TRUE(recordings().isEmpty());

    reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("  ")));
    dictate();
    settle();
    EXPECT_EQ(recordings().size(), 1) << "a no-speech entry keeps its recording for a retry";
    AppSettings::shared().setAudioRetentionDays(30);
}

} // namespace
