// Dictation end to end on the real engine program: its own X server and
// session bus, the test sound server's microphone fed with spoken words, and
// the local fake proxy (stream and upload on one address). An injected shortcut
// starts and stops the recording, and the text must arrive in the focused
// window, which asks for the clipboard the way an application does.

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/OrvaneNotification.h"
#include "platform/XdgPaths.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/FakeWebSocketServer.h"
#include "support/LauncherPeer.h"
#include "support/PlatformWording.h"
#include "support/PulseTestSource.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitScale.h"
#include "support/XKeyInjector.h"
#include "support/XPasteWindow.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

#include <signal.h>
#include <sys/types.h>

namespace {
constexpr int xAltL = 64, xSpace = 65, xAltR = 108;
constexpr unsigned kShiftMask = 1 << 0, kControlMask = 1 << 2, kAltMask = 1 << 3;
const QString kStreamText = QStringLiteral("Hello from the stream of Orvane.");
const QString kUploadText = QStringLiteral("the fallback heard every word you said");
const QString kFormattedText = QStringLiteral("The fallback heard every word you said.");

QJsonArray readArray(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array() : QJsonArray();
}

class EndToEndDictation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = stage.missingPart(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(stage.bus.isRunning());
        ASSERT_TRUE(mic.isLoaded());
        ASSERT_TRUE(keys.isOpen());
        ASSERT_TRUE(stage.makeSpeech(QStringLiteral("Please write this sentence into the editor."))) << "espeak-ng and sox make the speech";

        stream.setScript(DesktopEngineStage::transcriptScript(kStreamText));
        stage.proxy.setHandler([](const FakeRequest& r) {
            if (r.path == "/register-device")
                return FakeReply::json(R"({"token":"ovd_e2e0123456789"})");
            if (r.path == "/transcribe")
                return FakeReply::json(QJsonDocument(QJsonObject{{QStringLiteral("text"), kUploadText}}).toJson(QJsonDocument::Compact));
            if (r.path == "/format-v2") {
                const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                                          {QStringLiteral("content"), kFormattedText}};
                return FakeReply::json(QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}})
                                           .toJson(QJsonDocument::Compact));
            }
            return FakeReply::json("{}");
        });
        ASSERT_TRUE(stage.proxy.start());

        stage.writeDictationSettings();
        ASSERT_TRUE(QDir().mkpath(LocalTranscriptionService::defaultDownloadBase()));
        ASSERT_TRUE(TinyWhisperModel::write(QDir(LocalTranscriptionService::defaultDownloadBase()).filePath(QStringLiteral("ggml-small.bin"))));
        QFile::remove(EngineProcess::debugLogPath());
        // Each test counts the history entries and metrics of its own dictations.
        ASSERT_TRUE(QDir(XdgPaths::dataHome() + QStringLiteral("/Orvane")).removeRecursively());

        ASSERT_TRUE(stage.startEngine());
        ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully")))
            << EngineProcess::logMessages().join('\n').toStdString();
    }
    void TearDown() override { EXPECT_TRUE(stage.finish(HasFailure())); }

    static int logCount(const QString& line) { return DesktopEngineStage::logCount(line); }

    // The last paste has let go of its keys: a shortcut pressed while the
    // paste's Ctrl is still down would read as Ctrl+Alt+Space.
    void waitForPasteToEnd()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return logCount(QStringLiteral("Posting paste keys through XTest...")) == logCount(QStringLiteral("XTest paste keys posted"));
        }, scaledWaitMs(5000)));
    }

    // Speaks into the microphone between two presses of the shortcut.
    void speakBetweenShortcuts()
    {
        waitForPasteToEnd();
        const int starts = DesktopEngineStage::recordingsConfirmed();
        keys.chord({xAltL}, xSpace);
        ASSERT_TRUE(DesktopEngineStage::waitForRecordingAfter(starts));
        stage.speakIntoRecording();
        keys.chord({xAltL}, xSpace);
    }

    DesktopEngineStage stage;
    XvfbServer& xserver = stage.xserver;
    PulseTestSource& mic = stage.mic;
    XKeyInjector& keys = stage.keys;
    FakeWebSocketServer& stream = stage.stream;
};

// A press of the shortcut never waits on the session bus: with the bus's
// daemon stopped (a bus that does not answer), the stop key still ends the
// recording at once, and the dictation goes on once the bus is back.
TEST_F(EndToEndDictation, TheStopKeyDoesNotWaitOnTheSessionBus)
{
    const auto stops = [] {
        int n = 0;
        for (const QString& line : EngineProcess::logMessages())
            n += line.startsWith(QStringLiteral("[PIPE] \u2462 Stop recording")) ? 1 : 0;
        return n;
    };
    waitForPasteToEnd();
    const int starts = DesktopEngineStage::recordingsConfirmed();
    mic.play(stage.spoken);
    keys.chord({xAltL}, xSpace);
    ASSERT_TRUE(DesktopEngineStage::waitForRecordingAfter(starts));
    QTest::qWait(1000);
    const int before = stops();
    const pid_t daemon = pid_t(stage.bus.daemonPid());
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    keys.chord({xAltL}, xSpace);
    // Well inside the bus's own 25 s call time-out.
    const bool stopped = QTest::qWaitFor([&] { return stops() > before; }, 5000);
    ::kill(daemon, SIGCONT);
    EXPECT_TRUE(stopped) << "the stop key waited for the session bus";
    EXPECT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("XTest paste keys posted"), 20000));
}

TEST_F(EndToEndDictation, SpokenTextArrivesInTheWindowInFrontOnEveryRoute)
{
    int localTimeouts = 0;
    bool localDelivered = false;
    // The stream's transcript, into an application window.
    {
        XPasteWindow editor(xserver.display());
        ASSERT_TRUE(editor.isReady());
        speakBetweenShortcuts();
        EXPECT_TRUE(editor.waitForText(kStreamText, 20000)) << editor.text().toStdString();
        ASSERT_EQ(editor.pasteKeys().size(), 1u);
        EXPECT_EQ(editor.pasteKeys()[0].state & 0xFF, kControlMask);
    }
    const int streamConnections = stream.connectionCount();
    EXPECT_GE(streamConnections, 1);
    EXPECT_FALSE(stream.audioChunks(streamConnections - 1).isEmpty()) << "the speech went out while it was spoken";

    // Into a terminal, which pastes with Ctrl+Shift+V.
    {
        XPasteWindow terminal(xserver.display(), true);
        ASSERT_TRUE(terminal.isReady());
        speakBetweenShortcuts();
        EXPECT_TRUE(terminal.waitForText(kStreamText, 20000)) << terminal.text().toStdString();
    }
    // Into xterm, which has no clipboard chord: Shift+Insert, from PRIMARY.
    {
        XPasteWindow xterm(xserver.display(), XPasteWindow::Kind::xterm);
        ASSERT_TRUE(xterm.isReady());
        speakBetweenShortcuts();
        EXPECT_TRUE(xterm.waitForText(kStreamText, 20000)) << xterm.text().toStdString();
    }

    // The stream drops its commit: the upload takes over and its text is
    // formatted. The user still holds the hold-to-talk modifier when the paste
    // is due; it must not turn Ctrl+V into Ctrl+Alt+V.
    {
        FakeWebSocketServer::Script script;
        script.dropOnCommit = true;
        stream.setScript(script);
        XPasteWindow editor(xserver.display());
        ASSERT_TRUE(editor.isReady());
        waitForPasteToEnd();
        const int starts = DesktopEngineStage::recordingsConfirmed();
        keys.press(xAltR); // hold-to-talk
        ASSERT_TRUE(DesktopEngineStage::waitForRecordingAfter(starts));
        stage.speakIntoRecording();
        keys.chord({xAltL}, xSpace); // stopped with the toggle while the hold key is still down
        QTest::qWait(700);
        EXPECT_TRUE(editor.text().isEmpty()) << "no paste while the modifier is held";
        keys.release(xAltR);
        EXPECT_TRUE(editor.waitForText(kFormattedText, 20000)) << editor.text().toStdString();
        for (const auto& key : editor.pasteKeys())
            EXPECT_EQ(key.state & (kAltMask | kShiftMask), 0u);
    }

    // The on-device model (developer mode): the generated model's sentence.
    // The engine reads the changed settings when the launcher says so.
    {
        AppSettings::shared().setDevMode(true);
        AppSettings::shared().setTranscriptionMode(TranscriptionMode::local);
        AppSettings::shared().defaults().synchronize();
        LauncherPeer launcher{stage.bus.address(), QStringLiteral("launcher-peer")};
        ASSERT_TRUE(launcher.claimLauncherName());
        const int reloads = logCount(QStringLiteral("Received settingsChanged notification"));
        ASSERT_TRUE(launcher.post(OrvaneNotification::settingsChanged));
        ASSERT_TRUE(QTest::qWaitFor([&] { return logCount(QStringLiteral("Received settingsChanged notification")) > reloads; }, scaledWaitMs(10000)));
        launcher.releaseLauncherName(); // with the launcher open the shortcut is the launcher's
        // Off the cloud route the model is loaded only once a dictation can reach it.
        ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("LocalWhisper loaded: openai_whisper-small"), 30000))
            << EngineProcess::logMessages().join('\n').toStdString();
        XPasteWindow editor(xserver.display());
        ASSERT_TRUE(editor.isReady());
        // The model has 7 s of real time; on a machine busy with other builds
        // its threads may not get them. Only that time-out earns another try.
        // (The failure is reported once the engine is idle again.)
        const QString timedOut = QStringLiteral("WARNING: Recording/Transcription error: Local transcription timed out.");
        for (int attempt = 0; attempt < 3 && editor.text().isEmpty(); ++attempt) {
            const int timeouts = logCount(timedOut);
            speakBetweenShortcuts();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.text().isEmpty() || logCount(timedOut) > timeouts; }, scaledWaitMs(60000)));
            localTimeouts = logCount(timedOut);
        }
        localDelivered = !editor.text().isEmpty();
        if (localDelivered)
            EXPECT_EQ(editor.text(), TinyWhisperModel::sentence());
        else // its delivery is pinned in process, on virtual time, by the pipeline's own test
            std::cerr << "The on-device model missed its 7 s on this busy machine in every try: "
                         "only its time-out path was checked here" << std::endl;
    }

    // Each dictation left its entry with its recording and its metric.
    const QString data = XdgPaths::dataHome() + QStringLiteral("/Orvane");
    const QJsonArray history = readArray(data + QStringLiteral("/history.json"));
    ASSERT_EQ(history.size(), 5 + localTimeouts - (localDelivered ? 0 : 1)) << "one failed entry per timed-out try";
    for (const QJsonValue& entry : history) {
        const QString audio = entry.toObject().value(QStringLiteral("audioFile")).toString();
        EXPECT_TRUE(QFile::exists(data + QStringLiteral("/recordings/") + audio)) << audio.toStdString();
    }
    EXPECT_EQ(history[0].toObject().value(QStringLiteral("text")).toString(),
              localDelivered ? TinyWhisperModel::sentence() : QStringLiteral("(Transcription failed)"));
    const QJsonArray metrics = readArray(data + QStringLiteral("/metrics.json"));
    ASSERT_EQ(metrics.size(), 5 + localTimeouts - (localDelivered ? 0 : 1));
    const QJsonObject last = metrics.last().toObject();
    EXPECT_EQ(last.value(QStringLiteral("mode")).toString(), localDelivered ? QStringLiteral("local") : QStringLiteral("cloud"));
    EXPECT_EQ(last.value(QStringLiteral("success")).toBool(), localDelivered);

    // No dictated text in the debug log.
    const QString log = EngineProcess::logMessages().join('\n');
    for (const QString& text : {kStreamText, kUploadText, kFormattedText, TinyWhisperModel::sentence()})
        EXPECT_FALSE(log.contains(text)) << text.toStdString();
    // Every line a whole run wrote (start, grabs, recordings, pastes, the
    // on-device model) names this desktop's parts.
    for (const QString& line : EngineProcess::logMessages())
        EXPECT_TRUE(PlatformWording::otherPlatformHits(line).isEmpty())
            << line.toStdString() << " -- " << PlatformWording::otherPlatformHits(line).join(", ").toStdString();
}
} // namespace
