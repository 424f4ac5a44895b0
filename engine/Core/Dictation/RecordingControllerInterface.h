#pragma once
// The dictation controller as the application delegate drives it.

#include "Core/Common/RecordingState.h"

#include <QString>

class RecordingControllerInterface {
public:
    virtual ~RecordingControllerInterface() = default;
    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;
    // Drops the recording or the transcription in flight and returns to idle.
    virtual void cancelRecording() {}
    virtual RecordingState state() const { return RecordingState::idle; }
    virtual void reloadSettings() = 0;
    virtual void retryTranscription(const QString& audioFile, const QString& historyEntryId) = 0;
    virtual void stopListening() = 0;
    // Starts the shortcut listener; false when it could not be started.
    virtual bool startListening() { return false; }
    // While true the shortcut listener lets every key pass (a shortcut field in Settings is recording).
    virtual void setSuppressShortcutForRecorder(bool) {}
    // Whether the shortcut listener, running, itself holds this combination.
    virtual bool holdsShortcutCombination(quint16 /*keyCode*/, quint64 /*modifiers*/) const { return false; }
    // The launcher's onboarding: its test dictation, the pre-warm and the shortcut check.
    virtual void startTestRecording() {}
    virtual void stopTestRecording() {}
    virtual void prewarmForOnboarding() {}
    virtual void setShortcutTestMode(bool) {}
    virtual void setTestModeArmed(bool) {}
};
