#include "platform/XdgPaths.h"

#include "platform/RuntimeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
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

constexpr char kRuntimeName[] = "orvane-runtime";

// A folder of this user's at `name` in `dirFd` (not through a link), set to 0700.
bool ownPrivateFolderAt(int dirFd, const char* name)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool own = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    if (own && (info.st_mode & 07777) != 0700)
        ::fchmod(fd, 0700);
    ::close(fd);
    return own;
}

// The session's runtime folder: the session chose it, so a link to it is followed.
bool ownFolder(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// "<cache>/orvane-runtime", made (or made again) a private folder of this user's.
XdgPaths::RuntimeDir fallbackRuntimeDir()
{
    const QString cache = XdgPaths::cacheHome();
    const QString path = cache + QLatin1Char('/') + QLatin1String(kRuntimeName);
    if (!QDir().mkpath(cache))
        return {{}, cache + QStringLiteral(": the cache folder cannot be made")};
    // The cache folder is the user's to place (a link to another disk is theirs to make).
    const int cacheFd = ::open(QFile::encodeName(cache).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (cacheFd < 0) {
        const int error = errno;
        return {{}, cache + QStringLiteral(": the cache folder cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(error)))};
    }
    XdgPaths::RuntimeDir out{path, {}};
    ::mkdirat(cacheFd, kRuntimeName, 0700);
    if (!ownPrivateFolderAt(cacheFd, kRuntimeName)) {
        const RuntimeFile::FolderRepair repair(cacheFd);
        // Another engine may have repaired it while this one waited.
        if (!ownPrivateFolderAt(cacheFd, kRuntimeName)) {
            bool cleared = false;
            out.note = RuntimeFile::clearPlace(cacheFd, kRuntimeName, path, QStringLiteral("a folder of this user's"), &cleared);
            if (cleared)
                ::mkdirat(cacheFd, kRuntimeName, 0700);
            if (cleared && ownPrivateFolderAt(cacheFd, kRuntimeName)) {
                out.note += QStringLiteral("; a private folder made in its place");
            } else {
                out.path.clear();
                out.note += QStringLiteral("; no private runtime folder");
            }
        }
    }
    ::close(cacheFd);
    return out;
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

RuntimeDir resolveRuntimeDir()
{
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString refused;
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        const QString path = QDir::cleanPath(value);
        if (ownFolder(path))
            return {path, {}};
        refused = QStringLiteral("XDG_RUNTIME_DIR %1 is not a folder of this user's: not used").arg(path);
    }
    RuntimeDir fallback = fallbackRuntimeDir();
    if (!refused.isEmpty())
        fallback.note = fallback.note.isEmpty() ? refused : refused + QStringLiteral("; ") + fallback.note;
    return fallback;
}

QString runtimeDir() { return resolveRuntimeDir().path; }

bool ensurePrivateDir(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    // Only a real folder of this user's is made private: a link put in its
    // place leads to someone's own folder (their music, their home), whose
    // mode is theirs, and another user's folder is not ours to change.
    return ownPrivateFolderAt(AT_FDCWD, QFile::encodeName(path).constData());
}

} // namespace XdgPaths
