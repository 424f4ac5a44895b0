#include "Helpers/Telemetry/UsageTracker.h"

#include "Helpers/Settings/AppSettings.h"
#include "Shared/Defaults.h"
#include "Shared/NumericRange.h"
#include "platform/Scheduler.h"

#include <algorithm>

UsageTracker& UsageTracker::shared()
{
    static UsageTracker instance(AppSettings::shared().defaults());
    return instance;
}

UsageTracker::UsageTracker(Defaults& defaults)
    : m_defaults(defaults)
{
}

void UsageTracker::resetIfNewMonth()
{
    const QString month = Scheduler::shared().now().toLocalTime().toString(QStringLiteral("yyyy-MM"));
    if (m_defaults.string(m_monthKey) == month)
        return;
    m_defaults.set(m_monthKey, month);
    m_defaults.set(m_wordsKey, qint64(0));
}

void UsageTracker::addWords(qint64 count)
{
    QMutexLocker lock(&m_lock);
    resetIfNewMonth();
    m_defaults.set(m_wordsKey, NumericRange::saturatingAdd(storedWords(), std::max<qint64>(0, count)));
}

qint64 UsageTracker::storedWords() const
{
    // The launcher and hand edits write this too: a negative count reads 0.
    return std::max<qint64>(0, m_defaults.integer(m_wordsKey));
}

qint64 UsageTracker::wordsThisMonth()
{
    QMutexLocker lock(&m_lock);
    resetIfNewMonth();
    return storedWords();
}

QString UsageTracker::timeSavedFormatted()
{
    return formatTimeSaved(wordsThisMonth());
}

QString UsageTracker::formatTimeSaved(qint64 words)
{
    const double seconds = static_cast<double>(words) * kSecondsPerWord;
    if (seconds < 60)
        return QStringLiteral("< 1 min");
    if (seconds < 3600)
        return QString::number(static_cast<qint64>(seconds / 60)) + QStringLiteral(" min");
    return QString::asprintf("%.1f hrs", seconds / 3600);
}
