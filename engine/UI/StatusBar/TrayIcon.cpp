/*
 * Draws the tray picture. render rasterises the shared "menubar" mark twice at an inset size: once
 * dark, and once light or red for recording. It stamps the dark copy at every offset within a disc
 * of radius `ring` to form an outline, then draws the mark centred on top. icon builds one
 * multi-size QIcon per state on first use and hands out those same function-static icons
 * afterwards.
 */
#include "UI/StatusBar/TrayIcon.h"

#include "Shared/qml/OrvaneIcon.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {
const QColor kMark(0xf2, 0xf2, 0xf2);
const QColor kRecordingMark(0xff, 0x3b, 0x30);
const QColor kOutline(0x14, 0x14, 0x14);
} // namespace

QImage TrayIcon::render(int pixels, bool recording)
{
    // The mark is inset so its outline stays inside the square.
    const int ring = std::max(1, pixels / 14);
    const QSize inner(pixels - 2 * ring, pixels - 2 * ring);
    const QImage outline = OrvaneIcon::render(QStringLiteral("menubar"), inner, kOutline);
    const QImage mark = OrvaneIcon::render(QStringLiteral("menubar"), inner, recording ? kRecordingMark : kMark);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // If either rendering fails, the caller gets a fully transparent square of the asked size.
    if (outline.isNull() || mark.isNull())
        return image;
    QPainter painter(&image);
    for (int dx = -ring; dx <= ring; ++dx) {
        for (int dy = -ring; dy <= ring; ++dy) {
            // At 16 pixels, ring is 1 and the bound is 2, so all nine offsets of the 3x3 square
            // stamp. At 48 pixels, ring is 3 and the bound is 12, which drops offsets like (3,2)
            // and (3,3) and rounds the outline's corners.
            if (dx * dx + dy * dy <= ring * ring + ring)
                painter.drawImage(ring + dx, ring + dy, outline);
        }
    }
    painter.drawImage(ring, ring, mark);
    painter.end();
    return image;
}

QIcon TrayIcon::icon(bool recording)
{
    static const auto make = [](bool red) {
        QIcon drawn;
        for (const int size : {16, 22, 24, 32, 48, 64})
            drawn.addPixmap(QPixmap::fromImage(render(size, red)));
        return drawn;
    };
    static const QIcon idle = make(false);
    static const QIcon active = make(true);
    return recording ? active : idle;
}
