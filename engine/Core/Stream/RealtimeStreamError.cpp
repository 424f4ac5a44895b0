/*
 * Renders the client's own stream errors and a failure of either kind as text for the user or the
 * log.
 */
#include "Core/Stream/RealtimeStreamError.h"

QString RealtimeStreamError::errorDescription() const
{
    // Only the first three cases append their detail; commitTimeout and sessionNotStarted have
    // fixed text.
    switch (m_case) {
    case Case::invalidState:
        return QStringLiteral("Invalid state: ") + m_detail;
    case Case::connectionFailed:
        return QStringLiteral("WebSocket connection failed: ") + m_detail;
    case Case::serverError:
        return QStringLiteral("Scribe error: ") + m_detail;
    case Case::commitTimeout:
        return QStringLiteral("Transcript commit timed out");
    case Case::sessionNotStarted:
        return QStringLiteral("Session did not start");
    }
    // Reached only by a Case value outside the enumerators.
    return {};
}

QString describeStreamFailure(const RealtimeStreamFailure& failure)
{
    // Own errors use errorDescription(); a network error's text is passed on unchanged.
    if (const auto* own = std::get_if<RealtimeStreamError>(&failure))
        return own->errorDescription();
    return std::get<NetworkError>(failure).errorDescription;
}
