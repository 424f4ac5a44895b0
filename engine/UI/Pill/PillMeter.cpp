/*
 * Keeps the pill meter's twelve levels, one spring per bar and the clock text, all under one mutex
 * so levels can arrive from the capture thread while the main thread sets heights, attaches or
 * paints. A level or a set of heights becomes the target heights, the springs step towards them by
 * the time since the last step (at most 0.1 s), and redrawIfMovedLocked decides whether the bars
 * are drawn again. Drawing fills two premultiplied images, the bars and then the clock, and hands
 * each to the native strip or asks the scene for a frame. Until attach is called nothing is drawn,
 * though frames are still counted. When levels stop while a bar still moves, a main-thread timer
 * keeps stepping the springs until they rest.
 */
#include "UI/Pill/PillMeter.h"

#include "UI/Pill/MenuBarPillViewModel.h"
#include "platform/OverlayStrip.h"

#include <QFontMetricsF>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// Critical damping would be 2·√(300·1) ≈ 34.6, so at 12 the springs are underdamped: a bar
// overshoots its target and wobbles briefly before settling.
constexpr qreal kStiffness = 300;
constexpr qreal kDamping = 12;
constexpr qreal kMass = 1;
constexpr qreal kSettledDistance = 0.05; // points
constexpr qreal kSettledSpeed = 0.5;     // points a second
// A busy machine's long pause is stepped as this much at most: the bars jump
// less after a stall.
constexpr qreal kLongestStep = 0.1; // seconds

// An opaque colour over premultiplied pixels at coverage `a` (0 to 1).
QRgb blend(QRgb dst, QRgb src, qreal a)
{
    // Coverage becomes a fraction of 256, rounded: a = 0.5 gives k = 128, so d = 0, s = 255 mixes
    // to 127; a = 1 gives k = 256 and the result is exactly s.
    const int k = int(a * 256 + 0.5);
    const auto mix = [k](int d, int s) { return d + (((s - d) * k) >> 8); };
    return qRgba(mix(qRed(dst), qRed(src)), mix(qGreen(dst), qGreen(src)), mix(qBlue(dst), qBlue(src)),
                 mix(qAlpha(dst), qAlpha(src)));
}

// A rectangle in device pixels, its edge pixels covered as far as it reaches
// into them: the same soft edges a painter draws, for a few hundred pixels
// and without a painter on the capture thread.
void fillRect(QImage& image, const QRectF& r, QRgb color, qreal alpha)
{
    // Floor and ceil take in the pixels the rectangle only partly covers; the range is then
    // clipped to the image.
    const int x0 = std::max(0, int(std::floor(r.left()))), x1 = std::min(image.width(), int(std::ceil(r.right())));
    const int y0 = std::max(0, int(std::floor(r.top()))), y1 = std::min(image.height(), int(std::ceil(r.bottom())));
    for (int y = y0; y < y1; ++y) {
        // The share of row y the rectangle covers, e.g. a top at 2.5 covers row 2 by 0.5; the
        // pixel's coverage is this times cx times alpha.
        const qreal cy = std::min(r.bottom(), qreal(y + 1)) - std::max(r.top(), qreal(y));
        if (cy <= 0)
            continue;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = x0; x < x1; ++x) {
            const qreal cx = std::min(r.right(), qreal(x + 1)) - std::max(r.left(), qreal(x));
            if (cx > 0)
                line[x] = blend(line[x], color, cx * cy * alpha);
        }
    }
}

QList<qreal> heightsOf(const QList<qreal>& levels)
{
    QList<qreal> heights;
    heights.reserve(levels.size());
    for (qreal level : levels)
        heights.append(MenuBarPillViewModel::barHeight(level));
    return heights;
}
} // namespace

QFont PillMeter::defaultClockFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    return font;
}

// The twelve zero levels pass through setHeightsLocked as a new set of bars, so the springs start
// at rest; the frame this asks for counts in framesRequested even though nothing is attached yet.
PillMeter::PillMeter()
    : m_levels(kLevelCount, 0.0)
{
    setHeightsLocked(heightsOf(m_levels));
}

PillMeter::~PillMeter() = default;

void PillMeter::reset()
{
    QMutexLocker lock(&m_mutex);
    m_levels = QList<qreal>(kLevelCount, 0.0);
    // A new recording's bars start at rest where they are told.
    m_targets.clear();
    // With the targets cleared, the size differs, so the bars jump to the zero heights instead of
    // springing down from the last recording.
    setHeightsLocked(heightsOf(m_levels));
}

// Runs on the capture thread, so it starts no timer; the late timer only comes from settleLater on
// the main thread.
void PillMeter::pushLevel(float level)
{
    QMutexLocker lock(&m_mutex);
    m_levels.append(qreal(level));
    while (m_levels.size() > kLevelCount)
        m_levels.removeFirst();
    // The bars shift one to the left: only the new one's height is worked out.
    QList<qreal> targets = m_targets;
    // Only when the targets already hold one height per level does shifting them match
    // heightsOf(m_levels), since each height depends on its own level alone; otherwise all are
    // worked out again.
    if (targets.size() == kLevelCount) {
        targets.removeFirst();
        targets.append(MenuBarPillViewModel::barHeight(level));
    } else {
        targets = heightsOf(m_levels);
    }
    setHeightsLocked(targets);
}

void PillMeter::settleLater()
{
    // Waits one and a half level periods (75 ms) before stepping alone, so a level arriving on
    // time makes the timer step unnecessary.
    scheduleLateStep(kLateMs);
}

QList<qreal> PillMeter::levels() const
{
    QMutexLocker lock(&m_mutex);
    return m_levels;
}

void PillMeter::setHeights(const QList<qreal>& targets)
{
    {
        QMutexLocker lock(&m_mutex);
        setHeightsLocked(targets);
    }
    // The lock is released first: scheduleLateStep locks the same non-recursive mutex through
    // isSettled.
    settleLater();
}

void PillMeter::setHeightsLocked(const QList<qreal>& targets)
{
    // A different bar count (first call, or after reset cleared the targets) resets springs,
    // velocities and the drawn copy, so the new bars show at once without animating.
    if (targets.size() != m_targets.size()) {
        // A new set of bars starts where it is told.
        m_targets = m_springs = targets;
        m_velocities = QList<qreal>(targets.size(), 0.0);
        m_lastStepMs = Scheduler::shared().monotonicMs();
        m_drawn.clear();
        redrawIfMovedLocked();
        return;
    }
    const bool wasSettled = settledLocked();
    if (targets == m_targets && wasSettled)
        return; // nothing moves, nothing to draw
    m_targets = targets;
    // A level stands for the time since the one before: the bars head for it
    // over that time, so they move in the very frame it comes with.
    const std::int64_t now = Scheduler::shared().monotonicMs();
    // After a rest, m_lastStepMs may be seconds old, so one nominal 50 ms step is taken instead;
    // while moving, the real time since the last step is used and clamped to 0.1 s in
    // stepForLocked.
    stepForLocked(wasSettled ? kStepMs / 1000.0 : qreal(now - m_lastStepMs) / 1000.0);
    m_lastStepMs = now;
}

QList<qreal> PillMeter::heights() const
{
    QMutexLocker lock(&m_mutex);
    return m_targets;
}

QList<qreal> PillMeter::springHeights() const
{
    QMutexLocker lock(&m_mutex);
    return m_springs;
}

QList<qreal> PillMeter::drawnHeights() const
{
    QMutexLocker lock(&m_mutex);
    return m_drawn;
}

bool PillMeter::isSettled() const
{
    QMutexLocker lock(&m_mutex);
    return settledLocked();
}

int PillMeter::framesRequested() const
{
    QMutexLocker lock(&m_mutex);
    return m_framesRequested;
}

bool PillMeter::settledLocked() const
{
    // The springs and targets always have the same size, since setHeightsLocked sets them
    // together.
    for (qsizetype i = 0; i < m_springs.size(); ++i)
        if (std::abs(m_springs[i] - m_targets[i]) > kSettledDistance || std::abs(m_velocities[i]) > kSettledSpeed)
            return false;
    return true;
}

void PillMeter::stepSpring(qreal& height, qreal& velocity, qreal target, qreal dt)
{
    // Small semi-implicit steps keep a stiff spring stable at any frame time.
    constexpr qreal maxStep = 0.004;
    // Semi-implicit: the velocity is updated first and the height moves with the new velocity. A
    // 0.05 s step runs as twelve 0.004 s steps plus a 0.002 s remainder.
    while (dt > 0) {
        const qreal h = std::min(dt, maxStep);
        const qreal force = -kStiffness * (height - target) - kDamping * velocity;
        velocity += force / kMass * h;
        height += velocity * h;
        dt -= h;
    }
}

void PillMeter::stepForLocked(qreal seconds)
{
    const qreal dt = std::clamp<qreal>(seconds, 0, kLongestStep);
    for (qsizetype i = 0; i < m_springs.size(); ++i)
        stepSpring(m_springs[i], m_velocities[i], m_targets[i], dt);
    redrawIfMovedLocked();
}

void PillMeter::stepLate()
{
    {
        // The levels stopped coming while a bar still moves.
        QMutexLocker lock(&m_mutex);
        const std::int64_t now = Scheduler::shared().monotonicMs();
        // The time since the last level or late step, so a timer that fires late still moves the
        // bars as far as they would have gone.
        stepForLocked(qreal(now - m_lastStepMs) / 1000.0);
        m_lastStepMs = now;
    }
    // The lock is dropped before rescheduling because scheduleLateStep locks again; steps repeat
    // every 50 ms until the springs settle.
    scheduleLateStep(kStepMs);
}

void PillMeter::scheduleLateStep(int ms)
{
    // At rest no timer is kept, so a still meter wakes nothing.
    if (isSettled()) {
        m_lateTimer.cancel();
        return;
    }
    Scheduler& scheduler = Scheduler::shared();
    m_lateTimer = ScopedTimer(&scheduler, scheduler.schedule(std::chrono::milliseconds(ms), [this] { stepLate(); }));
}

void PillMeter::redrawIfMovedLocked()
{
    if (settledLocked()) {
        // At rest exactly on the targets; one last frame if that shows at all.
        m_springs = m_targets;
        std::fill(m_velocities.begin(), m_velocities.end(), 0.0);
        if (m_drawn != m_springs) {
            m_drawn = m_springs;
            drawBarsLocked();
        }
        return;
    }
    const bool newBars = m_drawn.size() != m_springs.size();
    for (qsizetype i = 0; i < m_springs.size(); ++i) {
        // One bar moving 0.25 pt or more redraws all bars; a changed bar count draws at once.
        if (newBars || std::abs(m_springs[i] - m_drawn[i]) >= kRedrawDistance) {
            const std::int64_t now = Scheduler::shared().monotonicMs();
            // A frame within 16 ms of the last is skipped, not delayed: the next set of levels or
            // late step draws the newer heights. The initial m_lastFrameMs of min/2 lets the first
            // frame pass without overflowing the subtraction.
            if (!newBars && now - m_lastFrameMs < kMinFrameMs)
                return;
            m_lastFrameMs = now;
            m_drawn = m_springs;
            drawBarsLocked();
            return;
        }
    }
}

void PillMeter::setClockText(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    if (text == m_clock)
        return;
    // The length in UTF-16 units stands for the width with the monospaced clock font; a change
    // there reallocates both images, so the bars must be drawn again too.
    const bool widthChanges = text.size() != m_clock.size();
    m_clock = text;
    // Unattached, the text is only kept; attach draws it.
    if (!m_attached)
        return;
    if (widthChanges) {
        layoutLocked();
        drawBarsLocked();
    }
    drawClockLocked();
}

QSizeF PillMeter::size() const
{
    QMutexLocker lock(&m_mutex);
    return {barsWidthLocked() + clockWidthLocked(), m_target.look.maxBarHeight};
}

qreal PillMeter::barsWidthLocked() const
{
    const Look& look = m_target.look;
    const qsizetype n = m_springs.size();
    // Twelve bars: 12·2 + 11·1.5 = 40.5 points.
    return n > 0 ? n * look.barWidth + (n - 1) * look.barSpacing : 0;
}

qreal PillMeter::clockWidthLocked() const
{
    const Look& look = m_target.look;
    // The gap is counted only when there is clock text, so an empty clock takes no width.
    return m_clock.isEmpty() ? 0 : look.clockGap + QFontMetricsF(look.clockFont).horizontalAdvance(m_clock);
}

quint64 PillMeter::attach(Target target)
{
    QMutexLocker lock(&m_mutex);
    m_target = std::move(target);
    m_attached = true;
    layoutLocked();
    drawBarsLocked();
    drawClockLocked();
    // The returned number identifies this attach, so a later detach from an older item is ignored.
    return ++m_attachment;
}

void PillMeter::detach(quint64 attachment)
{
    QMutexLocker lock(&m_mutex);
    if (attachment != m_attachment)
        return;
    m_attached = false;
    m_target.strip.reset();
    m_target.requestFrame = nullptr;
}

void PillMeter::redrawAll()
{
    QMutexLocker lock(&m_mutex);
    if (!m_attached)
        return;
    drawBarsLocked();
    drawClockLocked();
}

void PillMeter::layoutLocked()
{
    const qreal dpr = m_target.devicePixelRatio;
    const qreal bars = barsWidthLocked();
    // Rounded up to whole device pixels; at ratio 2 the bars are 81 pixels wide. Both images are
    // at least 1×1, so they are never null after an attach.
    const int height = int(std::ceil(m_target.look.maxBarHeight * dpr));
    const int barsWidth = int(std::ceil(bars * dpr));
    const int total = int(std::ceil((bars + clockWidthLocked()) * dpr));
    m_bars = QImage(std::max(barsWidth, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
    m_clockImage = QImage(std::max(total - barsWidth, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
}

void PillMeter::drawBarsLocked()
{
    ++m_framesRequested;
    if (!m_attached || m_bars.isNull())
        return;
    const Look& look = m_target.look;
    const qreal dpr = m_target.devicePixelRatio;
    m_bars.fill(look.background.rgba());
    const QRgb color = look.barColor.rgba();
    // A capsule two points wide: a bar with its end pixels half covered.
    for (qsizetype i = 0; i < m_drawn.size(); ++i) {
        // Clamped from the bar width up, so the lowest bar is a 2×2 dot: an empty middle and its
        // two half-covered caps.
        const qreal h = std::clamp<qreal>(m_drawn[i], look.barWidth, look.maxBarHeight);
        // Bars start 3.5 points apart and are centred vertically in the 20-point height.
        const qreal x = i * (look.barWidth + look.barSpacing);
        const qreal top = (look.maxBarHeight - h) / 2;
        const qreal end = look.barWidth / 2;
        fillRect(m_bars, QRectF(x * dpr, (top + end) * dpr, look.barWidth * dpr, (h - 2 * end) * dpr), color, 1.0);
        fillRect(m_bars, QRectF(x * dpr, top * dpr, look.barWidth * dpr, end * dpr), color, 0.5);
        fillRect(m_bars, QRectF(x * dpr, (top + h - end) * dpr, look.barWidth * dpr, end * dpr), color, 0.5);
    }
    putLocked(m_bars, 0);
}

void PillMeter::drawClockLocked()
{
    if (!m_attached || m_clockImage.isNull())
        return;
    const Look& look = m_target.look;
    const qreal dpr = m_target.devicePixelRatio;
    m_clockImage.fill(look.background.rgba());
    if (!m_clock.isEmpty()) {
        m_clockImage.setDevicePixelRatio(dpr);
        QPainter painter(&m_clockImage);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(look.clockFont);
        painter.setPen(look.clockColor);
        // The clock's left edge in its own image: the bars image's rounded-up width is taken off.
        // At ratio 1.5, 40.5 points become 61 pixels (40.67 points), so the text starts 5.83
        // points in and stays 6 points after the bars.
        const qreal left = barsWidthLocked() + look.clockGap - m_bars.width() / dpr;
        painter.drawText(QRectF(left, 0, m_clockImage.width() / dpr - left + 1, look.maxBarHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, m_clock);
        painter.end();
        m_clockImage.setDevicePixelRatio(1);
    }
    // The clock image sits just right of the bars image, at its pixel width.
    putLocked(m_clockImage, m_bars.width());
}

void PillMeter::putLocked(const QImage& image, int x)
{
    // The strip receives the pixels at once; without one the scene is asked for a frame and copies
    // them in paint.
    if (m_target.strip)
        m_target.strip->put(image, QPoint(x, 0));
    else if (m_target.requestFrame)
        m_target.requestFrame();
}

void PillMeter::paint(QPainter& painter) const
{
    QMutexLocker lock(&m_mutex);
    if (!m_attached || m_bars.isNull())
        return;
    const qreal dpr = m_target.devicePixelRatio;
    // Each image is drawn at its size in points, so the scene shows the same pixels the strip
    // would.
    painter.drawImage(QRectF(0, 0, m_bars.width() / dpr, m_bars.height() / dpr), m_bars);
    painter.drawImage(QRectF(m_bars.width() / dpr, 0, m_clockImage.width() / dpr, m_clockImage.height() / dpr),
                      m_clockImage);
}
