#include "Shared/QueuedOnce.h"

QueuedOnce::QueuedOnce(QObject* context, std::function<void()> work)
    : m_context(context)
    , m_work(std::move(work))
{
}

void QueuedOnce::request()
{
    if (m_queued)
        return;
    m_queued = true;
    // Queued on the context: a context that goes first takes the call with it.
    QMetaObject::invokeMethod(m_context, [this] {
        m_queued = false;
        m_work();
    }, Qt::QueuedConnection);
}
