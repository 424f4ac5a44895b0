#include "App/UsageMilestones.h"

#include "Helpers/Base/BundleResources.h"
#include "Helpers/Telemetry/UsageTracker.h"
#include "Shared/Defaults.h"
#include "platform/dbus/FreedesktopNotifications.h"
#include "platform/Scheduler.h"

const std::vector<UsageMilestones::Milestone>& UsageMilestones::table()
{
    static const std::vector<Milestone> milestones = {
        {500, QStringLiteral("usageMilestone500"),
         QStringLiteral("You've transcribed 500 words — that's about 9 minutes of typing saved!")},
        {2000, QStringLiteral("usageMilestone2000"),
         QStringLiteral("2,000 words transcribed! You've saved about 37 minutes of typing this month.")},
    };
    return milestones;
}

UsageMilestones::UsageMilestones(Defaults& defaults, UsageTracker& usage, Scheduler& clock, Notify notify)
    : m_defaults(defaults)
    , m_usage(usage)
    , m_clock(clock)
    , m_notify(std::move(notify))
{
}

int UsageMilestones::wholeDays(const QDateTime& from, const QDateTime& to)
{
    const QDateTime a = from.toLocalTime();
    const QDateTime b = to.toLocalTime();
    int days = int(a.date().daysTo(b.date()));
    if (days > 0 && b.time() < a.time())
        --days;
    else if (days < 0 && b.time() > a.time())
        ++days;
    return days;
}

void UsageMilestones::check()
{
    const qint64 words = m_usage.wordsThisMonth();
    // The first successful dictation, not the first launch, starts the fifteen days.
    if (!m_defaults.object(kFirstLaunchDateKey).isValid())
        m_defaults.set(kFirstLaunchDateKey, m_clock.now());
    const QVariant first = m_defaults.object(kFirstLaunchDateKey);
    if (first.typeId() != QMetaType::QDateTime || !first.toDateTime().isValid())
        return;
    if (wholeDays(first.toDateTime(), m_clock.now()) >= kDays)
        return;
    for (const Milestone& milestone : table()) {
        if (words < milestone.threshold || m_defaults.boolean(milestone.identifier))
            continue;
        if (m_notify)
            m_notify(milestone.identifier, kTitle, milestone.body);
        // Stored also when the desktop drops the notification: it is never tried again.
        m_defaults.set(milestone.identifier, true);
    }
}

UsageMilestones::Notify UsageMilestones::desktopNotify()
{
    return [](const QString&, const QString& title, const QString& body) {
        FreedesktopNotifications::notify(title, body, BundleResources::path(QStringLiteral("chirp.wav")));
    };
}
