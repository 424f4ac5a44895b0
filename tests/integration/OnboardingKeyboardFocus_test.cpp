// The onboarding from the keyboard alone, in a real window framed by a window
// manager: each page opens with its main button holding the keyboard focus
// (a page whose one button would skip it rests on its status text instead),
// drawn with the accent ring, and one Return typed through XTest presses it,
// from Get Started to Launch Orvane (both Try It cards included). Each page
// saved under ui-shots/ as it opened.

#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/HoldToTalkStepViewModel.h"
#include "launcher/Onboarding/MicrophoneTestStepViewModel.h"
#include "Shared/KeyCaptureRules.h"
#include "launcher/Onboarding/OnboardingContainerViewModel.h"
#include "launcher/Onboarding/OnboardingWindow.h"
#include "Shared/Defaults.h"
#include "Shared/OrvaneNotification.h"
#include "support/OnboardingFixture.h"
#include "support/Pixels.h"
#include "support/QmlScene.h"
#include "support/QuickItems.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"
#include "support/XKeyInjector.h"

#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int xReturn = 36;
const QColor kCopper = rgbF(0.769, 0.518, 0.361);

class OnboardingKeyboardFocusTest : public OnboardingFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isOpen());
        ASSERT_TRUE(desktop.hasWindowManager()) << "run through scripts/wm-display.sh";
        ASSERT_TRUE(keys.isOpen());
        OnboardingFixture::SetUp();
        window = std::make_unique<OnboardingWindow>(services(), [this] { ++completions; });
        window->present();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->window(), scaledWaitMs(5000)));
    }
    void TearDown() override
    {
        window.reset();
        OnboardingFixture::TearDown();
    }

    QQuickWindow* w() const { return window->window(); }
    OnboardingState& state() { return window->container().state(); }
    QString focusedName() const
    {
        QQuickItem* focused = w()->activeFocusItem();
        if (!focused)
            return QStringLiteral("<none>");
        return shown(focused) ? focused->objectName() : QStringLiteral("<hidden %1>").arg(focused->objectName());
    }
    // The page has just opened: its status text has the focus, every text in the window.
    void expectOpensOnText(const QString& text, const QString& shot)
    {
        SCOPED_TRACE(shot.toStdString());
        EXPECT_TRUE(waitUntil([&] { return focusedName() == text; })) << "focus on " << focusedName().toStdString();
        QCoreApplication::processEvents();
        QmlScene::saveShot(w()->grabWindow(), QStringLiteral("onboarding-focus-") + shot);
        EXPECT_EQ(textsOutsideWindow(w()), QStringList());
    }
    // The page has just opened: `button` has the focus with its ring drawn, every text in the window.
    void expectOpensOn(const QString& button, const QString& shot)
    {
        SCOPED_TRACE(shot.toStdString());
        EXPECT_TRUE(waitUntil([&] { return focusedName() == button; })) << "focus on " << focusedName().toStdString();
        QQuickItem* focused = w()->activeFocusItem();
        ASSERT_NE(focused, nullptr);
        QQuickItem* ring = focused->findChild<QQuickItem*>(QStringLiteral("focusRing"));
        ASSERT_NE(ring, nullptr);
        EXPECT_TRUE(waitUntil([&] { return ring->isVisible(); })) << "no ring";
        QCoreApplication::processEvents();
        const QImage image = w()->grabWindow();
        QmlScene::saveShot(image, QStringLiteral("onboarding-focus-") + shot);
        // The ring's line, 2 points left of the button's edge.
        const QRect edge = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height())).toRect();
        const QColor line = pixel(image, {edge.left() - 2, edge.center().y()});
        EXPECT_TRUE(near(line, kCopper, 24)) << line.name().toStdString();
        EXPECT_EQ(textsOutsideWindow(w()), QStringList());
    }
    void typeReturn()
    {
        keys.tap(xReturn);
        desktop.sync();
    }
    // The engine's answer to a Try It recording, as it reports it.
    void engineAnswers(const QString& raw, const QString& result)
    {
        Defaults engine(EngineDefaults::engineFilePath());
        engine.set(QStringLiteral("testTranscriptionRaw"), raw);
        engine.set(QStringLiteral("testTranscriptionResult"), result);
        engine.synchronize();
        auto* page = qobject_cast<MicrophoneTestStepViewModel*>(window->container().page());
        ASSERT_NE(page, nullptr);
        page->onNotice(OrvaneNotification::testRecordingStarted);
        page->onNotice(OrvaneNotification::testResultReady);
        QCoreApplication::processEvents();
    }

    WindowManagerDisplay desktop;
    XKeyInjector keys{qgetenv("DISPLAY")};
    QmlScene renderer; // software rendering, as the launcher draws
    std::unique_ptr<OnboardingWindow> window;
    int completions = 0;
};

TEST_F(OnboardingKeyboardFocusTest, EveryPageOpensOnItsMainButtonAndReturnPressesIt)
{
    expectOpensOn(QStringLiteral("getStartedButton"), QStringLiteral("welcome"));
    typeReturn();
    ASSERT_TRUE(waitUntil([&] { return state().currentStep() == OnboardingStep::microphone; }));

    expectOpensOn(QStringLiteral("openMicrophoneSettingsButton"), QStringLiteral("microphone"));
    typeReturn();
    EXPECT_TRUE(waitUntil([&] { return panes.calls.contains(QStringLiteral("open sound")); }));
    state().completeCurrentStep(); // the engine reported the microphone

    // Its one button skips the check: a stray Return does nothing.
    expectOpensOnText(QStringLiteral("accessibilityTitle"), QStringLiteral("accessibility"));
    typeReturn();
    QTest::qWait(200);
    EXPECT_EQ(state().currentStep(), OnboardingStep::accessibility);
    state().completeCurrentStep(); // the engine reported its keyboard access

    expectOpensOn(QStringLiteral("useDefaultButton"), QStringLiteral("shortcut"));
    typeReturn();
    ASSERT_TRUE(waitUntil([&] { return state().currentStep() == OnboardingStep::holdToTalk; }));

    expectOpensOn(QStringLiteral("enableButton"), QStringLiteral("hold-to-talk"));
    typeReturn();
    ASSERT_TRUE(waitUntil([&] { return state().currentStep() == OnboardingStep::microphoneTest; }));
    EXPECT_TRUE(EngineDefaults::readEngineSettings()->boolean(QStringLiteral("holdToTalk")));

    // Try It: a card waiting for the user's shortcut rests on its
    // instructions (a stray Return skips nothing); a result, "Next".
    expectOpensOnText(QStringLiteral("subtitle"), QStringLiteral("try-it-first-sample"));
    typeReturn();
    QTest::qWait(200);
    EXPECT_EQ(state().currentStep(), OnboardingStep::microphoneTest);
    engineAnswers(QStringLiteral("hey maren"), QStringLiteral("Hey Maren,"));
    expectOpensOn(QStringLiteral("nextButton"), QStringLiteral("try-it-first-result"));
    typeReturn();
    auto* tryIt = qobject_cast<MicrophoneTestStepViewModel*>(window->container().page());
    ASSERT_NE(tryIt, nullptr);
    ASSERT_TRUE(waitUntil([&] { return tryIt->selectedCard() == MicrophoneTestStepViewModel::SampleCard::todo; }));
    expectOpensOnText(QStringLiteral("subtitle"), QStringLiteral("try-it-second-sample"));
    typeReturn();
    QTest::qWait(200);
    EXPECT_FALSE(state().isFinished());
    // Skip for now, Tab away.
    for (int i = 0; i < 10 && focusedName() != QStringLiteral("skipButton"); ++i)
        QTest::keyClick(w(), Qt::Key_Tab);
    ASSERT_EQ(focusedName(), QStringLiteral("skipButton"));
    typeReturn();
    ASSERT_TRUE(waitUntil([&] { return state().isFinished(); }));
    EXPECT_EQ(state().status(OnboardingStep::microphoneTest), StepStatus::skipped);

    expectOpensOn(QStringLiteral("launchButton"), QStringLiteral("completion"));
    typeReturn();
    EXPECT_TRUE(waitUntil([&] { return completions == 1; }));
}

// Return held down presses the focused button once, not the next page's too.
TEST_F(OnboardingKeyboardFocusTest, AHeldReturnPressesOnlyOnce)
{
    expectOpensOn(QStringLiteral("getStartedButton"), QStringLiteral("welcome-held"));
    keys.press(xReturn);
    desktop.sync();
    ASSERT_TRUE(waitUntil([&] { return state().currentStep() == OnboardingStep::microphone; }));
    // The keyboard repeats a held key; the Microphone page's button is focused by now.
    EXPECT_TRUE(waitUntil([&] { return focusedName() == QStringLiteral("openMicrophoneSettingsButton"); }));
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(w(), &repeat);
    keys.release(xReturn);
    desktop.sync();
    QTest::qWait(100);
    EXPECT_TRUE(panes.calls.isEmpty()) << panes.calls.join(' ').toStdString();
}

// On a layout where Right Alt is AltGr (German here) the hold-key step
// refuses it from the real keyboard with the words Settings uses, and
// listens on.
TEST_F(OnboardingKeyboardFocusTest, TheHoldKeyStepSaysWhyAltGrIsRefused)
{
    const auto setLayout = [](const char* layout) {
        return QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), QString::fromLocal8Bit(qgetenv("DISPLAY")),
                                                               QStringLiteral("-layout"), QString::fromLatin1(layout)});
    };
    ASSERT_EQ(setLayout("de"), 0) << "setxkbmap (x11-xkb-utils) is needed";
    while (state().currentStep() != OnboardingStep::holdToTalk)
        state().completeCurrentStep();
    auto* page = qobject_cast<HoldToTalkStepViewModel*>(window->container().page());
    ASSERT_NE(page, nullptr);
    expectOpensOn(QStringLiteral("enableButton"), QStringLiteral("hold-to-talk-altgr-layout"));
    page->startRecordingKey();
    QCoreApplication::processEvents();
    constexpr int xAltR = 108;
    keys.tap(xAltR);
    desktop.sync();
    const bool refused = waitUntil([&] { return page->showRejection(); });
    setLayout("us");
    ASSERT_TRUE(refused) << "AltGr went by without a word";
    EXPECT_EQ(page->rejectionText(), KeyCaptureRules::kAltGrRejection);
    EXPECT_TRUE(page->isRecordingKey()) << "the step listens on";
    QQuickItem* said = findItem(w(), QStringLiteral("rejectionText"));
    ASSERT_NE(said, nullptr);
    EXPECT_TRUE(waitUntil([&] { return shown(said) && said->opacity() == 1.0; }));
    QmlScene::saveShot(w()->grabWindow(), QStringLiteral("onboarding-hold-key-altgr-refused"));
    EXPECT_EQ(textsOutsideWindow(w()), QStringList());
}

} // namespace
