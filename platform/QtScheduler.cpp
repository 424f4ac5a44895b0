#include "platform/QtScheduler.h"

#include "platform/Dispatch.h"
#include "platform/SharedInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace {
SharedInstance<Scheduler> instance;
}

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
        for (QTimer* timer : std::as_const(m_timers))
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
    TimerId id;
    {
        QMutexLocker lock(&m_mutex);
        id = m_next++;
        if (!Dispatch::isMainThread())
            m_pending.insert(id);
    }
    if (Dispatch::isMainThread()) {
        startOnMain(id, delay, std::move(work), repeating, false);
    } else {
        Dispatch::runOnMain([this, id, delay, work = std::move(work), repeating]() mutable {
            startOnMain(id, delay, std::move(work), repeating, true);
        });
    }
    return id;
}

void QtScheduler::startOnMain(TimerId id, std::chrono::milliseconds delay, std::function<void()> work, bool repeating,
                              bool deferred)
{
    QMutexLocker lock(&m_mutex);
    if (deferred && !m_pending.remove(id))
        return; // cancelled before it reached the main thread
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(!repeating);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(delay);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, work = std::move(work), repeating] {
        if (!repeating) {
            QMutexLocker l(&m_mutex);
            if (QTimer* t = m_timers.take(id))
                t->deleteLater();
        }
        work();
    });
    m_timers.insert(id, timer);
    timer->start();
}

void QtScheduler::cancel(TimerId id)
{
    if (!id)
        return;
    QMutexLocker lock(&m_mutex);
    if (QTimer* timer = m_timers.take(id)) {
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
