#pragma once
// A small native surface laid over part of a window, whose pixels any thread
// may replace without the window's own rendering: a meter that changes 20
// times a second costs a few hundred pixels sent to the display instead of a
// frame of the window's scene and a wake-up of the main thread. It lets every
// pointer event through to the window under it. Made, placed, shown and
// hidden on the main thread.

#include <QPoint>
#include <QRect>
#include <functional>
#include <memory>

class QImage;
class QWindow;

class OverlayStrip {
public:
    // None where the display has no such surface: the caller draws in its scene.
    static std::shared_ptr<OverlayStrip> create(QWindow& parent);

    virtual ~OverlayStrip() = default;
    // In the parent's coordinates (points).
    virtual void setGeometry(const QRect& rect) = 0;
    virtual QRect geometry() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual qreal devicePixelRatio() const = 0;
    // Called on the main thread when the display lost the strip's pixels
    // (first shown, uncovered): draw everything again.
    virtual void setOnExposed(std::function<void()> handler) = 0;
    // Any thread: `image` (premultiplied ARGB, device pixels) at `at` (device pixels).
    virtual void put(const QImage& image, QPoint at) = 0;
};
