// Orvane: the launcher. Installs itself, (re)starts the engine and, for a new
// user, shows the onboarding. Starts inside the event loop so a quit asked for
// during start-up is never lost.

#include "launcher/App/ApplicationMover.h"
#include "launcher/App/MessageBoxAlerts.h"
#include "launcher/App/OrvaneAppDelegate.h"
#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineBundle.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Engine/EngineProcesses.h"
#include "launcher/Engine/LauncherLog.h"
#include "launcher/Onboarding/OnboardingWindow.h"
#include "Shared/BundleIdentifiers.h"
#include "Shared/Defaults.h"
#include "platform/AccessibilityTrust.h"
#include "platform/KeyboardLayoutFollower.h"
#include "platform/LoginItems.h"
#include "platform/QtMessageRoute.h"
#include "platform/SessionBus.h"
#include "platform/SettingsPanes.h"
#include "platform/posix/UnixSignals.h"
#include "platform/VolumeEjector.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QQuickWindow>
#include <QTimer>

#include <csignal>

using LauncherLog::debugLog;

int main(int argc, char* argv[])
{
    // Qt's warnings and QML errors in the launcher's log too, not only on standard error.
    QtMessageRoute::install([](const QString& line) { debugLog(line); });
    // A short-lived program on any desktop: no GPU context to set up.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrelworks.com"));
    // The menu entry's icon (installed in the hicolor theme) on every window of the launcher.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/orvane/launcher/AppIcon.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kestrelworks.orvane"));
    // Only the onboarding window's own close ends the launcher, not a closed alert.
    QApplication::setQuitOnLastWindowClosed(false);
    // Shortcuts are named as the keyboard layout prints their keys, read on a thread of its own.
    const KeyboardLayoutFollower keyboardLayout;
    UnixSignals::quitOn({SIGTERM, SIGINT});

    const QString launcherName = QString::fromLatin1(BundleId::launcher);
    const BusNameClaim claim = SessionBus::claimName(launcherName);
    if (!claim.claimed && claim.ownerPid) {
        debugLog(QStringLiteral("Orvane is already running (PID %1)").arg(*claim.ownerPid));
        return 0;
    }

    const QString bundle = EngineBundle::mainBundlePath();
    Defaults::setLogHandler([](const QString& line) { debugLog(line); });
    Defaults launcherDefaults(EngineDefaults::launcherFilePath());
    MessageBoxAlerts alerts;
    BusEngineProcesses processes;
    AppLauncher launcher(bundle, {processes, LoginItems::shared(), AccessibilityTrust::shared(), alerts,
                                  Scheduler::shared(), RemovableVolumes()});

    const QString executableName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    ApplicationMover mover({bundle, ApplicationMover::defaultInstallRoot(), RemovableVolumes(), VolumeEjector::shared(),
                            alerts, [launcherName, executableName](const QString& moved) {
                                // The moved copy claims the launcher's name as soon as it starts.
                                SessionBus::releaseName(launcherName);
                                return DetachedProcess::start(moved + QStringLiteral("/Contents/MacOS/") + executableName);
                            }});

    OrvaneAppDelegate delegate({bundle, mover, launcher, launcherDefaults, Scheduler::shared(),
                                [&launcher](std::function<void()> onComplete) {
                                    return std::make_unique<OnboardingWindow>(
                                        StepParts{launcher, Scheduler::shared(), SettingsPanes::shared(), {}},
                                        std::move(onComplete));
                                }});
    QObject::connect(&delegate, &OrvaneAppDelegate::terminateRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QTimer::singleShot(0, &delegate, &OrvaneAppDelegate::applicationDidFinishLaunching);
    return app.exec();
}
