#pragma once
// The pill's level meter and clock in the scene: it takes the room for them in
// the layout and hands the drawing to the view model's PillMeter, which draws
// onto a native strip laid exactly over this item (or, without one, into this
// item's own frames). One capsule per level, oldest on the left, then the
// elapsed time.

#include "UI/MenuBarPillViewModel.h"
#include "UI/PillMeter.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <memory>

class OverlayStrip;

class PillWaveform : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MenuBarPillViewModel* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(qreal barWidth MEMBER m_barWidth NOTIFY lookChanged)
    Q_PROPERTY(qreal barSpacing MEMBER m_barSpacing NOTIFY lookChanged)
    Q_PROPERTY(qreal maxBarHeight MEMBER m_maxBarHeight NOTIFY lookChanged)
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY lookChanged)
    Q_PROPERTY(QColor background MEMBER m_background NOTIFY lookChanged)
    Q_PROPERTY(QString clock READ clock WRITE setClock NOTIFY clockChanged)
    Q_PROPERTY(qreal clockGap MEMBER m_clockGap NOTIFY lookChanged)
    Q_PROPERTY(QColor clockColor MEMBER m_clockColor NOTIFY lookChanged)
    Q_PROPERTY(QFont clockFont MEMBER m_clockFont NOTIFY lookChanged)
    // Drawn on a native strip rather than in the scene's frames.
    Q_PROPERTY(bool onStrip READ onStrip NOTIFY onStripChanged)

public:
    explicit PillWaveform(QQuickItem* parent = nullptr);
    ~PillWaveform() override;

    MenuBarPillViewModel* viewModel() const { return m_viewModel; }
    void setViewModel(MenuBarPillViewModel* viewModel);
    QString clock() const { return m_clock; }
    void setClock(const QString& text);
    bool onStrip() const { return m_strip != nullptr; }

    void paint(QPainter* painter) override;

signals:
    void viewModelChanged();
    void lookChanged();
    void clockChanged();
    void onStripChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    PillMeter* meter() const { return m_viewModel ? &m_viewModel->meter() : nullptr; }
    void attach();
    void detach();
    void place();
    void updateImplicitSize();

    QPointer<MenuBarPillViewModel> m_viewModel;
    std::shared_ptr<OverlayStrip> m_strip;
    quint64 m_attachment = 0;
    QMetaObject::Connection m_frames;
    qreal m_barWidth = 2;
    qreal m_barSpacing = 1.5;
    qreal m_maxBarHeight = 20;
    qreal m_clockGap = 6;
    QColor m_color = QColor::fromRgbF(1.0f, 0.35f, 0.35f);
    QColor m_background;
    QColor m_clockColor;
    QFont m_clockFont;
    QString m_clock;
};
