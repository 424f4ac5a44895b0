#include "Helpers/Base/BundleResources.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

namespace BundleResources {

QString path(const QString& fileName)
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QStringList candidates = {dir + QStringLiteral("/../Resources/"), dir + QStringLiteral("/Resources/"),
                                    dir + QStringLiteral("/../resources/")};
    for (const QString& folder : candidates) {
        if (QFileInfo::exists(folder + fileName))
            return QFileInfo(folder + fileName).canonicalFilePath();
    }
    return QString();
}

} // namespace BundleResources
