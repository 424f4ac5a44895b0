#include "Helpers/Base/LogLineBudget.h"

#include "Helpers/Base/DebugLog.h"

LogLineBudget::LogLineBudget(Scheduler& scheduler, std::function<QString(qint64 leftOut)> summary)
    : m_scheduler(scheduler)
    , m_summary(std::move(summary))
{
}

void LogLineBudget::log(const QString& line, std::source_location location)
{
    m_heard = true;
    if (!m_period.isActive())
        m_period = ScopedTimer(&m_scheduler, m_scheduler.schedule(kPeriod, [this] { endPeriod(); }));
    if (m_wholeLeft > 0) {
        --m_wholeLeft;
        debugLog(line, location);
        return;
    }
    ++m_leftOut;
}

void LogLineBudget::endPeriod()
{
    m_period = ScopedTimer();
    if (m_leftOut > 0) {
        debugLog(m_summary(m_leftOut));
        m_leftOut = 0;
    }
    if (m_heard) {
        // Still going on: counted for one more period.
        m_heard = false;
        m_period = ScopedTimer(&m_scheduler, m_scheduler.schedule(kPeriod, [this] { endPeriod(); }));
    } else {
        m_wholeLeft = kWholeLines;
    }
}
