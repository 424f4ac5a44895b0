#pragma once
// What the streaming client shares with other threads, under one lock: the
// state and newest partial its thread publishes, and the transcript callbacks
// callers set from anywhere.

#include "Core/Stream/StreamState.h"

#include <QMutex>
#include <QString>

#include <functional>

class StreamSharedState {
public:
    using TranscriptCallback = std::function<void(const QString&)>;

    void setState(StreamState state);
    StreamState state() const;
    void setPartial(const QString& text);
    QString partial() const;

    void setOnPartial(TranscriptCallback callback);
    TranscriptCallback onPartial() const;
    void setOnCommitted(TranscriptCallback callback);
    TranscriptCallback onCommitted() const;

private:
    mutable QMutex m_mutex;
    StreamState m_state = StreamState::idle();
    QString m_partial;
    TranscriptCallback m_onPartial;
    TranscriptCallback m_onCommitted;
};
