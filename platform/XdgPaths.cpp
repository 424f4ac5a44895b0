#include "platform/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString fromEnv(const char* name, const QString& fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(name);
    // The rules say relative values are invalid and must be ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(XdgPaths::home() + QLatin1Char('/') + fallbackUnderHome);
}
} // namespace

namespace XdgPaths {

QString home()
{
    const QString value = qEnvironmentVariable("HOME");
    return value.isEmpty() ? QDir::homePath() : value;
}

QString configHome() { return fromEnv("XDG_CONFIG_HOME", QStringLiteral(".config")); }
QString dataHome() { return fromEnv("XDG_DATA_HOME", QStringLiteral(".local/share")); }
QString cacheHome() { return fromEnv("XDG_CACHE_HOME", QStringLiteral(".cache")); }

QString runtimeDir()
{
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    const QString fallback = cacheHome() + QStringLiteral("/orvane-runtime");
    ensurePrivateDir(fallback);
    return fallback;
}

bool ensurePrivateDir(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    // Only a real folder of this user's is made private: a link put in its
    // place leads to someone's own folder (their music, their home), whose
    // mode is theirs, and another user's folder is not ours to change.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool own = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    if (own && (info.st_mode & 07777) != 0700)
        ::fchmod(fd, 0700);
    ::close(fd);
    return own;
}

} // namespace XdgPaths
