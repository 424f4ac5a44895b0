/*
 * Stops Qt's global pool and GLib's pools from ever retiring idle worker threads.
 */
#include "platform/IdleWorkers.h"

#include <QThreadPool>
#include <glib.h>

void keepIdleWorkers()
{
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    g_thread_pool_set_max_idle_time(0); // 0: no limit
    g_thread_pool_set_max_unused_threads(-1);
}
