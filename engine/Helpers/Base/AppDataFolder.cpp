#include "Helpers/Base/AppDataFolder.h"

#include "Shared/SafeFile.h"
#include "platform/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr QFileDevice::Permissions kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Links followed from the data folder's name to the folder itself.
constexpr int kMaxLinkHops = 8;

int refuse(AppDataFolder::Access* access, AppDataFolder::Refusal refusal, const QString& problem)
{
    access->refusal = refusal;
    access->problem = problem;
    return -1;
}

QString errnoText(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

// Where the link at `path` leads, as an absolute path; empty when unreadable.
QString linkTarget(const QString& path)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return {};
    const QString target = QFile::decodeName(QByteArray(buffer, int(n)));
    return QDir::isAbsolutePath(target) ? QDir::cleanPath(target)
                                        : QDir::cleanPath(QFileInfo(path).absolutePath() + QLatin1Char('/') + target);
}
} // namespace

namespace AppDataFolder {

QString path()
{
    return XdgPaths::dataHome() + QStringLiteral("/Orvane");
}

int openFolder(const QString& dir, bool create, Access* access)
{
    *access = {};
    const uid_t me = ::geteuid();
    struct stat info {};
    if (::lstat(QFile::encodeName(dir).constData(), &info) != 0) {
        if (errno != ENOENT)
            return refuse(access, Refusal::unavailable, QStringLiteral("cannot be opened (%1)").arg(errnoText(errno)));
        if (!create)
            return refuse(access, Refusal::missing, QStringLiteral("does not exist"));
        // Only the data folder itself is made here; the folders above are the user's.
        QDir().mkpath(QFileInfo(dir).absolutePath());
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
            return refuse(access, Refusal::unavailable, QStringLiteral("cannot be made (%1)").arg(errnoText(errno)));
        if (::lstat(QFile::encodeName(dir).constData(), &info) != 0)
            return refuse(access, Refusal::unavailable, QStringLiteral("cannot be opened (%1)").arg(errnoText(errno)));
    }
    // Each link on the way is the user's own: another user's could be turned to
    // any folder of this user's.
    QString at = dir;
    bool linked = false;
    for (int hop = 0; S_ISLNK(info.st_mode); ++hop) {
        linked = true;
        if (info.st_uid != me)
            return refuse(access, Refusal::linkNotOwned, QStringLiteral("is a link of another user"));
        const QString next = linkTarget(at);
        if (hop == kMaxLinkHops || next.isEmpty())
            return refuse(access, Refusal::unavailable, QStringLiteral("is a link that cannot be followed"));
        at = next;
        // A link to a disk that is not mounted leads nowhere: nothing is made at its end.
        if (::lstat(QFile::encodeName(at).constData(), &info) != 0)
            return refuse(access, Refusal::unavailable, QStringLiteral("is a link to %1, which cannot be opened (%2)")
                                                            .arg(at, errnoText(errno)));
    }
    if (!S_ISDIR(info.st_mode))
        return refuse(access, Refusal::notAFolder,
                      linked ? QStringLiteral("is a link to %1, which is not a folder").arg(at)
                             : QStringLiteral("is not a folder"));
    const int fd = ::open(QFile::encodeName(at).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return refuse(access, Refusal::unavailable, QStringLiteral("cannot be opened (%1)").arg(errnoText(errno)));
    if (::fstat(fd, &info) != 0 || info.st_uid != me) {
        ::close(fd);
        return refuse(access, Refusal::notOwned,
                      linked ? QStringLiteral("is a link to %1, a folder of another user").arg(at)
                             : QStringLiteral("belongs to another user"));
    }
    // A folder the user linked to is theirs to set (their disk, their documents).
    if (!linked && (info.st_mode & 07777) != 0700)
        ::fchmod(fd, 0700);
    return fd;
}

Access ensure(const QString& dir)
{
    Access access;
    const int fd = openFolder(dir, true, &access);
    if (fd >= 0)
        ::close(fd);
    return access;
}

QString refusedText(const QString& dir, const Access& access)
{
    // Short enough for the floating message: the home folder as "~".
    QString shown = QDir::cleanPath(dir);
    const QString home = QDir::cleanPath(XdgPaths::home());
    if (home.size() > 1 && shown.startsWith(home + QLatin1Char('/')))
        shown = QLatin1Char('~') + shown.mid(home.size());
    return QStringLiteral("History not kept: %1 %2").arg(shown, access.problem);
}

bool writeAtomically(const QString& filePath, const QByteArray& bytes, QString* error)
{
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.setPermissions(kOwnerReadWrite);
    // The old file stays whole unless every byte of the new one reached the disk.
    if (!SafeFile::writeWhole(file, bytes, error)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QFile::setPermissions(filePath, kOwnerReadWrite);
    return true;
}

ReadResult readJsonArray(const QString& filePath, qint64 maxBytes, QJsonArray* array, QString* error)
{
    if (SafeFile::kindOf(filePath, SafeFile::Links::refuse) == SafeFile::Kind::missing)
        return ReadResult::missing;
    // Never through a link, never blocking on a FIFO put in the file's place,
    // and never more than the bound: the size is taken before any byte is read.
    bool tooLarge = false;
    const std::optional<QByteArray> bytes = SafeFile::read(filePath, SafeFile::Links::refuse, maxBytes, error, &tooLarge);
    if (!bytes)
        return tooLarge ? ReadResult::tooLarge : ReadResult::unreadable;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset);
        return ReadResult::notAnArray;
    }
    if (!doc.isArray()) {
        *error = QStringLiteral("the file does not hold a list");
        return ReadResult::notAnArray;
    }
    *array = doc.array();
    return ReadResult::ok;
}

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1String(".."))
        && !name.contains(QChar(0));
}

} // namespace AppDataFolder
