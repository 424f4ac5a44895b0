// The floating message as a real window under a window manager: centred on
// the screen of the active window, click-through, never focused, shown and
// dismissed on virtual time with one timer, and a picture of every card.

#include "Shared/Theme.h"
#include "Shared/qml/OrvaneThemeQml.h"
#include "UI/Indicator/FloatingIndicatorWindow.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/Pixels.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"
#include "support/QuickItems.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class FloatingIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isOpen());
        ASSERT_TRUE(desktop.hasWindowManager()) << "run through scripts/wm-display.sh";
        // The manual scheduler becomes the shared one for the test's run, so the messages' timers
        // move only when a test calls scheduler.advance, never with the wall clock.
        Scheduler::setShared(&scheduler);
    }
    // The indicator goes first, while the shared scheduler still points at this fixture's
    // scheduler. The theme provider is then cleared because the one set in
    // EveryCardInBothAppearances is a local of that test, and the QML theme is refreshed so it
    // stops showing that provider's colours.
    void TearDown() override
    {
        indicator.reset();
        Scheduler::setShared(nullptr);
        OrvaneTheme::setProvider(nullptr);
        OrvaneThemeQml::instance()->refresh();
    }
    // Flushes the display's requests, then lets Qt run its events for `ms` (150 by default), so
    // the window's geometry and mapping have reached the server before a check.
    void settle(int ms = 150)
    {
        desktop.sync();
        QTest::qWait(ms);
    }
    QQuickWindow* window() const { return indicator->window(); }
    // Settles for 200 ms so the card is drawn, grabs the window's pixels, saves them under an
    // "indicator-" name and returns the image for pixel checks.
    QImage shot(const QString& name)
    {
        settle(200);
        const QImage image = window()->grabWindow();
        QmlScene::saveShot(image, QStringLiteral("indicator-") + name);
        return image;
    }

    WindowManagerDisplay desktop;
    ManualScheduler scheduler;
    // Made with the fixture, before SetUp runs, and destroyed in TearDown ahead of the scheduler's
    // reset.
    std::unique_ptr<FloatingIndicatorWindow> indicator = std::make_unique<FloatingIndicatorWindow>();
};

TEST_F(FloatingIndicatorTest, CentredClickThroughAndNeverFocused)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // A window over the whole available area sits below the card, so a click that passes through
    // the card lands in it and is counted.
    const unsigned long below = desktop.createClickTarget(available);
    settle();
    // The focus is taken before the card shows; it must be the same after the click.
    const unsigned long focusBefore = desktop.inputFocus();

    LogTail log;
    indicator->showError(QStringLiteral("Mic not responding - check Settings"));
    ASSERT_TRUE(window() != nullptr && QTest::qWaitForWindowExposed(window(), scaledWaitMs(5000)));
    settle();
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_TRUE(log.contains(QStringLiteral("FloatingIndicator: Shown at screen center")));
    // The error card's own size.
    EXPECT_EQ(window()->size(), QSize(200, 50));
    // The server confirms the place when it gets to it: a busy machine takes a while.
    EXPECT_TRUE(waitUntil([&] { return window()->geometry().center() == available.center(); }));
    // Checked once more after the wait so a failure prints both centres.
    EXPECT_EQ(window()->geometry().center(), available.center());

    const unsigned long id = window()->winId();
    // An override-redirect window gets no window-manager frame, which could otherwise take the
    // click.
    EXPECT_TRUE(desktop.overrideRedirect(id)) << "no frame of the window manager to catch clicks";
    // An empty input shape (the `true` argument) means the card has no input region at all.
    EXPECT_TRUE(desktop.shape(id, true).isEmpty()) << "no input region";

    // A click on the card lands in the window below it.
    const int before = desktop.buttonPresses(below);
    desktop.click(window()->geometry().center());
    EXPECT_TRUE(waitUntil([&] { return desktop.buttonPresses(below) > before; }));
    settle();
    // Exactly one press: the click reached the window below once and was not also taken by the
    // card.
    EXPECT_EQ(desktop.buttonPresses(below), before + 1);
    EXPECT_EQ(desktop.inputFocus(), focusBefore);
    EXPECT_TRUE(indicator->isVisible());
}

TEST_F(FloatingIndicatorTest, ANewMessageReplacesTheOldOneWhereItStandsAndOnlyItsOwnTimeCounts)
{
    indicator->showRetryableError(QStringLiteral("Transcription failed"));
    ASSERT_TRUE(window() != nullptr && QTest::qWaitForWindowExposed(window(), scaledWaitMs(5000)));
    settle();
    // The retryable card is larger than the error card's 200x50.
    EXPECT_EQ(window()->size(), QSize(280, 60));
    const QPoint placed = window()->position();

    // Virtual time is now 2 s, so the retryable message's 5 s would end at 5 s and the error's 2.5
    // s at 4.5 s.
    scheduler.advance(2s);
    indicator->showError(QStringLiteral("No speech detected"));
    EXPECT_TRUE(waitUntil([&] { return window()->size() == QSize(200, 50); }));
    settle();
    EXPECT_EQ(indicator->viewModel().kind(), IndicatorViewModel::Kind::Error);
    EXPECT_EQ(window()->size(), QSize(200, 50));
    EXPECT_EQ(window()->position(), placed) << "resized where it stands, not centred again";

    // The retryable message's 5 s would end at 5 s; the error's 2.5 s at 4.5 s.
    scheduler.advance(2499ms);
    // At 4.499 s, 1 ms before the error's end, the card still shows.
    EXPECT_TRUE(indicator->isVisible());
    indicator->showMicSuggestion(QStringLiteral("USB Mic"));
    EXPECT_EQ(indicator->viewModel().message(), QStringLiteral("USB Mic connected \u2014 switch in Settings"));
    // The mic suggestion's own size, 320x50, applied at once without waiting.
    EXPECT_EQ(window()->size(), QSize(320, 50));
    scheduler.advance(1s); // past both earlier ends
    EXPECT_TRUE(indicator->isVisible()) << "an older message's timer cut the newer one short";
    // At 8.498 s the suggestion, shown at 4.499 s, has 1 ms left: its time is 4 s (2999 + 1 + 1000
    // ms).
    scheduler.advance(2999ms);
    EXPECT_TRUE(indicator->isVisible());

    // Made just before the end, so it counts only the hide that the timer causes.
    LogTail log;
    scheduler.advance(1ms);
    EXPECT_FALSE(indicator->isVisible());
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(log.messages().filter(QStringLiteral("FloatingIndicator: Hidden")).size(), 1);

    // Hiding when nothing shows says nothing.
    indicator->hide();
    EXPECT_TRUE(log.messages().filter(QStringLiteral("FloatingIndicator: Hidden")).size() == 1);

    // The next message is centred again.
    indicator->showWarning(QStringLiteral("No speech - try USB Mic"));
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_TRUE(waitUntil([&] { return window()->geometry().center() == centre; }));
    EXPECT_EQ(window()->geometry().center(), centre);
}

TEST_F(FloatingIndicatorTest, TheScreenOfTheActiveWindowElseUnderThePointer)
{
    // Two screens side by side: screen 0 spans x 0 to 1280, screen 1 spans x 1280 to 3200.
    const QList<QRect> screens{QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080)};
    struct Case {
        const char* what;
        std::optional<QRect> active;
        QPoint pointer;
        int screen;
    };
    // Straddling cases go by the window's centre: x 1000 + 600/2 = 1300 falls on screen 1, and x
    // 1000 + 400/2 = 1200 on screen 0. A window on no screen falls back to the pointer, and a
    // pointer at (-50, -50) falls back to the index passed last, 0.
    const Case cases[] = {
        {"active window on the second screen", QRect(1500, 100, 400, 300), QPoint(10, 10), 1},
        {"straddling: its centre decides", QRect(1000, 100, 600, 300), QPoint(2000, 10), 1},
        {"straddling the other way", QRect(1000, 100, 400, 300), QPoint(2000, 10), 0},
        {"no active window: under the pointer", std::nullopt, QPoint(2000, 500), 1},
        {"active window off every screen: under the pointer", QRect(5000, 5000, 10, 10), QPoint(2000, 500), 1},
        {"nothing known: the primary screen", std::nullopt, QPoint(-50, -50), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatingIndicatorWindow::screenIndexFor(screens, c.active, c.pointer, 0), c.screen) << c.what;
}

TEST_F(FloatingIndicatorTest, EveryCardInBothAppearances)
{
    // Pins the accent and lets the test switch the appearance; the QML theme reads it only after a
    // refresh.
    class Fixed : public OrvaneThemeProvider {
    public:
        AppAppearanceMode mode = AppAppearanceMode::dark;
        AccentColorChoice resolvedAccent() const override { return AccentColorChoice::copper; }
        AppAppearanceMode resolvedAppearance() const override { return mode; }
    } provider;
    OrvaneTheme::setProvider(&provider);
    struct Card {
        const char* name;
        std::function<void()> show;
        QColor dark, light;
    };
    const Card cards[] = {
        {"error", [&] { indicator->showError(QStringLiteral("Max length reached")); }, rgbF(0.16, 0.08, 0.08),
         rgbF(1.0, 0.92, 0.92)},
        {"retryable", [&] { indicator->showRetryableError(QStringLiteral("Transcription failed: timed out")); },
         rgbF(0.14, 0.10, 0.06), rgbF(1.0, 0.96, 0.90)},
        {"info", [&] { indicator->showMicSuggestion(QStringLiteral("USB Mic")); }, rgbF(0.08, 0.12, 0.16),
         rgbF(0.92, 0.96, 1.0)},
        {"error-long", [&] { indicator->showError(QStringLiteral("Grant mic access & restart app, then try again in a moment")); },
         rgbF(0.16, 0.08, 0.08), rgbF(1.0, 0.92, 0.92)},
    };
    // Each pass sets the appearance and refreshes the QML theme before any card is shown, so every
    // picture is taken under that pass's mode.
    for (const AppAppearanceMode mode : {AppAppearanceMode::dark, AppAppearanceMode::light}) {
        provider.mode = mode;
        OrvaneThemeQml::instance()->refresh();
        for (const Card& card : cards) {
            SCOPED_TRACE(card.name);
            card.show();
            ASSERT_TRUE(window() != nullptr && QTest::qWaitForWindowExposed(window(), scaledWaitMs(5000)));
            const bool dark = mode == AppAppearanceMode::dark;
            const QImage image =
                shot(QStringLiteral("%1-%2").arg(QLatin1String(card.name), dark ? QStringLiteral("dark") : QStringLiteral("light")));
            // The colour 14 px in from the left edge, at half the picture's height, must match the
            // card's colour for this appearance within `near`'s tolerance of 2.
            EXPECT_PRED3(near, pixel(image, QPoint(14, image.height() / 2)), dark ? card.dark : card.light, 2);
            // Each card starts from hidden, so one card's size or place does not carry over to the
            // next.
            indicator->hide();
        }
    }
}

// Every message the engine can put on the retryable card, at the longest it
// can be (the model download's own failures, the network's wording, a VPN's
// interface name of the kernel's longest), is read whole: two lines at most,
// nothing elided (a percentage above all), every text inside the card.
TEST_F(FloatingIndicatorTest, EveryRetryableMessageIsReadWhole)
{
    // The model download's failures share this prefix, which makes them the longest messages in
    // the list.
    const QString failed = QStringLiteral("On-device model download failed: ");
    const QStringList messages = {
        QStringLiteral("Transcription failed - try again"),
        QStringLiteral("Transcription timed out - try again"),
        QStringLiteral("Connection error \u2014 retrying..."),
        QStringLiteral("Connection failed - check your internet"),
        QStringLiteral("Connection failed - try disabling your VPN (wireguard-wg10)"),
        QStringLiteral("Too many recordings - retry in a minute"),
        QStringLiteral("Hourly limit reached - retry in an hour"),
        QStringLiteral("Authentication error \u2014 restart Orvane"),
        QStringLiteral("On-device model still downloading \u2014 0 %"),
        QStringLiteral("On-device model still downloading \u2014 100 %"),
        failed + QStringLiteral("The Internet connection appears to be offline."),
        failed + QStringLiteral("Could not connect to the server."),
        failed + QStringLiteral("The downloaded model failed its integrity check."),
        failed + QStringLiteral("The downloaded model is larger than expected."),
        failed + QStringLiteral("The model download program is missing. Reinstall Orvane to restore it."),
        failed + QStringLiteral("The model download could not be started: Resource temporarily unavailable"),
    };
    // Numbers the saved pictures, one per message, in list order.
    int index = 0;
    for (const QString& message : messages) {
        SCOPED_TRACE(message.toStdString());
        indicator->showRetryableError(message);
        ASSERT_TRUE(window() != nullptr && QTest::qWaitForWindowExposed(window(), scaledWaitMs(5000)));
        // The expected size comes from the window's own sizing function. The wait lets the window
        // reach that size before anything is measured.
        const QSize size = FloatingIndicatorWindow::retryableSizeFor(message);
        ASSERT_TRUE(waitUntil([&] { return window()->size() == size; }));
        shot(QStringLiteral("retryable-%1").arg(index++));
        QQuickItem* text = findItem(window(), QStringLiteral("message"));
        QQuickItem* hint = findItem(window(), QStringLiteral("retryHint"));
        QQuickItem* card = findItem(window(), QStringLiteral("card"));
        ASSERT_TRUE(text && hint && card);
        EXPECT_EQ(textOf(text), message);
        // The text may wrap to two lines, but never elide; the failure prints the size it was cut
        // at.
        EXPECT_FALSE(text->property("truncated").toBool()) << "cut at " << size.width() << "x" << size.height();
        EXPECT_LE(text->property("lineCount").toInt(), 2);
        EXPECT_EQ(textOf(hint), QStringLiteral("Recording saved - retry from the tray"));
        EXPECT_FALSE(hint->property("truncated").toBool());
        // The card's rectangle in scene coordinates. Each text's content rectangle, mapped the
        // same way, must lie inside it, with half a pixel of slack on each side for rounding.
        const QRectF cardRect = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        for (QQuickItem* t : {text, hint}) {
            const QRectF r = t->mapRectToScene(QRectF(0, 0, t->property("contentWidth").toReal(),
                                                      t->property("contentHeight").toReal()));
            EXPECT_TRUE(cardRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)) << textOf(t).toStdString();
        }
        // However long the message, the card never grows wider than the window's maximum for
        // retryable cards.
        EXPECT_LE(size.width(), FloatingIndicatorWindow::kRetryableMaxWidth);
        indicator->hide();
    }
    // One line keeps the card's own size.
    EXPECT_EQ(FloatingIndicatorWindow::retryableSizeFor(QStringLiteral("Transcription failed - try again")), QSize(280, 60));
}

} // namespace
