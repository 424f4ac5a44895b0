#include "Core/OnDevice/LocalTranscriptionError.h"

QString errorDescription(LocalTranscriptionError error)
{
    switch (error) {
    case LocalTranscriptionError::modelNotLoaded:
        return QStringLiteral("Local model is still loading. Try again in a moment.");
    case LocalTranscriptionError::emptyResult:
        return QStringLiteral("No speech detected.");
    case LocalTranscriptionError::timeout:
        return QStringLiteral("Local transcription timed out.");
    }
    return {};
}

QString OnDeviceTranscriptionOutcome::errorDescription() const
{
    if (error)
        return ::errorDescription(*error);
    return engineError.value_or(QString());
}
