#include "UI/PillWaveform.h"

#include "UI/MenuBarPillViewModel.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {
constexpr qreal kStiffness = 300;
constexpr qreal kDamping = 12;
constexpr qreal kMass = 1;
constexpr qreal kSettledDistance = 0.05; // points
constexpr qreal kSettledSpeed = 0.5;     // points a second
// A busy machine's long pause is stepped as this much at most: the bars jump
// less after a stall.
constexpr qreal kLongestStep = 0.1; // seconds
} // namespace

PillWaveform::PillWaveform(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &PillWaveform::geometryChanged, this, [this] {
        updateImplicitSize();
        requestFrame();
    });
}

void PillWaveform::setHeights(const QList<qreal>& targets)
{
    if (targets.size() != m_targets.size()) {
        // A new set of bars starts where it is told.
        m_targets = m_springs = m_drawn = targets;
        m_velocities = QList<qreal>(targets.size(), 0.0);
        m_lateTimer.cancel();
        updateImplicitSize();
        requestFrame();
        emit heightsChanged();
        return;
    }
    const bool wasSettled = isSettled();
    if (targets == m_targets && wasSettled)
        return; // nothing moves, nothing to draw
    if (targets != m_targets) {
        m_targets = targets;
        emit heightsChanged();
    }
    // A level stands for the time since the one before: the bars head for it
    // over that time, so they move in the very frame it comes with.
    const std::int64_t now = Scheduler::shared().monotonicMs();
    stepFor(wasSettled ? kStepMs / 1000.0 : qreal(now - m_lastStepMs) / 1000.0);
    m_lastStepMs = now;
    scheduleLateStep(kLateMs);
}

void PillWaveform::setViewModel(MenuBarPillViewModel* viewModel)
{
    if (viewModel == m_viewModel)
        return;
    disconnect(m_levelsConnection);
    m_viewModel = viewModel;
    if (viewModel) {
        m_levelsConnection = connect(viewModel, &MenuBarPillViewModel::levelsChanged, this,
                                     [this] { setHeights(m_viewModel->barHeights()); });
        setHeights(viewModel->barHeights());
    }
    emit viewModelChanged();
}

bool PillWaveform::isSettled() const
{
    for (qsizetype i = 0; i < m_springs.size(); ++i)
        if (std::abs(m_springs[i] - m_targets[i]) > kSettledDistance || std::abs(m_velocities[i]) > kSettledSpeed)
            return false;
    return true;
}

void PillWaveform::stepSpring(qreal& height, qreal& velocity, qreal target, qreal dt)
{
    // Small semi-implicit steps keep a stiff spring stable at any frame time.
    constexpr qreal maxStep = 0.004;
    while (dt > 0) {
        const qreal h = std::min(dt, maxStep);
        const qreal force = -kStiffness * (height - target) - kDamping * velocity;
        velocity += force / kMass * h;
        height += velocity * h;
        dt -= h;
    }
}

void PillWaveform::step()
{
    // The levels stopped coming while a bar still moves.
    const std::int64_t now = Scheduler::shared().monotonicMs();
    stepFor(qreal(now - m_lastStepMs) / 1000.0);
    m_lastStepMs = now;
    scheduleLateStep(kStepMs);
}

void PillWaveform::stepFor(qreal seconds)
{
    const qreal dt = std::clamp<qreal>(seconds, 0, kLongestStep);
    for (qsizetype i = 0; i < m_springs.size(); ++i)
        stepSpring(m_springs[i], m_velocities[i], m_targets[i], dt);
    redrawIfMoved();
}

void PillWaveform::scheduleLateStep(int ms)
{
    if (isSettled()) {
        m_lateTimer.cancel();
        return;
    }
    Scheduler& scheduler = Scheduler::shared();
    QPointer<PillWaveform> self(this);
    m_lateTimer = ScopedTimer(&scheduler, scheduler.schedule(std::chrono::milliseconds(ms), [self] {
        if (self)
            self->step();
    }));
}

void PillWaveform::redrawIfMoved()
{
    if (isSettled()) {
        // At rest exactly on the targets; one last frame if that shows at all.
        m_springs = m_targets;
        std::fill(m_velocities.begin(), m_velocities.end(), 0.0);
        if (m_drawn != m_springs) {
            m_drawn = m_springs;
            requestFrame();
        }
        return;
    }
    for (qsizetype i = 0; i < m_springs.size(); ++i) {
        if (std::abs(m_springs[i] - m_drawn[i]) >= kRedrawDistance) {
            m_drawn = m_springs;
            requestFrame();
            return;
        }
    }
}

void PillWaveform::requestFrame()
{
    ++m_framesRequested;
    update();
}

void PillWaveform::updateImplicitSize()
{
    const qsizetype n = m_targets.size();
    setImplicitWidth(n > 0 ? n * m_barWidth + (n - 1) * m_barSpacing : 0);
}

void PillWaveform::paint(QPainter* painter)
{
    // A capsule two points wide: a bar with its end pixels half covered,
    // without the curve arithmetic of a rounded rectangle for every bar.
    QColor edge = m_color;
    edge.setAlphaF(m_color.alphaF() * 0.5f);
    for (qsizetype i = 0; i < m_drawn.size(); ++i) {
        const qreal h = std::clamp<qreal>(m_drawn[i], m_barWidth, height());
        const qreal x = i * (m_barWidth + m_barSpacing);
        const qreal top = (height() - h) / 2;
        const qreal end = m_barWidth / 2;
        painter->fillRect(QRectF(x, top + end, m_barWidth, h - 2 * end), m_color);
        painter->fillRect(QRectF(x, top, m_barWidth, end), edge);
        painter->fillRect(QRectF(x, top + h - end, m_barWidth, end), edge);
    }
}
