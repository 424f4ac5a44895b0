#pragma once
// Log lines that someone else can cause at will (a program on the session bus
// sending notices that are refused): the first few are written whole, then
// only a count per period, so nobody can grow the log without limit. After a
// quiet period the next ones are written whole again. Main thread.

#include "platform/Scheduler.h"

#include <QString>
#include <chrono>
#include <functional>
#include <source_location>

class LogLineBudget {
public:
    static constexpr int kWholeLines = 5;
    static constexpr std::chrono::minutes kPeriod{1};

    // `summary` gives the line that counts the lines left out over a period.
    LogLineBudget(Scheduler& scheduler, std::function<QString(qint64 leftOut)> summary);
    LogLineBudget(const LogLineBudget&) = delete;
    LogLineBudget& operator=(const LogLineBudget&) = delete;

    // Writes `line` while the budget lasts, else counts it.
    void log(const QString& line, std::source_location location = std::source_location::current());

private:
    void endPeriod();

    Scheduler& m_scheduler;
    std::function<QString(qint64)> m_summary;
    ScopedTimer m_period;
    int m_wholeLeft = kWholeLines;
    qint64 m_leftOut = 0;
    bool m_heard = false; // a line came during the running period
};
