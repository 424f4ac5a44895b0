// A route that failed for good: the failure is classified, counted under the
// route that failed and, when the cloud failed, offered to the on-device
// model; without that second chance it ends in a failed entry that keeps the
// recording for a retry.

#include "Core/DictationPipeline.h"

#include "Core/StreamHandOff.h"
#include "Helpers/DebugLog.h"
#include "Helpers/MetricsStore.h"
#include "Helpers/ModelDownloadStatus.h"
#include "Helpers/OrvaneAnalytics.h"
#include "Helpers/Permissions.h"

DictationPipeline::Ending DictationPipeline::handleTranscriptionError(const TranscriptionClientError& error,
                                                                       const QString& audioPath)
{
    // The route that failed names it: an on-device failure is never counted
    // against the cloud, and the model that just failed is not asked again.
    const bool onDevice = m_inputs.settings.route == TranscriptionRules::ResolvedTranscriptionMode::local;
    const TranscriptionFailureReason reason = TranscriptionFailureReason::classify(error.errorDescription);
    debugLog(QStringLiteral("[PIPE] ✕ %1 transcription FAILED (%2): %3")
                 .arg(onDevice ? QStringLiteral("Local") : QStringLiteral("Cloud"), reason.token(), error.errorDescription));
    const VPNStatus vpn = Permissions::cachedVPN();
    if (!onDevice && reason.kind() == TranscriptionFailureReason::Kind::network && vpn.active)
        debugLog(QStringLiteral("[PIPE] ✕ VPN active: ") + vpn.interfaces.join(QStringLiteral(", ")));

    const QString mode = TranscriptionRules::rawValue(m_inputs.settings.route);
    const QString model = onDevice ? localModelName() : m_inputs.settings.model;
    Snapshot timings;
    if (!onDevice) {
        const TranscriptionService& batch = m_inputs.handOff->batch();
        timings = {batch.lastNetworkBreakdown(), batch.lastProxyTiming()};
    }
    TranscriptionMetric metric = metricFor(mode, model, timings);
    metric.success = false;
    m_inputs.metrics->append(metric);
    OrvaneAnalytics::transcriptionFailure(mode, model, reason.token());

    if (!onDevice && m_inputs.settings.localFallback) {
        debugLog(QStringLiteral("[PIPE] ✕ Falling back to local model..."));
        const Ending local = transcribeViaLocal(audioPath, reason.token());
        if (local.kind != Ending::Kind::failed)
            return local;
        debugLog(QStringLiteral("[PIPE] ✕ Local fallback also failed: ") + local.error.errorDescription);
    }
    // A model still on its way (or that could not be fetched) says so rather than a bare failure.
    const QString modelMessage = m_localTried ? ModelDownloadStatus::shared().dictationMessage() : QString();
    return end({DictationOutcome::Failed{error, reason, modelMessage}, {}});
}
