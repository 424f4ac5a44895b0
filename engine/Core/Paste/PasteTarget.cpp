#include "Core/Paste/PasteTarget.h"

#include "Helpers/Base/DebugLog.h"

#include <algorithm>

#include <QCoreApplication>

namespace {
QString shownName(const FrontmostApplication& app)
{
    return app.name.isEmpty() ? QStringLiteral("unknown") : app.name;
}
} // namespace

std::optional<FrontmostApplication> choosePasteTarget(WindowSystem& windows)
{
    const std::int64_t own = QCoreApplication::applicationPid();
    const std::optional<FrontmostApplication> front = windows.frontmostApplication();
    if (front && front->pid != own) {
        debugLog(QStringLiteral("Saved target app: %1 (PID: %2)").arg(shownName(*front)).arg(front->pid));
        return front;
    }
    // The engine is in front (one of its windows, say Settings): the application
    // the user was in is the one stacked highest, unless another is active.
    const std::vector<StackedApplication> candidates = windows.visibleApplications();
    if (candidates.empty()) {
        debugLog(QStringLiteral("WARNING: No target app found for paste"));
        return std::nullopt;
    }
    const auto active = std::find_if(candidates.begin(), candidates.end(),
                                     [](const StackedApplication& candidate) { return candidate.active; });
    const FrontmostApplication& chosen = (active != candidates.end() ? *active : candidates.front()).application;
    debugLog(QStringLiteral("Saved target app (fallback): %1 (PID: %2)").arg(shownName(chosen)).arg(chosen.pid));
    return chosen;
}
