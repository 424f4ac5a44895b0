#include "UI/Pill/PillWaveform.h"

#include "platform/OverlayStrip.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>
#include <utility>

PillWaveform::PillWaveform(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &PillWaveform::lookChanged, this, [this] {
        if (isComponentComplete())
            attach();
    });
}

PillWaveform::~PillWaveform()
{
    detach();
}

void PillWaveform::setViewModel(MenuBarPillViewModel* viewModel)
{
    if (viewModel == m_viewModel)
        return;
    detach();
    m_viewModel = viewModel;
    if (isComponentComplete())
        attach();
    emit viewModelChanged();
}

void PillWaveform::setBackground(const QColor& color)
{
    if (color == m_look.background)
        return;
    m_look.background = color;
    emit lookChanged();
}

void PillWaveform::setClockColor(const QColor& color)
{
    if (color == m_look.clockColor)
        return;
    m_look.clockColor = color;
    emit lookChanged();
}

void PillWaveform::setClock(const QString& text)
{
    if (text == m_clock)
        return;
    m_clock = text;
    if (PillMeter* m = meter()) {
        m->setClockText(text);
        updateImplicitSize();
    }
    emit clockChanged();
}

void PillWaveform::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    attach();
}

void PillWaveform::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickPaintedItem::itemChange(change, data);
    if (!isComponentComplete())
        return;
    if (change == ItemSceneChange) {
        attach();
    } else if (change == ItemVisibleHasChanged) {
        // Hidden behind another look (processing) it neither draws nor follows
        // the scene's frames; its strip stays, hidden, for a quick return.
        if (!isVisible())
            pause();
        else if (!drawing() && m_strip)
            resume();
        else if (!drawing())
            attach();
        place();
    }
}

void PillWaveform::attach()
{
    detach();
    QQuickWindow* win = window();
    if (!meter() || !win || !isVisible())
        return;
    m_strip = OverlayStrip::create(*win);
    resume();
    emit onStripChanged();
}

// The meter draws here again: on the strip this item holds, or in its frames.
void PillWaveform::resume()
{
    PillMeter* m = meter();
    QQuickWindow* win = window();
    if (!m || !win)
        return;
    m->setClockText(m_clock);
    PillMeter::Target target;
    target.strip = m_strip;
    target.devicePixelRatio = m_strip ? m_strip->devicePixelRatio() : win->effectiveDevicePixelRatio();
    target.look = m_look;
    if (!m_strip) {
        // Asked for from the capture thread too: the frame is made on the scene's own.
        target.requestFrame = [this] { QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection); };
    } else {
        m_strip->setOnExposed([m] { m->redrawAll(); });
        // The strip follows this item wherever the layout or an animation takes it.
        m_frames = connect(win, &QQuickWindow::afterAnimating, this, &PillWaveform::place);
    }
    m_attachment = m->attach(std::move(target));
    updateImplicitSize();
    place();
    emit drawingChanged();
}

void PillWaveform::detach()
{
    pause();
    // Only once the meter lets go: it may be drawing on it from another thread.
    const bool hadStrip = m_strip != nullptr;
    m_strip.reset();
    if (hadStrip)
        emit onStripChanged();
}

void PillWaveform::pause()
{
    disconnect(m_frames);
    if (PillMeter* m = meter(); m && m_attachment) {
        m->detach(std::exchange(m_attachment, 0));
        emit drawingChanged();
    }
}

void PillWaveform::place()
{
    if (!m_strip)
        return;
    const QRectF scene = mapRectToScene(QRectF(0, 0, width(), height()));
    m_strip->setGeometry(QRect(qRound(scene.x()), qRound(scene.y()), int(std::ceil(scene.width())),
                               int(std::ceil(scene.height()))));
    m_strip->setVisible(isVisible() && width() > 0);
}

void PillWaveform::updateImplicitSize()
{
    if (PillMeter* m = meter()) {
        const QSizeF size = m->size();
        setImplicitWidth(size.width());
        setImplicitHeight(size.height());
    }
}

void PillWaveform::paint(QPainter* painter)
{
    if (PillMeter* m = meter(); m && !m_strip)
        m->paint(*painter);
}
