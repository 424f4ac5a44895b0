/*
 * Keeps the one caller waiting for a streamed commit's result, together with the timer that ends
 * that wait. start stores the waiter and arms a fresh timer. cancelTimeout disarms it. resume
 * hands the waiter back with its outcome once; after that, a second resume gets an empty function.
 */
#include "Core/Stream/StreamResultWait.h"

#include <QLocale>

#include <cmath>

StreamResultWait::StreamResultWait(Scheduler& scheduler, Arm arm)
    : m_scheduler(scheduler)
    , m_arm(std::move(arm))
{
}

std::optional<StreamError> StreamResultWait::refusal(std::optional<double> seconds)
{
    // Only a value that is present is judged, so nullopt passes. NaN, infinity and -0.5 are
    // refused, while 0 is allowed.
    if (seconds && (!std::isfinite(*seconds) || *seconds < 0))
        return StreamError::invalidState(QStringLiteral("commit timeout out of range: ")
                                                 + QString::number(*seconds));
    return std::nullopt;
}

QString StreamResultWait::secondsText(double seconds)
{
    // Examples: 2.5 stays "2.5", 8 prints as "8" and becomes "8.0", and 1e21 prints as "1e+21"
    // with no ".0" added.
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

void StreamResultWait::start(double seconds, Completion waiter, std::function<void(double)> expired)
{
    const quint64 token = ++m_token;
    m_active = true;
    // Rounded to the nearest millisecond: 2.5 s gives 2500 ms, and 0.0004 s gives 0 ms.
    const auto delay = std::chrono::milliseconds(std::llround(seconds * 1000.0));
    // The token tells a timer that fired before its cancel from the one now armed.
    m_timer = ScopedTimer(&m_scheduler, m_arm(delay, [this, token, seconds, expired = std::move(expired)] {
                              // m_active is cleared by cancelTimeout, so a cancelled timer whose
                              // work still runs does nothing.
                              if (token != m_token || !m_active)
                                  return;
                              m_active = false;
                              expired(seconds);
                          }));
    m_waiter = std::move(waiter);
}

void StreamResultWait::cancelTimeout()
{
    m_active = false;
    m_timer.cancel();
}

std::function<void()> StreamResultWait::resume(Outcome outcome)
{
    // The exchange empties m_waiter, so only the first resume gets the waiter. The outcome is
    // moved into the returned closure, which the caller runs once its step is done.
    Completion waiter = std::exchange(m_waiter, nullptr);
    if (!waiter)
        return {};
    return [waiter = std::move(waiter), outcome = std::move(outcome)] { waiter(outcome); };
}
