#pragma once
// The launcher's notices that the engine refuses, in the log. Any program on
// the session bus can send them as fast as it likes: for each notice name and
// reason the first few are logged whole, then only their count per minute.

#include "Helpers/Base/LogLineBudget.h"

#include <QString>
#include <map>
#include <memory>
#include <utility>

class Scheduler;

class RefusedNoticeLog {
public:
    explicit RefusedNoticeLog(Scheduler& scheduler);
    ~RefusedNoticeLog();

    void notFromLauncher(const QString& name, const QString& sender);
    void malformed(const QString& name, const QString& sender, const QString& signature);

private:
    enum class Reason { notFromLauncher, malformed };
    LogLineBudget& budget(const QString& name, Reason reason);

    Scheduler& m_scheduler;
    // Only observed names arrive, so the budgets are few.
    std::map<std::pair<QString, Reason>, std::unique_ptr<LogLineBudget>> m_budgets;
};
