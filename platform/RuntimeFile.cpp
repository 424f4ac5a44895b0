#include "platform/RuntimeFile.h"

#include "Shared/CorruptFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RuntimeFile {
namespace {
constexpr int kRepairTries = 3;
// The folder's lock is held for a few system calls at a time: a second is ample.
constexpr int kFolderLockPolls = 200;
constexpr long kFolderLockPollNs = 5'000'000;
constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

QString errnoText(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

QString kindOf(const struct stat& info)
{
    const bool own = info.st_uid == ::geteuid();
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("a link");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return QStringLiteral("a device");
    if (S_ISDIR(info.st_mode))
        return own ? QStringLiteral("a folder") : QStringLiteral("another user's folder");
    return own ? QStringLiteral("a file") : QStringLiteral("another user's file");
}

bool isOwnRegular(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_uid == ::geteuid(); }

// `flags` | kFlags on `name` in `dirFd`; the descriptor only when it is a regular file of this user's.
int openRegular(int dirFd, const QByteArray& name, int flags)
{
    const int fd = ::openat(dirFd, name.constData(), flags | kFlags, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && isOwnRegular(info))
        return fd;
    ::close(fd);
    return -1;
}

QByteArray randomSuffix()
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray out;
    for (int i = 0; i < 6; ++i)
        out += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
    return out;
}

// The folder part of a path and its last name.
std::pair<QByteArray, QByteArray> split(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const qsizetype slash = encoded.lastIndexOf('/');
    if (slash < 0)
        return {QByteArrayLiteral("."), encoded};
    return {slash == 0 ? QByteArrayLiteral("/") : encoded.left(slash), encoded.mid(slash + 1)};
}
} // namespace

QString clearPlace(int dirFd, const QByteArray& name, const QString& shown, const QString& expected, bool* cleared)
{
    *cleared = false;
    struct stat info {};
    if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        *cleared = error == ENOENT;
        return *cleared ? QString() : shown + QStringLiteral(": cannot be looked at (%1)").arg(errnoText(error));
    }
    const QString was = shown + QStringLiteral(" was %1, not %2").arg(kindOf(info), expected);
    const bool holdsData = S_ISDIR(info.st_mode) || S_ISREG(info.st_mode);
    if (!holdsData) {
        if (::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT) {
            *cleared = true;
            return was + QStringLiteral(": removed");
        }
        const int error = errno;
        return was + QStringLiteral(": it cannot be removed (%1)").arg(errnoText(error));
    }
    int error = 0;
    for (int attempt = 0; attempt < kRepairTries; ++attempt) {
        const QByteArray aside = name + QByteArrayLiteral(".refused-") + randomSuffix();
        if (CorruptFile::renameWithoutReplacing(dirFd, name, aside)) {
            *cleared = true;
            return was + QStringLiteral(": moved aside as %1, untouched").arg(QFile::decodeName(aside));
        }
        error = errno;
        if (error == ENOENT) {
            *cleared = true;
            return was + QStringLiteral(": gone meanwhile");
        }
        if (error != EEXIST)
            break;
    }
    return was + QStringLiteral(": it cannot be moved aside (%1)").arg(errnoText(error));
}

Opened openOwn(const QString& path)
{
    Opened out;
    const auto [folder, name] = split(path);
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (dirFd < 0) {
        const int error = errno;
        out.note = path + QStringLiteral(": its folder cannot be opened (%1)").arg(errnoText(error));
        return out;
    }
    out.fd = openRegular(dirFd, name, O_RDWR | O_CREAT);
    if (out.fd < 0) {
        const FolderRepair repair(dirFd);
        for (int attempt = 0; attempt < kRepairTries && out.fd < 0; ++attempt) {
            // Another engine may have made it while this one waited.
            out.fd = openRegular(dirFd, name, O_RDWR | O_CREAT);
            if (out.fd >= 0)
                break;
            // The user's own file that would not open (no room for descriptors, say) is left as it is.
            struct stat info {};
            if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && isOwnRegular(info))
                break;
            bool cleared = false;
            const QString line = clearPlace(dirFd, name, path, QStringLiteral("a regular file of this user's"), &cleared);
            if (!line.isEmpty())
                out.note = line;
            if (!cleared)
                break;
            out.fd = ::openat(dirFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0600);
            const int error = errno;
            if (out.fd < 0 && error != EEXIST) {
                out.note = (out.note.isEmpty() ? path : out.note + QStringLiteral("; it"))
                           + QStringLiteral(" cannot be made (%1)").arg(errnoText(error));
                break;
            }
        }
        if (out.fd >= 0 && !out.note.isEmpty())
            out.note += QStringLiteral("; made afresh");
        else if (out.fd < 0 && out.note.isEmpty())
            out.note = path + QStringLiteral(": cannot be opened");
    }
    ::close(dirFd);
    return out;
}

Opened openForReading(const QString& path)
{
    Opened out;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | kFlags);
    struct stat info {};
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return out;
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !isOwnRegular(info))
            out.note = path + QStringLiteral(" is %1, not a regular file of this user's: not read").arg(kindOf(info));
        else
            out.note = path + QStringLiteral(": cannot be opened (%1)").arg(errnoText(error));
        return out;
    }
    if (::fstat(fd, &info) == 0 && isOwnRegular(info)) {
        out.fd = fd;
        return out;
    }
    out.note = path + QStringLiteral(" is %1, not a regular file of this user's: not read").arg(kindOf(info));
    ::close(fd);
    return out;
}

FolderRepair::FolderRepair(int dirFd)
    : m_fd(dirFd)
{
    for (int poll = 0; poll < kFolderLockPolls; ++poll) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_locked = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return; // a file system without such locks: the repairs go on unguarded
        const struct timespec pause {0, kFolderLockPollNs};
        ::nanosleep(&pause, nullptr);
    }
}

FolderRepair::~FolderRepair()
{
    if (m_locked)
        ::flock(m_fd, LOCK_UN);
}

} // namespace RuntimeFile
