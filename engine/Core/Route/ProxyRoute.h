#pragma once
// The proxy route: the live stream's transcript, with the batch upload as its
// fall-back, or the batch upload alone when no stream was active; then the
// transcript finished (ProxyRouteFinish.cpp): no speech and made-up phrases
// rejected, the text formatted for the focused field when that applies, and
// the dictation counted once it is delivered. Runs on the dictation's thread
// and takes every step through its pipeline.

#include "Core/Dictation/DictationPipeline.h"

#include <QString>
#include <chrono>

class ProxyRoute {
public:
    using Ending = DictationPipeline::Ending;

    explicit ProxyRoute(DictationPipeline& pipeline) : m_pipeline(pipeline) {}

    Ending run();

private:
    struct Transcript {
        QString raw;
        bool fromStream = false;
        bool streamUsed = false;
        std::chrono::steady_clock::time_point start;
        DictationPipeline::Timings timings;
    };

    Ending finish(const Transcript& transcript);

    DictationPipeline& m_pipeline;
};
