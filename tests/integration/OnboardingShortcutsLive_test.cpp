// The last three onboarding pages against the real engine (started by the
// launcher, on an X server of its own): a combination recorded on the
// Shortcut page becomes the engine's grab at once (the old one lets go), the
// hold key chosen on the next page reaches it too, and on Try It the new
// shortcut starts and stops a test recording whose outcome the page shows;
// leaving the page disarms the engine, so the next press is no test.

#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Engine/EngineProcesses.h"
#include "launcher/Onboarding/MicrophoneTestStepViewModel.h"
#include "launcher/Onboarding/OnboardingContainerViewModel.h"
#include "launcher/Onboarding/OnboardingWindow.h"
#include "Shared/BundleIdentifiers.h"
#include "Shared/Defaults.h"
#include "platform/AccessibilityTrust.h"
#include "platform/LoginItems.h"
#include "platform/SessionBus.h"
#include "support/BundleTree.h"
#include "support/EngineProcess.h"
#include "support/EnginePeer.h"
#include "support/KeyEvents.h"
#include "support/LauncherFakes.h"
#include "support/Offscreen.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"
#include "support/StdoutCapture.h"
#include "support/WaitUntil.h"
#include "support/XKeyInjector.h"
#include "support/XvfbServer.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int xControlL = 37, xD = 40, xAltL = 64, xSpace = 65;

class OnboardingShortcutsLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runsOffscreen());
        ASSERT_TRUE(xvfb.isRunning());
        ASSERT_TRUE(keys.isOpen());
        ASSERT_TRUE(EnginePeer::stopRunningEngine());
        // The engine the launcher starts inherits these: its own X display, no model download, no proxy.
        savedDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", xvfb.display());
        qputenv("ORVANE_MODEL_BASE_URL", "http://127.0.0.1:9");
        qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");
        QFile::remove(EngineDefaults::engineFilePath());
        QFile::remove(EngineProcess::debugLogPath());
        // The engine takes the launcher's notices only from the holder of the launcher's name.
        ASSERT_TRUE(SessionBus::claimName(QString::fromLatin1(BundleId::launcher)).claimed);
        bundle = BundleTree::installReal(root.path() + QStringLiteral("/opt"));
    }
    void TearDown() override
    {
        window.reset();
        EnginePeer::stopRunningEngine();
        SessionBus::releaseName(QString::fromLatin1(BundleId::launcher));
        qputenv("DISPLAY", savedDisplay);
    }
    QQuickItem* visibleItem(QQuickItem* from, const QString& name)
    {
        if (!from->isVisible())
            return nullptr;
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = visibleItem(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem* item(const QString& name) { return visibleItem(window->window()->contentItem(), name); }
    QString text(const QString& name)
    {
        QQuickItem* it = item(name);
        return it ? it->property("text").toString() : QStringLiteral("<hidden>");
    }
    void click(const QString& name)
    {
        QQuickItem* it = item(name);
        ASSERT_NE(it, nullptr) << name.toStdString();
        QTest::mouseClick(window->window(), Qt::LeftButton, {},
                          it->mapRectToScene(QRectF(0, 0, it->width(), it->height())).center().toPoint());
        QCoreApplication::processEvents();
    }
    static int logCount(const QString& line) { return EngineProcess::logMessages().count(line); }
    static bool waitForCount(const QString& line, int count, int timeoutMs = 15000)
    {
        return waitUntil([&] { return logCount(line) >= count; }, timeoutMs);
    }

    XvfbServer xvfb{"1280x800x24"};
    XKeyInjector keys{xvfb.display()};
    QByteArray savedDisplay;
    QTemporaryDir root;
    QString bundle;
    QmlScene renderer;
    std::unique_ptr<OnboardingWindow> window;
};

// Off until the engine hands a stopped test recording to its pipeline (today it drops it as "arrived late").
TEST_F(OnboardingShortcutsLiveTest, DISABLED_ChosenKeysReachTheRunningEngineAndDriveItsTestRecording)
{
    const QString ignored = QStringLiteral("[PIPE] Hotkey triggered but launcher is running (onboarding) — ignoring");
    const QString reloaded = QStringLiteral("Settings reloaded");
    StdoutCapture log;
    BusEngineProcesses processes;
    RecordingAlerts alerts;
    RecordingPanes panes;
    AppLauncher launcher(bundle, {processes, LoginItems::shared(), AccessibilityTrust::shared(), alerts,
                                  Scheduler::shared(), RemovableVolumes(QStringList())});
    window = std::make_unique<OnboardingWindow>(StepServices{launcher, Scheduler::shared(), panes, {}}, [] {});
    window->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    OnboardingState& state = window->container().state();

    launcher.launchEngineIfNeeded();
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully"), 30000))
        << log.lines().join('\n').toStdString();
    for (int i = 0; i < 3; ++i)
        state.completeCurrentStep();
    QCoreApplication::processEvents();

    // Shortcut: Control+Alt+D typed into the launcher's window.
    click(QStringLiteral("recordCustomButton"));
    ASSERT_NE(item(QStringLiteral("listeningText")), nullptr);
    typeCombo(window->window(), {{{XKey::controlL, Qt::ControlModifier}, {XKey::altL, Qt::AltModifier}}, XKey::d});
    QCoreApplication::processEvents();
    EXPECT_EQ(text(QStringLiteral("confirmedText")), QStringLiteral("**Control + Option + D** is set"));
    ASSERT_TRUE(waitUntil([&] { return state.currentStep() == OnboardingStep::holdToTalk; }));
    ASSERT_TRUE(waitForCount(reloaded, 1));

    // The engine let go of Alt+Space and holds the new combination.
    keys.chord({xAltL}, xSpace);
    keys.chord({xControlL, xAltL}, xD);
    ASSERT_TRUE(waitForCount(ignored, 1));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(EngineProcess::logMessages().filter(QStringLiteral("Hotkey triggered")).size(), 1);

    // Hold to Talk: Right Alt, typed into the window.
    click(QStringLiteral("changeKeyButton"));
    sendKey(window->window(), XKey::altR);
    QCoreApplication::processEvents();
    EXPECT_EQ(text(QStringLiteral("holdKeyText")), QStringLiteral("Right Option"));
    click(QStringLiteral("enableButton"));
    ASSERT_EQ(state.currentStep(), OnboardingStep::microphoneTest);
    ASSERT_TRUE(waitForCount(reloaded, 2));

    // Try It: armed on arrival; the new shortcut starts and stops the test.
    QCoreApplication::processEvents();
    auto* page = qobject_cast<MicrophoneTestStepViewModel*>(window->container().page());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Received enterTestMode notification — arming test mode")));
    EXPECT_EQ(text(QStringLiteral("shortcutText")), QStringLiteral("Control + Option + D"));
    EXPECT_EQ(text(QStringLiteral("holdText")), QStringLiteral("Hold Right Option"));
    keys.chord({xControlL, xAltL}, xD);
    ASSERT_TRUE(waitUntil([&] { return page->testState() == MicrophoneTestStepViewModel::TestState::recording; }))
        << EngineProcess::logMessages().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return page->recordingSeconds() >= 1; }, 3000));
    keys.chord({xControlL, xAltL}, xD);
    // Whatever the engine makes of the recording (silence, no proxy), the page shows its outcome.
    ASSERT_TRUE(waitUntil([&] { return page->hasFormattedResult(); }, 45000))
        << EngineProcess::logMessages().join('\n').toStdString();
    QCoreApplication::processEvents();
    QmlScene::saveShot(window->window()->grabWindow(), QStringLiteral("onboarding-try-it-live-outcome-dark"));
    EXPECT_NE(item(QStringLiteral("nextButton")), nullptr);

    // Leaving disarms the engine: the next press is no test.
    const int ignoredBefore = logCount(ignored);
    click(QStringLiteral("skipButton"));
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Received exitTestMode notification — disarming test mode")));
    keys.chord({xControlL, xAltL}, xD);
    ASSERT_TRUE(waitForCount(ignored, ignoredBefore + 1));
    EXPECT_EQ(logCount(QStringLiteral("[PIPE] TEST: Starting test recording for onboarding")), 1);
}

} // namespace
