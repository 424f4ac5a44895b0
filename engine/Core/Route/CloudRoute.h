#pragma once
// The cloud route: the stream's transcript, with the upload as its
// fall-back, or the upload alone when no stream was active; then the
// transcript finished (CloudRouteFinish.cpp): no speech and made-up phrases
// rejected, the text formatted for the focused field when that applies, and
// the dictation counted once it is delivered. Runs on the dictation's thread
// and takes every step through its pipeline (RouteSteps).

#include "Core/Route/RouteSteps.h"

#include <QString>
#include <chrono>

class CloudRoute {
public:
    using Ending = RouteSteps::Ending;

    explicit CloudRoute(RouteSteps& pipeline) : m_pipeline(pipeline) {}

    Ending run();

private:
    struct Transcript {
        QString raw;
        bool fromStream = false;
        bool streamUsed = false;
        std::chrono::steady_clock::time_point start;
        RouteSteps::Timings timings;
    };

    Ending finish(const Transcript& transcript);

    RouteSteps& m_pipeline;
};
