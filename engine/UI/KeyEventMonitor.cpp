/*
 * Passes the application's key events through a handler. For each press the handler is asked at
 * the shortcut check, and that answer is reused when the press itself is delivered.
 */
#include "UI/KeyEventMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>

KeyEventMonitor::KeyEventMonitor(Handler handler)
    : m_handler(std::move(handler))
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

KeyEventMonitor::~KeyEventMonitor()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool KeyEventMonitor::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // ShortcutOverride counts as a press because it arrives ahead of the press it belongs to.
    const bool press = type != QEvent::KeyRelease;
    const auto stroke = KeyStroke::fromNative(key->nativeScanCode(), key->modifiers(), press);
    // Keys that KeyStroke::fromNative turns into no stroke pass through untouched.
    if (!stroke)
        return false;

    if (type == QEvent::ShortcutOverride) {
        // A taken key keeps the window's shortcuts (Return, Escape) from firing.
        const bool taken = m_handler(*stroke);
        m_answered = Answered{key->nativeScanCode(), taken};
        if (taken)
            event->accept();
        return taken;
    }
    // A window passes the key on to its items: act on the window's copy only.
    if (!watched->isWindowType())
        return false;
    // The press that follows a ShortcutOverride with the same scan code reuses that answer and
    // clears it, so the handler is not asked twice for one press.
    if (type == QEvent::KeyPress && m_answered && m_answered->scanCode == key->nativeScanCode()) {
        const bool taken = m_answered->taken;
        m_answered.reset();
        return taken;
    }
    return m_handler(*stroke);
}
