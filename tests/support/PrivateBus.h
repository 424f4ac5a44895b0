#pragma once
// A session bus of a test's own, with an unlocked keyring on it, so programs
// started by one test never meet those of a test running beside it. What the
// bus starts on demand (an accessibility bus, the keyring) keeps its sockets
// in a runtime folder of its own: the accessibility bus launcher names its
// socket after the display, so one started for this bus would otherwise take
// the place of the shared desktop's and remove it on the way out. That
// launcher also runs without a display, so it never names its bus on the
// shared desktop's (see PrivateBus.cpp).

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateBus {
public:
    enum class Accessibility {
        OnDemand, // as on a desktop: the bus starts one when a program asks
        None,     // a desktop without one: nothing is started on demand
    };
    enum class Keyring {
        Unlocked, // as on a desktop after login
        None,     // no Secret Service running (with Accessibility::None: none startable either)
        Empty,    // a keyring service with no keyring yet (so no default one), as on a fresh desktop
        OwnLogin, // an unlocked login keyring kept on disk in this bus's own folder (see restartKeyring)
    };
    explicit PrivateBus(Accessibility accessibility = Accessibility::OnDemand, Keyring keyring = Keyring::Unlocked);
    ~PrivateBus();
    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // The bus daemon's process (a test stops it to stand for a bus that does not answer).
    qint64 daemonPid() const { return m_daemon.processId(); }
    // The test's environment with DBUS_SESSION_BUS_ADDRESS pointing here.
    QProcessEnvironment environment() const;
    // With Keyring::Empty: the user makes the default keyring (the service is
    // started again, unlocked). True once it answers.
    bool makeDefaultKeyring();
    // Ends the keyring service and starts it again over the keyrings it keeps
    // on disk, unlocked or (as after a login that did not unlock it) locked;
    // or only ends it. True once it answers (or, stopped, once its name is free).
    enum class Restart { unlocked, locked, stopped };
    bool restartKeyring(Restart how);

private:
    void startKeyring(bool unlock = true);
    void stopKeyring();
    bool hasOwner(const QString& name) const;
    // For what this bus runs itself: the daemon and what it starts, the keyring.
    QProcessEnvironment withOwnRuntime(QProcessEnvironment env) const;

    QTemporaryDir m_runtime;
    QProcess m_daemon;
    QProcess m_keyring;
    QString m_address;
    bool m_ownKeyrings = false;
};
