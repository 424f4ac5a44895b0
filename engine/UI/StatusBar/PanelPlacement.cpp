/*
 * Computes panel rectangles: place aims at the anchor's centre and afterResize keeps a frame, both
 * clamped into the available area.
 */
#include "UI/StatusBar/PanelPlacement.h"

#include <algorithm>

namespace PanelPlacement {
namespace {
QRect clamped(int x, int y, const QSize& size, const QRect& available)
{
    // No horizontal margin, and the right bound applies last. Example: a 300-wide panel at x=1762
    // in a 1920-wide area starts at 1620.
    x = std::min(std::max(x, available.left()), available.left() + available.width() - size.width());
    // kMargin is kept from both edges, and the top bound applies last.
    y = std::max(std::min(y, available.top() + available.height() - kMargin - size.height()),
                 available.top() + kMargin);
    return QRect(QPoint(x, y), size);
}
} // namespace

QRect place(const QRect& anchor, const QSize& panel, const QRect& available)
{
    const int anchorCentreX = anchor.left() + anchor.width() / 2;
    const int anchorCentreY = anchor.top() + anchor.height() / 2;
    const bool below = anchorCentreY < available.top() + available.height() / 2;
    const int x = anchorCentreX - panel.width() / 2;
    const int y = below ? anchor.top() + anchor.height() + kMargin : anchor.top() - kMargin - panel.height();
    return clamped(x, y, panel, available);
}

QRect afterResize(const QRect& frame, const QRect& available)
{
    return clamped(frame.x(), frame.y(), frame.size(), available);
}
} // namespace PanelPlacement
