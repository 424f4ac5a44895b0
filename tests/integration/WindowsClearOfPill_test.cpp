// The engine's ordinary windows (Settings, History, About) opened from the
// tray panel on an X display with a window manager (openbox) while the pill
// floats at its place: each window's frame, title bar included, stays clear
// of the pill, its texts inside it and its main button in reach. The whole
// screen of each state is saved under build/ui-shots. A laptop's screen,
// where the Settings form takes most of the height.
// Display: 1366x768

#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "UI/Pill/MenuBarPillWindow.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "support/fake/ManualScheduler.h"
#include "support/QmlScene.h"
#include "support/QuickItems.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

struct Opened {
    const char* name;
    std::function<void(TrayStatusBarController&)> open;
    std::function<QQuickWindow*(TrayStatusBarController&)> window;
    const char* mainButton; // empty: the window has none
};

class WindowsClearOfPillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isOpen());
        ASSERT_TRUE(desktop.hasWindowManager()) << "run through scripts/wm-display.sh";
        Scheduler::setShared(&scheduler);
        AppSettings::shared().clearPillPosition();
        AppSettings::shared().setShowVisualFeedback(true);
        pill = std::make_unique<MenuBarPillWindow>([]() -> AppSettings& { return AppSettings::shared(); }, devices);
        controller = std::make_unique<TrayStatusBarController>([] {}, [] {}, [] {},
                                                               TrayStatusBarController::Parts::desktop(scene.engine(), *pill, [](bool) {}));
    }
    void TearDown() override
    {
        controller.reset();
        pill.reset();
        Scheduler::setShared(nullptr);
    }
    // Lets the window manager, the server and Qt agree on what is where.
    void settle(int ms = 200)
    {
        desktop.sync();
        QTest::qWait(ms);
        QCoreApplication::processEvents();
    }
    // The whole screen, pill and frames included.
    void shoot(const QString& name)
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        const QImage image = screen->grabWindow(0).toImage();
        ASSERT_FALSE(image.isNull());
        QmlScene::saveShot(image, name);
    }

    WindowManagerDisplay desktop;
    ManualScheduler scheduler;
    AudioDeviceManager devices;
    QmlScene scene;
    std::unique_ptr<MenuBarPillWindow> pill;
    std::unique_ptr<TrayStatusBarController> controller;
};

TEST_F(WindowsClearOfPillTest, EachWindowOpensWithItsTitleBarClearOfThePill)
{
    pill->show();
    ASSERT_NE(pill->window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pill->window(), scaledWaitMs(30000)));
    settle();
    const QRect pillFrame = pill->screenFrame();
    ASSERT_FALSE(pillFrame.isNull());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(screen.contains(pillFrame.center())) << "the pill is on screen";

    QQuickWindow* settings = nullptr;
    const Opened windows[] = {
        {"settings", [](TrayStatusBarController& c) { c.popoverViewModel().openSettings(); },
         [&settings](TrayStatusBarController&) { return settings; }, "saveButton"},
        {"history", [](TrayStatusBarController& c) { c.popoverViewModel().showHistory(); },
         [](TrayStatusBarController& c) { return c.historyWindow(); }, ""},
        {"about", [](TrayStatusBarController& c) { c.popoverViewModel().showAbout(); },
         [](TrayStatusBarController& c) { return c.aboutWindow(); }, ""},
    };
    for (const Opened& w : windows) {
        SCOPED_TRACE(w.name);
        w.open(*controller);
        QQuickWindow* window = nullptr;
        if (std::string(w.name) == "settings") {
            ASSERT_TRUE(waitUntil([&] {
                for (QWindow* top : QGuiApplication::topLevelWindows()) {
                    if (top->isVisible() && top->title() == QLatin1String("Settings"))
                        settings = qobject_cast<QQuickWindow*>(top);
                }
                return settings != nullptr;
            }, 30000));
        }
        window = w.window(*controller);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, scaledWaitMs(30000)));
        // The window manager's frame is known once it has framed the window.
        ASSERT_TRUE(waitUntil([&] { return window->frameMargins().top() > 0; }, 30000)) << "no frame from the window manager";
        settle();
        const QRect frame = window->frameGeometry();
        EXPECT_FALSE(frame.intersects(pill->screenFrame()))
            << "frame " << frame.x() << ',' << frame.y() << ' ' << frame.width() << 'x' << frame.height() << " pill "
            << pillFrame.x() << ',' << pillFrame.y() << ' ' << pillFrame.width() << 'x' << pillFrame.height();
        EXPECT_TRUE(screen.contains(frame)) << "the whole frame on screen";
        QmlScene::grab(window);
        EXPECT_EQ(textsOutsideWindow(window), QStringList());
        if (*w.mainButton) {
            QQuickItem* button = findItem(window, QString::fromLatin1(w.mainButton));
            ASSERT_NE(button, nullptr);
            const QRectF inScene = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            EXPECT_LE(inScene.bottom(), window->height()) << w.mainButton << " in reach";
        }
        shoot(QStringLiteral("windows-clear-of-pill-%1").arg(QLatin1String(w.name)));
        window->close();
        settle();
    }
}

} // namespace
