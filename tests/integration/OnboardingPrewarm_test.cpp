// The onboarding pre-warm against the local fake proxy: the stream is opened
// and closed without audio, the speech sample goes through the upload
// and, when long enough, the formatting call; every failure is logged as
// non-fatal and nothing else changes.

#include "Core/Dictation/RecordingController.h"
#include "Helpers/Settings/AppSettings.h"
#include "support/ControllerTestDoubles.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// 44 bytes where a WAV header sits, then 32000 data bytes, which is one second at the 32000 bytes
// per second worked out in the last test. The upload body must contain these exact bytes.
QByteArray sampleWav() { return QByteArray(44, 'H') + QByteArray(32000, '\x01'); }

class OnboardingPrewarmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(proxy.start());
        qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
        // Language falls back to its registered default, and formatting is switched off, so the
        // first test can show that the pre-warm formats regardless.
        AppSettings::shared().defaults().remove(QStringLiteral("language"));
        AppSettings::shared().setLlmFormattingEnabled(false);
    }
    void TearDown() override
    {
        // The controller goes before the settings are put back, so nothing it runs sees them
        // change.
        controller.reset();
        AppSettings::shared().defaults().remove(QStringLiteral("language"));
        AppSettings::shared().setLlmFormattingEnabled(true);
    }

    // Any previous controller is dropped first. stream is re-read because each new controller gets
    // a fresh stub stream. Passing nullopt models a bundle without a sample.
    void makeController(std::optional<QByteArray> sample = sampleWav())
    {
        controller.reset();
        RecordingController::Parts parts;
        parts.prewarmSample = [sample] { return sample; };
        controller = doubles.makeController(std::move(parts));
        stream = doubles.stream;
    }

    // Replies by path; the transcript and the formatting reply are the test's.
    void answer(const QByteArray& transcript, int transcribeStatus = 200, int formatStatus = 200)
    {
        // Captured by value because the handler runs long after answer returns.
        proxy.setHandler([=](const FakeRequest& r) {
            // HEAD requests get the default reply. requestsTo counts only POSTs, so they never
            // show in the counts.
            if (r.method == "HEAD")
                return FakeReply{};
            if (r.path == "/transcribe") {
                if (transcribeStatus != 200)
                    return FakeReply::json(R"({"error":"upstream busy"})", transcribeStatus);
                // The transcript is wrapped as {"text": …} in compact JSON, so the logged length
                // is the transcript's own length.
                return FakeReply::json(QJsonDocument(QJsonObject{{QStringLiteral("text"), QString::fromUtf8(transcript)}})
                                           .toJson(QJsonDocument::Compact));
            }
            if (r.path == "/format-v2") {
                if (formatStatus != 200)
                    return FakeReply::json(R"({"error":"formatter down"})", formatStatus);
                // "Formatted text." is 15 characters, which is the "[15 chars]" of the Format OK
                // line.
                return FakeReply::json(R"({"choices":[{"message":{"role":"assistant","content":"Formatted text."}}]})");
            }
            return FakeReply::text("not found", 404);
        });
    }

    std::vector<FakeRequest> requestsTo(const QByteArray& path) const { return proxy.requestsTo(path, "POST"); }

    // Lines containing "Device token" are dropped so that device registration, which may log from
    // other threads, does not shift the positions checked below.
    static QStringList prewarmLines(const LogTail& log)
    {
        QStringList out;
        for (const QString& line : log.messages())
            if (line.startsWith(QStringLiteral("[PIPE] PREWARM:")) && !line.contains(QStringLiteral("Device token")))
                out << line;
        return out;
    }

    // Every case ends with the complete line, failures included, and the wait is bounded at 15
    // seconds.
    bool runToEnd(const LogTail& log)
    {
        return waitUntil([&] { return log.contains(QStringLiteral("[PIPE] PREWARM: Pipeline pre-warm complete")); }, 15000);
    }

    FakeProxy proxy;
    ControllerTestDoubles doubles;
    StubStream* stream = nullptr;
    std::unique_ptr<RecordingController> controller;
};

TEST_F(OnboardingPrewarmTest, OpensTheStreamUploadsTheSampleAndFormatsALongTranscript)
{
    // 56 characters, which gives the "[56 chars]" of the upload line. That is long enough to be
    // formatted.
    answer("Hello, this is a quick warm up of the dictation service.");
    makeController();
    LogTail log;
    controller->prewarmForOnboarding();
    // Completes the stub stream's opening with no error so the pre-warm can go on. It asserts that
    // the stub accepted the answer.
    ASSERT_TRUE(stream->answer(std::nullopt));
    ASSERT_TRUE(runToEnd(log));

    EXPECT_EQ(prewarmLines(log), (QStringList{
                                     QStringLiteral("[PIPE] PREWARM: Starting pipeline pre-warm for onboarding"),
                                     QStringLiteral("[PIPE] PREWARM: WebSocket connected — disconnecting"),
                                     QStringLiteral("[PIPE] PREWARM: Groq batch OK — [56 chars]"),
                                     QStringLiteral("[PIPE] PREWARM: Format OK — [15 chars]"),
                                     QStringLiteral("[PIPE] PREWARM: Pipeline pre-warm complete"),
                                 }));
    // Opened as a recording opens it, but without context and without audio.
    ASSERT_EQ(stream->openings.size(), 1u);
    // The stream URL comes from ORVANE_PROXY_BASE, set in SetUp.
    EXPECT_EQ(stream->openings[0].url, proxy.baseUrl());
    EXPECT_EQ(stream->openings[0].language, QStringLiteral("auto")); // the registered default
    EXPECT_TRUE(stream->openings[0].context.isEmpty());
    EXPECT_FALSE(stream->openings[0].deviceId.isEmpty());
    EXPECT_EQ(stream->audio, 0);
    EXPECT_GE(stream->disconnects, 1);

    const auto uploads = requestsTo("/transcribe");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].body.contains(sampleWav()));
    // Formatting is switched off in this test, and the pre-warm formats anyway.
    EXPECT_EQ(requestsTo("/format-v2").size(), 1u);
    EXPECT_EQ(controller->state(), RecordingState::idle);
}

TEST_F(OnboardingPrewarmTest, FailuresAreLoggedAsNonFatalAndShortTranscriptsAreNotFormatted)
{
    const struct {
        const char* what;
        QByteArray transcript;
        int transcribeStatus;
        int formatStatus;
        bool streamFails;
        QString uploadLine;
        QString formatLine;
    } rows[] = {
        {"stream refused, short transcript", "Hi there.", 200, 200, true, QStringLiteral("[PIPE] PREWARM: Groq batch OK — [9 chars]"), QString()},
        {"19 characters after trimming", "  nineteen characters \n", 200, 200, false,
         QStringLiteral("[PIPE] PREWARM: Groq batch OK — [23 chars]"), QString()},
        {"upload fails", "", 500, 200, false, QStringLiteral("[PIPE] PREWARM: Groq batch failed (non-fatal): "), QString()},
        {"formatting fails", "Twenty or more characters here.", 200, 500, false,
         QStringLiteral("[PIPE] PREWARM: Groq batch OK — [31 chars]"), QStringLiteral("[PIPE] PREWARM: Groq batch failed (non-fatal): ")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Records are cleared so the request counts are this row's alone.
        proxy.clearRecords();
        answer(row.transcript, row.transcribeStatus, row.formatStatus);
        makeController();
        LogTail log;
        controller->prewarmForOnboarding();
        // In the failing row the stream opening is answered with an invalid-state error, and the
        // pre-warm must log it and carry on.
        ASSERT_TRUE(stream->answer(row.streamFails ? std::optional<RealtimeTranscriptionService::Error>(
                                                         RealtimeTranscriptionService::RealtimeError::invalidState(QStringLiteral("busy")))
                                                   : std::nullopt));
        ASSERT_TRUE(runToEnd(log));
        const QStringList lines = prewarmLines(log);
        // Start, stream, upload and complete are always there. A formatted row adds its format
        // line before complete.
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines[1], row.streamFails ? QStringLiteral("[PIPE] PREWARM: WebSocket failed (non-fatal): ")
                                                  + RealtimeTranscriptionService::errorDescription(
                                                      RealtimeTranscriptionService::RealtimeError::invalidState(QStringLiteral("busy")))
                                            : QStringLiteral("[PIPE] PREWARM: WebSocket connected — disconnecting"));
        EXPECT_TRUE(lines[2].startsWith(row.uploadLine)) << lines[2].toStdString();
        if (row.formatLine.isEmpty()) {
            // Exactly those four lines when nothing is formatted.
            EXPECT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
            EXPECT_TRUE(requestsTo("/format-v2").empty());
        } else {
            EXPECT_TRUE(lines[3].startsWith(row.formatLine)) << lines[3].toStdString();
        }
        EXPECT_GE(stream->disconnects, 1);
        controller.reset();
    }
}

TEST_F(OnboardingPrewarmTest, AMissingSampleSkipsOnlyTheUploadHalf)
{
    answer("unused");
    makeController(std::nullopt);
    // Set after the controller is built, yet the opening uses "de", so the language is read when
    // the pre-warm runs.
    AppSettings::shared().setLanguage(QStringLiteral("de"));
    LogTail log;
    controller->prewarmForOnboarding();
    ASSERT_TRUE(stream->answer(std::nullopt));
    ASSERT_TRUE(runToEnd(log));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("[PIPE] PREWARM: WebSocket connected — disconnecting")));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("[PIPE] PREWARM: Sample audio not found in bundle — skipping Groq pre-warm")));
    EXPECT_TRUE(requestsTo("/transcribe").empty());
    EXPECT_EQ(stream->openings.at(0).language, QStringLiteral("de"));
}

TEST_F(OnboardingPrewarmTest, WhileADictationRunsItOnlyLogsThatItWasSkipped)
{
    answer("unused");
    makeController();
    controller->startRecording();
    ASSERT_EQ(controller->state(), RecordingState::recording);
    const size_t openings = stream->openings.size(); // the recording's own stream
    LogTail log;
    controller->prewarmForOnboarding();
    // The recording's own start may still log from its threads (the device registration).
    EXPECT_EQ(prewarmLines(log), QStringList{QStringLiteral("[PIPE] PREWARM: Skipped — state is recording")});
    EXPECT_EQ(stream->openings.size(), openings);
    // Cancelled so the test does not end with a recording in progress.
    controller->cancelRecording();
}

TEST(BundledPrewarmSample, IsShortSixteenKilohertzMonoSpeech)
{
    QFile wav(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/engine/Resources/prewarm-sample.wav"));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray bytes = wav.readAll();
    ASSERT_GT(bytes.size(), 44);
    EXPECT_EQ(bytes.left(4), "RIFF");
    EXPECT_EQ(bytes.mid(8, 4), "WAVE");
    // WAV header fields are little-endian: u16 joins two bytes low first, and u32 joins two u16
    // values low first.
    const auto u16 = [&](int at) { return quint16(uchar(bytes[at]) | uchar(bytes[at + 1]) << 8); };
    const auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    EXPECT_EQ(u16(20), 1);      // PCM
    EXPECT_EQ(u16(22), 1);      // mono
    EXPECT_EQ(u32(24), 16000u); // Hz
    EXPECT_EQ(u16(34), 16);     // bits
    // "data" at offset 36 means no other chunk sits between fmt and data, so the header is exactly
    // 44 bytes, as the length below assumes.
    EXPECT_EQ(bytes.mid(36, 4), "data");
    // 16000 Hz × 2 bytes × 1 channel = 32000 bytes per second. For example, 64000 data bytes make
    // 2.0 s, which lies within the bounds.
    const double seconds = double(bytes.size() - 44) / 32000.0;
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 8.0);
}

} // namespace
