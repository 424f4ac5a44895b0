// The tray's panel opens at its tray item every time, under a real window
// manager (openbox) and a status area, also the first time after its content
// grew while it was closed (new recent rows, the conflict banner): the panel
// is then taller than when it was last shown.

#include "UI/StatusBar/PanelPlacement.h"
#include "UI/StatusBar/PopoverPanel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "support/fake/ManualScheduler.h"
#include "support/QmlScene.h"
#include "support/StatusBarStage.h"
#include "support/StatusNotifierHost.h"
#include "support/WaitScale.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace std::chrono_literals;

namespace {
StatusNotifierHost* g_host = nullptr;

class PopoverPanelPlacementTest : public ::testing::Test {
protected:
    // Qt decides once per process whether a status area exists: the host must come first.
    static void SetUpTestSuite() { g_host = new StatusNotifierHost; }
    static void TearDownTestSuite()
    {
        delete g_host;
        g_host = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(desktop.isOpen());
        ASSERT_TRUE(desktop.hasWindowManager()) << "run through scripts/wm-display.sh";
        ASSERT_TRUE(g_host->isRunning());
        Scheduler::setShared(&clock);
        stage = std::make_unique<StatusBarStage>(scene.engine());
        item = g_host->waitForItemOf(QCoreApplication::applicationPid());
        ASSERT_FALSE(item.isEmpty()) << "the status item never registered";
    }
    void TearDown() override
    {
        stage.reset();
        Scheduler::setShared(nullptr);
    }

    PopoverPanel& panel() { return stage->controller().panel(); }

    // Where the window is on the server (the window manager's word, not Qt's).
    QRect serverFrame(QQuickWindow* window)
    {
        desktop.sync();
        Window child = 0, root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(desktop.display(), window->winId(), &root, &x, &y, &width, &height, &border, &depth);
        XTranslateCoordinates(desktop.display(), window->winId(), root, 0, 0, &x, &y, &child);
        return QRect(x, y, int(width), int(height));
    }

    // A click on the tray item (at the top right, where the pointer is) opens
    // the panel; it lies under the item, wholly, in every state of its content.
    void openAndCheck(const QString& shot)
    {
        SCOPED_TRACE(shot.toStdString());
        clock.advance(1s); // past the guard against reopening on the closing click
        g_host->activate(item, trayPoint.x(), trayPoint.y());
        ASSERT_TRUE(waitUntil([&] { return panel().isVisible(); }, 5000));
        QQuickWindow* window = panel().window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, scaledWaitMs(5000)));
        ASSERT_TRUE(waitUntil([&] { return desktop.activeWindow() == window->winId(); }, 5000));
        QTest::qWait(300); // a late move by the window manager or Qt would show by now
        const QRect available = window->screen()->availableGeometry();
        const QRect expected = PanelPlacement::place(QRect(trayPoint, QSize(1, 1)), window->size(), available);
        QmlScene::saveShot(window->screen()->grabWindow(0).toImage(), shot);
        EXPECT_EQ(window->geometry(), expected);
        EXPECT_EQ(serverFrame(window), expected);
        EXPECT_GT(window->geometry().left(), available.left()) << "at the far left, not at the tray item";
        stage->controller().togglePopover(); // open: closes it
        ASSERT_TRUE(waitUntil([&] { return !panel().isVisible(); }, 5000));
    }

    WindowManagerDisplay desktop;
    ManualScheduler clock;
    QmlScene scene;
    std::unique_ptr<StatusBarStage> stage;
    QString item;
    QPoint trayPoint;
};

TEST_F(PopoverPanelPlacementTest, OpensAtTheTrayItemEveryTimeAsItsContentGrows)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Without a tray that tells where its icon is, the panel opens at the pointer.
    trayPoint = QPoint(screen.right() - 60, screen.top() + 4);
    desktop.movePointer(trayPoint);
    ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == trayPoint; }, 5000));

    openAndCheck(QStringLiteral("panel-placement-empty"));
    openAndCheck(QStringLiteral("panel-placement-empty-again"));
    const int emptyHeight = panel().window()->height();

    // New recent rows while the panel is closed.
    for (int i = 0; i < 3; ++i)
        stage->stores.add(QStringLiteral("e%1").arg(i), QStringLiteral("Recent words number %1").arg(i));
    for (int opening = 0; opening < 3; ++opening)
        openAndCheck(QStringLiteral("panel-placement-recent-%1").arg(opening));
    const int recentHeight = panel().window()->height();
    EXPECT_GT(recentHeight, emptyHeight) << "the rows grew the panel";

    // The conflict banner, also shown while the panel is closed.
    stage->controller().showConflictWarning(ShortcutConflict{QStringLiteral("Alt+Space"), ShortcutConflict::kHeldElsewhere,
                                                             ConflictSeverity::blocked, {}});
    for (int opening = 0; opening < 3; ++opening)
        openAndCheck(QStringLiteral("panel-placement-banner-%1").arg(opening));
    EXPECT_GT(panel().window()->height(), recentHeight) << "the banner grew the panel";

    // And both together from scratch: more rows and the banner gone.
    stage->controller().showConflictWarning(std::nullopt);
    for (int i = 3; i < 5; ++i)
        stage->stores.add(QStringLiteral("e%1").arg(i), QStringLiteral("Recent words number %1").arg(i));
    for (int opening = 0; opening < 2; ++opening)
        openAndCheck(QStringLiteral("panel-placement-shrunk-%1").arg(opening));

    // The banner comes and goes a few times: each first opening after a change is the one at risk.
    for (int round = 0; round < 3; ++round) {
        const bool banner = round % 2 == 0;
        stage->controller().showConflictWarning(
            banner ? std::optional<ShortcutConflict>(ShortcutConflict{QStringLiteral("Alt+Space"), ShortcutConflict::kHeldElsewhere,
                                                                      ConflictSeverity::blocked, {}})
                   : std::nullopt);
        openAndCheck(QStringLiteral("panel-placement-round-%1").arg(round));
    }
}

} // namespace
