#include "Shared/CorruptFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kMaxNameTries = 1'000;
}

namespace CorruptFile {

bool renameWithoutReplacing(int folder, const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that flag: a second name made exclusively, then the first removed.
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) != 0)
        return false;
    ::unlinkat(folder, from.constData(), 0);
    return true;
}

QString moveAside(const QString& filePath, const QDateTime& now)
{
    const QFileInfo info(filePath);
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return {};
    const QByteArray name = QFile::encodeName(info.fileName());
    const QString base = info.fileName() + QStringLiteral(".corrupt-")
        + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString moved;
    for (int n = 0; n < kMaxNameTries && moved.isEmpty(); ++n) {
        const QString candidate = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        // Within the one folder, the entry itself, never onto a name that is taken.
        if (renameWithoutReplacing(folder, name, QFile::encodeName(candidate)))
            moved = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (!moved.isEmpty()) {
        // Only a regular file of this user's is made private; a link, a FIFO
        // or another user's file keeps its mode.
        const int fd = ::openat(folder, QFile::encodeName(moved).constData(),
                                O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::fchmod(fd, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    ::close(folder);
    return moved.isEmpty() ? QString() : filePath.left(filePath.size() - info.fileName().size()) + moved;
}

} // namespace CorruptFile
