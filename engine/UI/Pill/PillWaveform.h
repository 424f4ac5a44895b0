#pragma once
// The pill's level meter and clock in the scene: it takes the room for them in
// the layout and hands the drawing to the view model's PillMeter, which draws
// onto a native strip laid exactly over this item (or, without one, into this
// item's own frames). One capsule per level, oldest on the left, then the
// elapsed time.

#include "UI/Pill/MenuBarPillViewModel.h"
#include "UI/Pill/PillMeter.h"

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <memory>

class OverlayStrip;

class PillWaveform : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MenuBarPillViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    // The theme's colours under the meter and of its clock; the rest of its
    // look is the meter's own (PillMeter::Look).
    Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY lookChanged)
    Q_PROPERTY(QColor clockColor READ clockColor WRITE setClockColor NOTIFY lookChanged)
    Q_PROPERTY(QString clock READ clock WRITE setClock NOTIFY clockChanged)
    // Drawn on a native strip rather than in the scene's frames.
    Q_PROPERTY(bool onStrip READ onStrip NOTIFY onStripChanged)
    // The meter draws here: only while the item is shown.
    Q_PROPERTY(bool drawing READ drawing NOTIFY drawingChanged)

public:
    explicit PillWaveform(QQuickItem* parent = nullptr);
    ~PillWaveform() override;

    MenuBarPillViewModel* viewModel() const { return m_viewModel; }
    void setViewModel(MenuBarPillViewModel* viewModel);
    QColor background() const { return m_look.background; }
    void setBackground(const QColor& color);
    QColor clockColor() const { return m_look.clockColor; }
    void setClockColor(const QColor& color);
    QString clock() const { return m_clock; }
    void setClock(const QString& text);
    bool onStrip() const { return m_strip != nullptr; }
    bool drawing() const { return m_attachment != 0; }

    void paint(QPainter* painter) override;

signals:
    void viewModelChanged();
    void lookChanged();
    void clockChanged();
    void onStripChanged();
    void drawingChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    PillMeter* meter() const { return m_viewModel ? &m_viewModel->meter() : nullptr; }
    void attach();
    void detach();
    void pause();
    void resume();
    void place();
    void updateImplicitSize();

    QPointer<MenuBarPillViewModel> m_viewModel;
    std::shared_ptr<OverlayStrip> m_strip;
    quint64 m_attachment = 0;
    QMetaObject::Connection m_frames;
    PillMeter::Look m_look;
    QString m_clock;
};
