#pragma once
// The running engine as the launcher sees it: the owner of the engine's
// session-bus name (at most one: a second engine quits as a duplicate).

#include "platform/posix/DetachedProcess.h"

#include <QString>
#include <optional>

class EngineProcesses {
public:
    virtual ~EngineProcesses() = default;
    virtual std::optional<qint64> runningEnginePid() = 0;
    virtual bool terminate(qint64 pid) = 0;      // orderly quit (SIGTERM)
    virtual bool forceTerminate(qint64 pid) = 0; // SIGKILL
    // Starts the engine detached, with `arguments` (see Shared/EngineArguments.h).
    virtual DetachedProcess::Start launch(const QString& executable, const QStringList& arguments) = 0;
};

class BusEngineProcesses : public EngineProcesses {
public:
    std::optional<qint64> runningEnginePid() override;
    bool terminate(qint64 pid) override;
    bool forceTerminate(qint64 pid) override;
    DetachedProcess::Start launch(const QString& executable, const QStringList& arguments) override;
};
