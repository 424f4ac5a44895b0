/*
 * A process-wide flag under one mutex: close sets it, open clears it and wakes every waiter.
 */
#include "platform/StartGate.h"

#include <condition_variable>
#include <mutex>

namespace {
std::mutex g_mutex;
std::condition_variable g_opened;
bool g_closed = false;
} // namespace

void StartGate::close()
{
    std::lock_guard lock(g_mutex);
    g_closed = true;
}

void StartGate::open()
{
    {
        std::lock_guard lock(g_mutex);
        g_closed = false;
    }
    g_opened.notify_all();
}

void StartGate::wait(std::chrono::milliseconds longest)
{
    std::unique_lock lock(g_mutex);
    // The predicate is checked before sleeping, so an open that came first returns at once, and
    // spurious wakeups sleep again.
    g_opened.wait_for(lock, longest, [] { return !g_closed; });
}
