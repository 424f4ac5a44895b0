#include "launcher/App/ApplicationMover.h"

#include "launcher/Engine/AlertPresenter.h"
#include "Shared/BundleInfo.h"
#include "platform/VolumeEjector.h"
#include "platform/XdgPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

std::optional<QString> copyTree(const QString& source, const QString& target)
{
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
    const QDir sourceDir(source);
    while (it.hasNext()) {
        const QString from = it.next();
        const QFileInfo info = it.fileInfo();
        const QString to = target + QLatin1Char('/') + sourceDir.relativeFilePath(from);
        if (info.isSymLink()) {
            // The link's own text: relative links stay relative.
            QByteArray linkText(4096, '\0');
            const ssize_t n = ::readlink(QFile::encodeName(from).constData(), linkText.data(), linkText.size());
            if (n <= 0 || ::symlink(linkText.left(n).constData(), QFile::encodeName(to).constData()) != 0)
                return QStringLiteral("Cannot copy the link %1: %2").arg(from, systemError());
        } else if (info.isDir()) {
            if (::mkdir(QFile::encodeName(to).constData(), 0700) != 0)
                return QStringLiteral("Cannot create %1: %2").arg(to, systemError());
        } else if (info.isFile()) {
            QFile in(from);
            if (!in.copy(to))
                return QStringLiteral("Cannot copy %1: %2").arg(from, in.errorString());
            // The engine's modification time is its build stamp: keep it to the nanosecond.
            struct stat st;
            if (::stat(QFile::encodeName(from).constData(), &st) == 0) {
                const timespec times[2] = {st.st_atim, st.st_mtim};
                ::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0);
                ::chmod(QFile::encodeName(to).constData(), st.st_mode & 07777);
            }
        } else {
            return QStringLiteral("Cannot copy %1: not a regular file, folder or link").arg(from);
        }
    }
    // Folder modes last: a read-only folder must still take its contents first.
    QDirIterator dirs(source, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (dirs.hasNext()) {
        const QString from = dirs.next();
        if (dirs.fileInfo().isSymLink())
            continue;
        QFile::setPermissions(target + QLatin1Char('/') + sourceDir.relativeFilePath(from),
                              QFileInfo(from).permissions());
    }
    QFile::setPermissions(target, QFileInfo(source).permissions());
    return std::nullopt;
}

bool removeEntry(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

// The install place as the user knows it: the home folder written "~".
QString shownPath(const QString& path)
{
    const QString home = XdgPaths::home();
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

bool existsOrDangles(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

ApplicationMover::ApplicationMover(Parts parts)
    : m_parts(std::move(parts))
{
}

QString ApplicationMover::defaultInstallRoot()
{
    const QString injected = qEnvironmentVariable("ORVANE_INSTALL_ROOT");
    if (!injected.isEmpty() && QDir::isAbsolutePath(injected))
        return QDir::cleanPath(injected);
    return XdgPaths::home() + QStringLiteral("/.local/opt");
}

QString ApplicationMover::applicationName() const
{
    const auto info = BundleInfo::read(m_parts.bundlePath);
    const QString name = info ? info->string(QStringLiteral("CFBundleName")) : QString();
    // The name becomes a path: one plain component, or the destination could leave the install place.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QChar(0)))
        return QStringLiteral("Orvane");
    return name;
}

QString ApplicationMover::destinationPath() const
{
    return m_parts.installRoot + QLatin1Char('/') + applicationName() + QStringLiteral(".app");
}

bool ApplicationMover::moveToApplicationsIfNeeded()
{
    const auto volume = m_parts.volumes.volumeOf(m_parts.bundlePath);
    if (!volume)
        return false;

    const QString place = shownPath(m_parts.installRoot);
    const int answer = m_parts.alerts.runModal(
        AlertPresenter::Style::informational,
        QStringLiteral("Move Orvane to %1?").arg(place),
        QStringLiteral("Orvane runs from your home folder's applications (%1), not from a removable drive. Move it now?")
            .arg(place),
        {QStringLiteral("Move Orvane"), QStringLiteral("Quit")});
    if (answer != 0)
        return true;

    const QString destination = destinationPath();
    std::optional<QString> error;
    if (!QDir().mkpath(m_parts.installRoot))
        error = QStringLiteral("Cannot create %1").arg(m_parts.installRoot);
    if (!error)
        error = copyIntoPlace(m_parts.bundlePath, destination);
    if (!error) {
        m_parts.ejector.unmountAndEject(*volume); // busy while this copy runs from it: the moved copy ejects it
        const DetachedProcess::Start started = m_parts.open(destination);
        if (started.pid)
            return true;
        error = started.error;
    }
    m_parts.alerts.runModal(AlertPresenter::Style::informational, QStringLiteral("Couldn't move Orvane"),
                            QStringLiteral("Install it with \"bash scripts/install-and-run.sh\" in Orvane's source folder, or copy %1.app "
                                           "into %2 yourself.\n")
                                    .arg(applicationName(), place)
                                + *error,
                            {QStringLiteral("OK")});
    return false;
}

void ApplicationMover::ejectDMGIfMounted()
{
    const auto running = m_parts.volumes.volumeOf(m_parts.bundlePath);
    for (const QString& mountPoint : m_parts.volumes.mountPointsNamed(applicationName())) {
        // Never pull the volume this process runs from (after a failed move).
        if (running && *running == mountPoint)
            continue;
        if (QFileInfo::exists(mountPoint))
            m_parts.ejector.unmountAndEject(mountPoint);
    }
}

std::optional<QString> ApplicationMover::copyIntoPlace(const QString& source, const QString& destination)
{
    const QFileInfo target(destination);
    const QString parent = target.absolutePath();
    QTemporaryDir staging(parent + QStringLiteral("/.") + target.fileName() + QStringLiteral(".partial-XXXXXX"));
    if (!staging.isValid())
        return QStringLiteral("Cannot write to %1: %2").arg(parent, staging.errorString());
    if (auto error = copyTree(source, staging.path()))
        return error;

    QString aside;
    if (existsOrDangles(destination)) {
        QTemporaryDir reserve(parent + QStringLiteral("/.") + target.fileName() + QStringLiteral(".old-XXXXXX"));
        if (!reserve.isValid())
            return QStringLiteral("Cannot write to %1: %2").arg(parent, reserve.errorString());
        // A free name of our own beside the destination (the old copy may be a folder, file or link).
        aside = reserve.path();
        reserve.remove();
        if (std::rename(QFile::encodeName(destination).constData(), QFile::encodeName(aside).constData()) != 0)
            return QStringLiteral("Cannot replace %1: %2").arg(destination, systemError());
    }
    if (std::rename(QFile::encodeName(staging.path()).constData(), QFile::encodeName(destination).constData()) != 0) {
        const QString reason = systemError();
        if (!aside.isEmpty())
            std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(destination).constData());
        return QStringLiteral("Cannot move into %1: %2").arg(destination, reason);
    }
    staging.setAutoRemove(false);
    if (!aside.isEmpty())
        removeEntry(aside);
    return std::nullopt;
}
