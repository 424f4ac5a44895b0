#pragma once
// Folds a burst of notices into one run: the first request() queues `work`
// on the context's event loop, later ones before it runs add nothing. A
// request made while (or after) `work` runs queues it again. Nothing runs
// once the context is gone. The context holds it (a member); its thread only.

#include <QObject>

#include <functional>

class QueuedOnce {
public:
    QueuedOnce(QObject* context, std::function<void()> work);
    QueuedOnce(const QueuedOnce&) = delete;
    QueuedOnce& operator=(const QueuedOnce&) = delete;

    void request();
    bool isQueued() const { return m_queued; }

private:
    QObject* m_context;
    std::function<void()> m_work;
    bool m_queued = false;
};
