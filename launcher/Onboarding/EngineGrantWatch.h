#pragma once
// The pattern both waiting pages share: a repeating poll of the engine's
// stored flag and an observer of the engine's notice, whichever comes first
// reports the grant, once. Notices count only from the engine's bus-name owner.
// Destroying the watch stops the poll and removes the observer.

#include "platform/Scheduler.h"

#include <QObject>
#include <chrono>
#include <functional>

class NoticeObserver;

class EngineGrantWatch : public QObject {
    Q_OBJECT
public:
    EngineGrantWatch(Scheduler& scheduler, std::function<bool()> storedFlag, QObject* parent = nullptr);
    ~EngineGrantWatch() override;

    // Observes `noticeName` at once and polls every `interval` (first test after one interval).
    void start(const QString& noticeName, std::chrono::milliseconds interval);
    // Only observes: for a page that found the grant before polling.
    void observeOnly(const QString& noticeName);
    void stopPolling() { m_poll.cancel(); }
    // The page went away: no poll, no observer, no more reports.
    void stop();
    bool isPolling() const { return m_poll.isActive(); }
    bool isObserving() const;

signals:
    void granted();

private:
    Scheduler& m_scheduler;
    std::function<bool()> m_storedFlag;
    ScopedTimer m_poll;
    NoticeObserver* m_observer = nullptr;
};
