#pragma once
// The recording pill's meter and clock: the last twelve levels, one spring per
// bar (mass 1, stiffness 300, damping 12) and the elapsed time, with the pixels
// they make. Levels may come from any thread: the recorder's capture thread
// sends one about every 50 ms. Each steps the springs and, when a bar moved far
// enough to show, the bars are drawn at once onto the native strip laid over
// the pill: no frame of the pill's scene and no wake-up of the main thread.
// Without a strip (a platform that has none) the pill's scene paints the same
// pixels.

#include "platform/Scheduler.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QRect>
#include <QString>
#include <functional>
#include <limits>
#include <memory>

class OverlayStrip;
class QPainter;

class PillMeter {
public:
    static constexpr int kLevelCount = 12;
    // The levels' pace; the meter steps on its own only once a set is this late by half.
    static constexpr int kStepMs = 50;
    static constexpr int kLateMs = kStepMs * 3 / 2;
    // A bar that moved less than this since it was last drawn is not drawn again.
    static constexpr qreal kRedrawDistance = 0.25;
    // Bars that move are drawn at most once a display refresh: the sound
    // server often hands two fragments over a millisecond apart, and only the
    // second frame would ever be seen. The next set of levels draws what was left.
    static constexpr int kMinFrameMs = 16;

    // How it looks, in points: bars 2 wide, 1.5 apart, 2 to 20 high, then the
    // time 6 further on. The colours under and of the text come from the theme.
    struct Look {
        qreal barWidth = 2;
        qreal barSpacing = 1.5;
        qreal maxBarHeight = 20;
        qreal clockGap = 6;
        QColor barColor = QColor::fromRgbF(1.0f, 0.35f, 0.35f);
        QColor background;
        QColor clockColor;
        QFont clockFont = defaultClockFont();
    };
    static QFont defaultClockFont();
    // Where it draws: a native strip (drawn at once from the calling thread),
    // or the scene, asked for a frame from any thread by `requestFrame`.
    struct Target {
        std::shared_ptr<OverlayStrip> strip;
        std::function<void()> requestFrame;
        qreal devicePixelRatio = 1;
        Look look;
    };

    PillMeter();
    ~PillMeter();
    PillMeter(const PillMeter&) = delete;
    PillMeter& operator=(const PillMeter&) = delete;

    // Any thread.
    void reset();
    void pushLevel(float level);
    // Main thread: levels fed here may stop while a bar still moves; a timer
    // then carries the springs to rest. (The live levels keep coming until the
    // meter is taken off the screen.)
    void settleLater();
    QList<qreal> levels() const;

    // Main thread. The target heights, one per bar. Every call is a tick of the
    // meter, even with the same heights as before: the springs step to the time
    // of the call.
    void setHeights(const QList<qreal>& targets);
    QList<qreal> heights() const;
    // The heights of the springs right now, and as last drawn.
    QList<qreal> springHeights() const;
    QList<qreal> drawnHeights() const;
    bool isSettled() const;
    // Frames of the bars made since the meter was (drawn on the strip or asked of the scene).
    int framesRequested() const;

    // Main thread.
    void setClockText(const QString& text);
    // The whole meter's size in points: the bars, the gap and the clock.
    QSizeF size() const;
    // The last attach wins; a detach lets go only of its own attach (an item
    // on its way out after its successor came).
    quint64 attach(Target target);
    void detach(quint64 attachment);
    // Everything again (the strip's pixels were lost, or it was just laid).
    void redrawAll();
    // The scene's copy of the pixels, when there is no strip.
    void paint(QPainter& painter) const;

    // One spring step of `dt` seconds towards `target`.
    static void stepSpring(qreal& height, qreal& velocity, qreal target, qreal dt);

private:
    bool settledLocked() const;
    void setHeightsLocked(const QList<qreal>& targets);
    void stepForLocked(qreal seconds);
    void redrawIfMovedLocked();
    void drawBarsLocked();
    void drawClockLocked();
    void putLocked(const QImage& image, int x);
    void layoutLocked();
    // Points across: the bars; the gap and the clock (none without a time).
    qreal barsWidthLocked() const;
    qreal clockWidthLocked() const;
    void stepLate();
    void scheduleLateStep(int ms);

    mutable QMutex m_mutex;
    QList<qreal> m_levels;
    QList<qreal> m_targets;
    QList<qreal> m_springs;
    QList<qreal> m_velocities;
    QList<qreal> m_drawn;
    std::int64_t m_lastStepMs = 0;
    std::int64_t m_lastFrameMs = std::numeric_limits<std::int64_t>::min() / 2;
    int m_framesRequested = 0;
    QString m_clock;
    Target m_target;
    bool m_attached = false;
    quint64 m_attachment = 0;
    // Device pixels: the bars, then the gap and the clock.
    QImage m_bars;
    QImage m_clockImage;
    // Only on the main thread; fires only when the levels stop while a bar still moves.
    ScopedTimer m_lateTimer;
};
