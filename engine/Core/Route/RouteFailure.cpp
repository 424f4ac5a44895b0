#include "Core/Route/RouteFailure.h"

#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Core/OnDevice/WhisperModelStore.h"
#include "Core/Route/OnDeviceRoute.h"
#include "Core/Stream/StreamHandOff.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Permissions/Permissions.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"

RouteFailure::Ending RouteFailure::handle(const TranscriptionClientError& error, const QString& audioPath)
{
    // The route that failed names it: an on-device failure is never counted
    // against the cloud, and the model that just failed is not asked again.
    const RouteSteps::Settings& settings = m_pipeline.settings();
    const bool onDevice = settings.route == TranscriptionRules::ResolvedTranscriptionMode::local;
    const TranscriptionFailureReason reason = TranscriptionFailureReason::classify(error.errorDescription);
    debugLog(QStringLiteral("[PIPE] ✕ %1 transcription FAILED (%2): %3")
                 .arg(onDevice ? QStringLiteral("Local") : QStringLiteral("Cloud"), reason.token(), error.errorDescription));
    const VPNStatus vpn = Permissions::cachedVPN();
    if (!onDevice && reason.kind() == TranscriptionFailureReason::Kind::network && vpn.active)
        debugLog(QStringLiteral("[PIPE] ✕ VPN active: ") + vpn.interfaces.join(QStringLiteral(", ")));

    const QString mode = TranscriptionRules::rawValue(settings.route);
    const QString model = onDevice ? WhisperModelStore::modelInUse() : settings.model;
    RouteSteps::Timings timings;
    if (!onDevice) {
        const TranscriptionService& upload = m_pipeline.handOff().upload();
        timings = {upload.lastNetworkBreakdown(), upload.lastProxyTiming()};
    }
    m_pipeline.recordFailure(m_pipeline.metricFor(mode, model, timings));
    OrvaneAnalytics::transcriptionFailure(mode, model, reason.token());

    if (!onDevice && settings.localFallback) {
        debugLog(QStringLiteral("[PIPE] ✕ Falling back to local model..."));
        const Ending local = OnDeviceRoute(m_pipeline).transcribe(audioPath, reason.token());
        if (local.kind != Ending::Kind::failed)
            return local;
        debugLog(QStringLiteral("[PIPE] ✕ Local fallback also failed: ") + local.error.errorDescription);
    }
    const QString message = modelMessage(m_pipeline.onDeviceAttempt(), m_pipeline.modelDownload().dictationMessage());
    return m_pipeline.end({DictationOutcome::Failed{error, reason, message}, {}});
}

QString RouteFailure::modelMessage(RouteSteps::OnDeviceAttempt attempt, const QString& download)
{
    using Attempt = RouteSteps::OnDeviceAttempt;
    if (attempt == Attempt::notAsked)
        return QString();
    // A model still downloading (or that could not be fetched) says so rather than a bare failure.
    if (!download.isEmpty())
        return download;
    if (attempt == Attempt::stillLoading)
        return QStringLiteral("Local model is still loading - try again in a moment");
    return QString();
}
