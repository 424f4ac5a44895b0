#pragma once
// The screens as the pill's rules see them (PillGeometry): y grows upwards
// from the bottom of the first screen. Qt counts y downwards from the top, so
// every position crosses this boundary on its way to and from the window.

#include "UI/Pill/PillGeometry.h"

#include <QPoint>
#include <QRect>

class DesktopScreens {
public:
    // The first screen first, in points; empty without screens.
    static QList<ScreenArea> current();
    // The pointer, y-up, as the display last answered (see FloatingWindows).
    static QPointF mouseLocation();

    // A window's bottom-left origin (y-up) as Qt's top-left position, and back.
    static QPoint toQt(QPointF origin, QSizeF size);
    static QPointF fromQt(QPoint topLeft, QSizeF size);

private:
    static double firstScreenHeight();
};
