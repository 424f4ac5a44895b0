#include "App/RefusedNoticeLog.h"

RefusedNoticeLog::RefusedNoticeLog(Scheduler& scheduler)
    : m_scheduler(scheduler)
{
}

RefusedNoticeLog::~RefusedNoticeLog() = default;

void RefusedNoticeLog::notFromLauncher(const QString& name, const QString& sender)
{
    budget(name, Reason::notFromLauncher)
        .log(QStringLiteral("Ignoring %1 from %2 — not sent by the launcher").arg(name, sender));
}

void RefusedNoticeLog::malformed(const QString& name, const QString& sender, const QString& signature)
{
    budget(name, Reason::malformed)
        .log(QStringLiteral("Ignoring %1 from %2 — malformed arguments (%3)").arg(name, sender, signature));
}

LogLineBudget& RefusedNoticeLog::budget(const QString& name, Reason reason)
{
    std::unique_ptr<LogLineBudget>& slot = m_budgets[{name, reason}];
    if (!slot) {
        const QString why = reason == Reason::notFromLauncher ? QStringLiteral("not sent by the launcher")
                                                              : QStringLiteral("with malformed arguments");
        slot = std::make_unique<LogLineBudget>(m_scheduler, [name, why](qint64 leftOut) {
            return QStringLiteral("Ignored %1 more %2 notice(s) %3 in the last minute").arg(leftOut).arg(name, why);
        });
    }
    return *slot;
}
