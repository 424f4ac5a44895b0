#pragma once
// Runs the main loop until `condition` holds, the scheduler's virtual time
// moving along with real time: the paste's steps on virtual time and a
// program that answers in real time (a stopped terminal, the window manager)
// are measured on one clock.

#include "support/fake/ManualScheduler.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <chrono>

template<typename Condition>
bool waitInRealTime(ManualScheduler& scheduler, Condition condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    return waitUntil([&] {
        const qint64 now = clock.elapsed();
        scheduler.advance(std::chrono::milliseconds(now - last));
        last = now;
        return condition();
    }, timeoutMs);
}
