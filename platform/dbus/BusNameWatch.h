#pragma once
// Whether a well-known name on the session bus has an owner, kept from the
// bus's owner-change signals, so asking never waits on the bus (a shortcut
// press asks on the main thread). The first answer comes from one call sent
// without waiting; asked before it is in, the watch asks the bus itself once.
// Main thread.

#include <QDBusConnection>
#include <QString>

#include <memory>

class QDBusServiceWatcher;

class BusNameWatch {
public:
    explicit BusNameWatch(const QString& name, const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~BusNameWatch();
    BusNameWatch(const BusNameWatch&) = delete;
    BusNameWatch& operator=(const BusNameWatch&) = delete;

    bool hasOwner();
    // The first answer is in (or a change was seen since the watch began).
    bool isKnown() const { return m_state->known; }

private:
    struct State {
        bool known = false;
        bool owned = false;
    };
    QString m_name;
    QDBusConnection m_bus;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
};
