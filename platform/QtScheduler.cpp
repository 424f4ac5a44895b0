#include "platform/QtScheduler.h"

#include "platform/Dispatch.h"
#include "platform/SharedInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include <sys/timerfd.h>
#include <unistd.h>

namespace {
SharedInstance<Scheduler> instance;
}

// A started timer: a QTimer, or a timerfd and its notifier.
class QtScheduler::Timer : public QObject {
public:
    using QObject::QObject;
    virtual void stop() = 0;
};

class QtScheduler::LoopTimer : public Timer {
public:
    LoopTimer(std::chrono::milliseconds delay, bool repeating, std::function<void()> fire)
        : Timer(QCoreApplication::instance())
    {
        m_timer.setSingleShot(!repeating);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(delay);
        QObject::connect(&m_timer, &QTimer::timeout, this, std::move(fire));
        m_timer.start();
    }
    void stop() override { m_timer.stop(); }

private:
    QTimer m_timer{this};
};

class QtScheduler::ExactTimer : public Timer {
public:
    ExactTimer(std::chrono::steady_clock::time_point deadline, std::function<void()> fire)
        : Timer(QCoreApplication::instance())
        , m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        // steady_clock is CLOCK_MONOTONIC on Linux.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        itimerspec at{};
        at.it_value.tv_sec = time_t(ns / 1'000'000'000);
        at.it_value.tv_nsec = long(ns % 1'000'000'000);
        if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0)
            at.it_value.tv_nsec = 1; // zero would disarm it
        if (m_fd < 0 || ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
            // No timerfd: the loop's own timer, a little less exact.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), Qt::PreciseTimer, this, std::move(fire));
            return;
        }
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this, fire = std::move(fire)] {
            std::uint64_t expirations = 0;
            if (::read(m_fd, &expirations, sizeof expirations) < 0 && errno == EAGAIN)
                return; // woken for nothing
            m_notifier->setEnabled(false);
            fire();
        });
    }
    ~ExactTimer() override
    {
        delete m_notifier;
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void stop() override
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
    }

private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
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
        return new LoopTimer(delay, repeating, firing(id, std::move(work), repeating));
    });
}

TimerId QtScheduler::scheduleExactly(std::chrono::milliseconds delay, std::function<void()> work)
{
    // The deadline counts from now, also when the timer starts later on the main thread.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    return add([this, deadline, work = std::move(work)](TimerId id) mutable -> Timer* {
        return new ExactTimer(deadline, firing(id, std::move(work), false));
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
