#pragma once
// Programs started to outlive their starter (no child of ours, no terminal,
// output discarded), and signals to processes by PID.

#include <QString>
#include <QStringList>
#include <optional>

namespace DetachedProcess {

struct Start {
    std::optional<qint64> pid; // set when the program was executed
    QString error;             // why not, otherwise
};

Start start(const QString& program, const QStringList& arguments = {});

// SIGTERM: the program's orderly shut-down.
bool terminate(qint64 pid);
// SIGKILL.
bool forceTerminate(qint64 pid);
bool isAlive(qint64 pid);
// The kernel's start time of the process (clock ticks since boot): with the PID
// it names one process, so a reused PID is never mistaken for it. nullopt when gone.
std::optional<quint64> startTime(qint64 pid);

} // namespace DetachedProcess
