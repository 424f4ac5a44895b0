#include "Helpers/BundleResources.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace BundleResources {

QString path(const QString& fileName)
{
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& folder : {dir + QStringLiteral("/../Resources/"), dir + QStringLiteral("/Resources/")}) {
        const QFileInfo candidate(folder + fileName);
        if (candidate.isFile())
            return candidate.canonicalFilePath();
    }
    return QString();
}

} // namespace BundleResources
