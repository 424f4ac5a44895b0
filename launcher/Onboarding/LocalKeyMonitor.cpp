#include "launcher/Onboarding/LocalKeyMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

LocalKeyMonitor::LocalKeyMonitor(Handler keyDown, Handler flagsChanged, QObject* parent)
    : QObject(parent)
    , m_keyDown(std::move(keyDown))
    , m_flagsChanged(std::move(flagsChanged))
{
    QCoreApplication::instance()->installEventFilter(this);
}

LocalKeyMonitor::~LocalKeyMonitor()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool LocalKeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    const bool press = event->type() == QEvent::KeyPress;
    if (!press && event->type() != QEvent::KeyRelease)
        return false;
    // A window hands its key events on to its items: look at each event once, at the window.
    if (!watched->isWindowType())
        return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    if (keyEvent->isAutoRepeat())
        return false;
    const CapturedKey key = CapturedKey::fromEvent(keyEvent->nativeScanCode(), keyEvent->modifiers(), press);
    if (key.isModifierKey)
        return m_flagsChanged ? m_flagsChanged(key) : false;
    if (press && key.keyCode && m_keyDown)
        return m_keyDown(key);
    return false;
}
