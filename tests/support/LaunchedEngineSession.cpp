#include "support/LaunchedEngineSession.h"

#include "launcher/Engine/EngineDefaults.h"
#include "Shared/BundleIdentifiers.h"
#include "launcher/Onboarding/OnboardingContainerViewModel.h"
#include "platform/AccessibilityTrust.h"
#include "platform/LoginItems.h"
#include "platform/SessionBus.h"
#include "support/BundleTree.h"
#include "support/EnginePeer.h"
#include "support/EngineProcess.h"
#include "support/StdoutCapture.h"
#include "support/WaitScale.h"

#include <QCoreApplication>
#include <QFile>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

QString LaunchedEngineSession::prepare(const QByteArray& proxyBase)
{
    if (!EnginePeer::stopRunningEngine())
        return QStringLiteral("an engine from before did not stop");
    qputenv("ORVANE_MODEL_BASE_URL", "http://127.0.0.1:9");
    qputenv("ORVANE_PROXY_BASE", proxyBase);
    QFile::remove(EngineDefaults::engineFilePath());
    QFile::remove(EngineProcess::debugLogPath());
    if (!SessionBus::claimName(QString::fromLatin1(BundleId::launcher)).claimed)
        return QStringLiteral("the launcher's bus name is taken");
    bundle = BundleTree::installReal(m_root.path() + QStringLiteral("/opt"));
    return {};
}

void LaunchedEngineSession::finish(bool failed)
{
    if (failed)
        std::cerr << EngineProcess::logMessages().join('\n').toStdString() << std::endl;
    EnginePeer::stopRunningEngine();
    SessionBus::releaseName(QString::fromLatin1(BundleId::launcher));
    qunsetenv("ORVANE_PROXY_BASE");
    qunsetenv("ORVANE_MODEL_BASE_URL");
    QFile::remove(EngineDefaults::engineFilePath());
}

std::unique_ptr<OnboardingWindow> LaunchedEngineSession::openAtShortcutPage(Scheduler& pageClock)
{
    StdoutCapture log;
    m_launcher = std::make_unique<AppLauncher>(bundle, AppLauncher::Parts{m_processes, LoginItems::shared(),
                                                                             AccessibilityTrust::shared(), m_alerts,
                                                                             Scheduler::shared(),
                                                                             RemovableVolumes(QStringList())});
    auto window = std::make_unique<OnboardingWindow>(StepParts{*m_launcher, pageClock, m_panes, {}}, [] {});
    window->present();
    if (!QTest::qWaitForWindowExposed(window->window(), scaledWaitMs(5000))) {
        ADD_FAILURE() << "the onboarding window was not shown";
        return nullptr;
    }
    m_launcher->launchEngineIfNeeded();
    if (!EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully"), 30000)) {
        ADD_FAILURE() << "the engine did not start listening\n" << log.lines().join('\n').toStdString();
        return nullptr;
    }
    for (int i = 0; i < 3; ++i)
        window->container().state().completeCurrentStep();
    QCoreApplication::processEvents();
    return window;
}
