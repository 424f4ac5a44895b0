#pragma once
// The pill as a real window on an X display with a window manager, for the
// pill's tests: the window on virtual time, its items, pictures of it.

#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "UI/Pill/MenuBarPillWindow.h"
#include "support/fake/ManualScheduler.h"
#include "support/QmlScene.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

class NamedDevices : public AudioDeviceManager {
public:
    std::optional<QString> defaultName = QStringLiteral("Built-in Microphone");
    std::optional<QString> getDeviceName(const QString& uid) const override
    {
        return uid == QLatin1String("usb-1") ? std::optional<QString>(QStringLiteral("USB Mic")) : std::nullopt;
    }
    std::optional<QString> getDefaultInputDeviceName() const override { return defaultName; }
};

class MenuBarPillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isOpen());
        ASSERT_TRUE(desktop.hasWindowManager()) << "run through scripts/wm-display.sh";
        Scheduler::setShared(&scheduler);
        settings().clearPillPosition();
        settings().setShowVisualFeedback(true);
        settings().setAudioInputDeviceUID(QString());
        pill = std::make_unique<MenuBarPillWindow>([]() -> AppSettings& { return AppSettings::shared(); }, devices);
        pill->setOnStartRecording([this] { actions << QStringLiteral("start"); });
        pill->setOnStopRecording([this] { actions << QStringLiteral("stop"); });
        pill->setOnRelaunchForMicrophone([this] { actions << QStringLiteral("relaunch"); });
        pill->setOnPromptAccessibility([this] { actions << QStringLiteral("prompt"); });
    }
    void TearDown() override
    {
        pill.reset();
        Scheduler::setShared(nullptr);
    }
    static AppSettings& settings() { return AppSettings::shared(); }

    QQuickWindow* shown()
    {
        QQuickWindow* w = pill->window();
        if (w && !w->isExposed()) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w, scaledWaitMs(5000)));
        }
        settle();
        return w;
    }
    // Lets the window manager, the server and Qt agree on what is where.
    void settle(int ms = 150)
    {
        desktop.sync();
        QTest::qWait(ms);
    }
    // The items a Loader makes hang in the item tree, not under their QObject parent.
    QQuickItem* item(const QString& name) const
    {
        const std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* at) -> QQuickItem* {
            if (at->objectName() == name)
                return at;
            for (QQuickItem* child : at->childItems())
                if (QQuickItem* found = find(child))
                    return found;
            return nullptr;
        };
        return pill->window() ? find(pill->window()->contentItem()) : nullptr;
    }
    // The three processing dots, first to last.
    QList<QQuickItem*> processingDots() const
    {
        QList<QQuickItem*> each;
        if (QQuickItem* dots = item(QStringLiteral("processingDots")))
            for (QQuickItem* child : dots->childItems())
                if (child->width() == 5)
                    each.append(child);
        return each;
    }
    QRect frame() const { return pill->window()->geometry(); }
    QPoint centre() const { return frame().center(); }
    // A click through the X server, then the double-click wait on virtual time.
    // Clicks closer together than the desktop's interval would pair up.
    void clickPill()
    {
        QTest::qWait(int(pill->viewModel().doubleClickInterval.count()) + 50);
        desktop.click(centre());
        EXPECT_TRUE(waitUntil([&] { return pill->viewModel().isTapPending(); })) << "the click reached the pill";
        scheduler.advance(pill->viewModel().doubleClickInterval);
    }
    QImage shot(const QString& name)
    {
        const QImage image = QmlScene::grabFromDisplay(pill->window());
        QmlScene::saveShot(image, QStringLiteral("pill-") + name);
        shots.append(image);
        return image;
    }
    // Every picture three times larger on grey, one under the other, for a reviewer.
    void saveSheet()
    {
        constexpr int scale = 3, gap = 12;
        int height = gap, width = 0;
        for (const QImage& image : shots) {
            height += image.height() * scale + gap;
            width = std::max(width, image.width() * scale + 2 * gap);
        }
        QImage sheet(width, height, QImage::Format_ARGB32);
        sheet.fill(QColor(128, 128, 128));
        QPainter painter(&sheet);
        int y = gap;
        for (const QImage& image : shots) {
            painter.drawImage(QRect(gap, y, image.width() * scale, image.height() * scale), image);
            y += image.height() * scale + gap;
        }
        painter.end();
        QmlScene::saveShot(sheet, QStringLiteral("pill-all-states-sheet"));
    }

    WindowManagerDisplay desktop;
    ManualScheduler scheduler;
    NamedDevices devices;
    std::unique_ptr<MenuBarPillWindow> pill;
    QStringList actions;
    QList<QImage> shots;
};
