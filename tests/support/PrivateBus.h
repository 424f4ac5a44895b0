#pragma once
// A session bus of a test's own, with an unlocked keyring on it, so programs
// started by one test never meet those of a test running beside it.

#include <QProcess>
#include <QString>

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // The test's environment with DBUS_SESSION_BUS_ADDRESS pointing here.
    QProcessEnvironment environment() const;

private:
    void startKeyring();
    void stopKeyring();
    bool hasOwner(const QString& name) const;

    QProcess m_daemon;
    QProcess m_keyring;
    QString m_address;
};
