// The pill's size and place rules, and the level meter's bar heights.

#include "UI/Pill/MenuBarPillViewModel.h"
#include "UI/Pill/PillGeometry.h"
#include "UI/Pill/PillMeter.h"
#include "support/fake/ManualScheduler.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

PillLook idle() { return PillLook{}; }

TEST(PillGeometry, WidthFollowsTheStateAndTheTextItShows)
{
    struct Case {
        const char* what;
        PillLook look;
        int width;
    };
    auto with = [](auto change) {
        PillLook look;
        change(look);
        return look;
    };
    const QString eleven = QStringLiteral("USB Mic Pro"), twelve = QStringLiteral("USB Mic Pro2");
    const Case cases[] = {
        {"idle", idle(), 60},
        {"idle hovered, System Default (14)", with([](PillLook& l) { l.hovered = true; l.microphoneName = QStringLiteral("System Default"); }), 154},
        {"idle hovered, short name", with([](PillLook& l) { l.hovered = true; l.microphoneName = QStringLiteral("Mic"); }), 146},
        {"recording", with([](PillLook& l) { l.recording = true; }), 146},
        {"recording hovered, 11 characters", with([&](PillLook& l) { l.recording = l.hovered = true; l.microphoneName = eleven; }), 146},
        {"recording hovered, 12 characters", with([&](PillLook& l) { l.recording = l.hovered = true; l.microphoneName = twelve; }), 150},
        {"processing (hover ignored)", with([](PillLook& l) { l.processing = l.hovered = true; l.microphoneName = QStringLiteral("A long microphone name"); }), 116},
        {"accessibility missing", with([](PillLook& l) { l.accessibilityMissing = true; }), 146},
        {"microphone missing", with([](PillLook& l) { l.microphoneMissing = true; }), 146},
        {"status Cancelled (9)", with([](PillLook& l) { l.statusMessage = QStringLiteral("Cancelled"); }), 116},
        {"status of 12 characters", with([](PillLook& l) { l.statusMessage = QStringLiteral("Used local!!"); }), 130},
        {"status before hover", with([](PillLook& l) { l.statusMessage = QStringLiteral("Cancelled"); l.hovered = true; }), 116},
        // What the user sees as one character counts as one.
        {"ten seen characters in fourteen code units", with([](PillLook& l) { l.statusMessage = QStringLiteral("Cafe\u0301 \U0001F1E9\U0001F1EA ok!"); }), 116},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PillGeometry::width(c.look), c.width) << c.what;
    EXPECT_EQ(PillGeometry::visibleLength(QStringLiteral("Cafe\u0301 \U0001F1E9\U0001F1EA")), 6);
}

// Two screens side by side, the second one taller and lower; y grows upwards
// from the bottom of the first. Each keeps a 25-point panel at its top.
const QList<ScreenArea> kScreens{
    {QRectF(0, 0, 1280, 800), QRectF(0, 0, 1280, 775)},
    {QRectF(1280, -200, 1024, 1000), QRectF(1280, -200, 1024, 975)},
};

TEST(PillGeometry, DefaultPlaceIsTopCentreOfTheScreenUnderTheMouse)
{
    const QSizeF idleSize(60, 44);
    // Centred, its top 4 points above the visible frame's top (the drawn pill 4 below it).
    EXPECT_EQ(PillGeometry::defaultOrigin(kScreens, QPointF(100, 100), idleSize), QPointF(610, 775 - 44 + 4));
    EXPECT_EQ(PillGeometry::defaultOrigin(kScreens, QPointF(1500, 0), idleSize), QPointF(1762, 775 - 44 + 4));
    // The mouse on no screen: the first one.
    EXPECT_EQ(PillGeometry::defaultOrigin(kScreens, QPointF(-50, 900), idleSize), QPointF(610, 735));
    EXPECT_EQ(PillGeometry::defaultOrigin({}, QPointF(1, 1), idleSize), QPointF());
}

TEST(PillGeometry, StoredPlacesAreClampedIntoTheScreenTheyBelongTo)
{
    const QSizeF size(146, 44);
    struct Case {
        const char* what;
        QPointF stored;
        QPointF placed;
    };
    const Case cases[] = {
        {"inside: unchanged", {300, 200}, {300, 200}},
        {"(-1, 250) is a place like any other", {-1, 250}, {0, 250}},
        {"over the first screen's right edge", {1270, 500}, {1280 - 146, 500}},
        {"under the first screen's panel", {500, 790}, {500, 775 - 44}},
        {"on the second screen below the first's bottom", {1400, -150}, {1400, -150}},
        {"far off every screen: the nearest centre's screen", {5000, 400}, {2304 - 146, 400}},
        {"far below: the second screen is nearer", {1500, -3000}, {1500, -200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PillGeometry::clampToScreen(kScreens, c.stored, size), c.placed) << c.what;

    // Larger than the visible frame: the upper bound wins.
    const QList<ScreenArea> tiny{{QRectF(0, 0, 100, 40), QRectF(0, 0, 100, 30)}};
    EXPECT_EQ(PillGeometry::clampToScreen(tiny, QPointF(10, 10), size), QPointF(100 - 146, 30 - 44));
    // Equal distance to two centres: the earlier screen.
    const QList<ScreenArea> twins{{QRectF(0, 0, 100, 100), QRectF(0, 0, 100, 100)},
                                  {QRectF(200, 0, 100, 100), QRectF(200, 0, 100, 100)}};
    EXPECT_EQ(PillGeometry::clampToScreen(twins, QPointF(150, 300), QSizeF(10, 10)), QPointF(90, 90));
}

TEST(PillGeometry, ResizingAnimatesOnlyAwayFromTheBottom)
{
    EXPECT_TRUE(PillGeometry::animatesResize(QPointF(0, 101)));
    EXPECT_FALSE(PillGeometry::animatesResize(QPointF(0, 100)));
}

TEST(PillLevelMeter, BarHeightsAndElapsedTime)
{
    struct Bar {
        double level;
        double height;
    };
    for (const Bar b : {Bar{0, 2}, Bar{1.0, 20}, Bar{0.01, 8.46}, Bar{0.1, 16.47}, Bar{0.1865, 20}, Bar{0.5, 20}})
        EXPECT_NEAR(MenuBarPillViewModel::barHeight(b.level), b.height, 0.01) << b.level;
    EXPECT_LT(MenuBarPillViewModel::barHeight(0.18), 20);

    struct Time {
        int seconds;
        const char* text;
    };
    for (const Time t : {Time{0, "0:00"}, Time{59, "0:59"}, Time{60, "1:00"}, Time{75, "1:15"}, Time{600, "10:00"},
                         Time{3599, "59:59"}, Time{3600, "60:00"}})
        EXPECT_EQ(MenuBarPillViewModel::formatTime(t.seconds), QLatin1String(t.text));
}

TEST(PillLevelMeter, EachBarSpringsPastItsNewHeightAndSettlesThere)
{
    qreal height = 2, velocity = 0, highest = 0;
    qreal settledAt = -1;
    for (int frame = 1; frame <= 50; ++frame) { // 25 frames a second
        PillMeter::stepSpring(height, velocity, 20, 0.04);
        highest = std::max(highest, height);
        if (settledAt < 0 && std::abs(height - 20) < 0.05 && std::abs(velocity) < 0.5)
            settledAt = frame * 0.04;
    }
    EXPECT_GT(highest, 20.5) << "an underdamped spring overshoots a little";
    EXPECT_LT(highest, 26);
    EXPECT_GT(settledAt, 0.2);
    EXPECT_LT(settledAt, 1.2);
    // One long frame (a busy machine) steps as stably as many short ones.
    qreal h = 2, v = 0;
    PillMeter::stepSpring(h, v, 20, 2.0);
    EXPECT_NEAR(h, 20, 0.05);
}

// The meter on virtual time, fed as the pill feeds it: a set of heights every 50 ms.
class MeterOnVirtualTime : public ::testing::Test {
protected:
    MeterOnVirtualTime() { Scheduler::setShared(&clock); }
    ~MeterOnVirtualTime() override { Scheduler::setShared(nullptr); }

    static QList<qreal> allAt(qreal height) { return QList<qreal>(MenuBarPillViewModel::kLevelCount, height); }
    void tick(const QList<qreal>& heights)
    {
        clock.advance(std::chrono::milliseconds(PillMeter::kStepMs));
        meter.setHeights(heights);
    }

    ManualScheduler clock;
    PillMeter meter;
};

TEST_F(MeterOnVirtualTime, SettledBarsStandAtTheHeightOfTheirLevel)
{
    struct Case {
        double level;
        double height;
    };
    for (const Case c : {Case{0, 2}, Case{0.01, 8.46}, Case{0.1, 16.47}, Case{0.1865, 20}, Case{1.0, 20}}) {
        meter.setHeights(allAt(2));
        // The level keeps coming for a second, then stops; the springs come to rest anyway.
        for (int i = 0; i < 20; ++i)
            tick(allAt(MenuBarPillViewModel::barHeight(c.level)));
        clock.advance(std::chrono::seconds(3));
        EXPECT_TRUE(meter.isSettled()) << c.level;
        for (qreal drawn : meter.drawnHeights())
            EXPECT_NEAR(drawn, c.height, 0.01) << c.level;
        EXPECT_EQ(clock.pendingCount(), 0) << "no timer left once at rest, level " << c.level;
    }
}

TEST_F(MeterOnVirtualTime, ASettledMeterAsksForNoFramesAndRunsNoTimer)
{
    meter.setHeights(allAt(2));
    for (int i = 0; i < 40; ++i)
        tick(allAt(12));
    ASSERT_TRUE(meter.isSettled());
    const int frames = meter.framesRequested();
    for (int i = 0; i < 40; ++i)
        tick(allAt(12));
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(meter.framesRequested(), frames);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(MeterOnVirtualTime, OneFrameAtMostForEachSetOfLevelsWhileTheyCome)
{
    meter.setHeights(allAt(2));
    const int before = meter.framesRequested();
    // Speech-like: every set shifts a new height in from the right.
    QList<qreal> heights = allAt(2);
    const qreal pattern[] = {20, 6, 14, 2, 18, 9, 3, 16};
    int sets = 0;
    for (int i = 0; i < 40; ++i, ++sets) {
        heights.removeFirst();
        heights.append(pattern[i % 8]);
        tick(heights);
    }
    const int frames = meter.framesRequested() - before;
    EXPECT_GT(frames, sets / 2) << "the bars move while the levels change";
    EXPECT_LE(frames, sets) << "no frames of the meter's own between the levels";
}

TEST_F(MeterOnVirtualTime, BarsKeepSpringingWhenTheSameLevelsComeAgain)
{
    meter.setHeights(allAt(2));
    tick(allAt(20));
    const qreal first = meter.springHeights().first();
    ASSERT_LT(first, 19);
    // The same heights again are ticks too: the bars go on rising with each.
    tick(allAt(20));
    EXPECT_GT(meter.springHeights().first(), first);
    for (int i = 0; i < 20; ++i)
        tick(allAt(20));
    EXPECT_TRUE(meter.isSettled());
    EXPECT_EQ(meter.drawnHeights(), allAt(20));
}

// The sound server hands levels over in pairs a millisecond or two apart:
// a frame for the first is never seen, one frame each display refresh at most.
TEST_F(MeterOnVirtualTime, LevelsInsideOneDisplayFrameDrawOneFrame)
{
    meter.setHeights(allAt(2));
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(meter.isSettled());
    for (int pair = 0; pair < 6; ++pair) {
        // Loud, then quiet: the bars keep moving.
        const float level = pair % 2 ? 0.0f : 1.0f;
        clock.advance(std::chrono::milliseconds(2 * PillMeter::kStepMs - 2));
        const int before = meter.framesRequested();
        meter.pushLevel(level);
        ASSERT_FALSE(meter.isSettled()) << "the bars still move at pair " << pair;
        EXPECT_EQ(meter.framesRequested() - before, 1) << "the first of pair " << pair << " moves the bars";
        clock.advance(std::chrono::milliseconds(2));
        meter.pushLevel(level);
        EXPECT_EQ(meter.framesRequested() - before, 1) << "the second of pair " << pair << " 2 ms later";
    }
    // What the skipped frame would have shown comes with the next level's frame.
    clock.advance(std::chrono::milliseconds(PillMeter::kMinFrameMs));
    meter.pushLevel(1.0f);
    EXPECT_EQ(meter.drawnHeights(), meter.springHeights());
}

TEST_F(MeterOnVirtualTime, AMoveTooSmallToSeeIsDrawnOnlyOnceAtRest)
{
    meter.setHeights(allAt(10));
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(meter.isSettled());
    const int before = meter.framesRequested();
    for (int i = 0; i < 40; ++i)
        tick(allAt(10.1));
    EXPECT_TRUE(meter.isSettled());
    EXPECT_EQ(meter.framesRequested() - before, 1);
    EXPECT_EQ(meter.drawnHeights(), allAt(10.1));
}

TEST_F(MeterOnVirtualTime, FollowsTheViewModelsLevelsOldestOnTheLeftFromAnyThread)
{
    MenuBarPillViewModel model;
    PillMeter& meter = model.meter();
    EXPECT_EQ(meter.heights(), allAt(2));
    for (int i = 0; i < 30; ++i) {
        clock.advance(std::chrono::milliseconds(PillMeter::kStepMs));
        model.appendLevel(i < 29 ? 0.0f : 1.0f);
    }
    clock.advance(std::chrono::seconds(2));
    QList<qreal> expected = allAt(2);
    expected.last() = 20;
    EXPECT_EQ(meter.drawnHeights(), expected);
    // The live levels come on the recorder's capture thread, to the same meter.
    std::thread([&meter] { meter.pushLevel(0.5f); }).join();
    EXPECT_EQ(model.audioLevels().last(), 0.5);
    EXPECT_EQ(model.audioLevels().size(), MenuBarPillViewModel::kLevelCount);
    EXPECT_EQ(meter.heights().last(), 20);
    // A new recording starts from twelve quiet bars.
    model.resetLevels();
    EXPECT_EQ(meter.heights(), allAt(2));
    EXPECT_EQ(model.audioLevels(), QList<qreal>(MenuBarPillViewModel::kLevelCount, 0.0));
}

// The meter's pixels as the scene (or the strip) gets them.
TEST_F(MeterOnVirtualTime, ThePixelsShowEachBarAtItsHeightAndTheClockBesideThem)
{
    int frames = 0;
    PillMeter::Target target;
    target.requestFrame = [&frames] { ++frames; };
    target.look.background = QColor::fromRgbF(0.094f, 0.11f, 0.149f);
    target.look.clockColor = QColor::fromRgbF(1, 1, 1, 0.55f);
    meter.setClockText(QStringLiteral("1:15"));
    const quint64 attachment = meter.attach(target);
    const QList<qreal> heights = {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 9.5, 20};
    for (int i = 0; i < 30; ++i)
        tick(heights);
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(meter.isSettled());
    EXPECT_GT(frames, 0);

    const QSizeF size = meter.size();
    EXPECT_NEAR(size.height(), 20, 0.01);
    EXPECT_GT(size.width(), 40.5 + 6 + 3 * 6) << "the bars, the gap and four characters";
    QImage image(int(std::ceil(size.width())), 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    meter.paint(painter);
    painter.end();
    QmlScene::saveShot(image, QStringLiteral("pill-meter-pixels"));
    // A bar's ink down its middle column, in pixels of full red: the body and
    // the two half-covered ends of a capsule, one pixel less than its height
    // (a little less again where a bar ends mid-pixel, blended twice there).
    const QRgb background = target.look.background.rgb();
    const auto ink = [&](int column) {
        qreal sum = 0;
        for (int y = 0; y < image.height(); ++y)
            sum += qreal(qRed(image.pixel(column, y)) - qRed(background)) / (255 - qRed(background));
        return sum;
    };
    for (int bar = 0; bar < heights.size(); ++bar)
        EXPECT_NEAR(ink(int(bar * 3.5 + 1.0)), heights[bar] - 1, 0.25) << "bar " << bar;
    // Between the bars the background shows; beside them, the clock's light text.
    EXPECT_EQ(image.pixel(2, 10), background);
    EXPECT_EQ(image.pixel(41, 10), background);
    int light = 0;
    for (int x = 47; x < image.width(); ++x)
        for (int y = 0; y < 20; ++y)
            light += image.pixelColor(x, y).lightness() > 80;
    EXPECT_GT(light, 20) << "the elapsed time is drawn";

    // An item leaving after its successor attached does not take the meter from it.
    int successorFrames = 0;
    target.requestFrame = [&successorFrames] { ++successorFrames; };
    const quint64 successor = meter.attach(target);
    meter.detach(attachment);
    tick(allAt(2));
    clock.advance(std::chrono::seconds(2));
    EXPECT_GT(successorFrames, 2) << "the successor still gets the bars";
    meter.detach(successor);
    const int after = successorFrames;
    tick(allAt(20));
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(successorFrames, after) << "nothing is drawn once it let go";
}

TEST_F(MeterOnVirtualTime, BarsComeToRestWhenTheLevelsStopMidMove)
{
    meter.setHeights(allAt(2));
    tick(allAt(20));
    ASSERT_FALSE(meter.isSettled());
    const int frames = meter.framesRequested();
    clock.advance(std::chrono::milliseconds(PillMeter::kLateMs));
    EXPECT_GT(meter.framesRequested(), frames) << "a late set of levels does not freeze the bars";
    clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(meter.isSettled());
    EXPECT_EQ(meter.drawnHeights(), allAt(20));
    EXPECT_EQ(clock.pendingCount(), 0);
}

} // namespace
