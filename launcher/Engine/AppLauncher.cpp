/*
 * Drives the engine process for the launcher: each start, restart and login-item registration
 * first verifies the engine bundle, and a bad bundle queues a single reinstall alert instead. A
 * relaunch is a chain of polls on the scheduler: an orderly terminate, a wait of up to kQuitGrace,
 * a forced kill, a further wait of up to kNameReleaseWait, then a start with the show-panel
 * argument. The two flags m_relaunching and m_alertPending make up isBusy(). Every path that
 * clears one of them calls settleIfIdle, so settled() fires only once both are false. Process
 * control, alerts, login items, trust resets and timers all go through the injected Parts.
 */
#include "launcher/Engine/AppLauncher.h"

#include "launcher/Engine/LauncherLog.h"
#include "launcher/Engine/AlertPresenter.h"
#include "launcher/Engine/EngineBundle.h"
#include "launcher/Engine/EngineProcesses.h"
#include "Shared/BundleIdentifiers.h"
#include "Shared/EngineArguments.h"
#include "Shared/ProductLinks.h"
#include "platform/AccessibilityTrust.h"
#include "platform/LoginItems.h"

#include <QPointer>

using LauncherLog::debugLog;

AppLauncher::AppLauncher(QString launcherBundle, Parts parts, QObject* parent)
    : QObject(parent)
    , m_launcherBundle(std::move(launcherBundle))
    , m_parts(std::move(parts))
{
}

AppLauncher::~AppLauncher() = default;

QString AppLauncher::engineBundlePath() const
{
    return EngineBundle::bundlePath(m_launcherBundle);
}

int AppLauncher::runningEngineCount()
{
    // Counts by bus-name ownership, so the answer is only 0 or 1, and an engine started but not
    // yet owning its name counts as 0.
    return m_parts.processes.runningEnginePid() ? 1 : 0;
}

void AppLauncher::launchEngineIfNeeded()
{
    if (runningEngineCount() > 0) {
        debugLog(QStringLiteral("OrvaneEngine already running"));
        return;
    }
    const QString bundle = engineBundlePath();
    // verifyEngineBundle has already logged and queued the alert on failure, so returning is all
    // that is left.
    if (!verifyEngineBundle(bundle))
        return;
    // Started with no arguments, unlike startAfterQuit, which passes the show-panel argument.
    const DetachedProcess::Start started = m_parts.processes.launch(EngineBundle::executablePath(bundle), {});
    if (started.pid)
        debugLog(QStringLiteral("OrvaneEngine launched successfully"));
    else
        debugLog(QStringLiteral("Failed to launch OrvaneEngine: ") + started.error);
}

void AppLauncher::relaunchEngine()
{
    // A second call during a relaunch is dropped, so only one poll chain uses m_pollTimer at a
    // time.
    if (m_relaunching)
        return;
    m_relaunching = true;
    const auto pid = m_parts.processes.runningEnginePid();
    // Nothing owns the bus name, so there is nothing to wait for; the relaunch goes straight to
    // the start.
    if (!pid) {
        startAfterQuit();
        return;
    }
    // The orderly way first: a killed engine leaves its settings and metrics unwritten.
    m_parts.processes.terminate(*pid);
    // The callbacks run later from the scheduler; the QPointer turns each of them into a no-op if
    // the launcher was destroyed in between.
    QPointer<AppLauncher> self(this);
    // Timeline: after the terminate, polls run every 50 ms for up to 3000 ms. If the engine is
    // still there, it is killed and polled for up to 2000 ms more. A stuck engine therefore ends
    // the relaunch after about 5 s, with a log line and no new start.
    waitForEngineGone(kQuitGrace, [self] { if (self) self->startAfterQuit(); },
                      [self] {
                          if (!self)
                              return;
                          self->terminateEngine();
                          self->waitForEngineGone(kNameReleaseWait, [self] { if (self) self->startAfterQuit(); },
                                                  [self] {
                                                      if (!self)
                                                          return;
                                                      debugLog(QStringLiteral("Failed to relaunch OrvaneEngine: the running engine did not quit"));
                                                      // The flag is cleared on failure too, so a later
                                                      // relaunch can run and settled() can fire.
                                                      self->finishRelaunch();
                                                  });
                      });
}

void AppLauncher::terminateEngine()
{
    // The pid is read afresh, so an engine that left after the timeout is not signalled.
    if (const auto pid = m_parts.processes.runningEnginePid())
        m_parts.processes.forceTerminate(*pid);
}

void AppLauncher::waitForEngineGone(std::chrono::milliseconds limit, std::function<void()> gone,
                                    std::function<void()> timedOut)
{
    // The deadline is fixed once on the scheduler's monotonic clock. With limit 3000 and a clock
    // at 10000 ms, the wait times out at the first poll at or after 13000.
    const std::int64_t deadline = m_parts.scheduler.monotonicMs() + limit.count();
    auto check = [this, deadline, gone = std::move(gone), timedOut = std::move(timedOut)] {
        // A new engine started while the old one still holds the name would quit as a duplicate.
        if (!m_parts.processes.runningEnginePid()) {
            m_pollTimer.cancel();
            gone();
        } else if (m_parts.scheduler.monotonicMs() >= deadline) {
            m_pollTimer.cancel();
            timedOut();
        }
    };
    // Assigning replaces any earlier poll timer. check cancels it before calling either callback,
    // so the timeout callback in relaunchEngine can install a fresh wait of its own.
    m_pollTimer = ScopedTimer(&m_parts.scheduler, m_parts.scheduler.schedule(kNamePollInterval, check, true));
}

void AppLauncher::startAfterQuit()
{
    const QString bundle = engineBundlePath();
    // On a bad bundle the alert is queued and no engine starts, yet the relaunch is still finished
    // below.
    if (verifyEngineBundle(bundle)) {
        // Opened again by the user: the fresh engine shows its panel, keyboard on it.
        const DetachedProcess::Start started =
            m_parts.processes.launch(EngineBundle::executablePath(bundle), {QLatin1String(EngineArguments::showPanel)});
        if (started.pid)
            debugLog(QStringLiteral("OrvaneEngine relaunched successfully"));
        else
            debugLog(QStringLiteral("Failed to relaunch OrvaneEngine: ") + started.error);
    }
    // Runs whether or not the start succeeded, so m_relaunching never stays set after a start
    // attempt.
    finishRelaunch();
}

void AppLauncher::finishRelaunch()
{
    m_relaunching = false;
    settleIfIdle();
}

bool AppLauncher::verifyEngineBundle(const QString& engineBundle)
{
    const EngineBundle::Verification check = EngineBundle::verify(engineBundle);
    // Each outcome other than ok logs and queues the alert; the trailing false covers a value
    // outside the enum.
    switch (check.outcome) {
    case EngineBundle::Verification::Outcome::ok:
        return true;
    case EngineBundle::Verification::Outcome::missing:
        debugLog(QStringLiteral("Engine bundle missing or unreadable at ") + engineBundle);
        showReinstallAlert(QStringLiteral("The voice engine component is missing."));
        return false;
    case EngineBundle::Verification::Outcome::mismatch:
        debugLog(QStringLiteral("Engine bundle ID mismatch: expected %1, found %2")
                     .arg(QLatin1String(BundleId::engine), check.foundIdentifier));
        showReinstallAlert(QStringLiteral("The voice engine component is corrupted (bundle mismatch)."));
        return false;
    }
    return false;
}

void AppLauncher::showReinstallAlert(const QString& reason)
{
    // One alert at a time: the start-up may check the bundle twice in a row.
    if (m_alertPending)
        return;
    m_alertPending = true;
    // Queued to the event loop, so the modal alert runs after the current start-up or relaunch
    // step has returned rather than inside it; the pressed button is ignored.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            const QString informative = reason + QStringLiteral("\n\nPlease download Orvane again from ")
                + QLatin1String(ProductLinks::website)
                + QStringLiteral(" and run \"bash scripts/install-and-run.sh\" in its folder to replace the current copy.");
            m_parts.alerts.runModal(AlertPresenter::Style::critical, QStringLiteral("Orvane needs to be reinstalled"),
                                    informative, {QStringLiteral("OK")});
            // Cleared only after runModal returns, so isBusy() stays true while the alert is on
            // screen.
            m_alertPending = false;
            settleIfIdle();
        },
        Qt::QueuedConnection);
}

void AppLauncher::settleIfIdle()
{
    // Called right after one flag is cleared; the other flag can still hold the signal back, e.g.
    // an alert closed mid-relaunch emits nothing until finishRelaunch.
    if (!isBusy())
        emit settled();
}

bool AppLauncher::registerLoginItem()
{
    const QString bundle = engineBundlePath();
    if (!verifyEngineBundle(bundle))
        return false;
    const QString executable = EngineBundle::executablePath(bundle);
    // The volume goes away; a login item pointing into it would fail at every log-in.
    if (const auto volume = m_parts.volumes.volumeOf(executable)) {
        debugLog(QStringLiteral("Failed to register login item: the engine is on the removable volume ") + *volume);
        return false;
    }
    // registerItem answers an error text on failure and nothing on success.
    if (const auto error = m_parts.loginItems.registerItem(QString::fromLatin1(BundleId::engine),
                                                           QStringLiteral("Orvane"), executable)) {
        debugLog(QStringLiteral("Failed to register login item: ") + *error);
        return false;
    }
    debugLog(QStringLiteral("Login item registered"));
    return true;
}

void AppLauncher::resetAccessibilityGrants()
{
    QStringList reset;
    // Both identifiers are tried even when the first reset fails; only those actually reset are
    // listed, and an empty list is logged as the desktop keeping no grants.
    for (const char* id : {BundleId::engine, BundleId::launcher}) {
        if (m_parts.trust.resetEntry(QString::fromLatin1(id)))
            reset.append(QString::fromLatin1(id));
    }
    if (reset.isEmpty())
        debugLog(QStringLiteral("Accessibility reset: this desktop keeps no per-program grant to reset"));
    else
        debugLog(QStringLiteral("Accessibility permission reset for ") + reset.join(QStringLiteral(", ")));
}
