#pragma once
// What the streaming client shares with other threads, under one lock: the
// state and newest partial its thread publishes, and the transcript callbacks
// callers set from anywhere.

#include "Core/Stream/RealtimeStreamState.h"

#include <QMutex>
#include <QString>

#include <functional>

class StreamSharedState {
public:
    using TranscriptCallback = std::function<void(const QString&)>;

    void setState(RealtimeStreamState state);
    RealtimeStreamState state() const;
    void setPartial(const QString& text);
    QString partial() const;

    void setOnPartial(TranscriptCallback callback);
    TranscriptCallback onPartial() const;
    void setOnCommitted(TranscriptCallback callback);
    TranscriptCallback onCommitted() const;

private:
    mutable QMutex m_mutex;
    RealtimeStreamState m_state = RealtimeStreamState::idle();
    QString m_partial;
    TranscriptCallback m_onPartial;
    TranscriptCallback m_onCommitted;
};
