/*
 * Builds the transcription proxy's request bodies and reads its replies: the multipart upload form
 * and its JSON transcript, the two shapes of formatting request (the proxy's own JSON and a
 * chat-completions message list) and their chat-shaped reply, the error text of any non-200 reply,
 * the proxy's timing headers, and the stall limit of an upload attempt. The functions hold no
 * state and call only each other and the helpers they include; returned transcript and formatted
 * text pass through SecretText::scrub.
 */
#include "Core/Upload/TranscriptionWire.h"

#include "Core/Common/TranscriptionFailure.h"
#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Secrets/SecretText.h"
#include "Shared/PeerText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

// The file extension only when it is letters and digits; anything else could
// break out of the quoted file name of the form part.
QString safeFormat(const QString& format)
{
    // Anchored at both ends, so "m4a" is kept while "m4a\"; x" or an empty string falls back to
    // "wav".
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]+$"));
    return pattern.match(format).hasMatch() ? format : QStringLiteral("wav");
}

// Builds the system message of a chat-completions request; the role description wins over the
// field description, and empty ones are skipped. With appName "Mail", role "text area" and
// placeholder "Subject" the tail reads: into the application "Mail", in a field of type "text
// area" whose placeholder reads "Subject"; match its style.
QString chatInstruction(const std::optional<InputFieldContext>& context)
{
    QString instruction = QStringLiteral(
        "You clean up dictated text. Fix punctuation, capitalisation, obvious transcription errors and filler words, "
        "and keep the speaker's meaning, wording and language. Do not answer or comment on the text. "
        "Reply with the cleaned-up text only.");
    if (context) {
        instruction += QStringLiteral(" The text will be typed into the application \"%1\"").arg(context->appName);
        if (context->roleDescription && !context->roleDescription->isEmpty())
            instruction += QStringLiteral(", in a field of type \"%1\"").arg(*context->roleDescription);
        else if (context->fieldDescription && !context->fieldDescription->isEmpty())
            instruction += QStringLiteral(", in a field described as \"%1\"").arg(*context->fieldDescription);
        if (context->placeholder && !context->placeholder->isEmpty())
            instruction += QStringLiteral(" whose placeholder reads \"%1\"").arg(*context->placeholder);
        instruction += QStringLiteral("; match its style.");
    }
    return instruction;
}

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // Decoding the whole buffer statelessly makes an invalid or truncated sequence set hasError,
    // so the caller falls back rather than showing replacement characters; an empty buffer gives
    // an empty string, not none.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isDecimalInteger(const QByteArray& value, int* out)
{
    // The pattern admits only an optional sign and digits, so "12ms" or "1.5" is rejected; toInt
    // then fails on values outside int, such as "99999999999".
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(QString::fromLatin1(value)).hasMatch())
        return false;
    bool ok = false;
    const int number = value.toInt(&ok);
    if (ok && out)
        *out = number;
    return ok;
}

} // namespace

namespace TranscriptionWire {

// ---------------------------------------------------------------------------
// Transcription upload

QString mimeType(const QString& format)
{
    // Matched case-insensitively, so "MP3" gives audio/mpeg; unknown extensions get the generic
    // binary type.
    const QString ext = format.toLower();
    if (ext == QLatin1String("m4a")) return QStringLiteral("audio/m4a");
    if (ext == QLatin1String("mp3")) return QStringLiteral("audio/mpeg");
    if (ext == QLatin1String("wav")) return QStringLiteral("audio/wav");
    if (ext == QLatin1String("webm")) return QStringLiteral("audio/webm");
    if (ext == QLatin1String("ogg")) return QStringLiteral("audio/ogg");
    if (ext == QLatin1String("flac")) return QStringLiteral("audio/flac");
    if (ext == QLatin1String("mp4")) return QStringLiteral("video/mp4");
    return QStringLiteral("application/octet-stream");
}

void appendTranscriptionForm(QByteArray& body, const QByteArray& boundary, const QByteArray& audioData,
                             const QString& format, const QString& model, const QString& language)
{
    const QByteArray crlf = "\r\n";
    // The sanitized extension names both the file part and its content type, so a rejected format
    // is sent as recording.wav with audio/wav.
    const QString extension = safeFormat(format);
    auto field = [&](const char* name, const QString& value) {
        body += "--" + boundary + crlf;
        body += QByteArray("Content-Disposition: form-data; name=\"") + name + "\"" + crlf + crlf;
        body += value.toUtf8() + crlf;
    };
    // The file part comes first, then the text fields, each opened by a boundary line and ended by
    // CRLF; the closing boundary carries the trailing "--".
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"recording." + extension.toUtf8() + "\"" + crlf;
    body += "Content-Type: " + mimeType(extension).toUtf8() + crlf + crlf;
    body += audioData;
    body += crlf;
    field("model", model);
    field("response_format", QStringLiteral("json"));
    field("temperature", QStringLiteral("0.0"));
    // An empty language or "auto" leaves the field out, so no language is sent.
    if (!language.isEmpty() && language != QLatin1String("auto"))
        field("language", language);
    field("prompt", QString::fromLatin1(kPrompt));
    body += "--" + boundary + "--" + crlf;
}

std::optional<QString> transcriptText(const QByteArray& replyBody)
{
    const QJsonDocument doc = QJsonDocument::fromJson(replyBody);
    // A body that is not a JSON object, or whose text is missing or not a string, gives none; an
    // empty string is still a transcript.
    const QJsonValue text = doc.isObject() ? doc.object().value(QStringLiteral("text")) : QJsonValue();
    if (!text.isString())
        return std::nullopt;
    // Pasted and kept: never with a credential of this run the service may echo.
    return SecretText::scrub(text.toString(), SecretText::Scope::rememberedOnly);
}

// ---------------------------------------------------------------------------
// Formatting

QByteArray proxyFormattingBody(const QString& text, const std::optional<InputFieldContext>& context)
{
    // Without context the body is just {"transcript": ...}.
    QJsonObject body{{QStringLiteral("transcript"), text}};
    if (context) {
        QJsonObject ctx{{QStringLiteral("appName"), context->appName}};
        if (context->placeholder && !context->placeholder->isEmpty())
            ctx.insert(QStringLiteral("placeholder"), *context->placeholder);
        // Assigned in this order so a non-empty roleDescription overrides fieldDescription, the
        // same preference chatInstruction uses.
        std::optional<QString> fieldType;
        if (context->fieldDescription && !context->fieldDescription->isEmpty())
            fieldType = context->fieldDescription;
        if (context->roleDescription && !context->roleDescription->isEmpty())
            fieldType = context->roleDescription;
        if (fieldType)
            ctx.insert(QStringLiteral("fieldType"), *fieldType);
        body.insert(QStringLiteral("context"), ctx);
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray chatFormattingBody(const QString& text, const std::optional<InputFieldContext>& context)
{
    const QJsonArray messages{
        QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), chatInstruction(context)}},
        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}},
    };
    // The model comes from the build configuration, not from the service's transcription model
    // setting.
    const QJsonObject body{
        {QStringLiteral("model"), BuildConfig::outsideFormatModel()},
        {QStringLiteral("messages"), messages},
        {QStringLiteral("temperature"), 0},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::optional<QString> formattedText(const QByteArray& replyBody)
{
    const QJsonDocument doc = QJsonDocument::fromJson(replyBody);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue choices = doc.object().value(QStringLiteral("choices"));
    // There must be at least one choice and every one must be an object, even though only the
    // first one's message content is read.
    if (!choices.isArray() || choices.toArray().isEmpty())
        return std::nullopt;
    for (const QJsonValue& choice : choices.toArray())
        if (!choice.isObject())
            return std::nullopt;
    const QJsonValue message = choices.toArray().first().toObject().value(QStringLiteral("message"));
    if (!message.isObject() || !message.toObject().value(QStringLiteral("content")).isString())
        return std::nullopt;
    const QString content = message.toObject().value(QStringLiteral("content")).toString();
    // Unwrapped first, then scrubbed, then trimmed: content {"text": " Hi. "} becomes "Hi.".
    return SecretText::scrub(extractCleanedText(content), SecretText::Scope::rememberedOnly).trimmed();
}

QString extractCleanedText(const QString& content)
{
    // Content that is a JSON object with a string text is unwrapped to that string; anything else,
    // including an object without one, is returned unchanged.
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8());
    if (doc.isObject()) {
        const QJsonValue text = doc.object().value(QStringLiteral("text"));
        if (text.isString())
            return text.toString();
    }
    return content;
}

// ---------------------------------------------------------------------------
// Every reply

std::optional<QString> replyErrorMessage(const HttpResponse& response)
{
    if (response.statusCode == 200)
        return std::nullopt;
    // Invalid UTF-8 gives "Unknown error" rather than a lossy decoding.
    QString bodyText = strictUtf8(response.body).value_or(QStringLiteral("Unknown error"));
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (doc.isObject()) {
        const QJsonValue error = doc.object().value(QStringLiteral("error"));
        // An {"error": {"message": ...}} body yields that message as is, without going through
        // httpRefusal.
        if (error.isObject() && error.toObject().value(QStringLiteral("message")).isString())
            return error.toObject().value(QStringLiteral("message")).toString();
    }
    // JSON laid out over several lines is said on one, so that its words (a
    // rate-limit window) still read as JSON once control characters are escaped.
    if ((doc.isObject() || doc.isArray()) && PeerText::hasControls(bodyText))
        bodyText = QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
    return FailureText::httpRefusal(response.statusCode, bodyText);
}

ProxyTimingBreakdown parseProxyTiming(const HttpResponse& response, QStringList* parts)
{
    ProxyTimingBreakdown timing;
    // Pointer-to-member pairs let one loop read each X-Timing-<name> header into its own optional
    // field.
    const std::pair<const char*, std::optional<int> ProxyTimingBreakdown::*> fields[] = {
        {"Auth", &ProxyTimingBreakdown::authMs},         {"Device", &ProxyTimingBreakdown::deviceMs},
        {"Ratelimit", &ProxyTimingBreakdown::ratelimitMs}, {"Worker", &ProxyTimingBreakdown::workerMs},
        {"Groq", &ProxyTimingBreakdown::groqMs},
    };
    for (const auto& [name, field] : fields) {
        const std::optional<QByteArray> value = response.header(QByteArray("X-Timing-") + name);
        int number = 0;
        // A missing or non-integer header leaves the field empty and adds no log piece; the piece
        // repeats the raw header text, so "+12" logs auth=+12ms.
        if (value && isDecimalInteger(*value, &number)) {
            timing.*field = number;
            if (parts)
                parts->append(QString::fromLatin1(name).toLower() + QLatin1Char('=') + QString::fromUtf8(*value) + QStringLiteral("ms"));
        }
    }
    if (const auto provider = response.header("X-Format-Provider")) {
        // Set whenever the header is present, even empty; the text is cleaned before it reaches
        // either the log or the breakdown.
        timing.formatProvider = PeerText::clean(SecretText::scrub(QString::fromUtf8(*provider))); // logged, stored
        if (parts)
            parts->append(QStringLiteral("provider=") + *timing.formatProvider);
    }
    int latency = 0;
    // This log piece is written from the parsed number, so "+340" logs llm=340ms.
    if (const auto value = response.header("X-Format-Latency"); value && isDecimalInteger(*value, &latency)) {
        timing.formatLatencyMs = latency;
        if (parts)
            parts->append(QStringLiteral("llm=%1ms").arg(latency));
    }
    return timing;
}

double stallTimeoutFor(std::int64_t bodyBytes, int attempt, const TranscriptionTiming& timing)
{
    // Any retry gets retryStall whatever the body size. With the defaults, a first attempt of up
    // to 50,000 bytes gets 5 s, 50,001 to 1,000,000 bytes gets 2 s, and anything larger gets 8 s.
    if (attempt > 1)
        return timing.retryStall;
    if (bodyBytes <= kSmallBodyLimit)
        return timing.smallBodyStall;
    if (bodyBytes <= kMediumBodyLimit)
        return timing.mediumBodyStall;
    return timing.largeBodyStall;
}

} // namespace TranscriptionWire
