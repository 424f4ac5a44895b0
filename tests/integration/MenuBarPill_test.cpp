// The pill as a real window on an X display with a window manager (openbox):
// its type and state for the desktop, the focus that stays in the user's
// window while the pill is clicked, dragged and updated, its places, its
// shape with and without a compositing manager, its timers on virtual time,
// and a picture of every state under build/ui-shots.

#include "integration/MenuBarPillFixture.h"

#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/qml/OrvaneThemeQml.h"
#include "UI/Pill/MenuBarPillViewModel.h"
#include "UI/Pill/MenuBarPillWindow.h"
#include "support/fake/ManualScheduler.h"
#include "support/Pixels.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"
#include "support/XFocusWindow.h"
#include "support/XKeyInjector.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

using namespace std::chrono_literals;

namespace {
constexpr int kKeyA = 38;


TEST_F(MenuBarPillTest, FloatsOnEveryDesktopOutOfTaskbarAndNeverTakesTheFocus)
{
    XFocusWindow user(qgetenv("DISPLAY"));
    ASSERT_TRUE(user.isReady());
    settle();
    pill->show();
    QQuickWindow* window = shown();
    ASSERT_NE(window, nullptr);
    const unsigned long id = window->winId();

    EXPECT_TRUE(desktop.atoms(id, "_NET_WM_WINDOW_TYPE").contains(QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY")));
    const QStringList state = desktop.atoms(id, "_NET_WM_STATE");
    for (const char* s : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"})
        EXPECT_TRUE(state.contains(QLatin1String(s))) << s << " in " << state.join(' ').toStdString();
    EXPECT_EQ(desktop.cardinal(id, "_NET_WM_DESKTOP"), 0xFFFFFFFFul);
    EXPECT_EQ(desktop.inputHint(id), false);
    EXPECT_FALSE(desktop.atoms(id, "WM_PROTOCOLS").contains(QStringLiteral("WM_TAKE_FOCUS")));
    EXPECT_FALSE(desktop.overrideRedirect(id)) << "managed, so the window manager keeps it on every desktop";

    // The user's window keeps the keyboard while the pill is clicked, dragged and updated.
    const unsigned long focusBefore = desktop.inputFocus();
    const unsigned long activeBefore = desktop.activeWindow();
    ASSERT_NE(focusBefore, 0ul);
    XKeyInjector keys(qgetenv("DISPLAY"));
    auto typedReachesUser = [&] {
        user.clear();
        keys.tap(kKeyA);
        return waitUntil([&] { return user.received(kKeyA); }, 2000);
    };
    EXPECT_TRUE(typedReachesUser());

    clickPill();
    EXPECT_EQ(actions, QStringList{QStringLiteral("start")});
    EXPECT_EQ(desktop.inputFocus(), focusBefore);
    EXPECT_EQ(desktop.activeWindow(), activeBefore);
    EXPECT_TRUE(typedReachesUser());

    pill->showRecording();
    for (int i = 0; i < 10; ++i)
        pill->updateAudioLevel(0.1f * float(i));
    scheduler.advance(1s);
    settle();
    EXPECT_EQ(desktop.inputFocus(), focusBefore);
    EXPECT_TRUE(typedReachesUser());

    const QPoint start = centre();
    desktop.movePointer(start);
    desktop.pressButton();
    for (int step = 1; step <= 4; ++step) {
        desktop.movePointer(start + QPoint(10 * step, 5 * step));
        settle(30);
    }
    desktop.releaseButton();
    settle();
    EXPECT_EQ(desktop.inputFocus(), focusBefore);
    EXPECT_EQ(desktop.activeWindow(), activeBefore);
    EXPECT_TRUE(typedReachesUser());

    // Another desktop: the user's window goes, the pill stays.
    const int home = desktop.currentDesktop();
    ASSERT_TRUE(desktop.switchToDesktop(home == 0 ? 1 : 0));
    settle();
    EXPECT_TRUE(desktop.isViewable(id));
    ASSERT_TRUE(desktop.switchToDesktop(home));
}

// The meter and clock of a recording are drawn on a native strip over the
// pill: the pointer goes through it to the pill, for the hover look and the
// click that stops, and the strip follows the content when the pill grows.
TEST_F(MenuBarPillTest, TheRecordingMeterStripLetsThePointerThroughAndFollowsThePill)
{
    pill->showRecording();
    ASSERT_NE(shown(), nullptr);
    // The items a Loader makes hang in the item tree, not under their QObject parent.
    const std::function<QQuickItem*(QQuickItem*)> find = [&find](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == QLatin1String("recordingContent"))
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = find(child))
                return found;
        return nullptr;
    };
    QQuickItem* meter = find(pill->window()->contentItem());
    ASSERT_NE(meter, nullptr);
    ASSERT_TRUE(meter->property("onStrip").toBool()) << "drawn on the display's own strip under X11";
    for (float level : {0.3f, 0.05f, 0.6f})
        pill->updateAudioLevel(level);
    scheduler.advance(2s); // the bars spring to their heights
    settle(300);
    const QImage before = shot(QStringLiteral("recording-strip"));
    const QColor bgCard = rgbF(0.094, 0.11, 0.149);
    const QRect meterRect = meter->mapRectToScene(QRectF(0, 0, meter->width(), meter->height())).toAlignedRect();
    const QRect bars(meterRect.topLeft(), QSize(41, meterRect.height())); // the clock's light text after them
    EXPECT_GT(opacityOf(strongestInk(before, bars, bgCard), rgbF(1.0, 0.35, 0.35), bgCard), 0.8);

    // Hover over the bars: the pill hears it and shows the microphone instead.
    const QPoint overBars = frame().topLeft() + meterRect.topLeft() + QPoint(10, meterRect.height() / 2);
    desktop.movePointer(overBars);
    ASSERT_TRUE(waitUntil([&] { return pill->viewModel().isHovered(); }, 3000)) << "the hover reached the pill";
    settle();
    desktop.movePointer(QPoint(5, 700));
    ASSERT_TRUE(waitUntil([&] {
        scheduler.advance(50ms);
        return !pill->viewModel().isHovered();
    }, 3000));
    settle(300);

    // A click on the bars stops the dictation.
    QTest::qWait(int(pill->viewModel().doubleClickInterval.count()) + 50);
    desktop.click(overBars);
    ASSERT_TRUE(waitUntil([&] { return pill->viewModel().isTapPending(); })) << "the click reached the pill";
    scheduler.advance(pill->viewModel().doubleClickInterval);
    EXPECT_EQ(actions, QStringList{QStringLiteral("stop")});
}

// The stop runs on the main thread between the key and the pasted text: its
// size and place must not wait for the display. Another client holding the
// server grabbed makes any wait last until it lets go.
TEST_F(MenuBarPillTest, AtTheStopThePillIsSizedAndPlacedWithoutWaitingForTheDisplay)
{
    pill->showRecording();
    ASSERT_NE(shown(), nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    desktop.movePointer(screen.center());
    scheduler.advance(1s); // the tick asks ahead
    settle();

    Display* grabber = XOpenDisplay(nullptr);
    ASSERT_NE(grabber, nullptr);
    XGrabServer(grabber);
    XSync(grabber, False);
    std::mutex mutex;
    std::condition_variable done;
    bool returned = false, letGo = false;
    std::thread holder([&] {
        std::unique_lock lock(mutex);
        done.wait_for(lock, 5s, [&] { return returned; });
        letGo = true;
        XUngrabServer(grabber);
        XFlush(grabber);
    });
    pill->showProcessing();
    bool returnedWhileGrabbed = false;
    {
        std::lock_guard lock(mutex);
        returnedWhileGrabbed = !letGo;
        returned = true;
    }
    done.notify_all();
    holder.join();
    XCloseDisplay(grabber);
    EXPECT_TRUE(returnedWhileGrabbed) << "the stop waited for the display";

    settle();
    EXPECT_EQ(frame().size(), QSize(116, 44));
    EXPECT_EQ(frame().left(), screen.x() + screen.width() / 2 - 58);
    EXPECT_EQ(frame().top(), QGuiApplication::primaryScreen()->availableGeometry().top() - 4);
}

TEST_F(MenuBarPillTest, DefaultPlaceDragSavesAnOriginThatSurvivesARestartAndDoubleClickResets)
{
    pill->show();
    ASSERT_NE(shown(), nullptr);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred at the top: the window 4 points over the top, the drawn pill 4 below it.
    EXPECT_EQ(frame(), QRect(available.center().x() - 30 + 1, available.top() - 4, 60, 44)) << frame().x();
    EXPECT_FALSE(settings().pillPosition().has_value());

    // Moved down-right through the X server in four steps: 40 right, 60 down.
    // The pointer is released at once, before the server has caught up with the
    // window: the place stored is where the drag put it all the same.
    const QPoint grip = centre();
    const QRect moved = frame().translated(40, 60);
    desktop.movePointer(grip);
    desktop.pressButton();
    for (int step = 1; step <= 4; ++step) {
        desktop.movePointer(grip + QPoint(10 * step, 15 * step));
        settle(40);
    }
    desktop.releaseButton();
    ASSERT_TRUE(waitUntil([&] { return settings().pillPosition().has_value(); }));
    // (Hovered, so wider than before: only the place counts.)
    EXPECT_TRUE(waitUntil([&] { return frame().topLeft() == moved.topLeft(); })) << "the window follows the pointer";
    EXPECT_EQ(frame().topLeft(), moved.topLeft());
    scheduler.advance(1s);
    EXPECT_EQ(actions, QStringList{}) << "a drag is no click";
    const int firstScreenHeight = QGuiApplication::primaryScreen()->geometry().height();
    const std::optional<QPointF> stored = settings().pillPosition();
    ASSERT_TRUE(stored.has_value());
    // Stored bottom-left with y upwards, as the settings file is shared.
    EXPECT_EQ(*stored, QPointF(moved.x(), firstScreenHeight - moved.y() - 44));
    EXPECT_TRUE(pill->userHasCustomPosition());

    // A new engine reads the file again and puts the pill there.
    pill.reset();
    Defaults reread(AppSettings::defaultFilePath());
    AppSettings fresh(reread, {});
    ASSERT_EQ(fresh.pillPosition(), stored);
    pill = std::make_unique<MenuBarPillWindow>([&fresh]() -> AppSettings& { return fresh; }, devices);
    pill->setOnStartRecording([this] { actions << QStringLiteral("start"); });
    pill->show();
    ASSERT_NE(shown(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return frame().topLeft() == moved.topLeft(); }));
    EXPECT_EQ(frame().topLeft(), moved.topLeft());

    // Double click: default place, nothing stored, no dictation.
    desktop.doubleClick(centre());
    ASSERT_TRUE(waitUntil([&] { return !fresh.pillPosition().has_value(); }));
    // Still taken as hovered, so wider; centred at the top. (Once the server
    // reports the pointer outside, the idle pill shrinks from its left edge:
    // the centre is checked as the reset placed it, before that.)
    EXPECT_TRUE(waitUntil([&] { return frame().top() == available.top() - 4; }));
    EXPECT_NEAR(frame().center().x(), available.center().x(), 1);
    settle();
    scheduler.advance(2s);
    EXPECT_EQ(actions, QStringList{});
    EXPECT_EQ(frame().top(), available.top() - 4);
}

TEST_F(MenuBarPillTest, AResetWhileThePillGrowsIsNotUndoneByTheGrowth)
{
    settings().setPillPosition(QPointF(300, 300));
    pill->show();
    ASSERT_NE(shown(), nullptr);
    const int idleWidth = pill->window()->width();
    pill->viewModel().hoverEntered(); // grows from its left edge, animated
    pill->resetToDefaultPosition();
    ASSERT_TRUE(waitUntil([&] { return pill->window()->width() > idleWidth && !pill->isResizing(); }));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(waitUntil([&] { return frame().top() == available.top() - 4; }));
    EXPECT_EQ(frame().top(), available.top() - 4) << "back at the stored place";
    EXPECT_FALSE(settings().pillPosition().has_value());
}

TEST_F(MenuBarPillTest, AStoredPlaceOffTheScreenIsClampedAndTheStoredValuesStay)
{
    const int height = QGuiApplication::primaryScreen()->geometry().height();
    settings().setPillPosition(QPointF(5000, height + 400)); // far right, far above
    pill->show();
    ASSERT_NE(shown(), nullptr);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(frame().topLeft(), QPoint(available.right() + 1 - 60, available.top()));
    EXPECT_EQ(settings().pillPosition(), QPointF(5000, height + 400));

    settings().setPillPosition(QPointF(-1, 250)); // only (-1, -1) means unset
    pill->resetToDefaultPosition();
    EXPECT_FALSE(settings().pillPosition().has_value());
}

TEST_F(MenuBarPillTest, AutomaticPlacementWaitsWhileTheUserDrags)
{
    pill->showRecording();
    ASSERT_NE(shown(), nullptr);
    const QPoint start = centre();
    desktop.movePointer(start);
    desktop.pressButton();
    desktop.movePointer(start + QPoint(30, 80));
    settle(60);
    desktop.movePointer(start + QPoint(60, 160));
    settle(60);
    const QRect dragged = frame();
    EXPECT_GT(dragged.y(), 100);
    // The one-second tick and a resize would put a default-placed pill back at the top.
    scheduler.advance(1s);
    pill->showStatus(QStringLiteral("Used local"), 2.0);
    pill->updateWindowSize(false);
    settle();
    EXPECT_EQ(frame().topLeft(), dragged.topLeft());
    desktop.releaseButton();
    settle();
    EXPECT_TRUE(pill->userHasCustomPosition());
    EXPECT_EQ(frame().topLeft(), dragged.topLeft());
}

TEST_F(MenuBarPillTest, WithoutACompositorThePillIsCutToItsCapsule)
{
    ASSERT_FALSE(desktop.compositorRunning());
    pill->showRecording();
    QQuickWindow* window = shown();
    ASSERT_NE(window, nullptr);
    const QList<QRect> cut = desktop.shape(window->winId(), false);
    const QRegion region = [&] {
        QRegion r;
        for (const QRect& rect : cut)
            r += rect;
        return r;
    }();
    EXPECT_FALSE(region.contains(QPoint(2, 2))) << "the margin is cut away";
    EXPECT_FALSE(region.contains(QPoint(9, 9))) << "so are the capsule's corners";
    EXPECT_TRUE(region.contains(QPoint(73, 22)));
    EXPECT_TRUE(region.contains(QPoint(9, 22)));
    EXPECT_EQ(region.boundingRect(), QRect(8, 8, 146 - 16, 28));

    ASSERT_TRUE(desktop.startCompositor());
    // Seen from the next answer in: the dictation's tick asks again.
    scheduler.advance(1s);
    settle();
    pill->show();
    settle();
    const QList<QRect> whole = desktop.shape(window->winId(), false);
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(whole.front(), QRect(0, 0, 146, 44)) << "see-through margin instead of a cut";
    desktop.stopCompositor();
}

TEST_F(MenuBarPillTest, ANewerStatusIsNeverCutShortByAnOlderOnesTimer)
{
    pill->show();
    ASSERT_NE(shown(), nullptr);
    pill->showStatus(QStringLiteral("Used local"), 2.0);
    EXPECT_EQ(pill->window()->width(), 116);
    scheduler.advance(1500ms);
    pill->showStatus(QStringLiteral("Cancelled"), 1.5);
    scheduler.advance(500ms); // the first text's time is up
    EXPECT_EQ(pill->viewModel().statusMessage(), QStringLiteral("Cancelled"));
    scheduler.advance(999ms);
    EXPECT_EQ(pill->viewModel().statusMessage(), QStringLiteral("Cancelled"));
    scheduler.advance(1ms);
    EXPECT_EQ(pill->viewModel().statusMessage(), QString());
    EXPECT_EQ(pill->window()->width(), 60);
}

TEST_F(MenuBarPillTest, ShowAndHideDuringADictationChangeOnlyVisibility)
{
    pill->showRecording();
    ASSERT_NE(shown(), nullptr);
    scheduler.advance(2s);
    pill->hide(); // settings saved with visual feedback off
    scheduler.advance(1s);
    pill->show(); // and on again
    settle();
    EXPECT_TRUE(pill->viewModel().isRecording());
    EXPECT_EQ(pill->window()->width(), 146);
    scheduler.advance(1s);
    EXPECT_EQ(pill->viewModel().formattedTime(), QStringLiteral("0:04"));

    pill->showProcessing();
    pill->show();
    EXPECT_TRUE(pill->viewModel().isProcessing());
    pill->showIdle();
    EXPECT_FALSE(pill->viewModel().isProcessing());
    EXPECT_EQ(pill->window()->width(), 60);
}

TEST_F(MenuBarPillTest, AClickDoesWhatThePillShows)
{
    struct Case {
        const char* what;
        std::function<void()> setUp;
        QString action;
    };
    const Case cases[] = {
        {"idle", [] {}, QStringLiteral("start")},
        {"recording with Accessibility missing", [&] { pill->showAccessibilityWarning(); pill->showRecording(); }, QStringLiteral("stop")},
        {"processing", [&] { pill->showProcessing(); }, QStringLiteral("stop")},
        {"microphone missing", [&] { pill->showMicrophoneWarning(); }, QStringLiteral("relaunch")},
        {"both warnings", [&] { pill->showAccessibilityWarning(); pill->showMicrophoneWarning(); }, QStringLiteral("relaunch")},
        {"Accessibility missing", [&] { pill->showAccessibilityWarning(); }, QStringLiteral("prompt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pill->clearAccessibilityWarning();
        pill->clearMicrophoneWarning();
        pill->showIdle();
        pill->show();
        c.setUp();
        ASSERT_NE(shown(), nullptr);
        actions.clear();
        clickPill();
        EXPECT_EQ(actions, QStringList{c.action});
    }
}

TEST_F(MenuBarPillTest, ARecordingThatStartsClearsAMicrophoneWarningAndWarningsKeepAHiddenPillUp)
{
    pill->showMicrophoneWarning();
    ASSERT_NE(shown(), nullptr);
    pill->showRecording();
    EXPECT_FALSE(pill->viewModel().microphoneMissing());
    pill->showIdle();
    actions.clear();
    clickPill();
    EXPECT_EQ(actions, QStringList{QStringLiteral("start")}) << "no relaunch after a working recording";

    settings().setShowVisualFeedback(false);
    pill->showAccessibilityWarning();
    pill->showMicrophoneWarning();
    pill->clearMicrophoneWarning();
    EXPECT_TRUE(pill->window()->isVisible()) << "Accessibility is still missing";
    pill->clearAccessibilityWarning();
    EXPECT_FALSE(pill->window()->isVisible());
}

TEST_F(MenuBarPillTest, MicrophoneNameAndEveryLookInPictures)
{
    pill->updateMicName();
    EXPECT_EQ(pill->viewModel().microphoneName(), QStringLiteral("Built-in Microphone"));
    devices.defaultName.reset();
    pill->updateMicName();
    EXPECT_EQ(pill->viewModel().microphoneName(), QStringLiteral("System Default"));
    settings().setAudioInputDeviceUID(QStringLiteral("gone"));
    pill->updateMicName();
    EXPECT_EQ(pill->viewModel().microphoneName(), QStringLiteral("No mic found"));
    settings().setAudioInputDeviceUID(QStringLiteral("usb-1"));
    pill->updateMicName();
    EXPECT_EQ(pill->viewModel().microphoneName(), QStringLiteral("USB Mic"));

    pill->show();
    ASSERT_NE(shown(), nullptr);
    const QColor bgCard = rgbF(0.094, 0.11, 0.149);
    EXPECT_PRED3(near, pixel(shot(QStringLiteral("idle-dark")), QPoint(12, 22)), bgCard, 2);

    // Hover through the X server: the microphone's name, the pill grown from its left edge.
    const int left = frame().x();
    desktop.movePointer(centre());
    ASSERT_TRUE(waitUntil([&] { return pill->viewModel().isHovered() && frame().width() == 146; }, 3000));
    settle();
    EXPECT_EQ(frame().x(), left) << "grows to the right where it stands";
    shot(QStringLiteral("idle-hovered-dark"));
    desktop.movePointer(QPoint(5, 700));
    ASSERT_TRUE(waitUntil([&] {
        scheduler.advance(50ms); // the collapse runs 0.15 s after the pointer left
        return frame().width() == 60;
    }, 3000));

    pill->showRecording();
    for (float level : {0.0f, 0.02f, 0.05f, 0.3f, 0.08f, 0.01f, 0.15f, 0.6f, 0.04f, 0.2f, 0.09f, 0.03f})
        pill->updateAudioLevel(level);
    scheduler.advance(75s);
    settle(600); // the bars spring to their heights
    const QImage recording = shot(QStringLiteral("recording-dark"));
    // The meter's red bars are drawn.
    EXPECT_GT(opacityOf(strongestInk(recording, QRect(18, 12, 40, 20), bgCard), rgbF(1.0, 0.35, 0.35), bgCard), 0.8);
    EXPECT_EQ(pill->viewModel().formattedTime(), QStringLiteral("1:15"));

    pill->viewModel().setHovered(true);
    pill->updateWindowSize(false);
    settle(300);
    shot(QStringLiteral("recording-hovered-dark"));
    pill->showProcessing();
    settle(300);
    shot(QStringLiteral("processing-dark"));
    pill->showIdle();
    pill->showStatus(QStringLiteral("Cancelled"), 1.5);
    settle(300);
    shot(QStringLiteral("status-dark"));
    scheduler.advance(2s);
    pill->showMicrophoneWarning();
    settle(300);
    shot(QStringLiteral("microphone-warning-dark"));
    pill->clearMicrophoneWarning();
    pill->showAccessibilityWarning();
    settle(300);
    shot(QStringLiteral("accessibility-warning-dark"));
    pill->clearAccessibilityWarning();

    // The user picks the light look for the themed windows: the pill stays dark in every look.
    class Light : public OrvaneThemeProvider {
        AccentColorChoice resolvedAccent() const override { return AccentColorChoice::copper; }
        AppAppearanceMode resolvedAppearance() const override { return AppAppearanceMode::light; }
    } light;
    OrvaneTheme::setProvider(&light);
    OrvaneThemeQml::instance()->refresh();
    const auto hovered = [&] {
        pill->viewModel().setHovered(true);
        pill->updateWindowSize(false);
    };
    const std::pair<const char*, std::function<void()>> looks[] = {
        {"idle", [&] { pill->showIdle(); }},
        {"idle-hovered", hovered},
        {"recording", [&] { pill->showRecording(); pill->updateAudioLevel(0.3f); pill->updateAudioLevel(0.05f); }},
        {"recording-hovered", hovered},
        {"processing", [&] { pill->showProcessing(); }},
        {"status", [&] { pill->showIdle(); pill->showStatus(QStringLiteral("Cancelled"), 1.5); }},
        {"microphone-warning", [&] { scheduler.advance(2s); pill->showMicrophoneWarning(); }},
        {"accessibility-warning", [&] { pill->clearMicrophoneWarning(); pill->showAccessibilityWarning(); }},
    };
    for (const auto& [name, setUp] : looks) {
        SCOPED_TRACE(name);
        setUp();
        settle(300);
        EXPECT_PRED3(near, pixel(shot(QLatin1String(name) + QStringLiteral("-light")), QPoint(12, 22)), bgCard, 2);
    }
    pill->clearAccessibilityWarning();
    OrvaneTheme::setProvider(nullptr);
    OrvaneThemeQml::instance()->refresh();
    saveSheet();
}

} // namespace
