#include "launcher/App/OrvaneAppDelegate.h"

#include "launcher/App/ApplicationMover.h"
#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineBundle.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Engine/LauncherLog.h"
#include "launcher/Onboarding/OnboardingWindow.h"
#include "Shared/Defaults.h"

#include <QFile>

#include <charconv>
#include <sys/stat.h>

using LauncherLog::debugLog;

namespace {
const QString kOnboardingComplete = QStringLiteral("onboardingComplete");
const QString kLastLaunchedBuild = QStringLiteral("lastLaunchedBuild");

// Seconds since 1970 in the shortest text that reads back to the same double.
QString stampText(double seconds)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}
} // namespace

OrvaneAppDelegate::OrvaneAppDelegate(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{
}

OrvaneAppDelegate::~OrvaneAppDelegate() = default;

bool OrvaneAppDelegate::isAccessibilityGrantedByEngine()
{
    return EngineDefaults::accessibilityGranted();
}

bool OrvaneAppDelegate::detectAndRecordBuildChange(const QString& launcherBundle, Defaults& launcherDefaults)
{
    const QString executable = EngineBundle::executablePath(EngineBundle::bundlePath(launcherBundle));
    struct stat st;
    if (::stat(QFile::encodeName(executable).constData(), &st) != 0)
        return false;
    const QString stamp = stampText(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);

    launcherDefaults.synchronize();
    const QString previous = launcherDefaults.string(kLastLaunchedBuild);
    const bool changed = !previous.isEmpty() && previous != stamp;
    if (changed)
        debugLog(QStringLiteral("Engine binary changed: ") + previous + QStringLiteral(" \u2192 ") + stamp);
    launcherDefaults.set(kLastLaunchedBuild, stamp);
    launcherDefaults.synchronize();
    return changed;
}

void OrvaneAppDelegate::applicationDidFinishLaunching()
{
    if (m_parts.mover.moveToApplicationsIfNeeded()) {
        m_quitting = true;
        emit terminateRequested();
        return;
    }
    m_parts.mover.ejectDMGIfMounted();

    m_parts.launcherDefaults.synchronize();
    const bool onboardingComplete = m_parts.launcherDefaults.boolean(kOnboardingComplete);
    const int runningEngines = m_parts.launcher.runningEngineCount();
    // Also before the first onboarding, so the installed engine's stamp is on record.
    const bool newBuild = detectAndRecordBuildChange(m_parts.launcherBundle, m_parts.launcherDefaults);

    if (!onboardingComplete) {
        showOnboarding();
        return;
    }
    if (newBuild)
        m_parts.launcher.resetAccessibilityGrants();
    if (runningEngines > 0) {
        m_parts.launcher.relaunchEngine();
        quitAfter(kQuitAfterRelaunch);
    } else {
        m_parts.launcher.launchEngineIfNeeded();
        quitAfter(kQuitAfterLaunch);
    }
}

void OrvaneAppDelegate::showOnboarding()
{
    QPointer<OrvaneAppDelegate> self(this);
    m_window = m_parts.makeWindow([self] {
        if (!self)
            return;
        self->m_parts.launcherDefaults.set(kOnboardingComplete, true);
        self->m_parts.launcherDefaults.synchronize();
        self->finishOnboarding();
    });
    // Closing the window before the end quits; onboardingComplete stays false.
    connect(m_window.get(), &OnboardingWindow::closedByUser, this, [this] {
        if (!m_quitting) {
            m_quitting = true;
            emit terminateRequested();
        }
    });
    m_window->present();
}

void OrvaneAppDelegate::finishOnboarding()
{
    if (m_window)
        m_window->closeWindow();
    m_parts.launcher.registerLoginItem();
    m_parts.launcher.launchEngineIfNeeded();
    quitAfter(kQuitAfterOnboarding);
}

void OrvaneAppDelegate::quitAfter(std::chrono::milliseconds delay)
{
    m_quitTimer = ScopedTimer(&m_parts.scheduler, m_parts.scheduler.schedule(delay, [this] { quitWhenSettled(); }));
}

void OrvaneAppDelegate::quitWhenSettled()
{
    if (m_quitting)
        return;
    // A quit now would cut the relaunch short or close the only message the user sees.
    if (m_parts.launcher.isBusy()) {
        connect(&m_parts.launcher, &AppLauncher::settled, this, &OrvaneAppDelegate::quitWhenSettled,
                Qt::SingleShotConnection);
        return;
    }
    m_quitting = true;
    emit terminateRequested();
}
