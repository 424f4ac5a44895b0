#pragma once
// The fixed rules of the transcription proxy's wire: the bodies of the upload
// and formatting requests, how their replies and error replies are read, the
// proxy's timing headers and the stall limit of an upload. Pure, so the rules
// are table-tested apart from the client.

#include "Core/Upload/ProxyTimingBreakdown.h"
#include "Core/Upload/TranscriptionTiming.h"
#include "Helpers/FieldContext/InputFieldContext.h"
#include "platform/HttpSession.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace TranscriptionWire {

inline constexpr std::int64_t kSmallBodyLimit = 50'000;
inline constexpr std::int64_t kMediumBodyLimit = 1'000'000;
// JSON replies held in memory; a longer one fails as a bad server response.
inline constexpr qint64 kTranscribeReplyLimit = 2 * 1024 * 1024;
inline constexpr qint64 kFormatReplyLimit = 1024 * 1024;
inline constexpr qint64 kWarmUpReplyLimit = 64 * 1024; // HEAD: headers only
inline constexpr const char* kPrompt =
    "Hello, I'd like to share some thoughts. This is a properly punctuated sentence. Let me continue with another well-formed thought.";

QString mimeType(const QString& format);
// Appends the multipart form of an upload to `body`.
void appendTranscriptionForm(QByteArray& body, const QByteArray& boundary, const QByteArray& audioData,
                             const QString& format, const QString& model, const QString& language);
// The transcript of an upload's 200 reply; none when the reply has no text.
std::optional<QString> transcriptText(const QByteArray& replyBody);

QByteArray proxyFormattingBody(const QString& text, const std::optional<InputFieldContext>& context);
QByteArray chatFormattingBody(const QString& text, const std::optional<InputFieldContext>& context);
// The rewritten text of a formatting call's 200 reply, unwrapped and trimmed;
// none when the reply is not chat-shaped.
std::optional<QString> formattedText(const QByteArray& replyBody);
QString extractCleanedText(const QString& content);

// The failure message of a reply that is not a 200; none for a 200.
std::optional<QString> replyErrorMessage(const HttpResponse& response);
// The proxy's timing headers; `parts` gets the log line's pieces.
ProxyTimingBreakdown parseProxyTiming(const HttpResponse& response, QStringList* parts = nullptr);
double stallTimeoutFor(std::int64_t bodyBytes, int attempt, const TranscriptionTiming& timing);

} // namespace TranscriptionWire
