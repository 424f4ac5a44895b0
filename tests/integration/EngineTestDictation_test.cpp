// The onboarding's test dictation on the real engine program: its own X
// server and session bus, a peer in the launcher's place that arms the test
// and reads the engine's settings file on each notice as the launcher does,
// spoken words through the test sound server's microphone, and the local fake
// proxy (stream and upload on one address). The shortcut or the hold key is
// pressed on the X server; the outcome must be in the file before its notice.

#include "Helpers/Settings/AppSettings.h"
#include "Shared/BundleIdentifiers.h"
#include "Shared/Defaults.h"
#include "Shared/OrvaneNotification.h"
#include "platform/XdgPaths.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/FakeWebSocketServer.h"
#include "support/LauncherPeer.h"
#include "support/PipelineProxyScript.h"
#include "support/PulseTestSource.h"
#include "support/WaitUntil.h"
#include "support/XKeyInjector.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

namespace {

constexpr int xAltL = 64, xSpace = 65, xAltR = 108;
const QString kStarted = OrvaneNotification::testRecordingStarted;
const QString kRaw = OrvaneNotification::testRawReady;
const QString kStopped = OrvaneNotification::testRecordingStopped;
const QString kReady = OrvaneNotification::testResultReady;
const QString kResultKey = QStringLiteral("testTranscriptionResult");
const QString kRawKey = QStringLiteral("testTranscriptionRaw");

QByteArray frame(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QByteArray streamResult(const QString& text)
{
    return frame({{QStringLiteral("type"), QStringLiteral("result")}, {QStringLiteral("text"), text},
                  {QStringLiteral("format"), QStringLiteral("plain")}, {QStringLiteral("provider"), QStringLiteral("fake")},
                  {QStringLiteral("fallback"), false}});
}

FakeReply delayed(FakeReply reply, int ms)
{
    reply.delayMs = ms;
    return reply;
}

// One notice as the launcher met it: the two keys it reads when it hears it.
struct Heard {
    QString name;
    std::optional<QString> result, raw;
    bool operator==(const Heard&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Heard& h)
{
    out << h.name.section(QLatin1Char('.'), -1).toStdString() << " result=";
    out << (h.result ? '"' + h.result->toStdString() + '"' : std::string("-")) << " raw=";
    return out << (h.raw ? '"' + h.raw->toStdString() + '"' : std::string("-"));
}

class EngineTestDictation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = stage.missingPart(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(stage.ready(QStringLiteral("This is my first test dictation.")));
        ASSERT_TRUE(launcher.isConnected());
        ASSERT_TRUE(stage.proxy.start());

        QFile::remove(AppSettings::defaultFilePath());
        stage.writeDictationSettings();
        QFile::remove(EngineProcess::debugLogPath());

        // The launcher's page is open: the engine acts on the launcher's notices only from it.
        ASSERT_TRUE(launcher.claimLauncherName());
        ASSERT_TRUE(stage.startEngine());
        ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"), 30000)) << stage.engine->output().toStdString();
        ASSERT_TRUE(EngineProcess::logMessages().contains(QStringLiteral("Hotkey listener started successfully")));

    // Only the engine's notices count, each with what the file held when it came.
        const QString engineName = launcher.ownerOf(QString::fromLatin1(BundleId::engine));
        ASSERT_FALSE(engineName.isEmpty());
        launcher.acceptOnlyFrom(engineName);
        QObject::connect(&launcher, &LauncherPeer::noticeHeard, [this](const QString& name) {
            if (!name.startsWith(QStringLiteral("com.orvane.test")))
                return;
            Defaults file(AppSettings::defaultFilePath());
            const auto read = [&](const QString& key) {
                return file.hasStoredValue(key) ? std::optional<QString>(file.string(key)) : std::nullopt;
            };
            heard.push_back({name, read(kResultKey), read(kRawKey)});
        });
    }
    void TearDown() override { EXPECT_TRUE(stage.finish(HasFailure())); }

    static int logCount(const QString& line) { return DesktopEngineStage::logCount(line); }

    // What the Try It page does on arrival and on "Try Again".
    void arm()
    {
        const QString armed = QStringLiteral("Received enterTestMode notification — arming test mode");
        const int before = logCount(armed);
        heard.clear();
        ASSERT_TRUE(launcher.post(OrvaneNotification::enterTestMode));
        ASSERT_TRUE(waitUntil([&] { return logCount(armed) > before; }, 10000));
    }

    enum class Voice { words, silence, deadMicrophone };

    // The user starts a test with the shortcut or the hold key, speaks (or
    // not), and stops it the same way; `whileRecording` runs once the
    // recording is under way. A microphone that delivers nothing ends the
    // test by itself.
    void dictate(Voice voice, bool holdKey, const std::function<void()>& whileRecording = {})
    {
        const int starts = DesktopEngineStage::recordingsConfirmed();
        mic.play(voice == Voice::words ? stage.spoken : QByteArray());
        mic.suspend(voice == Voice::deadMicrophone);
        if (holdKey)
            keys.press(xAltR);
        else
            keys.chord({xAltL}, xSpace);
        ASSERT_TRUE(DesktopEngineStage::waitForRecordingAfter(starts));
        if (voice == Voice::deadMicrophone)
            return;
        if (whileRecording)
            whileRecording();
        QThread::msleep(voice == Voice::words ? stage.speakingMs() : 1500);
        if (holdKey)
            keys.release(xAltR);
        else
            keys.chord({xAltL}, xSpace);
    }

    // Waits for `count` test notices and returns what was heard, with the
    // stop's own snapshot left out (the result may already be on its way).
    std::vector<Heard> outcome(size_t count)
    {
        waitUntil([&] { return heard.size() >= count; }, 20000);
        waitUntil([] { return false; }, 300); // nothing more comes
        std::vector<Heard> out = heard;
        for (Heard& h : out) {
            if (h.name == kStopped)
                h.result = h.raw = std::nullopt;
        }
        return out;
    }

    DesktopEngineStage stage;
    PulseTestSource& mic = stage.mic;
    XKeyInjector& keys = stage.keys;
    FakeWebSocketServer& stream = stage.stream;
    PipelineProxyScript script{stage.proxy};
    LauncherPeer launcher{stage.bus.address(), QStringLiteral("try-it-page")};
    std::vector<Heard> heard;
};

TEST_F(EngineTestDictation, EachStageReachesTheLauncherWithItsKeysAlreadyWritten)
{
    const std::nullopt_t none = std::nullopt;
    const QString committed = QStringLiteral("this is my first test");
    const QString streamed = QStringLiteral("This is my first test dictation.");
    const QString upload = QStringLiteral("this is my first test dictation");
    const QString formatted = QStringLiteral("This is my first test dictation!");
    const QString shortRetry = QStringLiteral("my first test");

    FakeWebSocketServer::Script answers;
    answers.commitReplies = {streamResult(streamed)};
    FakeWebSocketServer::Script drops;
    drops.dropOnCommit = true;
    FakeWebSocketServer::Script refuses;
    refuses.refuseUpgradeStatus = 503;

    const struct {
        const char* what;
        FakeWebSocketServer::Script stream;
        Voice voice;
        bool holdKey;
        bool commitWhileSpeaking; // the stream commits part of the words before the stop
        std::vector<std::pair<QByteArray, FakeReply>> replies;
        std::vector<Heard> expected;
    } rows[] = {
        {"the stream's result, its committed words first", answers, Voice::words, false, true, {},
         {{kStarted, none, none}, {kRaw, none, committed}, {kStopped, none, none}, {kReady, streamed, committed}}},
        {"held key; the stream drops its commit: the upload's text, formatted", drops, Voice::words, true, false,
         {{"/transcribe", PipelineProxyScript::transcript(upload)}, {"/format-v2", PipelineProxyScript::formatted(formatted)}},
         {{kStarted, none, none}, {kStopped, none, none}, {kReady, formatted, upload}}},
        {"silence", answers, Voice::silence, true, false, {},
         {{kStarted, none, none}, {kStopped, none, none},
          // The stage records from its own source: the desktop's microphone is the one to try.
          {kReady, QStringLiteral("(No speech detected - try Virtual_Microphone, chosen in Settings)"), none}}},
        // An outcome without a stop; the test stays armed.
        {"a microphone that delivers nothing", answers, Voice::deadMicrophone, false, false, {},
         {{kStarted, none, none}, {kReady, QStringLiteral("(No mic detected - check Settings > Privacy > Microphone)"), none}}},
        // The retry answers late enough for the launcher to read the first outcome.
        {"no stream, the upload fails and its retry gets through", refuses, Voice::words, false, false,
         {{"/transcribe", FakeReply::text("upstream down", 502)},
          {"/transcribe", delayed(PipelineProxyScript::transcript(shortRetry), 700)}},
         {{kStarted, none, none}, {kStopped, none, none}, {kReady, QStringLiteral("(Connection error — retrying...)"), none},
          {kReady, shortRetry, shortRetry}}},
        {"no stream, the upload and its retry fail", refuses, Voice::words, true, false,
         {{"/transcribe", FakeReply::text("upstream down", 502)}, {"/transcribe", delayed(FakeReply::text("still down", 502), 700)}},
         {{kStarted, none, none}, {kStopped, none, none}, {kReady, QStringLiteral("(Connection error — retrying...)"), none},
          {kReady, QStringLiteral("(Check your internet and try again)"), none}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        stream.setScript(row.stream);
        for (const auto& [path, reply] : row.replies)
            script.reply(path, reply);
        arm();
        const int connections = stream.connectionCount();
        dictate(row.voice, row.holdKey, [&] {
            if (!row.commitWhileSpeaking)
                return;
            ASSERT_TRUE(waitUntil([&] {
                return stream.connectionCount() > connections && !stream.audioChunks(stream.connectionCount() - 1).isEmpty();
            }, 10000));
            stream.sendText(frame({{QStringLiteral("type"), QStringLiteral("transcript")}, {QStringLiteral("text"), committed}}));
            ASSERT_TRUE(launcher.waitToHear(kRaw));
        });
        EXPECT_EQ(outcome(row.expected.size()), row.expected);
        mic.suspend(false);
    }

    // The stop disarmed the test: with the launcher open the next press is ignored.
    heard.clear();
    keys.chord({xAltL}, xSpace);
    EXPECT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("[PIPE] Hotkey triggered but launcher is running (onboarding) — ignoring")));
    EXPECT_TRUE(heard.empty());

    // Every upload (one per upload try) carried the recorded words as a WAV file.
    const std::vector<FakeRequest> uploads = stage.proxy.requestsTo("/transcribe", "POST");
    EXPECT_EQ(uploads.size(), 5u);
    for (const FakeRequest& r : uploads) {
        EXPECT_TRUE(r.body.contains("RIFF") && r.body.contains("WAVEfmt "));
        EXPECT_GT(r.body.size(), stage.spoken.size() / 2);
    }

    // A test is never kept, counted, pasted or written to the log.
    const QString data = XdgPaths::dataHome() + QStringLiteral("/Orvane");
    QFile history(data + QStringLiteral("/history.json"));
    if (history.open(QIODevice::ReadOnly)) {
        EXPECT_TRUE(QJsonDocument::fromJson(history.readAll()).array().isEmpty());
    }
    EXPECT_TRUE(QDir(data + QStringLiteral("/recordings")).entryList(QDir::Files).isEmpty());
    QFile metrics(data + QStringLiteral("/metrics.json"));
    if (metrics.open(QIODevice::ReadOnly)) {
        EXPECT_TRUE(QJsonDocument::fromJson(metrics.readAll()).array().isEmpty());
    }
    const QString log = EngineProcess::logMessages().join('\n');
    EXPECT_FALSE(log.contains(QStringLiteral("Posting paste keys through XTest...")));
    for (const QString& text : {committed, streamed, upload, formatted, shortRetry})
        EXPECT_FALSE(log.contains(text)) << text.toStdString();
}

} // namespace
