#pragma once
// What the pill and the message window share as borderless floating windows:
// flags and a translucent surface, showing without taking the focus, and the
// shape that stands in for transparency where no compositing manager runs.

#include <QRegion>
#include <QtCore/qnamespace.h>

class QQuickWindow;

class FloatingWindow {
public:
    // Frameless, above others, never focused, on a surface with alpha;
    // `extra` adds flags (click-through, unmanaged).
    static void configure(QQuickWindow& window, Qt::WindowFlags extra = {});
    // Shows a hidden window (after the desktop hints when `managed`) and raises it.
    static void orderFront(QQuickWindow& window, bool managed);
    // With a compositing manager the transparent margin is see-through;
    // without one the window is cut to `visible` instead of showing black.
    static void applyShape(QQuickWindow& window, const QRegion& visible);
};
