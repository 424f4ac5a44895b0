#pragma once
// The dictation controller's state, shown by the status item, popover and pill.

#include <QString>

enum class RecordingState { idle, recording, processing };

inline QString rawValue(RecordingState state)
{
    switch (state) {
    case RecordingState::idle: return QStringLiteral("idle");
    case RecordingState::recording: return QStringLiteral("recording");
    case RecordingState::processing: return QStringLiteral("processing");
    }
    return QString();
}
