// The Shortcut page's recorder sheet on the desktop's own X display, beside
// the running engine and another program that holds Super+Space: while the
// sheet listens the window takes the whole keyboard, so the combination
// reaches the sheet (not the other program) and the page shows the engine's
// word that it is taken. The keyboard is given back when listening ends.
// Keys are raw X keycodes through XTest, as a user's keyboard would send them.

#include "Shared/KeyModifiers.h"
#include "launcher/Onboarding/OnboardingContainerViewModel.h"
#include "launcher/Onboarding/OnboardingWindow.h"
#include "launcher/Onboarding/ShortcutStepViewModel.h"
#include "support/DrawnItems.h"
#include "support/EngineProcess.h" // runs alone among tests with an engine (tests/CMakeLists.txt)
#include "support/LaunchedEngineSession.h"
#include "support/fake/ManualScheduler.h"
#include "support/QmlScene.h"
#include "support/QuickItems.h"
#include "support/WaitUntil.h"
#include "support/X11TestClient.h"
#include "support/XKeyInjector.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

constexpr unsigned long kSpaceSym = 0x20; // XK_space
constexpr int xSpace = 65, xSuperL = 133;

class OnboardingShortcutCaptureX11Test : public ::testing::Test, protected DrawnItems {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the test desktop's X display";
        ASSERT_TRUE(keys.isOpen());
        ASSERT_TRUE(other.connected());
        const QString missing = session.prepare("http://127.0.0.1:9");
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    }
    void TearDown() override
    {
        window.reset();
        session.finish(HasFailure());
    }
    QQuickWindow* drawnWindow() const override { return window->window(); }
    void shot(const QString& state)
    {
        QCoreApplication::processEvents();
        QmlScene::saveShot(window->window()->grabWindow(), QStringLiteral("onboarding-capture-") + state);
        EXPECT_EQ(textsOutsideWindow(window->window()), QStringList()) << state.toStdString();
    }
    void activate()
    {
        window->window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->window(), scaledWaitMs(5000)));
    }

    XKeyInjector keys{qgetenv("DISPLAY")};
    X11TestClient other;
    LaunchedEngineSession session;
    // The page's confirmation delay waits on this clock: the engine's verdict may take its time.
    ManualScheduler pageClock;
    QmlScene renderer;
    std::unique_ptr<OnboardingWindow> window;
};

TEST_F(OnboardingShortcutCaptureX11Test, ACombinationAnotherProgramHoldsReachesTheSheetAndIsNamedTaken)
{
    ASSERT_TRUE(other.grabKey(kSpaceSym, X11TestClient::kSuper));
    window = session.openAtShortcutPage(pageClock);
    ASSERT_TRUE(window);
    OnboardingState& state = window->container().state();
    auto* page = qobject_cast<ShortcutStepViewModel*>(window->container().page());
    ASSERT_NE(page, nullptr);
    activate();

    // The focus going to another window ends listening: nothing confirmed, the keyboard free.
    click(QStringLiteral("recordCustomButton"));
    ASSERT_TRUE(page->isListening());
    EXPECT_FALSE(other.grabKeyboard()) << "the listening window does not hold the keyboard";
    QWindow elsewhere;
    elsewhere.resize(200, 100);
    elsewhere.show();
    elsewhere.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return !page->isRecording(); }));
    EXPECT_FALSE(page->confirmed());
    EXPECT_TRUE(waitUntil([&] { return other.grabKeyboard(); })) << "the keyboard stays taken";
    other.ungrabKeyboard();
    elsewhere.hide();
    activate();

    // Super+Space into the sheet: heard, and the engine's verdict named on the page.
    click(QStringLiteral("recordCustomButton"));
    ASSERT_TRUE(page->isListening());
    shot(QStringLiteral("listening"));
    keys.chord({xSuperL}, xSpace);
    ASSERT_TRUE(waitUntil([&] { return page->confirmed(); })) << "the sheet never heard Super+Space";
    EXPECT_EQ(page->keyCode(), 49);
    EXPECT_EQ(page->modifiers(), KeyModifiers::kCommand);
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("conflictText")) != QStringLiteral("<hidden>"); }, 15000));
    EXPECT_EQ(text(QStringLiteral("conflictText")),
              QStringLiteral("\u26a0 Another application uses Super+Space \u2014 this shortcut won't work"));
    // No success mark beside it: the combination is called taken.
    EXPECT_EQ(text(QStringLiteral("confirmedText")), QStringLiteral("**Super + Space** is taken"));
    EXPECT_EQ(state.currentStep(), OnboardingStep::shortcut) << "the page waits for the user's choice";
    shot(QStringLiteral("held-elsewhere"));
    EXPECT_EQ(other.keyPressesReceived(), 0) << "the other program's grab fired while the sheet listened";

    // Given back: the other program's grab fires again, and it can take the keyboard.
    EXPECT_TRUE(other.grabKeyboard());
    other.ungrabKeyboard();
    keys.chord({xSuperL}, xSpace);
    EXPECT_TRUE(waitUntil([&] { return other.keyPressesReceived() == 1; }));
}

} // namespace
