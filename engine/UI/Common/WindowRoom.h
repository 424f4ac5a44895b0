#pragma once
// Where the engine's ordinary windows (Settings, History, About) may open:
// the screen's free area, less the band the pill floats in, so the pill never
// sits over a window's title bar. Qt's coordinates (y grows downwards); a
// window's position is its content's, the window manager's frame around it.

#include <QRect>

class WindowRoom {
public:
    // Space left between the pill and a window's frame.
    static constexpr int kGap = 6;
    // The frame's top (title bar) before the window manager has told it.
    static constexpr int kAssumedTitleHeight = 28;

    // The room for a window's content on a screen whose free area is
    // `available`: all of it when `pill` (its window's place; null while it is
    // hidden) lies elsewhere; otherwise the larger part below or above the
    // pill's band, with the frame's top (`titleHeight`) kept clear of it.
    static QRect clearOfPill(const QRect& available, const QRect& pill, int titleHeight);

    // `size` centred in `room` (its top left when it does not fit).
    static QPoint centred(const QRect& room, QSize size);
};
