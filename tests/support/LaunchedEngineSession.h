#pragma once
// The launcher's side of a test with the real engine its AppLauncher starts:
// no engine running before, no model server, the engine's settings file and
// debug log cleared, the launcher's bus name held (the engine takes the
// launcher's notices only from its holder) and the real bundle installed.
// finish() undoes it once the test's windows are gone.

#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineProcesses.h"
#include "launcher/Onboarding/OnboardingWindow.h"
#include "support/LauncherFakes.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class LaunchedEngineSession {
public:
    // Empty when ready; else what failed. The engine will use `proxyBase`.
    QString prepare(const QByteArray& proxyBase);
    // The engine's log when the test failed; the engine stopped, the name and the environment given back.
    void finish(bool failed);

    // The onboarding window over a launcher of this bundle, shown, with the
    // engine it started listening, on the Shortcut page; the pages wait on
    // `pageClock`. None (and a test failure) when the engine did not start.
    std::unique_ptr<OnboardingWindow> openAtShortcutPage(Scheduler& pageClock);

    QString bundle;

private:
    QTemporaryDir m_root;
    BusEngineProcesses m_processes;
    RecordingAlerts m_alerts;
    RecordingPanes m_panes;
    std::unique_ptr<AppLauncher> m_launcher;
};
