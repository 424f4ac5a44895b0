/*
 * Turns a streaming failure into text for the user. The client's own errors go through FailureText
 * by case, passing their detail where the case has one. Network errors use their own description.
 */
#include "Core/Stream/StreamError.h"

#include "Core/Common/TranscriptionFailure.h"

QString StreamError::errorDescription() const
{
    switch (m_case) {
    case Case::invalidState: return FailureText::streamInvalidState(m_detail);
    case Case::connectionFailed: return FailureText::streamConnectionFailed(m_detail);
    case Case::serverError: return FailureText::streamServerError(m_detail);
    case Case::commitTimeout: return FailureText::streamCommitTimedOut();
    case Case::sessionNotStarted: return FailureText::streamNotStarted();
    }
    // This is reached only if m_case holds a value outside the enum, and it returns an empty
    // string.
    return {};
}

QString describeStreamFailure(const StreamFailure& failure)
{
    if (const auto* own = std::get_if<StreamError>(&failure))
        return own->errorDescription();
    return std::get<NetworkError>(failure).errorDescription;
}
