#include "Shared/CorruptFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace CorruptFile {

QString moveAside(const QString& filePath, const QDateTime& now)
{
    const QString base = filePath + QStringLiteral(".corrupt-") + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 1; QFile::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(filePath, target))
        return {};
    // Not through a symbolic link: only the file that was moved is changed.
    ::fchmodat(AT_FDCWD, QFile::encodeName(target).constData(), 0600, AT_SYMLINK_NOFOLLOW);
    return target;
}

} // namespace CorruptFile
