#pragma once
// Why a transcription failed, read from the words of the error's description
// (the clients pass network and on-device errors through unchanged, so their
// texts decide), with the short message the user is shown for each reason.
// Callable on its own: the pipeline, the formatting step and the retry of a
// saved recording all classify this way.

#include "Helpers/Desktop/Permissions.h"

#include <QString>
#include <optional>

class TranscriptionFailureReason {
public:
    enum class Kind { rateLimit, timeout, unauthorized, network, other };

    static TranscriptionFailureReason classify(const QString& description);
    // The proxy's limit window: the string "tier" of the JSON object from the first "{" on.
    static std::optional<QString> parseRateLimitWindow(const QString& text);

    Kind kind() const { return m_kind; }
    // rateLimit only.
    const std::optional<QString>& window() const { return m_window; }
    // other only: the description unchanged (carried, never shown).
    const QString& message() const { return m_message; }
    // "rate_limit", "timeout", "unauthorized", "network" or "error".
    QString token() const;

    // The message for the given device-token and VPN state.
    QString userFacingMessage(bool deviceTokenHeld, const VPNStatus& vpn) const;

    bool operator==(const TranscriptionFailureReason&) const = default;

private:
    TranscriptionFailureReason(Kind kind, std::optional<QString> window = std::nullopt, QString message = {})
        : m_kind(kind), m_window(std::move(window)), m_message(std::move(message))
    {
    }

    Kind m_kind;
    std::optional<QString> m_window;
    QString m_message;
};
