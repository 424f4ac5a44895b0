#pragma once
// How a transcription failure crosses the rooms and how it is read.
//
// The clients (Upload, Stream, OnDevice) describe their failures in words and
// the routes pass those words on unchanged; the failure's kind is then read
// back from the words. The descriptions the clients give, the words each kind
// is told by and the message the user is shown are kept together here, so a
// new failure text is written, and given its kind, in one place. The
// platform's network failures keep their own codes and wording
// (platform/NetworkError.h); the reading below matches those codes by name.

#include "Helpers/Permissions/Permissions.h"

#include <QString>
#include <optional>

// A transcription client's error as it ended a dictation: the upload's, or the
// on-device model's, with the words of its description.
struct TranscriptionClientError {
    QString errorDescription;
    bool cancelled = false;
    bool operator==(const TranscriptionClientError&) const = default;
};

// The descriptions the clients give their own failures.
namespace FailureText {
// The HTTP statuses a refused upload is read by.
inline constexpr int kHttpUnauthorized = 401;
inline constexpr int kHttpTooManyRequests = 429;

// Upload: a reply other than 200, carried with its status and body.
QString httpRefusal(int status, const QString& body);
QString uploadFailed(const QString& message);
QString uploadNotConfigured();
QString invalidAudio();

// Stream.
QString streamInvalidState(const QString& detail);
QString streamConnectionFailed(const QString& detail);
QString streamServerError(const QString& message);
QString streamCommitTimedOut();
QString streamNotStarted();

// On-device.
QString onDeviceLoading();
QString onDeviceNoSpeech();
QString onDeviceTimedOut();
} // namespace FailureText

// Why a transcription failed, read from the words of the error's description,
// with the short message the user is shown for each reason. Callable on its
// own: the pipeline, the formatting step and the retry of a saved recording
// all classify this way.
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
    // "rate_limit", "timeout", "unauthorized", "network" or "error": the
    // reason as the log, the analytics and the fall-back notice carry it.
    QString token() const { return tokenOf(m_kind); }
    static QString tokenOf(Kind kind);
    // The kind a token names; nothing for a text that is no kind's token.
    static std::optional<Kind> kindOf(const QString& token);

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
