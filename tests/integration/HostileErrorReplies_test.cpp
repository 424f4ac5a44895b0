// The real engine, one dictation, a proxy that answers with hostile errors:
// the stream's commit gets an error frame and the upload that follows a
// 500, each with a body of megabytes that holds line breaks, terminal escapes,
// NUL and a copy of the engine's own "ready" line. The debug log gains one
// bounded line per event, none forged, and stays small.

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/XdgPaths.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitScale.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Keycodes pressed together by stage.keys.chord: the first chord starts the one dictation and the
// second stops it.
constexpr int xAltL = 64, xSpace = 65;
const QString kReady = QStringLiteral("OrvaneEngine ready!");
const QString kFailed = QStringLiteral("WARNING: Recording/Transcription error: ");

// About `size` bytes of text that, written raw, would forge log lines.
QByteArray hostileText(qsizetype size)
{
    // sizeof counts the literal's closing NUL, so the "- 1" below keeps every byte up to the last
    // newline, including the embedded NUL that a C-string constructor would stop at.
    static const char controls[] = "\r\n\x1b[2J\x1b[31mred\x1b[0m\0nul\x7f\n";
    // Each chunk opens with a newline, then a fake timestamp and source tag and the ready text, so
    // written raw it would look like a second line in which the engine says it is ready.
    const QByteArray forged = "oops\n[22:41:07.123] [AppDelegate:156] " + kReady.toUtf8()
        + QByteArray(controls, sizeof controls - 1);
    QByteArray out;
    // Whole chunks are added until `size` is reached, so the result can exceed `size` by up to one
    // chunk.
    while (out.size() < size)
        out += forged + QByteArray(200, 'z');
    return out;
}

class HostileErrorReplies : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = stage.missingPart(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(stage.ready(QStringLiteral("These words meet a hostile proxy.")));

        FakeWebSocketServer::Script script;
        // About 1 MB of hostile text becomes the message field of the JSON error frame that the
        // stream sends back for the commit.
        const QString message = QString::fromUtf8(hostileText(1'000'000));
        script.commitReplies = {QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                                                          {QStringLiteral("message"), message}})
                                    .toJson(QJsonDocument::Compact)};
        stage.stream.setScript(script);
        // Registration returns a token so that the upload goes ahead; /transcribe answers 500 with
        // about 1.9 MB of hostile text; any other path gets an empty JSON object.
        stage.proxy.setHandler([](const FakeRequest& r) {
            if (r.path == "/register-device")
                return FakeReply::json(R"({"token":"ovd_hostile0123456789"})");
            if (r.path == "/transcribe")
                return FakeReply::text(hostileText(1'945'600), 500);
            return FakeReply::json("{}");
        });
        ASSERT_TRUE(stage.proxy.start());

        stage.writeDictationSettings();
        AppSettings::shared().setLlmFormattingEnabled(false);
        AppSettings::shared().setLocalFallbackEnabled(false);
        AppSettings::shared().defaults().synchronize();
        ASSERT_TRUE(QDir().mkpath(LocalTranscriptionService::defaultDownloadBase()));
        ASSERT_TRUE(TinyWhisperModel::write(
            QDir(LocalTranscriptionService::defaultDownloadBase()).filePath(QStringLiteral("ggml-small.bin"))));
    }
    void TearDown() override
    {
        // Not the whole log on failure: before the fix it is megabytes.
        EXPECT_TRUE(stage.finish(false));
        AppSettings::shared().setLlmFormattingEnabled(true);
        // Local fallback goes back on only when the build has no proxy base; SetUp switched it
        // off.
        AppSettings::shared().setLocalFallbackEnabled(!BuildConfig::hasProxyBase());
        AppSettings::shared().defaults().synchronize();
    }

    // Reads the whole debug log file; if the file is missing or cannot be opened, the result is an
    // empty array.
    static QByteArray logBytes()
    {
        QFile f(EngineProcess::debugLogPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    DesktopEngineStage stage;
};

TEST_F(HostileErrorReplies, EachErrorIsOneBoundedLineAndNoneIsForged)
{
    // The log is deleted first, so the size and ready-line checks see only this run.
    QFile::remove(EngineProcess::debugLogPath());
    ASSERT_TRUE(stage.startEngine() && EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully")))
        << EngineProcess::logMessages().join('\n').left(20000).toStdString();
    // Recordings confirmed so far are counted before the chord, so waitForRecordingAfter waits for
    // a new recording and not an earlier one.
    const int starts = DesktopEngineStage::recordingsConfirmed();
    stage.keys.chord({xAltL}, xSpace);
    ASSERT_TRUE(DesktopEngineStage::waitForRecordingAfter(starts));
    stage.speakIntoRecording();
    stage.keys.chord({xAltL}, xSpace);

    // The stream failed, the upload too, and the failure reached the shell.
    const auto failedLine = [] {
        for (const QString& m : EngineProcess::logMessages())
            if (m.startsWith(kFailed))
                return m;
        return QString();
    };
    // The wait is 30 s scaled by scaledWaitMs; on a timeout, only the first 20000 bytes of the log
    // are printed.
    ASSERT_TRUE(waitUntil([&] { return !failedLine().isEmpty(); }, scaledWaitMs(30000)))
        << logBytes().left(20000).toStdString();
    EXPECT_FALSE(stage.proxy.requestsTo("/transcribe").empty());

    const QByteArray bytes = logBytes();
    // The two replies hold about 3 MB, so a log under 100 000 bytes shows that neither body was
    // written whole.
    EXPECT_LT(bytes.size(), 100'000) << "one dictation swelled the log";
    EXPECT_FALSE(bytes.contains('\0'));
    EXPECT_FALSE(bytes.contains('\x1b'));
    EXPECT_FALSE(bytes.contains('\r'));
    // Every line the engine writes starts with a time to the millisecond and a bracketed tag
    // ending in a line number; a line without that shape came from a raw line break in peer text.
    static const QRegularExpression stamped(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[[^\]\n]+:\d+\] )"));
    int ready = 0, unstamped = 0, overlong = 0;
    QString firstBad;
    // Splitting on '\n' turns each raw newline from a peer into an unstamped line of its own;
    // empty pieces, such as the one after the final newline, are skipped.
    for (const QByteArray& raw : bytes.split('\n')) {
        if (raw.isEmpty())
            continue;
        const QString line = QString::fromUtf8(raw);
        // A line may run 100 bytes past the message limit, which leaves room for the stamp and
        // tag.
        const bool bad = !stamped.match(line).hasMatch() || raw.size() > DebugLog::kMaxMessageBytes + 100;
        unstamped += !stamped.match(line).hasMatch();
        overlong += raw.size() > DebugLog::kMaxMessageBytes + 100;
        if (bad && firstBad.isEmpty())
            firstBad = line.left(200);
        // The forged copy inside the payload stays inline once escaped, so only the engine's own
        // line ends with "] " plus the ready text.
        if (line.endsWith(QStringLiteral("] ") + kReady))
            ++ready;
    }
    EXPECT_EQ(unstamped, 0) << "lines the engine did not write, the first: " << firstBad.toStdString();
    EXPECT_EQ(overlong, 0) << "the first: " << firstBad.toStdString();
    EXPECT_EQ(ready, 1) << "the engine said it was ready once";

    // Each peer text reached its line, bounded and escaped, with the words failure handling reads.
    const QStringList messages = EngineProcess::logMessages();
    const auto lineWith = [&](const QString& start) {
        for (const QString& m : messages)
            if (m.startsWith(start))
                return m;
        return QString();
    };
    // The backslash-n is literal: the peer's newline is logged escaped, and the fake timestamp
    // follows on the same line.
    const QString streamError = lineWith(QStringLiteral("[WS] error event: oops\\n[22:41:07.123]"));
    EXPECT_FALSE(streamError.isEmpty()) << messages.join('\n').left(20000).toStdString();
    EXPECT_TRUE(streamError.contains(QStringLiteral("\\x1b[2J"))) << streamError.toStdString();
    EXPECT_TRUE(streamError.contains(QStringLiteral("\\x00nul")));
    // The message is cut, and the line ends with a count of the bytes dropped.
    EXPECT_TRUE(streamError.endsWith(QStringLiteral(" more bytes)"))) << streamError.right(80).toStdString();
    const QString uploadFailure = lineWith(QStringLiteral("[PIPE] ✕ Cloud transcription FAILED (error): Transcription failed: HTTP 500: oops\\n"));
    EXPECT_FALSE(uploadFailure.isEmpty()) << messages.join('\n').left(20000).toStdString();
    // The 1200-byte cap holds even though the reply body was about 1.9 MB.
    EXPECT_LE(uploadFailure.toUtf8().size(), 1200);
    const QString shell = failedLine();
    EXPECT_TRUE(shell.startsWith(kFailed + QStringLiteral("Transcription failed: HTTP 500: oops\\n"))) << shell.toStdString();
    EXPECT_LE(shell.toUtf8().size(), 1200);
}

} // namespace
