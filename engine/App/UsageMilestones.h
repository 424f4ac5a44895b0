#pragma once
// The two usage milestones: during the first fifteen days after the first
// successful dictation, a local notification when the month's dictated words
// reach 500 and 2,000, each at most once per user account.

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

class Defaults;
class Scheduler;
class UsageTracker;

class UsageMilestones {
public:
    struct Milestone {
        qint64 threshold;
        QString identifier; // of the notification and of its defaults flag
        QString body;
    };
    static const std::vector<Milestone>& table();
    static inline const QString kTitle = QStringLiteral("Orvane is working for you");
    static inline const QString kFirstLaunchDateKey = QStringLiteral("firstLaunchDate");
    static constexpr int kDays = 15;

    using Notify = std::function<void(const QString& identifier, const QString& title, const QString& body)>;

    // `clock` gives the current date; `notify` shows the notification.
    UsageMilestones(Defaults& defaults, UsageTracker& usage, Scheduler& clock, Notify notify);

    // After each successful dictation.
    void check();

    // Whole days from `from` to `to` in the local calendar (a day counts once its time of day is reached).
    static int wholeDays(const QDateTime& from, const QDateTime& to);
    // Through the desktop's notification service, with the bundled chirp as its sound.
    static Notify desktopNotify();

private:
    Defaults& m_defaults;
    UsageTracker& m_usage;
    Scheduler& m_clock;
    Notify m_notify;
};
