/*
 * Maps the service's own failure kinds to fixed user-facing texts; an outcome reports its service
 * error first, then the engine's text, then nothing.
 */
#include "Core/OnDevice/LocalTranscriptionError.h"

#include "Core/Common/TranscriptionFailure.h"

QString errorDescription(LocalTranscriptionError error)
{
    switch (error) {
    case LocalTranscriptionError::modelNotLoaded: return FailureText::onDeviceLoading();
    case LocalTranscriptionError::emptyResult: return FailureText::onDeviceNoSpeech();
    case LocalTranscriptionError::timeout: return FailureText::onDeviceTimedOut();
    }
    return {};
}

QString OnDeviceTranscriptionOutcome::errorDescription() const
{
    if (error)
        return ::errorDescription(*error);
    // A success leaves both unset, so this gives an empty string.
    return engineError.value_or(QString());
}
