#include "support/PrivateBus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {
constexpr int kKeyringAttempts = 3;
constexpr int kKeyringReadyMs = 8000;

// A session bus that starts nothing on demand.
constexpr char kNoActivationConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A session bus as the desktop's, except for the accessibility bus it starts on
// demand. Its launcher writes that bus's address on the root window of the
// display it finds (and deletes it when it ends): that display is the shared
// desktop's, so every Qt program starting there would join this test's
// accessibility bus and lose it when this test ends. A Qt program whose
// accessibility bus goes away while it joins aborts inside Qt's bus code.
// Without a display it is found only through this bus, as a desktop's is.
constexpr char kOnDemandConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <servicedir>%1</servicedir>
  <include>/usr/share/dbus-1/session.conf</include>
</busconfig>
)";
// The first folder listed wins for a name.
constexpr char kAccessibilityService[] = R"([D-BUS Service]
Name=org.a11y.Bus
Exec=/usr/bin/env -u DISPLAY /usr/libexec/at-spi-bus-launcher
)";

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}
} // namespace

PrivateBus::PrivateBus(Accessibility accessibility, Keyring keyring)
{
    if (!m_runtime.isValid())
        return;
    QStringList arguments{QStringLiteral("--nofork"), QStringLiteral("--print-address=1"), QStringLiteral("--nopidfile")};
    const QString config = m_runtime.filePath(QStringLiteral("bus.conf"));
    if (accessibility == Accessibility::None) {
        if (!writeFile(config, kNoActivationConfig))
            return;
    } else {
        const QString services = m_runtime.filePath(QStringLiteral("services"));
        if (!QDir().mkpath(services)
            || !writeFile(services + QStringLiteral("/org.a11y.Bus.service"), kAccessibilityService)
            || !writeFile(config, QString::fromLatin1(kOnDemandConfig).arg(services).toUtf8()))
            return;
    }
    arguments.prepend(QStringLiteral("--config-file=") + config);
    m_daemon.setProcessEnvironment(withOwnRuntime(QProcessEnvironment::systemEnvironment()));
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments(arguments);
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000))
        return;
    while (m_daemon.state() == QProcess::Running && !m_daemon.canReadLine())
        m_daemon.waitForReadyRead(5000);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (!m_address.isEmpty() && keyring == Keyring::Unlocked)
        startKeyring();
    if (!m_address.isEmpty() && (keyring == Keyring::Empty || keyring == Keyring::OwnLogin)) {
        m_ownKeyrings = true;
        startKeyring(keyring == Keyring::OwnLogin);
    }
}

bool PrivateBus::restartKeyring(Restart how)
{
    stopKeyring();
    if (how == Restart::stopped) {
        QDeadlineTimer deadline(kKeyringReadyMs);
        while (hasOwner(QStringLiteral("org.freedesktop.secrets")) && !deadline.hasExpired())
            QThread::msleep(20);
        return !hasOwner(QStringLiteral("org.freedesktop.secrets"));
    }
    startKeyring(how == Restart::unlocked);
    return m_keyring.state() == QProcess::Running;
}

bool PrivateBus::makeDefaultKeyring()
{
    stopKeyring();
    startKeyring(true);
    return m_keyring.state() == QProcess::Running;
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

void PrivateBus::startKeyring(bool unlock)
{
    // Like a real desktop, the bus has an unlocked Secret Service. It must hold
    // its name before anyone asks: a call before that has the bus start a
    // second daemon whose locked keyring wants a prompt, and every keychain
    // call then waits out the 25 s D-Bus time-out. A daemon that does not come
    // up in time is replaced; in the foreground it stays ours to stop.
    QProcessEnvironment keyringEnvironment = withOwnRuntime(environment());
    // Keyrings of its own (none yet), not the desktop's.
    if (m_ownKeyrings)
        keyringEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), m_runtime.filePath(QStringLiteral("data")));
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (unlock)
        arguments.prepend(QStringLiteral("--unlock"));
    for (int attempt = 0; attempt < kKeyringAttempts; ++attempt) {
        m_keyring.setProcessEnvironment(keyringEnvironment);
        m_keyring.setStandardOutputFile(QProcess::nullDevice());
        m_keyring.setStandardErrorFile(QProcess::nullDevice());
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (!m_keyring.waitForStarted(5000))
            return;
        // The password goes out now: nothing runs this process's event loop below.
        if (unlock)
            m_keyring.write("orvane-test-keyring");
        m_keyring.waitForBytesWritten(5000);
        m_keyring.closeWriteChannel();
        QDeadlineTimer deadline(kKeyringReadyMs);
        while (m_keyring.state() == QProcess::Running && !deadline.hasExpired()) {
            if (hasOwner(QStringLiteral("org.freedesktop.secrets")))
                return;
            QThread::msleep(20);
        }
        stopKeyring();
    }
}

void PrivateBus::stopKeyring()
{
    if (m_keyring.state() == QProcess::NotRunning)
        return;
    m_keyring.terminate();
    if (!m_keyring.waitForFinished(3000)) {
        m_keyring.kill();
        m_keyring.waitForFinished(1000);
    }
}

PrivateBus::~PrivateBus()
{
    stopKeyring();
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(1000);
    }
}

QProcessEnvironment PrivateBus::withOwnRuntime(QProcessEnvironment env) const
{
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    return env;
}

QProcessEnvironment PrivateBus::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return env;
}
