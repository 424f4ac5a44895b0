#include "UI/StatusBar/PanelPlacement.h"

#include <gtest/gtest.h>

namespace {
// A 1280 x 800 screen with a 28-pixel panel bar on top.
const QRect kTopBar(0, 28, 1280, 772);
// The same screen with the bar at the bottom.
const QRect kBottomBar(0, 0, 1280, 772);
const QSize kPanel(340, 420);

struct Case {
    const char* name;
    QRect anchor;
    QSize panel;
    QRect available;
    QRect expected;
};
} // namespace

TEST(PanelPlacement, PlacesTheCentredPanelNextToItsAnchorInsideTheAvailableArea)
{
    const Case cases[] = {
        // Icon in a top bar: centred under it, 4 px below the bar (not below the icon's own edge).
        {"under icon", QRect(600, 2, 24, 24), kPanel, kTopBar, QRect(442, 32, 340, 420)},
        // A pointer below the bar: just under the pointer.
        {"under pointer", QRect(640, 100, 1, 1), kPanel, kTopBar, QRect(470, 105, 340, 420)},
        // Near the right edge the panel stops at the edge; near the left edge likewise.
        {"right edge", QRect(1260, 2, 24, 24), kPanel, kTopBar, QRect(940, 32, 340, 420)},
        {"left edge", QRect(3, 2, 24, 24), kPanel, kTopBar, QRect(0, 32, 340, 420)},
        // Tray at the bottom: the panel opens above the icon, 4 px clear of it.
        {"above bottom icon", QRect(600, 776, 24, 24), kPanel, kBottomBar, QRect(442, 348, 340, 420)},
        // Too tall to fit under a low pointer: pulled up to end 4 px above the area's bottom.
        {"tall under pointer", QRect(640, 380, 1, 1), kPanel, kTopBar, QRect(470, 376, 340, 420)},
        // Taller than the area: the top stays visible.
        {"taller than screen", QRect(600, 2, 24, 24), QSize(340, 900), kTopBar, QRect(442, 32, 340, 900)},
        // Wider than the area: the right-edge bound wins.
        {"wider than screen", QRect(600, 2, 24, 24), QSize(1400, 300), kTopBar, QRect(-120, 32, 1400, 300)},
        // A second screen to the right.
        {"second screen", QRect(2000, 2, 24, 24), kPanel, QRect(1280, 28, 1920, 1052), QRect(1842, 32, 340, 420)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PanelPlacement::place(c.anchor, c.panel, c.available), c.expected) << c.name;
}

TEST(PanelPlacement, AGrownPanelIsPulledBackInsideAndAShrunkOneStays)
{
    const QRect placed(442, 32, 340, 420);
    // Grown by a banner but still inside: unchanged.
    EXPECT_EQ(PanelPlacement::afterResize(QRect(442, 32, 340, 500), kTopBar), QRect(442, 32, 340, 500));
    // Shrunk: stays where it is.
    EXPECT_EQ(PanelPlacement::afterResize(QRect(442, 32, 340, 300), kTopBar), QRect(442, 32, 340, 300));
    // Opened above a bottom tray and grown past the bottom: moved up to stay 4 px clear.
    EXPECT_EQ(PanelPlacement::afterResize(QRect(442, 348, 340, 480), kBottomBar), QRect(442, 288, 340, 480));
    EXPECT_EQ(PanelPlacement::afterResize(placed, kTopBar), placed);
}
