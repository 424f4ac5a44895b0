#pragma once
// The commit's bookkeeping on the streaming client's thread: the one caller
// waiting for the final result, and the time-out that ends its wait.

#include "Core/Stream/ScribeResult.h"
#include "Core/Stream/StreamError.h"
#include "platform/Scheduler.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class StreamResultWait {
public:
    using Outcome = std::variant<ScribeResult, StreamFailure>;
    using Completion = std::function<void(Outcome)>;
    // Starts a timer on `scheduler` whose work runs on the client's thread.
    using Arm = std::function<TimerId(std::chrono::milliseconds delay, std::function<void()> work)>;

    StreamResultWait(Scheduler& scheduler, Arm arm);

    // Why a time-out the caller asked for cannot be waited (not finite, negative).
    static std::optional<StreamError> refusal(std::optional<double> seconds);
    // Shortest decimal form with at least one fractional digit: 8.0, 2.5.
    static QString secondsText(double seconds);

    // Holds `waiter` and starts a time-out of `seconds` in place of any earlier
    // one; `expired` runs once it ends, unless cancelled or replaced first.
    void start(double seconds, Completion waiter, std::function<void(double seconds)> expired);
    void cancelTimeout();
    // The waiting caller with its outcome, to run once the step is done;
    // empty when no one waits.
    std::function<void()> resume(Outcome outcome);
    void forget() { m_waiter = nullptr; }

private:
    Scheduler& m_scheduler;
    Arm m_arm;
    Completion m_waiter;
    ScopedTimer m_timer;
    quint64 m_token = 0;
    bool m_active = false;
};
