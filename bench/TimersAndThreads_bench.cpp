// How late the paste's 0.2 s delay fires: on Qt's precise timer (the engine's
// exact timer, QtScheduler::scheduleExactly) and on a timerfd watched by the
// main loop (the engine's own exact timer before), side by side, idle and
// under load: busy processes twice the cores, and the main loop woken 20 times
// a second for a millisecond of other work (as the pill's meter wakes it).
// And the start of a dictation's thread, from the dictation pool against a new
// thread. A difference a user could notice would be several milliseconds.
//   TimersAndThreads_bench --benchmark_filter=... ; args: timer (0 Qt, 1 timerfd), loaded

#include "Core/Dictation/DictationThreads.h"
#include "Core/Paste/TextInserter.h"
#include "platform/qt/QtScheduler.h"
#include "support/BenchSupport.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The timerfd way: the kernel wakes the loop at the deadline itself.
class TimerfdTimer {
public:
    TimerfdTimer(Clock::time_point deadline, std::function<void()> fire)
        : m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        itimerspec at{};
        at.it_value.tv_sec = time_t(ns / 1'000'000'000);
        at.it_value.tv_nsec = long(ns % 1'000'000'000);
        ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &at, nullptr);
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this, fire = std::move(fire)] {
            std::uint64_t expirations = 0;
            if (::read(m_fd, &expirations, sizeof expirations) < 0)
                return;
            m_notifier->setEnabled(false);
            fire();
        });
    }
    ~TimerfdTimer()
    {
        m_notifier.reset();
        ::close(m_fd);
    }

private:
    int m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Busy processes, twice the cores, for the life of the object.
class CpuHogs {
public:
    explicit CpuHogs(bool start)
    {
        const unsigned count = start ? 2 * std::max(1u, std::thread::hardware_concurrency()) : 0;
        for (unsigned i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~CpuHogs()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> m_pids;
};

void BM_PasteDelayLateness(benchmark::State& state)
{
    const bool timerfd = state.range(0) == 1;
    const CpuHogs hogs(state.range(1) == 1);
    // The loop's other work: a millisecond, 20 times a second.
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    QObject::connect(&meter, &QTimer::timeout, [] {
        const auto until = Clock::now() + std::chrono::milliseconds(1);
        while (Clock::now() < until) {
        }
    });
    meter.start(50);
    QtScheduler scheduler;
    std::vector<double> lateMs;
    for (auto _ : state) {
        const Clock::time_point due = Clock::now() + TextInserter::kPasteDelay;
        std::optional<Clock::time_point> fired;
        std::optional<TimerfdTimer> kernelTimer;
        if (timerfd)
            kernelTimer.emplace(due, [&] { fired = Clock::now(); });
        else
            scheduler.scheduleExactly(TextInserter::kPasteDelay, [&] { fired = Clock::now(); });
        while (!fired)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        lateMs.push_back(std::chrono::duration<double, std::milli>(*fired - due).count());
    }
    BenchSupport::reportLatency(state, lateMs);
    std::sort(lateMs.begin(), lateMs.end());
    state.counters["min_ms"] = lateMs.empty() ? 0 : lateMs.front();
}
BENCHMARK(BM_PasteDelayLateness)
    ->ArgNames({"timerfd", "loaded"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// From handing a dictation over to its first instruction on its thread: the
// dictation pool (a thread kept from the last dictation) against a new thread
// per dictation, idle and under load. Args: fresh thread, loaded.
void BM_DictationThreadStart(benchmark::State& state)
{
    const bool fresh = state.range(0) == 1;
    const CpuHogs hogs(state.range(1) == 1);
    std::vector<double> startMs;
    for (auto _ : state) {
        std::atomic<bool> started{false};
        Clock::time_point at;
        const Clock::time_point handedOver = Clock::now();
        auto work = [&] {
            at = Clock::now();
            started = true;
        };
        std::thread thread;
        if (fresh)
            thread = std::thread(work);
        else
            DictationThreads::run(work);
        while (!started)
            std::this_thread::yield();
        if (thread.joinable())
            thread.join();
        startMs.push_back(std::chrono::duration<double, std::milli>(at - handedOver).count());
        // Dictations are seconds apart: the pool's thread is back waiting by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    BenchSupport::reportLatency(state, startMs);
}
BENCHMARK(BM_DictationThreadStart)
    ->ArgNames({"fresh", "loaded"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchSupport::runWithQt(argc, argv);
}
