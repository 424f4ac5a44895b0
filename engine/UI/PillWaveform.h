#pragma once
// The pill's level meter: one capsule per level, oldest on the left. Each bar
// springs to the height of its new level (mass 1, stiffness 300, damping 12).
// One item draws every bar. The springs step when a new set of levels comes
// (every 50 ms while recording) and a frame is asked for only when a bar moved
// far enough to show: the meter costs no wake-up of its own while the levels
// keep coming, and a settled meter asks for no frames at all. Should the
// levels stop while a bar still moves, a timer of its own carries the springs
// to rest.

#include "UI/MenuBarPillViewModel.h"
#include "platform/Scheduler.h"

#include <QColor>
#include <QPointer>
#include <QList>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class PillWaveform : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<qreal> heights READ heights WRITE setHeights NOTIFY heightsChanged)
    // Takes the heights straight from the pill's view model at each level:
    // no script binding converting twelve numbers back and forth 20 times a second.
    Q_PROPERTY(MenuBarPillViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(qreal barWidth MEMBER m_barWidth NOTIFY geometryChanged)
    Q_PROPERTY(qreal barSpacing MEMBER m_barSpacing NOTIFY geometryChanged)
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY geometryChanged)

public:
    // The levels' pace; the meter steps on its own only once a set is this late by half.
    static constexpr int kStepMs = 50;
    static constexpr int kLateMs = kStepMs * 3 / 2;
    // A bar that moved less than this since the last frame is not drawn again.
    static constexpr qreal kRedrawDistance = 0.25;

    explicit PillWaveform(QQuickItem* parent = nullptr);

    // The target heights, one per bar. Every call is a tick of the meter, even
    // with the same heights as before: the springs step to the time of the call.
    QList<qreal> heights() const { return m_targets; }
    void setHeights(const QList<qreal>& targets);
    // The heights of the springs right now, and as last drawn.
    QList<qreal> springHeights() const { return m_springs; }
    QList<qreal> drawnHeights() const { return m_drawn; }
    bool isSettled() const;
    MenuBarPillViewModel* viewModel() const { return m_viewModel; }
    void setViewModel(MenuBarPillViewModel* viewModel);
    // Frames asked for since the item was made.
    int framesRequested() const { return m_framesRequested; }

    void paint(QPainter* painter) override;

    // One spring step of `dt` seconds towards `target`.
    static void stepSpring(qreal& height, qreal& velocity, qreal target, qreal dt);

signals:
    void heightsChanged();
    void geometryChanged();
    void viewModelChanged();

private:
    void step();
    void stepFor(qreal seconds);
    void scheduleLateStep(int ms);
    void redrawIfMoved();
    void requestFrame();
    void updateImplicitSize();

    QList<qreal> m_targets;
    QList<qreal> m_springs;
    QList<qreal> m_velocities;
    QList<qreal> m_drawn;
    qreal m_barWidth = 2;
    qreal m_barSpacing = 1.5;
    QColor m_color = QColor::fromRgbF(1.0f, 0.35f, 0.35f);
    // Only fires when the levels stop coming while a bar still moves.
    ScopedTimer m_lateTimer;
    std::int64_t m_lastStepMs = 0;
    int m_framesRequested = 0;
    QPointer<MenuBarPillViewModel> m_viewModel;
    QMetaObject::Connection m_levelsConnection;
};
