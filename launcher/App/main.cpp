// Orvane: the launcher. For now it only starts, claims its name and logs.

#include "launcher/App/LauncherLog.h"
#include "Shared/BundleIdentifiers.h"
#include "platform/SessionBus.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    const BusNameClaim claim = SessionBus::claimName(QString::fromLatin1(BundleId::launcher));
    if (!claim.claimed && claim.ownerPid) {
        LauncherLog::debugLog(QStringLiteral("Orvane is already running (PID %1)").arg(*claim.ownerPid));
        return 0;
    }
    LauncherLog::debugLog(QStringLiteral("Orvane launcher started; onboarding is not part of this build yet"));
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
