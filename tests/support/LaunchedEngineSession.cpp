#include "support/LaunchedEngineSession.h"

#include "launcher/Engine/EngineDefaults.h"
#include "Shared/BundleIdentifiers.h"
#include "platform/SessionBus.h"
#include "support/BundleTree.h"
#include "support/EnginePeer.h"
#include "support/EngineProcess.h"

#include <QFile>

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
