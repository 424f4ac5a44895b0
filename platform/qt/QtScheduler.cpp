#include "platform/qt/QtScheduler.h"

#include "platform/Dispatch.h"
#include "platform/SharedInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace {
SharedInstance<Scheduler> instance;
}

// A started timer: Qt's precise kind, which keeps to the millisecond.
class QtScheduler::Timer : public QObject {
public:
    Timer(std::chrono::milliseconds delay, bool repeating, std::function<void()> fire)
        : QObject(QCoreApplication::instance())
    {
        m_timer.setSingleShot(!repeating);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(std::max(delay, std::chrono::milliseconds(0)));
        QObject::connect(&m_timer, &QTimer::timeout, this, std::move(fire));
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer{this};
};

Scheduler& Scheduler::shared()
{
    // The Qt scheduler is made only where nothing was installed first.
    if (Scheduler* current = instance.installed())
        return *current;
    static QtScheduler fallback;
    return fallback;
}

void Scheduler::setShared(Scheduler* scheduler) { instance.set(scheduler); }

QtScheduler::QtScheduler() = default;

QtScheduler::~QtScheduler()
{
    QMutexLocker lock(&m_mutex);
    // At process exit the application object, and with it every timer (its
    // children), may already be gone: touching them then hangs or crashes.
    if (QCoreApplication::instance())
        for (Timer* timer : std::as_const(m_timers))
            timer->deleteLater();
    m_timers.clear();
}

QDateTime QtScheduler::now() const
{
    return QDateTime::currentDateTime();
}

std::int64_t QtScheduler::monotonicMs() const
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

TimerId QtScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> work, bool repeating)
{
    return add([this, delay, work = std::move(work), repeating](TimerId id) mutable -> Timer* {
        return new Timer(delay, repeating, firing(id, std::move(work), repeating));
    });
}

TimerId QtScheduler::scheduleExactly(std::chrono::milliseconds delay, std::function<void()> work)
{
    // The deadline counts from now, also when the timer starts later on the
    // main thread; what is left is rounded up, so it never fires early.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    return add([this, deadline, work = std::move(work)](TimerId id) mutable -> Timer* {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return new Timer(left, false, firing(id, std::move(work), false));
    });
}

TimerId QtScheduler::add(std::function<Timer*(TimerId)> make)
{
    TimerId id;
    {
        QMutexLocker lock(&m_mutex);
        id = m_next++;
        if (!Dispatch::isMainThread())
            m_pending.insert(id);
    }
    if (Dispatch::isMainThread()) {
        startOnMain(id, make, false);
    } else {
        Dispatch::runOnMain([this, id, make = std::move(make)] { startOnMain(id, make, true); });
    }
    return id;
}

void QtScheduler::startOnMain(TimerId id, const std::function<Timer*(TimerId)>& make, bool deferred)
{
    QMutexLocker lock(&m_mutex);
    if (deferred && !m_pending.remove(id))
        return; // cancelled before it reached the main thread
    m_timers.insert(id, make(id));
}

std::function<void()> QtScheduler::firing(TimerId id, std::function<void()> work, bool repeating)
{
    return [this, id, work = std::move(work), repeating] {
        {
            QMutexLocker lock(&m_mutex);
            if (!repeating) {
                Timer* timer = m_timers.take(id);
                if (!timer)
                    return; // cancelled
                timer->deleteLater();
            } else if (!m_timers.contains(id)) {
                return;
            }
        }
        work();
    };
}

void QtScheduler::cancel(TimerId id)
{
    if (!id)
        return;
    QMutexLocker lock(&m_mutex);
    if (Timer* timer = m_timers.take(id)) {
        if (Dispatch::isMainThread()) {
            timer->stop();
            timer->deleteLater();
        } else {
            QMetaObject::invokeMethod(timer, [timer] {
                timer->stop();
                timer->deleteLater();
            }, Qt::QueuedConnection);
        }
    } else {
        m_pending.remove(id);
    }
}
