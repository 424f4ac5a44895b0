#include "MappedLibraries.h"

#include <QFile>
#include <QFileInfo>

QStringList mappedLibraries(qint64 pid, const QStringList& prefixes)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no maps)")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromUtf8(line.mid(slash));
        const QString file = QFileInfo(path).fileName();
        for (const QString& prefix : prefixes) {
            if (file.startsWith(prefix) && !found.contains(path))
                found << path;
        }
    }
    return found;
}
