#include "support/PrivateBus.h"

#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <sys/types.h>

PrivateBus::PrivateBus()
{
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                           QStringLiteral("--nopidfile")});
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000))
        return;
    while (m_daemon.state() == QProcess::Running && !m_daemon.canReadLine())
        m_daemon.waitForReadyRead(5000);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (!m_address.isEmpty())
        startKeyring();
}

bool PrivateBus::hasOwner(const QString& name) const
{
    QProcess ask;
    ask.setProcessEnvironment(environment());
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
               QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
               QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
    return ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("true");
}

void PrivateBus::startKeyring()
{
    // Like a real desktop, the bus has an unlocked Secret Service; without one,
    // keychain calls wait for D-Bus activation time-outs.
    QProcess keyring;
    keyring.setProcessEnvironment(environment());
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!keyring.waitForStarted(5000))
        return;
    keyring.write("orvane-test-keyring");
    keyring.closeWriteChannel();
    keyring.waitForFinished(10000);
    // The daemon takes the bus name after its starter has returned. A keychain
    // call before that would have the bus start a second daemon, whose locked
    // keyring wants a prompt: every call then waits out the 25 s D-Bus time-out.
    QDeadlineTimer deadline(20000);
    while (!hasOwner(QStringLiteral("org.freedesktop.secrets")) && !deadline.hasExpired())
        QThread::msleep(20);
    QProcess ask;
    ask.setProcessEnvironment(environment());
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
               QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
               QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
               QStringLiteral("string:org.freedesktop.secrets")});
    ask.waitForFinished(5000);
    const QList<QByteArray> words = ask.readAllStandardOutput().simplified().split(' ');
    if (!words.isEmpty())
        m_keyringPid = words.last().toLongLong();
}

PrivateBus::~PrivateBus()
{
    if (m_keyringPid > 0)
        ::kill(static_cast<pid_t>(m_keyringPid), SIGTERM);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(1000);
    }
}

QProcessEnvironment PrivateBus::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return env;
}
