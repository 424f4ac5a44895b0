// The pill's gestures as its view model resolves them, on virtual time: the
// hover collapse, single against double click, and the drag.

#include "UI/Pill/MenuBarPillViewModel.h"
#include "support/fake/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Drives the pill's view model through its callbacks on a manual scheduler, so the hover collapse,
// the single against double click choice, the drag and the level history can be checked without
// real time passing. SetUp installs the scheduler as the shared one before any gesture, so the
// view model's delayed steps run only when a test advances it, and TearDown clears it again. Each
// callback only counts or records; moveWindow also updates origin, so windowOrigin and
// saveCurrentPosition report where the last move left the window.
class PillViewModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Scheduler::setShared(&scheduler);
        // A second click must come within 400 ms to count as a double click; the pending single
        // tap fires at exactly 400 ms.
        vm.doubleClickInterval = 400ms;
        vm.onTapped = [this] { ++taps; };
        vm.onHoverResize = [this] { ++resizes; };
        vm.windowOrigin = [this] { return origin; };
        vm.moveWindow = [this](QPointF to) { moves.append(to); origin = to; };
        vm.saveCurrentPosition = [this] { saved.append(origin); };
        vm.resetToDefaultPosition = [this] { ++resets; };
    }
    void TearDown() override { Scheduler::setShared(nullptr); }

    ManualScheduler scheduler;
    MenuBarPillViewModel vm;
    int taps = 0, resizes = 0, resets = 0;
    QPointF origin{500, 700};
    QList<QPointF> moves, saved;
};

TEST_F(PillViewModelTest, LeavingCollapsesAfterADelayThatComingBackCancels)
{
    vm.hoverEntered();
    EXPECT_TRUE(vm.isHovered());
    EXPECT_EQ(resizes, 1);
    vm.hoverExited();
    scheduler.advance(100ms);
    // Entering at 100 ms, before the 150 ms collapse, cancels it; each enter calls onHoverResize,
    // while leaving does so only when the collapse actually runs, giving 1, 2, then 3.
    vm.hoverEntered(); // back within 0.15 s
    scheduler.advance(500ms);
    EXPECT_TRUE(vm.isHovered()) << "the cancelled collapse never runs";
    EXPECT_EQ(resizes, 2);

    vm.hoverExited();
    scheduler.advance(149ms);
    EXPECT_TRUE(vm.isHovered());
    scheduler.advance(1ms);
    EXPECT_FALSE(vm.isHovered());
    EXPECT_EQ(resizes, 3);
}

TEST_F(PillViewModelTest, ASingleClickWaitsForASecondOneAndADoubleClickOnlyResets)
{
    vm.pointerPressed({10, 10});
    vm.pointerReleased();
    // The tap is held back for the whole double-click interval, since a second click could still
    // turn it into a reset.
    vm.clicked();
    scheduler.advance(399ms);
    EXPECT_EQ(taps, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(taps, 1);

    // Press, release, click, press, double click, release: as the pointer delivers them.
    vm.pointerPressed({10, 10});
    vm.pointerReleased();
    vm.clicked();
    scheduler.advance(150ms);
    vm.pointerPressed({10, 10});
    // The double click arrives before the release and 150 ms after the first click, so it replaces
    // the pending tap instead of adding one.
    vm.doubleClicked();
    vm.pointerReleased();
    scheduler.advance(2s);
    EXPECT_EQ(taps, 1) << "a double click never also starts a dictation";
    EXPECT_EQ(resets, 1);
}

TEST_F(PillViewModelTest, DragMovesTheWindowFromWhereItStartedAndSavesOnlyAtTheEnd)
{
    vm.pointerPressed({100, 100});
    vm.pointerMoved({101, 102}); // under the 3-point threshold
    EXPECT_TRUE(moves.isEmpty());
    EXPECT_FALSE(vm.isDragging());

    vm.pointerMoved({120, 105});
    EXPECT_TRUE(vm.isDragging());
    vm.pointerMoved({140, 110}); // 40 right, 10 down on the pointer's y-down axis
    ASSERT_EQ(moves.size(), 2);
    // From origin 500,700 and a pointer offset of 40 right and 10 down from the press, the window
    // goes to 540 and 700 minus 10.
    EXPECT_EQ(moves.last(), QPointF(540, 690)) << "y-up origin: down on screen is lower";
    EXPECT_TRUE(saved.isEmpty());

    vm.pointerReleased();
    vm.clicked(); // the pointer reports the release as a click too
    EXPECT_FALSE(vm.isDragging());
    EXPECT_EQ(saved, QList<QPointF>{QPointF(540, 690)});
    scheduler.advance(1s);
    EXPECT_EQ(taps, 0) << "the end of a drag is no click";
}

TEST_F(PillViewModelTest, KeepsTheTwelveNewestLevels)
{
    // Before any level arrives the history is twelve zeros; appending 0.01 to 0.13 pushes out
    // 0.01.
    EXPECT_EQ(vm.audioLevels(), QList<qreal>(12, 0.0));
    for (int i = 1; i <= 13; ++i)
        vm.appendLevel(float(i) / 100);
    const QList<qreal> levels = vm.audioLevels();
    ASSERT_EQ(levels.size(), 12);
    EXPECT_FLOAT_EQ(float(levels.first()), 0.02f) << "the oldest dropped";
    EXPECT_FLOAT_EQ(float(levels.last()), 0.13f);
    EXPECT_EQ(vm.barHeights().size(), 12);
}

} // namespace
