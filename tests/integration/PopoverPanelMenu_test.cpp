// The tray's panel behaves like a menu under a real window manager (openbox):
// out of the taskbar and pager, closed by a click anywhere outside it (the
// bare desktop, which activates nothing, included) and by Escape, and left
// open by a click inside it.

#include "UI/StatusBar/PopoverPanel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "support/fake/ManualScheduler.h"
#include "support/QmlScene.h"
#include "support/StatusBarStage.h"
#include "support/WaitScale.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"
#include "support/XKeyInjector.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
constexpr int xEscape = 9;

class PopoverPanelMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isOpen());
        ASSERT_TRUE(desktop.hasWindowManager()) << "run through scripts/wm-display.sh";
        Scheduler::setShared(&clock);
    }
    void TearDown() override
    {
        stage.reset();
        Scheduler::setShared(nullptr);
    }

    PopoverPanel& panel() { return stage->controller().panel(); }
    // Opened as a click on the tray icon opens it, and given time to take the pointer.
    QQuickWindow* open()
    {
        clock.advance(1s); // past the guard against reopening on the closing click
        // Without a tray that tells where its icon is, the panel opens at the pointer: top centre here.
        desktop.movePointer(QPoint(QGuiApplication::primaryScreen()->geometry().width() / 2, 4));
        stage->controller().togglePopover();
        QQuickWindow* window = panel().window();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, scaledWaitMs(5000)));
        EXPECT_TRUE(waitUntil([&] { return desktop.activeWindow() == window->winId(); }, 5000));
        QTest::qWait(200);
        return window;
    }

    WindowManagerDisplay desktop;
    XKeyInjector keys{qgetenv("DISPLAY")};
    ManualScheduler clock;
    QmlScene scene;
    std::unique_ptr<StatusBarStage> stage{std::make_unique<StatusBarStage>(scene.engine())};
};

TEST_F(PopoverPanelMenuTest, StaysOutOfTaskbarsAndClosesOnAClickOutsideOrEscape)
{
    QQuickWindow* window = open();
    const QStringList states = desktop.atoms(window->winId(), "_NET_WM_STATE");
    EXPECT_TRUE(states.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"))) << states.join(' ').toStdString();
    EXPECT_TRUE(states.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER"))) << states.join(' ').toStdString();
    QmlScene::saveShot(QmlScene::grab(window), QStringLiteral("popover-panel-open"));

    // A click inside (on the header's empty part) leaves it open.
    const QRect frame = window->geometry();
    desktop.click(frame.topLeft() + QPoint(frame.width() / 2, 14));
    QTest::qWait(300);
    EXPECT_TRUE(panel().isVisible());

    // The bare desktop, far from the panel.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint desktopPoint = frame.left() > screen.width() / 2 ? QPoint(10, screen.height() - 10)
                                                                   : QPoint(screen.width() - 10, screen.height() - 10);
    desktop.click(desktopPoint);
    EXPECT_TRUE(waitUntil([&] { return !panel().isVisible(); }, 5000)) << "a click on the desktop closes it";

    // Escape.
    open();
    ASSERT_TRUE(panel().isVisible());
    keys.tap(xEscape);
    EXPECT_TRUE(waitUntil([&] { return !panel().isVisible(); }, 5000)) << "Escape closes it";

    // Another program's window.
    const unsigned long other = desktop.createClickTarget(QRect(desktopPoint - QPoint(60, 60), QSize(50, 50)));
    open();
    desktop.click(desktopPoint - QPoint(35, 35));
    EXPECT_TRUE(waitUntil([&] { return !panel().isVisible(); }, 5000)) << "a click on another window closes it";
    (void)other;
}

} // namespace
