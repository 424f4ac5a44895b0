/*
 * Each accessor takes the one mutex for a single copy in or out, so a reader never sees a
 * half-written state or partial. Callbacks are returned as copies rather than invoked here, so the
 * caller can run them after the lock is released.
 */
#include "Core/Stream/StreamSharedState.h"

void StreamSharedState::setState(StreamState state)
{
    QMutexLocker lock(&m_mutex);
    m_state = std::move(state);
}

StreamState StreamSharedState::state() const
{
    QMutexLocker lock(&m_mutex);
    return m_state;
}

void StreamSharedState::setPartial(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    m_partial = text;
}

QString StreamSharedState::partial() const
{
    QMutexLocker lock(&m_mutex);
    return m_partial;
}

void StreamSharedState::setOnPartial(TranscriptCallback callback)
{
    QMutexLocker lock(&m_mutex);
    m_onPartial = std::move(callback);
}

StreamSharedState::TranscriptCallback StreamSharedState::onPartial() const
{
    QMutexLocker lock(&m_mutex);
    return m_onPartial;
}

void StreamSharedState::setOnCommitted(TranscriptCallback callback)
{
    QMutexLocker lock(&m_mutex);
    m_onCommitted = std::move(callback);
}

StreamSharedState::TranscriptCallback StreamSharedState::onCommitted() const
{
    QMutexLocker lock(&m_mutex);
    return m_onCommitted;
}
