/*
 * Builds the two states that carry a payload and gives each kind its name. completed holds only a
 * result and failed holds only an error.
 */
#include "Core/Stream/StreamState.h"

StreamState StreamState::completed(ScribeResult result)
{
    StreamState s(Kind::completed);
    s.m_result = std::move(result);
    return s;
}

StreamState StreamState::failed(StreamFailure error)
{
    StreamState s(Kind::failed);
    s.m_error = std::move(error);
    return s;
}

QString StreamState::name() const
{
    switch (m_kind) {
    case Kind::completed: return QStringLiteral("completed");
    case Kind::failed: return QStringLiteral("failed");
    case Kind::idle: return QStringLiteral("idle");
    case Kind::connecting: return QStringLiteral("connecting");
    case Kind::streaming: return QStringLiteral("streaming");
    case Kind::committed: return QStringLiteral("committed");
    }
    // Reached only with a value outside the six enumerators; it gives an empty name.
    return {};
}
