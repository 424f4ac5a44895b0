// A route that failed for good: the failure is classified, counted and
// offered to the on-device model; without that second chance it ends in a
// failed entry that keeps the recording for a retry.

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
    const TranscriptionFailureReason reason = TranscriptionFailureReason::classify(error.errorDescription);
    debugLog(QStringLiteral("[PIPE] ✕ Cloud transcription FAILED (%1): %2").arg(reason.token(), error.errorDescription));
    const VPNStatus vpn = Permissions::cachedVPN();
    if (reason.kind() == TranscriptionFailureReason::Kind::network && vpn.active)
        debugLog(QStringLiteral("[PIPE] ✕ VPN active: ") + vpn.interfaces.join(QStringLiteral(", ")));

    const QString model = m_inputs.settings.model;
    TranscriptionService& batch = m_inputs.handOff->batch();
    TranscriptionMetric metric =
        metricFor(QStringLiteral("cloud"), model, Snapshot{batch.lastNetworkBreakdown(), batch.lastProxyTiming()});
    metric.success = false;
    m_inputs.metrics->append(metric);
    OrvaneAnalytics::transcriptionFailure(QStringLiteral("cloud"), model, reason.token());

    if (m_inputs.settings.localFallback) {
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
