// The pill's size and place rules, and the level meter's bar heights.

#include "UI/MenuBarPillViewModel.h"
#include "UI/PillGeometry.h"
#include "UI/PillWaveform.h"
#include "support/QtTestPrinters.h"

#include <gtest/gtest.h>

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
        PillWaveform::stepSpring(height, velocity, 20, 0.04);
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
    PillWaveform::stepSpring(h, v, 20, 2.0);
    EXPECT_NEAR(h, 20, 0.05);
}

} // namespace
