#include "UI/Pill/PillGeometry.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {
// Text widths are estimated at 7 points a character plus the content around it.
int widthFor(const QString& text, int fixedPart, int threshold, int minimum)
{
    const int raw = 7 * PillGeometry::visibleLength(text) + fixedPart;
    return raw >= threshold ? raw + 16 : minimum;
}

// The mouse is inside a frame the way the desktop's pointer test counts it:
// the left and top edges belong to it, the right and bottom do not.
bool mouseIn(QPointF p, const QRectF& r)
{
    return p.x() >= r.left() && p.x() < r.right() && p.y() > r.top() && p.y() <= r.bottom();
}

bool pointIn(QPointF p, const QRectF& r)
{
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}
} // namespace

int PillGeometry::visibleLength(const QString& text)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() != -1)
        ++count;
    return count;
}

int PillGeometry::width(const PillLook& look)
{
    if (look.recording && look.hovered)
        return widthFor(look.microphoneName, 50, 130, 146);
    if (look.recording)
        return 146;
    if (look.processing)
        return 116;
    if (look.accessibilityMissing || look.microphoneMissing)
        return 146;
    if (!look.statusMessage.isEmpty())
        return widthFor(look.statusMessage, 30, 100, 116);
    if (look.hovered)
        return widthFor(look.microphoneName, 40, 130, 146);
    return 60;
}

QPointF PillGeometry::defaultOrigin(const QList<ScreenArea>& screens, QPointF mouse, QSizeF size)
{
    if (screens.isEmpty())
        return {};
    const auto under = std::find_if(screens.begin(), screens.end(),
                                     [mouse](const ScreenArea& s) { return mouseIn(mouse, s.frame); });
    const ScreenArea& screen = under != screens.end() ? *under : screens.front();
    // In y-up terms QRectF::bottom() is the top edge.
    return {screen.frame.center().x() - size.width() / 2,
            screen.visibleFrame.bottom() - size.height() + kTopOverhang};
}

QPointF PillGeometry::clampToScreen(const QList<ScreenArea>& screens, QPointF origin, QSizeF size)
{
    if (screens.isEmpty())
        return origin;
    auto holding = std::find_if(screens.begin(), screens.end(),
                                [origin](const ScreenArea& s) { return pointIn(origin, s.frame); });
    if (holding == screens.end()) {
        double best = INFINITY;
        for (auto it = screens.begin(); it != screens.end(); ++it) {
            const QPointF c = it->frame.center();
            const double d = std::hypot(c.x() - origin.x(), c.y() - origin.y());
            if (d < best) { // on a tie the earlier screen stays
                best = d;
                holding = it;
            }
        }
    }
    const QRectF& v = holding->visibleFrame;
    return {std::min(std::max(origin.x(), v.left()), v.right() - size.width()),
            std::min(std::max(origin.y(), v.top()), v.bottom() - size.height())};
}
