#pragma once
// Doubles for the launcher's tests, for what a real part can't do on demand:
// an engine that ignores the request to quit or whose bus name lingers, a user
// answering an alert. The platform's stand-ins they use (a refused login item,
// a settings tool that was opened, …) are the fake backend's, included here.

#include "launcher/Engine/AlertPresenter.h"
#include "launcher/Engine/EngineProcesses.h"
#include "support/fake/RecordingEjector.h"
#include "support/fake/RecordingLoginItems.h"
#include "support/fake/RecordingPanes.h"
#include "support/fake/RecordingResetTrust.h"

#include <QStringList>
#include <functional>
#include <optional>

// An engine known by its PID; `signals` records "TERM <pid>" / "KILL <pid>" / "launch <path>".
class FakeEngineProcesses : public EngineProcesses {
public:
    std::optional<qint64> running;
    bool leavesOnTerminate = true; // an engine that quits in order
    bool leavesOnKill = true;      // false: its bus name stays owned
    qint64 nextPid = 500;
    QString launchError;
    QStringList calls;

    std::optional<qint64> runningEnginePid() override { return running; }
    bool terminate(qint64 pid) override
    {
        calls << QStringLiteral("TERM %1").arg(pid);
        if (leavesOnTerminate && running == pid)
            leaveAfterPolls = 3;
        return true;
    }
    bool forceTerminate(qint64 pid) override
    {
        calls << QStringLiteral("KILL %1").arg(pid);
        if (leavesOnKill && running == pid)
            running.reset();
        return true;
    }
    DetachedProcess::Start launch(const QString& executable, const QStringList& arguments) override
    {
        calls << (QStringList{QStringLiteral("launch ") + executable} + arguments).join(QLatin1Char(' '));
        // Started while the old one still owns the name: it would quit as a duplicate.
        launchedWhileOwned = launchedWhileOwned || running.has_value();
        if (!launchError.isEmpty())
            return {std::nullopt, launchError};
        running = nextPid;
        return {nextPid++, QString()};
    }
    // Lets an engine that was asked to quit leave after a few looks at the bus.
    void tick()
    {
        if (leaveAfterPolls > 0 && --leaveAfterPolls == 0)
            running.reset();
    }
    bool launchedWhileOwned = false;

private:
    int leaveAfterPolls = 0;
};

// Wraps the fake so every look at the bus also lets time pass for the engine.
class TickingEngineProcesses : public FakeEngineProcesses {
public:
    std::optional<qint64> runningEnginePid() override
    {
        tick();
        return running;
    }
};

class RecordingAlerts : public AlertPresenter {
public:
    struct Alert {
        Style style;
        QString message;
        QString informative;
        QStringList buttons;
    };
    QList<Alert> shown;
    int answer = 0;
    std::function<void()> whileShown; // runs while the alert is "on screen"

    int runModal(Style style, const QString& message, const QString& informative, const QStringList& buttons) override
    {
        shown.append({style, message, informative, buttons});
        if (whileShown)
            whileShown();
        return answer;
    }
};
