/*
 * Maps paths to mount points under a list of root folders, each stored normalised so that
 * comparisons with normalised paths line up. A path's volume is its first component below a root,
 * and a label's mount points are that label under every root.
 */
#include "platform/posix/RemovableVolumes.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace {
QString normalised(const QString& path)
{
    // Resolves links when the path exists; a missing path gives an empty canonical path and is
    // then only cleaned lexically.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

QString userName()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}
} // namespace

RemovableVolumes::RemovableVolumes(QStringList roots)
{
    for (const QString& root : roots) {
        if (!root.isEmpty() && QDir::isAbsolutePath(root))
            m_roots.append(normalised(root));
    }
}

QStringList RemovableVolumes::defaultRoots()
{
    const QString injected = qEnvironmentVariable("ORVANE_VOLUME_ROOTS");
    if (!injected.isEmpty())
        return injected.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString user = userName();
    return {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user};
}

std::optional<QString> RemovableVolumes::volumeOf(const QString& path) const
{
    const QString target = normalised(path);
    for (const QString& root : m_roots) {
        // The added '/' keeps root /media/u from matching /media/u2/X and rejects the root itself.
        // For example, /media/u/STICK/a gives rest STICK/a, label STICK and result /media/u/STICK.
        if (!target.startsWith(root + QLatin1Char('/')))
            continue;
        const QString rest = target.mid(root.size() + 1);
        const QString label = rest.section(QLatin1Char('/'), 0, 0);
        if (!label.isEmpty())
            return root + QLatin1Char('/') + label;
    }
    return std::nullopt;
}

QStringList RemovableVolumes::mountPointsNamed(const QString& label) const
{
    QStringList out;
    if (label.isEmpty() || label.contains(QLatin1Char('/')) || label == QLatin1String("..") || label == QLatin1String("."))
        return out;
    for (const QString& root : m_roots)
        out.append(root + QLatin1Char('/') + label);
    return out;
}
