/*
 * Implements EngineProcesses with the session bus and DetachedProcess. The running engine is
 * whichever process owns the bus name equal to the engine's bundle identifier; signals and starts
 * are passed straight to DetachedProcess.
 */
#include "launcher/Engine/EngineProcesses.h"

#include "Shared/BundleIdentifiers.h"
#include "platform/SessionBus.h"

std::optional<qint64> BusEngineProcesses::runningEnginePid()
{
    if (const auto pid = SessionBus::ownerPid(QString::fromLatin1(BundleId::engine)))
        return static_cast<qint64>(*pid);
    return std::nullopt;
}

bool BusEngineProcesses::terminate(qint64 pid)
{
    return DetachedProcess::terminate(pid);
}

bool BusEngineProcesses::forceTerminate(qint64 pid)
{
    return DetachedProcess::forceTerminate(pid);
}

DetachedProcess::Start BusEngineProcesses::launch(const QString& executable, const QStringList& arguments)
{
    return DetachedProcess::start(executable, arguments);
}
