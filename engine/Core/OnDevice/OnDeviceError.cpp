/*
 * Maps the service's own failure codes to user-facing text. An outcome's description uses the
 * service's error first, then the engine's text, and is empty on success.
 */
#include "Core/OnDevice/OnDeviceError.h"

#include "Core/Common/TranscriptionFailure.h"

QString errorDescription(OnDeviceError error)
{
    switch (error) {
    case OnDeviceError::modelNotLoaded: return FailureText::onDeviceLoading();
    case OnDeviceError::emptyResult: return FailureText::onDeviceNoSpeech();
    case OnDeviceError::timeout: return FailureText::onDeviceTimedOut();
    }
    return {};
}

QString OnDeviceOutcome::errorDescription() const
{
    if (error)
        return ::errorDescription(*error);
    return engineError.value_or(QString());
}
