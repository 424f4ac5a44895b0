// The recording look driven by the real parts: the recording controller's
// level timer reads the recorder on the test microphone and the pill's meter
// and clock follow, on a display with a window manager.

#include "Core/Dictation/RecordingController.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "UI/Pill/MenuBarPillWindow.h"
#include "platform/AccessibilityTrust.h"
#include "support/FakeKeychain.h"
#include "support/FakeWebSocketServer.h"
#include "support/fake/FakeWindowSystem.h"
#include "support/fake/FixedAccessibilityTrust.h"
#include "support/Pixels.h"
#include "support/PulseTestSource.h"
#include "support/QmlScene.h"
#include "support/RecordingMenuBar.h"
#include "support/SharedControllerParts.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"

#include <QQuickWindow>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A tone that comes and goes every 200 ms: levels that move.
QByteArray pulsingTone(int ms)
{
    const int samples = 16 * ms;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const bool on = (i / 3200) % 2 == 0;
        const double v = on ? 14000 * std::sin(2 * M_PI * 440 * i / 16000.0) : 0;
        qToLittleEndian<qint16>(qint16(v), pcm.data() + 2 * i);
    }
    return pcm;
}

TEST(PillCaptureLevels, TheMeterAndClockFollowTheMicrophoneWhileRecording)
{
    WindowManagerDisplay desktop;
    ASSERT_TRUE(desktop.hasWindowManager()) << "run through scripts/wm-display.sh";
    if (!PulseTestSource::serverAvailable())
        GTEST_SKIP() << "no sound server (run inside scripts/desktop-session.sh)";
    PulseTestSource mic;
    ASSERT_TRUE(mic.isLoaded());
    FixedAccessibilityTrust trust;
    FakeWindowSystem windows;
    AccessibilityTrust::setShared(&trust);
    WindowSystem::setShared(&windows);
    KeychainHelper::setBackend(std::make_shared<FakeKeychain>());
    FakeWebSocketServer proxy;
    qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
    AppSettings::shared().setAudioInputDeviceUID(mic.name());
    AppSettings::shared().setChirpSoundEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return AudioDeviceManager().getDeviceID(mic.name()).has_value(); }, 5000));

    const AudioDeviceManager devices;
    MenuBarPillWindow pill([]() -> AppSettings& { return AppSettings::shared(); }, devices);
    CallJournal journal;
    RecordingIndicator indicator(journal);
    pill.updateMicName();
    pill.show();

    RecordingController::Parts parts;
    parts.launcherIsRunning = [] { return false; };
    parts.pill = &pill;
    parts.indicator = &indicator;
    parts.trust = &trust;
    parts.windows = &windows;
    auto controller = std::make_unique<RecordingController>(withSharedParts(std::move(parts)));
    mic.play(pulsingTone(20000), true);
    controller->startRecording();
    ASSERT_TRUE(waitUntil([&] { return controller->state() == RecordingState::recording; }, 15000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pill.window(), scaledWaitMs(5000)));
    EXPECT_TRUE(waitUntil([&] { return pill.window()->width() == 146; }));
    EXPECT_EQ(pill.window()->width(), 146);

    // Loud and quiet levels both reach the meter within a couple of seconds.
    ASSERT_TRUE(waitUntil([&] {
        const QList<qreal> levels = pill.viewModel().audioLevels();
        const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
        return *high > 0.1 && *low < 0.02;
    }, 15000)) << "levels: " << QString::number(pill.viewModel().audioLevels().last()).toStdString();
    ASSERT_TRUE(waitUntil([&] { return pill.viewModel().recordingSeconds() >= 1; }, 10000)) << "the one-second tick";
    // The tone pulses: a loaded machine can catch every bar in a quiet spell, so
    // the meter is looked at until it shows a loud one (it must, within seconds).
    const QColor bgCard = rgbF(0.094, 0.11, 0.149);
    QImage image;
    qreal ink = 0;
    waitUntil([&] {
        image = QmlScene::grabFromDisplay(pill.window());
        ink = opacityOf(strongestInk(image, QRect(18, 12, 40, 20), bgCard), rgbF(1.0, 0.35, 0.35), bgCard);
        return ink > 0.8;
    }, 5000);
    QmlScene::saveShot(image, QStringLiteral("pill-recording-live-dark"));
    EXPECT_GT(ink, 0.8);

    controller->cancelRecording();
    EXPECT_FALSE(pill.viewModel().isRecording());
    EXPECT_EQ(pill.viewModel().statusMessage(), QStringLiteral("Cancelled"));
    EXPECT_TRUE(waitUntil([&] { return pill.window()->width() == 116; }));
    EXPECT_EQ(pill.window()->width(), 116);

    controller.reset();
    mic.stopPlaying();
    AppSettings::shared().setAudioInputDeviceUID(QString());
    WindowSystem::setShared(nullptr);
    AccessibilityTrust::setShared(nullptr);
}

} // namespace
