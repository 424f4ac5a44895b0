#pragma once
// Stands in for the engine on the test's session bus: a connection of its own
// that holds the engine's bus name and sends the engine's notices. Tests that
// include this header take turns (they all want the engine's name).

#include <QDBusConnection>
#include <QString>
#include <optional>

class EnginePeer {
public:
    // Connects; claims the engine's name unless told not to.
    explicit EnginePeer(bool claimName = true);
    ~EnginePeer();

    bool ownsName() const { return m_owns; }
    // Sends "com.orvane.<member>" with no object and no user info.
    bool post(const QString& noticeName);

    // Stops whatever engine holds the name on the session bus (SIGTERM, then
    // SIGKILL after `graceMs`); true once the name is free.
    static bool stopRunningEngine(int graceMs = 5000);

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_owns = false;
};
