/*
 * Runs the process's connection to the sound server on a threaded event loop started at
 * construction. connect() makes a fresh context under the loop's lock and waits, up to the
 * time-out, for onContextState and firstListArrived to move the phase to ready or failed. The
 * connection counts as made only once each first list the listener asked for has arrived. A
 * failure is remembered, so attempts within the retry interval answer at once with the last error.
 * While not connected the socket watch is armed, and its firing reaches the listener as a change.
 */
#include "platform/pulse/SoundConnection.h"

#include "platform/Dispatch.h"

#include <pulse/error.h>
#include <pulse/subscribe.h>

// Text for the context's last error; with no context, the text for a refused connection is used.
QString soundServerError(pa_context* context)
{
    return QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED));
}

QString noSoundServer(const QString& why)
{
    return QStringLiteral("No sound server (%1)").arg(why);
}

SoundConnection::SoundConnection(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds retryInterval)
    : m_connectTimeout(connectTimeout)
    , m_retryInterval(retryInterval)
    , m_loop(pa_threaded_mainloop_new())
    , m_socketWatch(pa_threaded_mainloop_get_api(m_loop), [this] { m_listener.changed(); })
{
    pa_threaded_mainloop_set_name(m_loop, "sound-server");
    // Started at once: contexts made later need its thread running for their callbacks to be
    // delivered.
    pa_threaded_mainloop_start(m_loop);
}

// An empty `why` keeps the earlier error, so a later phase change does not wipe the reason of a
// failure; notifying after the lock is released lets the waiter in connect() take it straight
// away.
void SoundConnection::setPhase(Phase p, const QString& why)
{
    {
        std::lock_guard lock(m_stateMutex);
        m_phase = p;
        if (!why.isEmpty())
            m_error = why;
    }
    m_stateChanged.notify_all();
}

// Loop thread.
void SoundConnection::dropContext()
{
    // Nothing to do when there is no context yet, as at the first attempt.
    if (!m_context)
        return;
    // Callbacks are cleared first, so disconnecting does not call back into onContextState and
    // lost() for a context being thrown away.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
    // The listener hears of it once the context is gone, so what it kept for that context (the
    // samples, in SoundServer) is dropped.
    m_listener.dropped();
}

void SoundConnection::firstListArrived()
{
    bool whole = false;
    {
        std::lock_guard lock(m_stateMutex);
        // With three lists asked, the count starts at 1 + 3 = 4; onContextState's own call brings
        // it to 3, and the third list arriving brings it to 0. Arrivals after a failure or
        // time-out leave the phase alone.
        whole = --m_initialQueries == 0 && m_phase == Phase::connecting;
    }
    if (whole) {
        // Set before setPhase wakes connect(), so a caller asking after that wait already finds it
        // connected; the socket watch is not needed while connected.
        m_connected = true;
        m_socketWatch.disarm();
        setPhase(Phase::ready);
        m_listener.changed();
    }
}

void SoundConnection::onContextState(pa_context* c, void* self)
{
    auto* d = static_cast<SoundConnection*>(self);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
        {
            std::lock_guard lock(d->m_stateMutex);
            // Counted before the lists are asked: one may arrive before the count is known otherwise.
            d->m_initialQueries = 1;
        }
        // The listener asks its lists and returns how many requests were sent.
        const int asked = d->m_listener.ready(c);
        {
            std::lock_guard lock(d->m_stateMutex);
            d->m_initialQueries += asked;
        }
        // This call pays off the 1 counted above, so with no list asked the connection is whole at
        // once.
        d->firstListArrived();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        const QString why = soundServerError(c);
        // The phase wakes connect() with the error; lost() then arms the socket watch.
        d->setPhase(Phase::failed, noSoundServer(why));
        d->lost();
        break;
    }
    default:
        break;
    }
}

bool SoundConnection::connect(QString* errorOut)
{
    // Attempts run one at a time; a caller that waited behind another attempt sees its success
    // through m_connected.
    std::lock_guard attempt(m_connectMutex);
    if (m_connected)
        return true;
    const auto now = std::chrono::steady_clock::now();
    // Within the retry interval of a failure no new attempt is made and the last error is
    // returned: with a 5 s interval, a call 2 s after a failure returns false at once.
    if (m_failedBefore && now - m_lastFailure < m_retryInterval) {
        std::lock_guard lock(m_stateMutex);
        if (errorOut)
            *errorOut = m_error;
        return false;
    }
    {
        LoopLock lock(m_loop);
        // The older context is dropped and the listener's state forgotten before a new one is
        // made, so no stale devices carry over.
        dropContext();
        m_listener.forget();
        setPhase(Phase::connecting);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Orvane");
        pa_context_set_state_callback(m_context, onContextState, this);
        // PA_CONTEXT_NOAUTOSPAWN: a missing server is not started; a connect that fails at once
        // sets failed, and the wait below ends immediately.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            setPhase(Phase::failed, noSoundServer(soundServerError(m_context)));
    }
    std::unique_lock lock(m_stateMutex);
    const bool answered = m_stateChanged.wait_for(lock, m_connectTimeout, [&] {
        return m_phase == Phase::ready || m_phase == Phase::failed;
    });
    if (answered && m_phase == Phase::ready) {
        m_failedBefore = false;
        return true;
    }
    if (!answered)
        m_error = noSoundServer(QStringLiteral("no answer within %1 s").arg(m_connectTimeout.count() / 1000.0));
    m_phase = Phase::failed;
    m_failedBefore = true;
    m_everFailed = true;
    m_lastFailure = std::chrono::steady_clock::now();
    if (errorOut)
        *errorOut = m_error;
    // The state mutex is released before the loop's lock is taken, since loop-thread callbacks
    // take the state mutex while holding the loop's lock.
    lock.unlock();
    LoopLock loopLock(m_loop);
    dropContext();
    lost();
    return false;
}

// A failed attempt while there was no connection changes nothing: telling
// it would have every watcher ask again, and so try again, for ever. The
// server's arrival is told by its socket instead.
void SoundConnection::lost()
{
    // The exchange tells the change once, even when the context's failure and connect()'s clean-up
    // both arrive here.
    const bool was = m_connected.exchange(false);
    m_listener.forget();
    m_socketWatch.arm();
    if (was)
        m_listener.changed();
}

bool SoundConnection::ready()
{
    if (m_connected)
        return true;
    // The main thread never waits on the server (a stuck one holds an attempt
    // for the whole time-out): it answers from what is known, and the
    // connection, once made, is told to the watchers as a change.
    if (!m_everFailed && !Dispatch::isMainThread())
        return connect(nullptr);
    // One background attempt at a time; another caller meanwhile just gets false.
    if (!m_retrying.exchange(true)) {
        Dispatch::runInBackground([this] {
            connect(nullptr);
            m_retrying = false;
        });
    }
    return false;
}

void SoundConnection::whenConnected(std::function<void(pa_context*)> work, std::function<void(const QString&)> failed)
{
    auto run = [this, work = std::move(work), failed = std::move(failed)](bool ok, const QString& why) {
        if (ok) {
            LoopLock lock(m_loop);
            // m_connected can be stale by the time the lock is held, so the context's own state is
            // checked; otherwise `failed` is told the connection was lost.
            if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY) {
                work(m_context);
                return;
            }
        }
        // `failed` may be empty, and then a failure goes unreported.
        if (failed)
            failed(ok ? noSoundServer(QStringLiteral("connection lost")) : why);
    };
    // Connected: runs on the calling thread, taking the loop's lock unless that thread is the
    // loop's.
    if (m_connected) {
        run(true, {});
        return;
    }
    // Otherwise the blocking connect() runs on a background thread, and `run` takes the loop's
    // lock there.
    Dispatch::runInBackground([this, run] {
        QString why;
        const bool ok = connect(&why);
        run(ok, why);
    });
}
