#pragma once
// A route that failed for good: the failure is classified, counted under the
// route that failed and, when the cloud failed, offered to the on-device
// model; without that second chance it ends in a failed entry that keeps the
// recording for a retry. Runs on the dictation's thread and takes every step
// through its pipeline.

#include "Core/Route/RouteSteps.h"

#include <QString>

class RouteFailure {
public:
    using Ending = RouteSteps::Ending;

    explicit RouteFailure(RouteSteps& pipeline) : m_pipeline(pipeline) {}

    // `audioPath`: a copy of the recording, for the on-device model.
    Ending handle(const TranscriptionClientError& error, const QString& audioPath);

    // What the user reads instead of the failure's own message, or empty for
    // that one: when the on-device model was asked and is still on its way
    // (`download`: its download's state, as ModelDownloadStatus words it),
    // waiting a moment helps and nothing else needs fixing.
    static QString modelMessage(RouteSteps::OnDeviceAttempt attempt, const QString& download);

private:
    RouteSteps& m_pipeline;
};
