#include "platform/KeyboardGrab.h"

#include <QGuiApplication>
#include <QWindow>

KeyboardGrab::KeyboardGrab(QObject* context, std::function<void()> lost)
    : m_context(context)
    , m_lost(std::move(lost))
{
    QWindow* window = QGuiApplication::focusWindow();
    // One request and its reply on the window system's connection; refused
    // (another client's active grab, a window not shown): keys come as before.
    if (!window || !window->isVisible() || !window->setKeyboardGrabEnabled(true))
        return;
    m_window = window;
    m_connections << QObject::connect(window, &QWindow::visibleChanged, context, [this](bool visible) {
        if (!visible)
            lose();
    });
    m_connections << QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, context, [this](QWindow* now) {
        if (now != m_window)
            lose();
    });
}

KeyboardGrab::~KeyboardGrab()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    letGo();
}

void KeyboardGrab::letGo()
{
    if (QWindow* window = m_window.data())
        window->setKeyboardGrabEnabled(false);
    m_window.clear();
}

void KeyboardGrab::lose()
{
    if (m_window.isNull())
        return;
    letGo();
    if (m_context && m_lost)
        QMetaObject::invokeMethod(m_context.data(), m_lost, Qt::QueuedConnection);
}
