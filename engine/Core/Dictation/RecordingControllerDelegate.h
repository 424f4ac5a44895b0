#pragma once
// Who hears how each dictation ended: the application delegate.

#include "Core/Recording/RecordingError.h"

#include <QString>

class StatusBarController;

class RecordingControllerDelegate {
public:
    virtual ~RecordingControllerDelegate() = default;
    virtual void recordingControllerDidTranscribe(const QString& text) = 0;
    virtual void recordingControllerDidFail(const RecordingFailure& error) = 0;
    virtual void recordingControllerDidFallbackToLocal(const QString& reason) = 0;
    // The status item that shows the controller's state; none when there is none.
    virtual StatusBarController* statusBarController() const { return nullptr; }
};
