#pragma once
// The process's one connection to the sound server, under SoundServer and
// SoundCapture: its event-loop thread, the context, a bounded connect and the
// retry after a failure. What the server holds (its devices) is the device
// list's; the connection only tells it when to ask and when to forget.

#include "platform/pulse/SoundSocketWatch.h"

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Holds the event loop unless this already is its thread (where callbacks run locked).
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop)
        : m_loop(loop)
        , m_owned(!pa_threaded_mainloop_in_thread(loop))
    {
        if (m_owned)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock()
    {
        if (m_owned)
            pa_threaded_mainloop_unlock(m_loop);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
    bool m_owned;
};

QString soundServerError(pa_context* context);
QString noSoundServer(const QString& why);

class SoundConnection {
public:
    // Who keeps what the server holds. Loop thread, under the lock.
    struct Listener {
        // The server answered: asks its first lists and says how many; the
        // connection is made once each arrived (firstListArrived()).
        std::function<int(pa_context*)> ready;
        // What was known of the server is stale: forget it.
        std::function<void()> forget;
        // The connection was made or lost, or the server's socket appeared.
        std::function<void()> changed;
        // The context went (with whatever the server kept for it).
        std::function<void()> dropped;
    };

    SoundConnection(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds retryInterval);
    SoundConnection(const SoundConnection&) = delete;
    SoundConnection& operator=(const SoundConnection&) = delete;

    void setListener(Listener listener) { m_listener = std::move(listener); }
    pa_threaded_mainloop* loop() const { return m_loop; }
    bool isConnected() const { return m_connected; }
    // Whether a server that comes will be told as a change (its socket is
    // watched while there is no connection).
    bool arrivalTold() const { return m_connected || m_socketWatch.isArmed(); }

    // Connects when not connected yet (waits at most the time-out).
    bool connect(QString* errorOut);
    // For questions: off the main thread the first ones wait for a connection
    // (bounded); on the main thread, and once an attempt has failed, they
    // answer at once while an attempt runs in the background.
    bool ready();
    // Runs `work` under the loop's lock with a ready connection: at once when
    // there is one, else after connecting on a thread of its own.
    void whenConnected(std::function<void(pa_context*)> work, std::function<void(const QString&)> failed);
    // One of the lists asked for at `ready` arrived. Loop thread.
    void firstListArrived();

private:
    enum class Phase { idle, connecting, ready, failed };
    void setPhase(Phase p, const QString& why = {});
    void dropContext();
    static void onContextState(pa_context* c, void* self);
    // Loop thread: the connection is not there (any more); tells a loss once.
    void lost();

    const std::chrono::milliseconds m_connectTimeout;
    const std::chrono::milliseconds m_retryInterval;
    Listener m_listener;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr; // under the loop's lock
    SoundSocketWatch m_socketWatch;  // under the loop's lock

    // Connection attempts, one at a time.
    std::mutex m_connectMutex;
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    Phase m_phase = Phase::idle; // under m_stateMutex
    int m_initialQueries = 0;    // lists still to arrive before the connection is whole
    QString m_error;
    std::chrono::steady_clock::time_point m_lastFailure;
    bool m_failedBefore = false;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_everFailed{false};
    std::atomic<bool> m_retrying{false};
};
