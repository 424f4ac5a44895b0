#pragma once
// Watches the key events the launcher's own windows receive, for one capture:
// installed when made, removed when destroyed. Key-down covers presses of
// ordinary keys; flags-changed covers modifier keys going down or up. A
// handler returns true to consume the event (it then reaches no window).

#include "Shared/CapturedKey.h"

#include <QObject>
#include <functional>

class LocalKeyMonitor : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool(const CapturedKey&)>;

    // Either handler may be empty: that kind of event passes untouched.
    LocalKeyMonitor(Handler keyDown, Handler flagsChanged, QObject* parent = nullptr);
    ~LocalKeyMonitor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler m_keyDown;
    Handler m_flagsChanged;
};
