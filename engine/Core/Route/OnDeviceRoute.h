#pragma once
// The on-device route: the recording transcribed from a temporary copy by the
// local model, delivered as the model returned it. Also the failure
// handling's second chance after the cloud failed. Runs on the dictation's
// thread and takes every step through its pipeline (RouteSteps).

#include "Core/Route/RouteSteps.h"

#include <QString>
#include <optional>

class OnDeviceRoute {
public:
    using Ending = RouteSteps::Ending;

    explicit OnDeviceRoute(RouteSteps& pipeline) : m_pipeline(pipeline) {}

    Ending run();
    // The WAV at `audioPath` transcribed and delivered; `fallbackReason`: the
    // cloud's failure this second chance follows.
    Ending transcribe(const QString& audioPath, const std::optional<QString>& fallbackReason = std::nullopt);

private:
    RouteSteps& m_pipeline;
};
