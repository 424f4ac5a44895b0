#pragma once
// A desktop of the test's own for the real launcher and engine programs: home
// and XDG folders, a session bus, an X server, the installed bundle tree; and
// the launcher run as the user would start it.

#include "support/PrivateBus.h"
#include "support/XvfbServer.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

class LauncherDesktop {
public:
    // `keyring`: Keyring::None leaves the Secret Service's name to a keyring of the test's own.
    explicit LauncherDesktop(PrivateBus::Keyring keyring = PrivateBus::Keyring::Unlocked);
    ~LauncherDesktop();

    bool isReady() const;
    QString home() const { return m_home.path(); }
    QString configHome() const { return m_home.path() + QStringLiteral("/.config"); }
    QString installRoot() const { return m_home.path() + QStringLiteral("/.local/opt"); }
    QByteArray display() const { return m_xvfb.display(); }
    // Its session bus, for a service of the test's own on it (a keyring).
    const PrivateBus& bus() const { return m_bus; }
    QProcessEnvironment environment() const;
    // Extra environment for the programs started from here on.
    void setEnvironment(const QString& name, const QString& value) { m_extra.insert(name, value); }

    // The real programs installed at <installRoot>/Orvane.app (or under `parent`).
    QString install(const QString& parent = QString());

    // The launcher's own settings (its domain file in this home).
    void setLauncherDefault(const QString& key, const QVariant& value);
    QVariant launcherDefault(const QString& key) const;

    // The owner of a name on this desktop's session bus.
    std::optional<qint64> ownerPid(const QString& name);
    std::optional<qint64> enginePid();
    // The engine's debug log lines (messages only).
    QStringList engineLog() const;
    // Every running process whose executable is `path`.
    static QList<qint64> processesRunning(const QString& path);
    static QString executableOf(qint64 pid);

    // Stops the engine (in order, forced after a while) so none outlives the test.
    void stopEngine();

private:
    QTemporaryDir m_home;
    PrivateBus m_bus;
    XvfbServer m_xvfb{"1280x800x24"};
    QString m_busConnection;
    QProcessEnvironment m_extra;
};

// One start of the real launcher program.
class LauncherRun {
public:
    LauncherRun(const LauncherDesktop& desktop, const QString& launcherBundle);
    ~LauncherRun();

    // Starts the program without the power to override file permissions.
    void enforceFilePermissions();
    bool start();
    bool waitForExit(int timeoutMs = 15000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    int exitCode() const { return m_process.exitCode(); }
    // Its log lines so far, messages only.
    QStringList messages();
    QString output() { messages(); return m_output; }

private:
    QProcess m_process;
    QString m_output;
};
