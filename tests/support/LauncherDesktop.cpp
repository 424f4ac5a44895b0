#include "support/LauncherDesktop.h"

#include "Shared/Defaults.h"
#include "support/BundleTree.h"
#include "support/FilePermissions.h"
#include "support/WaitUntil.h"

#include <QDBusConnectionInterface>
#include <QCoreApplication>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <csignal>

LauncherDesktop::LauncherDesktop(PrivateBus::Keyring keyring)
    : m_bus(PrivateBus::Accessibility::OnDemand, keyring)
    , m_busConnection(QStringLiteral("launcher-desktop-") + QUuid::createUuid().toString(QUuid::Id128))
{
    for (const char* sub : {".config", ".local/share", ".cache", "run"})
        QDir().mkpath(m_home.path() + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(m_home.path() + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (m_bus.isRunning())
        QDBusConnection::connectToBus(m_bus.address(), m_busConnection);
}

LauncherDesktop::~LauncherDesktop()
{
    stopEngine();
    QDBusConnection::disconnectFromBus(m_busConnection);
}

bool LauncherDesktop::isReady() const
{
    return m_home.isValid() && m_bus.isRunning() && m_xvfb.isRunning();
}

QProcessEnvironment LauncherDesktop::environment() const
{
    QProcessEnvironment env = m_bus.environment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_xvfb.display()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An engine started by the launcher must never fetch the speech model.
    env.insert(QStringLiteral("ORVANE_MODEL_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    for (const QString& key : m_extra.keys())
        env.insert(key, m_extra.value(key));
    return env;
}

QString LauncherDesktop::install(const QString& parent)
{
    return BundleTree::installReal(parent.isEmpty() ? installRoot() : parent);
}

void LauncherDesktop::setLauncherDefault(const QString& key, const QVariant& value)
{
    Defaults defaults(configHome() + QStringLiteral("/com.kestrelworks.orvane.json"));
    defaults.set(key, value);
    defaults.synchronize();
}

QVariant LauncherDesktop::launcherDefault(const QString& key) const
{
    const QString path = configHome() + QStringLiteral("/com.kestrelworks.orvane.json");
    if (!QFile::exists(path))
        return {};
    Defaults defaults(path);
    return defaults.object(key);
}

std::optional<qint64> LauncherDesktop::ownerPid(const QString& name)
{
    QDBusConnection bus(m_busConnection);
    if (!bus.isConnected() || !bus.interface())
        return std::nullopt;
    const QDBusReply<uint> pid = bus.interface()->servicePid(name);
    if (!pid.isValid())
        return std::nullopt;
    return static_cast<qint64>(pid.value());
}

std::optional<qint64> LauncherDesktop::enginePid()
{
    return ownerPid(QStringLiteral("com.kestrelworks.orvane.engine"));
}

QStringList LauncherDesktop::engineLog() const
{
    QFile f(m_home.path() + QStringLiteral("/.cache/com.kestrelworks.orvane.engine/debug.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype second = line.indexOf(QStringLiteral("] "), line.indexOf(QStringLiteral("] ")) + 2);
        if (!line.isEmpty())
            out << (second >= 0 ? line.mid(second + 2) : line);
    }
    return out;
}

QString LauncherDesktop::executableOf(qint64 pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

QList<qint64> LauncherDesktop::processesRunning(const QString& path)
{
    QList<qint64> out;
    const QString wanted = QFileInfo(path).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z "))
            continue; // a zombie no longer runs
        if (executableOf(pid) == wanted)
            out << pid;
    }
    return out;
}

void LauncherDesktop::stopEngine()
{
    const auto pid = enginePid();
    if (!pid)
        return;
    ::kill(static_cast<pid_t>(*pid), SIGTERM);
    if (!waitUntil([&] { return !enginePid(); }, 8000))
        ::kill(static_cast<pid_t>(*pid), SIGKILL);
    waitUntil([&] { return !enginePid(); }, 3000);
}

LauncherRun::LauncherRun(const LauncherDesktop& desktop, const QString& launcherBundle)
{
    m_process.setProcessEnvironment(desktop.environment());
    m_process.setProgram(BundleTree::launcherExecutable(launcherBundle));
    m_process.setWorkingDirectory(desktop.home());
}

LauncherRun::~LauncherRun()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void LauncherRun::enforceFilePermissions()
{
    FilePermissions::enforceFor(m_process);
}

bool LauncherRun::start()
{
    m_process.start();
    return m_process.waitForStarted(5000);
}

bool LauncherRun::waitForExit(int timeoutMs)
{
    return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

QStringList LauncherRun::messages()
{
    QCoreApplication::processEvents();
    m_process.waitForReadyRead(20);
    m_output += QString::fromUtf8(m_process.readAllStandardOutput() + m_process.readAllStandardError());
    QStringList out;
    for (const QString& line : m_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('[')))
            continue; // Qt's own warnings
        const qsizetype second = line.indexOf(QStringLiteral("] "), line.indexOf(QStringLiteral("] ")) + 2);
        out << (second >= 0 ? line.mid(second + 2) : line);
    }
    return out;
}
