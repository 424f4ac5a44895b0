#pragma once
// How long a test is ready to wait for what it expects. An instrumented build
// on a small machine runs several times slower, so ORVANE_TEST_TIME_SCALE
// (a factor, default 1) stretches every bounded wait; what a test asserts
// stays the same, only the patience changes. Nothing is slept for longer.

#include <QtGlobal>

#include <chrono>

inline double waitScale()
{
    static const double scale = [] {
        bool ok = false;
        const double factor = qEnvironmentVariable("ORVANE_TEST_TIME_SCALE").toDouble(&ok);
        return ok && factor >= 1.0 && factor <= 100.0 ? factor : 1.0;
    }();
    return scale;
}

inline int scaledWaitMs(int timeoutMs)
{
    return static_cast<int>(timeoutMs * waitScale());
}

inline std::chrono::milliseconds scaledWait(std::chrono::milliseconds timeout)
{
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(timeout.count() * waitScale()));
}
