#include "Core/PasteTarget.h"

#include "Helpers/DebugLog.h"

#include <QCoreApplication>

std::optional<FrontmostApplication> choosePasteTarget()
{
    const std::int64_t own = QCoreApplication::applicationPid();
    const std::optional<FrontmostApplication> front = WindowSystem::shared().frontmostApplication();
    if (front && front->pid != own) {
        debugLog(QStringLiteral("Saved target app: %1 (PID: %2)")
                     .arg(front->name.isEmpty() ? QStringLiteral("unknown") : front->name)
                     .arg(front->pid));
        return front;
    }
    // The desktop names only its active window: with the engine in front there is no other candidate.
    debugLog(QStringLiteral("WARNING: No target app found for paste"));
    return std::nullopt;
}
