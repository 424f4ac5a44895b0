#pragma once
// An application-local key monitor: while it exists, every key press and
// release that reaches one of the engine's windows is shown to its handler
// first. The handler answers whether it takes the key (the window then never
// sees it, nor does a window shortcut fire for it) or lets it pass.

#include "Shared/KeyStroke.h"

#include <QObject>
#include <functional>
#include <optional>

class KeyEventMonitor : public QObject {
public:
    using Handler = std::function<bool(const KeyStroke::Stroke& stroke)>;

    // Installs itself on the application; removed when destroyed.
    explicit KeyEventMonitor(Handler handler);
    ~KeyEventMonitor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler m_handler;
    // Qt asks about a press's window shortcuts before delivering the press:
    // the handler's answer then, kept for the delivery that follows.
    struct Answered {
        quint32 scanCode = 0;
        bool taken = false;
    };
    std::optional<Answered> m_answered;
};
