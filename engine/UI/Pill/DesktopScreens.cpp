/*
 * Converts between Qt's y-down coordinates and a y-up space that is mirrored against the primary
 * screen's height. Screens, the pointer and window origins all cross through that one height.
 */
#include "UI/Pill/DesktopScreens.h"

#include "platform/FloatingWindows.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {
// Mirrors a rectangle against the height. With height 1080, a 100-tall rectangle at y 0 becomes y
// 980, so its bottom edge is measured from below.
QRectF flip(const QRect& r, double height)
{
    return QRectF(r.x(), height - (r.y() + r.height()), r.width(), r.height());
}
} // namespace

double DesktopScreens::firstScreenHeight()
{
    const QScreen* first = QGuiApplication::primaryScreen();
    // Without a primary screen the height is 0, and every conversion mirrors around y 0.
    return first ? first->geometry().height() : 0.0;
}

QList<ScreenArea> DesktopScreens::current()
{
    QList<ScreenArea> areas;
    const double height = firstScreenHeight();
    QList<QScreen*> screens = QGuiApplication::screens();
    // The primary screen is the first, as the stored positions count from it.
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.removeOne(primary);
        screens.prepend(primary);
    }
    for (const QScreen* screen : screens)
        areas.append({flip(screen->geometry(), height), flip(screen->availableGeometry(), height)});
    return areas;
}

QPointF DesktopScreens::mouseLocation()
{
    // The display's answer is in pixels: used as is where points are pixels.
    bool unscaled = true;
    // The display's pixel answer is used only when every screen has a device pixel ratio of 1.
    // Otherwise, or when it gives no answer, QCursor::pos() is used.
    for (const QScreen* screen : QGuiApplication::screens())
        unscaled = unscaled && screen->devicePixelRatio() == 1.0;
    const std::optional<QPoint> asked = unscaled ? FloatingWindows::shared().pointerPosition() : std::nullopt;
    const QPoint p = asked ? *asked : QCursor::pos();
    return QPointF(p.x(), firstScreenHeight() - p.y());
}

QPoint DesktopScreens::toQt(QPointF origin, QSizeF size)
{
    // With a primary height of 1080, origin y 10 and window height 40, the Qt y is 1080 - 10 - 40
    // = 1030. Both coordinates are rounded to the nearest integer.
    return QPoint(int(std::lround(origin.x())), int(std::lround(firstScreenHeight() - origin.y() - size.height())));
}

QPointF DesktopScreens::fromQt(QPoint topLeft, QSizeF size)
{
    return QPointF(topLeft.x(), firstScreenHeight() - topLeft.y() - size.height());
}
