#include "UI/Common/FloatingWindow.h"

#include "platform/FloatingWindows.h"

#include <QQuickWindow>
#include <QSurfaceFormat>

void FloatingWindow::configure(QQuickWindow& window, Qt::WindowFlags extra)
{
    window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | extra);
    // Mapped without taking the focus from the user's window.
    window.setProperty("_q_showWithoutActivating", true);
    QSurfaceFormat format = window.format();
    format.setAlphaBufferSize(8);
    window.setFormat(format);
    window.setColor(Qt::transparent);
}

void FloatingWindow::orderFront(QQuickWindow& window, bool managed)
{
    if (!window.isVisible()) {
        window.create();
        window.setMask(window.mask()); // a shape set before the native window existed
        if (managed)
            FloatingWindows::shared().prepare(window.winId());
        window.show();
    }
    window.raise();
}

void FloatingWindow::applyShape(QQuickWindow& window, const QRegion& visible)
{
    FloatingWindows& windows = FloatingWindows::shared();
    window.setMask(windows.compositingActive() ? QRegion() : visible);
    windows.sendQueued();
}
