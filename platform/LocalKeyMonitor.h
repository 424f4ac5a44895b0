#pragma once
// An application-local key monitor for one capture: while it exists, the key
// events that reach the program's own windows are shown to its handlers
// first. Key-down covers presses of ordinary keys; flags-changed covers
// modifier keys going down or up. A handler returns true to take the event:
// no window sees it, nor does a window shortcut (Return, Escape) fire for it.
// Auto-repeats, releases of ordinary keys and keys outside the key-code table
// pass untouched. Both programs' shortcut recorders use it.

#include "Shared/KeyStroke.h"

#include <QObject>
#include <functional>
#include <optional>

class LocalKeyMonitor : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool(const KeyStroke::Stroke& stroke)>;

    // Installs itself on the application; removed when destroyed. Either
    // handler may be empty: that kind of event passes untouched.
    LocalKeyMonitor(Handler keyDown, Handler flagsChanged, QObject* parent = nullptr);
    ~LocalKeyMonitor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler m_keyDown;
    Handler m_flagsChanged;
    // Qt asks about a press's window shortcuts before delivering the press:
    // the handler's answer then, kept for the delivery that follows.
    struct Answered {
        quint32 scanCode = 0;
        bool taken = false;
    };
    std::optional<Answered> m_answered;
};
