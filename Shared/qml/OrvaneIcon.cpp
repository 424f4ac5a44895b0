#include "Shared/qml/OrvaneIcon.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

OrvaneIcon::OrvaneIcon(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(16, 16);
    setAntialiasing(true);
}

void OrvaneIcon::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    m_cache = QImage();
    emit nameChanged();
    update();
}

void OrvaneIcon::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    m_cache = QImage();
    emit colorChanged();
    update();
}

QImage OrvaneIcon::render(const QString& name, const QSize& pixels, const QColor& color)
{
    // Controls without an icon carry an empty name: nothing to draw, nothing to warn about.
    if (name.isEmpty())
        return QImage();
    QSvgRenderer svg(QStringLiteral(":/orvane/icons/%1.svg").arg(name));
    if (!svg.isValid() || pixels.isEmpty())
        return QImage();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Fit the drawing into the box, keeping its proportions.
    QSizeF drawn = svg.defaultSize().toSizeF().scaled(QSizeF(pixels), Qt::KeepAspectRatio);
    const QRectF box((pixels.width() - drawn.width()) / 2, (pixels.height() - drawn.height()) / 2, drawn.width(),
                     drawn.height());
    svg.render(&painter, box);
    painter.end();
    // Template rule: black is ink, white cuts a hole (the gap along a slash).
    const QRgb ink = color.rgba();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = qUnpremultiply(line[x]);
            const int coverage = qAlpha(px) * (255 - qGray(px)) / 255;
            line[x] = qPremultiply(qRgba(qRed(ink), qGreen(ink), qBlue(ink), qAlpha(ink) * coverage / 255));
        }
    }
    return image;
}

void OrvaneIcon::paint(QPainter* painter)
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels = (boundingRect().size() * ratio).toSize();
    if (m_cache.size() != pixels)
        m_cache = render(m_name, pixels, m_color);
    if (m_cache.isNull())
        return;
    m_cache.setDevicePixelRatio(ratio);
    painter->drawImage(QPointF(0, 0), m_cache);
}
