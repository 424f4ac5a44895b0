// The pill's processing dots on a real window with a window manager: where
// they show at the stop, their pulse on the processing clock (virtual time),
// and the frames the pill draws while a dictation is processed.

#include "integration/MenuBarPillFixture.h"

#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "UI/Pill/MenuBarPillViewModel.h"
#include "UI/Pill/MenuBarPillWindow.h"
#include "support/fake/ManualScheduler.h"
#include "support/Pixels.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"

#include <QPointer>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Pixels of the meter's red in `rect`, and of the light dots.
int redPixels(const QImage& image, const QRect& rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = pixel(image, {x, y});
            count += c.red() > 150 && c.red() - c.green() > 70;
        }
    return count;
}
int lightPixels(const QImage& image, const QRect& rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = pixel(image, {x, y});
            count += c.red() > 170 && c.green() > 170 && c.blue() > 170;
        }
    return count;
}

// The stop puts the processing dots where the meter was, and the meter, kept
// behind them, stops drawing: a level that comes late shows nowhere. A
// recording that starts again draws on the same meter.
TEST_F(MenuBarPillTest, AtTheStopTheDotsTakeTheMetersPlaceAndTheMeterStopsDrawing)
{
    desktop.movePointer(QPoint(5, 700)); // off the pill: the meter, not the hovered look
    settle();
    pill->showRecording();
    ASSERT_NE(shown(), nullptr);
    QQuickItem* dots = item(QStringLiteral("processingDots"));
    QPointer<QQuickItem> meter = item(QStringLiteral("recordingContent"));
    ASSERT_NE(dots, nullptr);
    ASSERT_NE(meter, nullptr);
    EXPECT_FALSE(dots->isVisible()) << "no dots while recording";
    EXPECT_TRUE(meter->property("drawing").toBool());
    for (float level : {0.3f, 0.6f, 0.2f, 0.5f})
        pill->updateAudioLevel(level);
    scheduler.advance(2s);
    settle(300);
    const QRect inside(8, 8, frame().width() - 16, 28);
    const QImage recording = shot(QStringLiteral("stop-recording"));
    EXPECT_GT(redPixels(recording, inside), 20) << "the meter's bars";
    EXPECT_EQ(lightPixels(recording, QRect(frame().width() / 2 - 9, 16, 18, 12)), 0) << "no dots over the bars";

    pill->showProcessing();
    EXPECT_TRUE(dots->isVisible());
    ASSERT_FALSE(meter.isNull());
    EXPECT_FALSE(meter->isVisible());
    EXPECT_FALSE(meter->property("drawing").toBool()) << "hidden, the meter draws nothing";
    // The capture thread's last levels as the recording stopped.
    std::thread([&] {
        for (float level : {0.9f, 0.7f, 0.8f})
            pill->updateAudioLevel(level);
    }).join();
    scheduler.advance(1s);
    settle(300);
    const QImage processing = shot(QStringLiteral("stop-processing"));
    EXPECT_EQ(redPixels(processing, inside), 0) << "no bar shows through the processing look";
    EXPECT_GT(lightPixels(processing, QRect(frame().width() / 2 - 12, 14, 24, 16)), 3) << "the dots, centred";

    pill->showRecording();
    ASSERT_FALSE(meter.isNull());
    EXPECT_TRUE(meter->property("drawing").toBool());
    EXPECT_FALSE(dots->isVisible());
    for (float level : {0.3f, 0.6f, 0.2f, 0.5f})
        pill->updateAudioLevel(level);
    scheduler.advance(2s);
    settle(300);
    EXPECT_GT(redPixels(shot(QStringLiteral("stop-recording-again")), inside), 20);

    pill->showIdle();
    settle();
    EXPECT_FALSE(dots->isVisible());
}

// The dots pulse one after another from small; a later processing starts them
// small again rather than where the last one left them.
TEST_F(MenuBarPillTest, EachProcessingStartsItsDotsSmall)
{
    pill->showProcessing();
    ASSERT_NE(shown(), nullptr);
    const QList<QQuickItem*> each = processingDots();
    ASSERT_EQ(each.size(), 3);
    scheduler.advance(700ms); // the processing clock: each dot has grown
    settle(50);
    for (QQuickItem* dot : each)
        EXPECT_GT(dot->scale(), 0.6);

    pill->showIdle();
    settle(50);
    pill->showProcessing();
    scheduler.advance(50ms);
    settle(50);
    // The second and third dots wait 0.2 and 0.4 s before they grow.
    EXPECT_DOUBLE_EQ(each[1]->scale(), 0.5);
    EXPECT_DOUBLE_EQ(each[2]->scale(), 0.5);
    EXPECT_LT(each[0]->scale(), 0.6);
}

// Each dot grows from half size to full in 0.6 s and shrinks back (ease in
// and out), the second 0.2 s and the third 0.4 s after the first.
TEST_F(MenuBarPillTest, TheDotsPulseOneAfterAnother)
{
    pill->showProcessing();
    ASSERT_NE(shown(), nullptr);
    const QList<QQuickItem*> each = processingDots();
    ASSERT_EQ(each.size(), 3);
    struct Case {
        std::chrono::milliseconds at;
        double first, second, third;
    };
    const Case cases[] = {
        {0ms, 0.5, 0.5, 0.5},         {160ms, 0.57111, 0.5, 0.5},         {400ms, 0.88889, 0.61111, 0.5},
        {560ms, 0.99556, 0.84, 0.57111}, {800ms, 0.88889, 1.0, 0.88889},  {1200ms, 0.5, 0.61111, 0.88889},
        {1280ms, 0.51778, 0.54, 0.78222},
    };
    std::chrono::milliseconds now{0};
    for (const Case& c : cases) {
        scheduler.advance(c.at - now);
        now = c.at;
        QCoreApplication::processEvents();
        EXPECT_NEAR(each[0]->scale(), c.first, 1e-4) << "first dot at " << c.at.count() << " ms";
        EXPECT_NEAR(each[1]->scale(), c.second, 1e-4) << "second dot at " << c.at.count() << " ms";
        EXPECT_NEAR(each[2]->scale(), c.third, 1e-4) << "third dot at " << c.at.count() << " ms";
    }
}

// While a dictation is processed the on-device model runs on every core; the
// pill draws a frame only when its dots move, twelve times a second, instead
// of at the display's full rate: each frame wakes this process, the X server
// and the compositor, and takes a core from the model.
TEST_F(MenuBarPillTest, ProcessingDrawsOnlyWhenTheDotsMove)
{
    pill->showProcessing();
    QQuickWindow* window = shown();
    ASSERT_NE(window, nullptr);
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++frames; });
    settle(400); // the processing look's fade-in is over

    frames = 0;
    QTest::qWait(1000); // the processing clock stands still: nothing moves
    EXPECT_LE(frames, 1) << "frames drawn in a second of processing with nothing to move";

    frames = 0;
    const QImage before = shot(QStringLiteral("processing-dots-start"));
    for (int i = 0; i < 25; ++i) { // two seconds of processing in frame steps
        scheduler.advance(MenuBarPillViewModel::kProcessingFrame);
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
    settle(100);
    EXPECT_GE(frames, 5) << "the dots move";
    EXPECT_LE(frames, 26) << "one frame per step at most";
    EXPECT_NE(shot(QStringLiteral("processing-dots-moved")), before) << "the dots look different";
}

} // namespace
