// One dictation with the real parts: a shortcut injected into an X server, the
// test sound server's microphone, and a local proxy that speaks the stream.

#include "Core/Dictation/RecordingController.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/AccessibilityTrust.h"
#include "support/FakeKeychain.h"
#include "support/FakeWebSocketServer.h"
#include "support/fake/FakeWindowSystem.h"
#include "support/fake/FixedAccessibilityTrust.h"
#include "support/LogTail.h"
#include "support/PulseTestSource.h"
#include "support/RecordingMenuBar.h"
#include "support/fake/RecordingTextPaster.h"
#include "support/SharedControllerParts.h"
#include "support/WaitUntil.h"
#include "support/XFocusWindow.h"
#include "support/XKeyInjector.h"
#include "support/XvfbServer.h"

#include <QHash>
#include <QJsonObject>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
constexpr int xAltL = 64, xSpace = 65;

// A slow rising ramp: any two chunks swapped on the way show as a step down.
QByteArray ramp(int ms)
{
    const int samples = 16 * ms;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(-20000 + qint64(40000) * i / samples), pcm.data() + 2 * i);
    return pcm;
}

qint16 sampleAt(const QByteArray& pcm, int index) { return qFromLittleEndian<qint16>(pcm.constData() + 2 * index); }

class RecordingControllerMicrophoneTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (!server.isRunning())
            GTEST_SKIP() << "Xvfb is not available";
        if (!PulseTestSource::serverAvailable())
            GTEST_SKIP() << "no sound server (run inside scripts/desktop-session.sh)";
        ASSERT_TRUE(window.isReady());
        ASSERT_TRUE(keys.isOpen());
        ASSERT_TRUE(mic.isLoaded());
        AccessibilityTrust::setShared(&trust);
        WindowSystem::setShared(&windows);
        KeychainHelper::setBackend(std::make_shared<FakeKeychain>());
        AppSettings::shared().setAudioInputDeviceUID(mic.name());
        AppSettings::shared().setChirpSoundEnabled(false);
        ASSERT_TRUE(waitUntil([&] { return AudioDeviceManager().getDeviceID(mic.name()).has_value(); }, 5000));
    }
    void TearDown() override
    {
        controller.reset();
        AppSettings::shared().setAudioInputDeviceUID(QString());
        WindowSystem::setShared(nullptr);
        AccessibilityTrust::setShared(nullptr);
    }

    // Plays the microphone's ramp and dictates through the shortcut, holding
    // the recording `speakMs` once the stream is live.
    void dictate(int speakMs, int endWaitMs)
    {
        mic.play(ramp(4000));
        keys.chord({xAltL}, xSpace);
        ASSERT_TRUE(waitUntil([&] { return controller->state() == RecordingState::recording; }, 5000));
        ASSERT_TRUE(waitUntil([&] { return controller->isRealtimeActive(); }, 10000));
        QTest::qWait(speakMs);
        keys.chord({xAltL}, xSpace);
        ASSERT_TRUE(waitUntil([&] { return controller->state() == RecordingState::idle; }, endWaitMs));
    }

    std::optional<int> streamConnection() const
    {
        for (int i = 0; i < proxy.connectionCount(); ++i) {
            if (proxy.connection(i).upgraded && proxy.connection(i).path.contains("/scribe"))
                return i;
        }
        return std::nullopt;
    }

    XvfbServer server;
    FixedAccessibilityTrust trust;
    FakeWindowSystem windows;
    RecordingTextPaster paster;
    XFocusWindow window{server.display()};
    XKeyInjector keys{server.display()};
    PulseTestSource mic;
    FakeWebSocketServer proxy;
    std::unique_ptr<RecordingController> controller;
};

TEST_P(RecordingControllerMicrophoneTest, ShortcutStreamsEveryChunkInCaptureOrder)
{
    FakeWebSocketServer::Script script;
    script.firstReplyDelay = std::chrono::milliseconds(GetParam());
    proxy.setScript(script);
    qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
    windows.front = FrontmostApplication{7, 777, QStringLiteral("Editor")};

    RecordingController::Parts parts;
    parts.grabber = [this] { return GlobalKeyGrabber::createX11(server.display()); };
    parts.launcherIsRunning = [] { return false; };
    parts.paster = &paster; // the desktop's own display is not this test's
    controller = std::make_unique<RecordingController>(withSharedParts(std::move(parts)));
    ASSERT_TRUE(controller->startListening());

    LogTail log;
    ASSERT_NO_FATAL_FAILURE(dictate(1500, 5000));

    const std::optional<int> index = streamConnection();
    ASSERT_TRUE(index);
    const QList<QJsonObject> frames = proxy.jsonFrames(*index);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.first().value(QStringLiteral("type")).toString(), QStringLiteral("start"));
    EXPECT_EQ(frames.first().value(QStringLiteral("context")).toObject().value(QStringLiteral("appName")).toString(),
              QStringLiteral("Editor"));

    // Everything the recorder handed over went out, queued chunks first, in order.
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("[PIPE] ④ Audio data ready")); }, 2000));
    const QList<QByteArray> chunks = proxy.audioChunks(*index);
    QByteArray streamed;
    for (const QByteArray& c : chunks)
        streamed += c;
    ASSERT_GT(chunks.size(), 10);
    if (GetParam() > 0) {
        EXPECT_TRUE(log.contains(QStringLiteral("queued chunks)")));
        EXPECT_FALSE(log.contains(QStringLiteral("(flushed 0 queued chunks)")));
    }
    int steps = 0;
    qint16 previous = std::numeric_limits<qint16>::min();
    for (int i = 0; i < streamed.size() / 2; i += 16) {
        const qint16 s = sampleAt(streamed, i);
        if (s == 0)
            continue; // silence before the ramp reached the source
        if (s < previous - 200)
            ++steps;
        previous = s;
    }
    EXPECT_EQ(steps, 0) << "chunks arrived out of capture order";
}

class StatusBarDelegate : public RecordingControllerDelegate {
public:
    explicit StatusBarDelegate(StatusBarController& statusBar) : m_statusBar(statusBar) {}
    void recordingControllerDidTranscribe(const QString&) override {}
    void recordingControllerDidFail(const RecordingFailure&) override {}
    void recordingControllerDidFallbackToLocal(const QString&) override {}
    StatusBarController* statusBarController() const override { return &m_statusBar; }

private:
    StatusBarController& m_statusBar;
};

// The stop key hands the sound server's recording over (and with it the
// stream's commit) before the tray and the pill take the processing state:
// their redraws on the main thread run while the commit is on its way. Both
// still show processing before the dictation ends.
TEST_P(RecordingControllerMicrophoneTest, TheStopHandsTheRecordingOverBeforeTheTrayAndPillShowProcessing)
{
    if (GetParam() > 0)
        GTEST_SKIP() << "the stream's readiness plays no part here";
    proxy.setScript(FakeWebSocketServer::Script{});
    qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
    windows.front = FrontmostApplication{7, 777, QStringLiteral("Editor")};

    CallJournal journal;
    RecordingPill pill{journal};
    RecordingStatusBar statusBar{journal};
    StatusBarDelegate delegate{statusBar};
    RecordingController::Parts parts;
    parts.grabber = [this] { return GlobalKeyGrabber::createX11(server.display()); };
    parts.launcherIsRunning = [] { return false; };
    parts.paster = &paster;
    parts.pill = &pill;
    controller = std::make_unique<RecordingController>(withSharedParts(std::move(parts)));
    controller->setDelegate(&delegate);
    ASSERT_TRUE(controller->startListening());

    // What each of them saw when it was told of the processing state: whether the run had the recording.
    QHash<QString, bool> handedOverAt;
    journal.onNote = [&](const QString& call) {
        if ((call == QStringLiteral("pill.showProcessing") || call == QStringLiteral("statusBar.updateState:processing"))
            && !handedOverAt.contains(call))
            handedOverAt.insert(call, controller->transcriptionTask() != nullptr);
    };
    ASSERT_NO_FATAL_FAILURE(dictate(800, 10000));
    journal.onNote = nullptr;

    for (const QString& call : {QStringLiteral("statusBar.updateState:processing"), QStringLiteral("pill.showProcessing")}) {
        SCOPED_TRACE(call.toStdString());
        ASSERT_TRUE(handedOverAt.contains(call)) << "processing was never shown";
        EXPECT_TRUE(handedOverAt.value(call)) << "shown before the recording was handed over";
        EXPECT_LT(journal.calls.indexOf(call), journal.calls.indexOf(QStringLiteral("pill.showIdle")))
            << journal.calls.join(QLatin1Char(' ')).toStdString();
    }
}

// Ready at once, and ready only after two seconds of queued audio.
INSTANTIATE_TEST_SUITE_P(ReadyDelay, RecordingControllerMicrophoneTest, ::testing::Values(0, 2000));
} // namespace
