#pragma once
// The launcher's test dictation after its recording stopped: the stream's
// commit on a short wait, the upload as its fall-back, and one upload
// retry in the background after the launcher was told of the failure; the
// on-device model when the cloud is out of reach. Every outcome goes to the
// launcher through the engine's settings; nothing is pasted, kept in the
// history or counted. Runs on the dictation's thread and takes every step
// through its pipeline.

#include "Core/Route/RouteSteps.h"

#include <QString>

class LauncherTestRoute {
public:
    using Ending = RouteSteps::Ending;

    explicit LauncherTestRoute(RouteSteps& pipeline) : m_pipeline(pipeline) {}

    Ending run();

private:
    Ending runOnDevice();
    void backgroundRetry();
    bool userKeyRefused() const;
    QString formatText(const QString& text, const QString& failurePrefix, const QString& failureSuffix);

    RouteSteps& m_pipeline;
};
