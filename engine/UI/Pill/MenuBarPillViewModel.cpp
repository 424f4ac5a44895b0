/*
 * Keeps the pill's display state and turns pointer gestures into the wired actions. Each setter
 * emits its signal only on a real change. Scheduled timers drive the processing clock, the delayed
 * hover collapse and a single click's wait for a second click. A drag begins past a threshold and
 * moves the window through the windowOrigin and moveWindow callbacks. Every callback is checked
 * for emptiness before it is called.
 */
#include "UI/Pill/MenuBarPillViewModel.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

MenuBarPillViewModel::MenuBarPillViewModel(QObject* parent)
    : QObject(parent)
    , doubleClickInterval(std::chrono::milliseconds(
          qobject_cast<QGuiApplication*>(QCoreApplication::instance())
              ? QGuiApplication::styleHints()->mouseDoubleClickInterval()
              : 400))
    , m_microphoneName(QStringLiteral("System Default"))
{
}

qreal MenuBarPillViewModel::barHeight(qreal level, qreal minHeight, qreal maxHeight)
{
    // Level 0.1 gives 0.1^0.35 ≈ 0.447, times 1.8 ≈ 0.80, so the height is about 2 + 18 × 0.80 ≈
    // 16.5. Levels from about 0.19 reach the maximum, and negative levels give the minimum.
    const qreal f = std::min(std::pow(std::max(level, 0.0), 0.35) * 1.8, 1.0);
    return std::max(minHeight + (maxHeight - minHeight) * f, minHeight);
}

QList<qreal> MenuBarPillViewModel::barHeights() const
{
    return m_meter.heights();
}

QString MenuBarPillViewModel::formatTime(int seconds)
{
    // Minutes and zero-padded seconds: 75 gives "1:15" and 5 gives "0:05". Minutes never roll over
    // into hours.
    return QString::asprintf("%d:%02d", seconds / 60, seconds % 60);
}

QString MenuBarPillViewModel::formattedTime() const { return formatTime(m_seconds); }

namespace {
template<typename T>
bool assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace

void MenuBarPillViewModel::setHovered(bool value)
{
    if (assign(m_hovered, value))
        emit lookChanged();
}
void MenuBarPillViewModel::setRecording(bool value)
{
    if (assign(m_recording, value))
        emit lookChanged();
}
void MenuBarPillViewModel::setProcessing(bool value)
{
    if (!assign(m_processing, value))
        return;
    // Any running frame timer stops first, whether processing is starting or ending.
    m_processingFrames.cancel();
    if (m_processing) {
        // Every processing starts its dots small.
        Scheduler& scheduler = Scheduler::shared();
        m_processingStart = scheduler.monotonicMs();
        m_processingMs = 0;
        emit processingFrame();
        // The repeating timer recomputes the elapsed time from the start on each frame, so a late
        // frame does not make the clock fall behind.
        m_processingFrames = ScopedTimer(&scheduler, scheduler.schedule(kProcessingFrame, [this, &scheduler] {
            m_processingMs = int(scheduler.monotonicMs() - m_processingStart);
            emit processingFrame();
        }, true));
    }
    emit lookChanged();
}
void MenuBarPillViewModel::setAccessibilityMissing(bool value)
{
    if (assign(m_accessibilityMissing, value))
        emit lookChanged();
}
void MenuBarPillViewModel::setMicrophoneMissing(bool value)
{
    if (assign(m_microphoneMissing, value))
        emit lookChanged();
}
void MenuBarPillViewModel::setMicrophoneName(const QString& name)
{
    if (assign(m_microphoneName, name))
        emit lookChanged();
}
void MenuBarPillViewModel::setStatusMessage(const QString& text)
{
    if (assign(m_statusMessage, text))
        emit lookChanged();
}

void MenuBarPillViewModel::setReadinessText(const QString& text)
{
    if (assign(m_readinessText, text))
        emit lookChanged();
}

void MenuBarPillViewModel::resetLevels()
{
    m_meter.reset();
    emit levelsChanged();
}

void MenuBarPillViewModel::appendLevel(float level)
{
    m_meter.pushLevel(level);
    m_meter.settleLater();
    emit levelsChanged();
}

void MenuBarPillViewModel::setRecordingSeconds(int seconds)
{
    if (assign(m_seconds, seconds))
        emit secondsChanged();
}

void MenuBarPillViewModel::hoverEntered()
{
    m_hoverCollapse.cancel();
    setHovered(true);
    // onHoverResize runs on every entry, even when the pill is already hovered.
    if (onHoverResize)
        onHoverResize();
}

void MenuBarPillViewModel::hoverExited()
{
    // Leaving and coming back within the delay keeps the pill expanded.
    Scheduler& scheduler = Scheduler::shared();
    // Each exit replaces the collapse timer, so the delay counts from the latest exit.
    m_hoverCollapse = ScopedTimer(&scheduler, scheduler.schedule(kHoverCollapseDelay, [this] {
        m_hoverCollapse = ScopedTimer();
        setHovered(false);
        if (onHoverResize)
            onHoverResize();
    }));
}

void MenuBarPillViewModel::pointerPressed(QPointF global)
{
    m_pressPoint = global;
    m_draggedSincePress = false;
}

void MenuBarPillViewModel::pointerMoved(QPointF global)
{
    // Moves without a recorded press are ignored.
    if (!m_pressPoint)
        return;
    const QPointF translation = global - *m_pressPoint;
    if (!m_dragStartOrigin) {
        // The drag starts only once the pointer is 3 or more points from the press. A move of 2,2
        // (distance about 2.83) still counts as a click.
        if (std::hypot(translation.x(), translation.y()) < kDragThreshold)
            return;
        // Without a windowOrigin callback, the drag starts from 0,0.
        m_dragStartOrigin = windowOrigin ? windowOrigin() : QPointF();
        m_draggedSincePress = true;
    }
    // The pointer's y grows downwards, the window origin's upwards.
    if (moveWindow)
        moveWindow(QPointF(m_dragStartOrigin->x() + translation.x(), m_dragStartOrigin->y() - translation.y()));
}

void MenuBarPillViewModel::pointerReleased()
{
    // Releasing ends the press, and only a press that became a drag saves the new place.
    m_pressPoint.reset();
    if (!m_dragStartOrigin)
        return;
    m_dragStartOrigin.reset();
    if (saveCurrentPosition)
        saveCurrentPosition();
}

void MenuBarPillViewModel::clicked()
{
    // The end of a drag is no click.
    if (m_draggedSincePress) {
        m_draggedSincePress = false;
        return;
    }
    // Wait for a possible second click: a double click resets the place and
    // must not also start a dictation.
    Scheduler& scheduler = Scheduler::shared();
    m_pendingTap = ScopedTimer(&scheduler, scheduler.schedule(doubleClickInterval, [this] {
        // The handle is cleared before onTapped runs, so isTapPending reads false during the tap.
        m_pendingTap = ScopedTimer();
        if (onTapped)
            onTapped();
    }));
}

void MenuBarPillViewModel::doubleClicked()
{
    m_pendingTap.cancel();
    // The reset runs even when no single click is pending.
    if (resetToDefaultPosition)
        resetToDefaultPosition();
}
