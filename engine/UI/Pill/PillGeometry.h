#pragma once
// The pill window's size and place, as pure rules. Positions are in the
// stored convention: global screen points with the origin at the bottom-left
// of the first screen and y growing upwards; the window's origin is its
// bottom-left corner. DesktopScreens converts to and from Qt's coordinates.

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

// One screen: its whole frame and the part left to windows (without panels).
struct ScreenArea {
    QRectF frame;
    QRectF visibleFrame;
};

// What the pill shows, as far as its width depends on it.
struct PillLook {
    bool recording = false;
    bool processing = false;
    bool hovered = false;
    bool accessibilityMissing = false;
    bool microphoneMissing = false;
    QString statusMessage; // empty: none
    QString microphoneName;
};

class PillGeometry {
public:
    static constexpr int kHeight = 44;
    // The drawn pill sits inside a transparent margin on every side.
    static constexpr int kMargin = 8;
    static constexpr int kPillHeight = 28;
    // The window's top lies this far above the top of the visible frame.
    static constexpr double kTopOverhang = 4;

    static int width(const PillLook& look);
    // Characters as the user sees them (a flag or an accented letter is one).
    static int visibleLength(const QString& text);

    // Centred on the screen under `mouse` (else the first), top at the top of
    // its visible frame plus the overhang. Null origin without screens.
    static QPointF defaultOrigin(const QList<ScreenArea>& screens, QPointF mouse, QSizeF size);
    // Kept inside the visible frame of the screen holding `origin`, else of
    // the screen whose centre is nearest; when the pill is larger, the upper
    // bound wins. `origin` unchanged without screens.
    static QPointF clampToScreen(const QList<ScreenArea>& screens, QPointF origin, QSizeF size);
    // The pill counts as placed in the bottom margin of the screen when its
    // origin is this low; resizing there is not animated.
    static bool animatesResize(QPointF origin) { return origin.y() > 100; }
};
