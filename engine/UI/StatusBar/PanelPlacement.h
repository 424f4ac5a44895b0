#pragma once
// Where the status item's panel goes: centred under the tray icon (or the
// pointer, where the tray does not say where its icon is), kept inside the
// screen's available area. Pure rules over rectangles in screen pixels.

#include <QRect>
#include <QSize>

namespace PanelPlacement {
inline constexpr int kMargin = 4;

// `anchor` is the tray icon's rectangle, or a 1 x 1 rectangle at the pointer.
// Under the anchor when it lies in the upper half of `available`, else above
// it (a tray at the bottom of the screen). Horizontally the right edge wins
// over the left when the panel is wider than the area; vertically the top wins.
QRect place(const QRect& anchor, const QSize& panel, const QRect& available);

// The panel changed size while shown: it keeps its place unless an edge now
// leaves the available area.
QRect afterResize(const QRect& frame, const QRect& available);
} // namespace PanelPlacement
