// The status item in a real status area: a StatusNotifierWatcher with a host
// on the session bus, which reads the item's tooltip, icon and menu and
// activates it the way a desktop's tray does.

#include "UI/StatusBar/PopoverPanel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "platform/StatusItem.h"
#include "support/fake/ManualScheduler.h"
#include "support/QmlScene.h"
#include "support/StatusBarStage.h"
#include "support/StatusNotifierHost.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QPainter>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {
StatusNotifierHost* g_host = nullptr;

double luminance(QColor c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon drawn on a panel of `panel`: the share of its shape (alpha at least
// half) that stands out from the panel by 3:1 or more.
double legibleShare(const QImage& icon, QColor panel, const QString& shot)
{
    QImage drawn(icon.size(), QImage::Format_ARGB32);
    drawn.fill(panel);
    QPainter painter(&drawn);
    painter.drawImage(0, 0, icon);
    painter.end();
    QmlScene::saveShot(drawn.scaled(icon.size() * 4), shot);
    int shape = 0, standing = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            if (qAlpha(icon.pixel(x, y)) < 128)
                continue;
            ++shape;
            if (contrast(drawn.pixelColor(x, y), panel) >= 3.0)
                ++standing;
        }
    }
    return shape ? double(standing) / shape : 0.0;
}

int reddish(const QImage& icon)
{
    int n = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor c = icon.pixelColor(x, y);
            n += c.alpha() > 200 && c.red() > 200 && c.green() < 110 && c.blue() < 110;
        }
    }
    return n;
}
QStringList seen; // items of earlier tests stay registered with the watcher

class StatusBarTrayTest : public ::testing::Test {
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
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "needs a display";
        ASSERT_TRUE(g_host->isRunning());
        Scheduler::setShared(&clock);
        QFile view(views.path() + QStringLiteral("/Popover.qml"));
        ASSERT_TRUE(view.open(QIODevice::WriteOnly));
        view.write("import QtQuick\nWindow { property QtObject viewModel; width: 340; height: 240; color: 'gray' }\n");
        view.close();
        stage = std::make_unique<StatusBarStage>(qml, QUrl::fromLocalFile(view.fileName()));
        controller = &stage->controller();
        // Another test program's item is not ours.
        const qint64 ours = QCoreApplication::applicationPid();
        ASSERT_TRUE(waitUntil([&] {
            const QStringList items = g_host->items();
            for (qsizetype i = items.size() - 1; i >= 0; --i) {
                if (g_host->pidOf(items[i]) == ours && !seen.contains(items[i])) {
                    item = items[i];
                    seen << item;
                    return true;
                }
            }
            return false;
        }));
    }
    void TearDown() override
    {
        stage.reset();
        Scheduler::setShared(nullptr);
    }

    QString toolTip() const
    {
        const auto look = g_host->look(item);
        return look ? look->toolTipTitle : QStringLiteral("<no answer>");
    }
    bool panelShown() { return controller->panel().isVisible(); }

    ManualScheduler clock;
    QTemporaryDir views;
    QQmlEngine qml;
    std::unique_ptr<StatusBarStage> stage;
    TrayStatusBarController* controller = nullptr;
    QString item;
};
} // namespace

TEST_F(StatusBarTrayTest, ItemRegistersWithItsIconAndTheTooltipFollowsTheState)
{
    EXPECT_TRUE(StatusItem::isTrayAvailable());
    const auto look = g_host->look(item);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->toolTipTitle, QStringLiteral("Orvane - Ready"));
    EXPECT_TRUE(look->pixmapCount > 0 || !look->iconName.isEmpty()) << "an icon the host can draw";

    stage->stores.settings.setHotkeyKeyCode(49);
    stage->stores.settings.setHotkeyModifiers(0x80000);
    const struct {
        RecordingState state;
        QString tooltip;
    } steps[] = {
        {RecordingState::recording, QStringLiteral("Orvane - Recording...")},
        {RecordingState::processing, QStringLiteral("Orvane - Processing...")},
        {RecordingState::idle, QStringLiteral("Orvane - Ready (Alt+Space)")},
    };
    for (const auto& step : steps) {
        controller->updateState(step.state);
        EXPECT_TRUE(waitUntil([&] { return toolTip() == step.tooltip; })) << toolTip().toStdString();
    }
}

// As the status host draws it: a light panel (trayer, many XFCE and MATE
// themes) and a dark one both show the mark, and a recording turns it red.
TEST_F(StatusBarTrayTest, IconStandsOutOnLightAndDarkPanelsAndShowsARecording)
{
    const QColor white(Qt::white), nearBlack(0x1e, 0x1e, 0x1e);
    const auto icon = [&] {
        const auto look = g_host->look(item);
        return look ? look->largestPixmap : QImage();
    };
    const QImage idle = icon();
    ASSERT_FALSE(idle.isNull());
    EXPECT_GE(legibleShare(idle, white, QStringLiteral("tray-icon-idle-on-light")), 0.2);
    EXPECT_GE(legibleShare(idle, nearBlack, QStringLiteral("tray-icon-idle-on-dark")), 0.2);
    EXPECT_EQ(reddish(idle), 0);

    controller->updateState(RecordingState::recording);
    QImage recording;
    EXPECT_TRUE(waitUntil([&] {
        recording = icon();
        return reddish(recording) > 0;
    })) << "the icon looks the same while recording";
    EXPECT_GE(legibleShare(recording, white, QStringLiteral("tray-icon-recording-on-light")), 0.2);
    EXPECT_GE(legibleShare(recording, nearBlack, QStringLiteral("tray-icon-recording-on-dark")), 0.2);

    controller->updateState(RecordingState::processing);
    EXPECT_TRUE(waitUntil([&] { return reddish(icon()) == 0; })) << "red only while recording";
    controller->updateState(RecordingState::idle);
}

TEST_F(StatusBarTrayTest, ActivationTogglesThePanelAndLosingActivationClosesIt)
{
    g_host->activate(item);
    ASSERT_TRUE(waitUntil([&] { return panelShown(); }));
    QQuickWindow& panel = *controller->panel().window();
    ASSERT_TRUE(waitUntil([&] { return panel.isActive(); }));
    EXPECT_EQ(panel.size(), QSize(340, 240));
    EXPECT_TRUE(panel.screen()->availableGeometry().contains(panel.geometry()));

    g_host->activate(item);
    ASSERT_TRUE(waitUntil([&] { return !panelShown(); }));

    // Open again, then the user activates another window.
    g_host->activate(item);
    ASSERT_TRUE(waitUntil([&] { return panel.isActive(); }));
    QWindow other;
    other.setGeometry(50, 500, 200, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return !panelShown(); }));

    // The click on the icon that took the activation away arrives right after: no reopening.
    g_host->activate(item);
    g_host->look(item); // answered after the activation: it has been handled
    EXPECT_FALSE(panelShown());
    clock.advance(std::chrono::milliseconds(PopoverPanel::kReopenGuardMs));
    g_host->activate(item);
    EXPECT_TRUE(waitUntil([&] { return panelShown(); }));
}

TEST_F(StatusBarTrayTest, MenuOnlyHostsOpenThePanelThroughTheOneMenuEntry)
{
    std::optional<QList<QPair<int, QString>>> entries;
    ASSERT_TRUE(waitUntil([&] {
        entries = g_host->menuEntries(item);
        return entries && !entries->isEmpty();
    }));
    ASSERT_EQ(entries->size(), 1);
    EXPECT_EQ(entries->first().second, QStringLiteral("Open Orvane"));
    g_host->clickMenuEntry(item, entries->first().first);
    EXPECT_TRUE(waitUntil([&] { return panelShown(); }));
}
