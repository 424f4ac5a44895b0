/*
 * Opens the build's releases page in the desktop browser. An address counts only when it is
 * non-empty, valid and https; otherwise checkForUpdates logs a line and returns false.
 */
#include "Helpers/Updates/Updater.h"

#include "Helpers/Base/DebugLog.h"

#include <QDesktopServices>
#include <QUrl>

Updater::Updater(QString releasesPage)
    : m_releasesPage(std::move(releasesPage))
{
}

void Updater::start() {}

bool Updater::hasReleasesPage() const
{
    const QUrl url(m_releasesPage);
    // A relative or plain-http address fails the scheme test.
    return !m_releasesPage.isEmpty() && url.isValid() && url.scheme() == QLatin1String("https");
}

bool Updater::checkForUpdates()
{
    const QUrl url(m_releasesPage);
    if (!hasReleasesPage()) {
        debugLog(QStringLiteral("Updater: no releases page in this build"));
        return false;
    }
    return QDesktopServices::openUrl(url);
}
