/*
 * Builds the address, opening headers and outgoing frames of the proxy's streaming endpoint, and
 * reads the proxy's frames into ServerFrame. Every function is stateless. streamUrl and
 * openingHeaders give nothing when their input cannot make a usable address or header. Outgoing
 * frames are compact JSON text. Incoming text is passed through SecretText::scrub before it is
 * kept: heard words use the rememberedOnly scope, while fields that are logged or shown use the
 * default scope and are then given to PeerText::clean.
 */
#include "Core/Stream/StreamProtocol.h"

#include "Helpers/Secrets/SecretText.h"
#include "Shared/PeerText.h"
#include "platform/HttpHeaderValue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace StreamProtocol {

namespace {
// The compact form keeps each frame on one line with no indenting whitespace.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A missing key gives the fallback, and so does a value of another JSON type such as a number,
// null or object. So a proxy that sends "text": 3 reads as no text.
QString stringOr(const QJsonObject& object, const char* key, const QString& fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

// The words heard: pasted and kept, never with a credential of this run the
// proxy may echo in them.
QString heard(const QJsonObject& object)
{
    // Unlike peerWords, this uses the rememberedOnly scope and skips PeerText::clean. An absent
    // "text" key gives an empty string.
    return SecretText::scrub(stringOr(object, "text", QString()), SecretText::Scope::rememberedOnly);
}

// A field that is logged or shown: without a credential the proxy may echo,
// bounded and on one line.
QString peerWords(const QString& text)
{
    // Scrubbing runs first, so the cleaning and bounding work on text that is already scrubbed.
    return PeerText::clean(SecretText::scrub(text));
}
} // namespace

// Example: a base with scheme https and path /api gives scheme wss and path /api/scribe. A base
// with scheme http gives ws.
std::optional<QUrl> streamUrl(const QString& proxyBase)
{
    // Appended as plain text, as every proxy endpoint is.
    QUrl url(proxyBase + QStringLiteral("/scribe"), QUrl::StrictMode);
    // StrictMode marks malformed input invalid. A base that parses but has no host, such as a bare
    // path, is refused as well.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // The scheme is compared in lower case, so HTTPS or Wss are accepted. Any other scheme, such
    // as ftp or file, gives nothing.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        url.setScheme(QStringLiteral("wss"));
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        url.setScheme(QStringLiteral("ws"));
    else
        return std::nullopt;
    return url;
}

std::optional<Headers> openingHeaders(const QString& authToken, const QString& deviceId)
{
    // An empty token still gives the value "Bearer " with nothing after it.
    const QByteArray authorization = QByteArray("Bearer ") + authToken.toUtf8();
    QByteArray device = deviceId.toUtf8();
    if (device.isNull())
        device = QByteArray(""); // a null value would drop the header
    // If either value fails, both headers are refused, so the caller never gets a partial set.
    if (!HttpHeaderValue::isSafeValue(authorization) || !HttpHeaderValue::isSafeValue(device))
        return std::nullopt;
    // The order is fixed: Authorization first, then X-Device-ID.
    return Headers{{QByteArrayLiteral("Authorization"), authorization}, {QByteArrayLiteral("X-Device-ID"), device}};
}

// Each context entry becomes a string member of "context". QJsonObject keeps its keys sorted, so
// context {app: Mail} with language "en" gives
// {"context":{"app":"Mail"},"language":"en","type":"start"}.
QByteArray startFrame(const QMap<QString, QString>& context, const QString& language)
{
    QJsonObject ctx;
    for (auto it = context.cbegin(); it != context.cend(); ++it)
        ctx.insert(it.key(), it.value());
    return compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("start")},
                               {QStringLiteral("context"), ctx},
                               {QStringLiteral("language"), language}});
}

QByteArray audioFrame(const QByteArray& chunk)
{
    // Built by hand: base64 needs no escaping, and this runs for every chunk.
    static const QByteArray head = QByteArrayLiteral(R"({"type":"audio","data":")");
    const QByteArray data = chunk.toBase64();
    QByteArray frame;
    // The reserve fits the frame exactly. The head is 24 bytes, so a 3-byte chunk becomes 4 base64
    // characters and the frame is 24 + 4 + 2 = 30 bytes.
    frame.reserve(head.size() + data.size() + 2);
    frame.append(head).append(data).append("\"}");
    return frame;
}

QByteArray commitFrame()
{
    // The same bytes every time: {"final":true,"type":"commit"}, with keys in QJsonObject's sorted
    // order.
    return compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("commit")}, {QStringLiteral("final"), true}});
}

ServerFrame parseServerFrame(const QByteArray& utf8)
{
    // Starts from a default frame, so every early return and every unknown "type" gives
    // Type::other with empty fields.
    ServerFrame frame;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    // Malformed JSON, an array document and a scalar document all read as other.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return frame;
    const QJsonObject object = doc.object();
    const QString type = stringOr(object, "type", QString());
    // A ready frame carries nothing more; any other keys it has are ignored.
    if (type == QLatin1String("ready")) {
        frame.type = ServerFrame::Type::ready;
    } else if (type == QLatin1String("partial")) {
        frame.type = ServerFrame::Type::partial;
        frame.text = heard(object);
    } else if (type == QLatin1String("transcript")) {
        frame.type = ServerFrame::Type::transcript;
        frame.text = heard(object);
    } else if (type == QLatin1String("result")) {
        frame.type = ServerFrame::Type::result;
        frame.text = heard(object);
        // Named by the proxy and kept (the provider is logged).
        frame.format = peerWords(stringOr(object, "format", QString()));
        // provider stays nullopt unless it is a JSON string. format, by contrast, falls back to an
        // empty string.
        const QJsonValue provider = object.value(QLatin1String("provider"));
        if (provider.isString())
            frame.provider = peerWords(provider.toString());
        const QJsonValue fallback = object.value(QLatin1String("fallback"));
        // Only a JSON true sets fallback. A string "true" or the number 1 reads as false.
        frame.fallback = fallback.isBool() && fallback.toBool();
    } else if (type == QLatin1String("error")) {
        frame.type = ServerFrame::Type::error;
        // A missing or non-string message becomes "unknown error", which then goes through the
        // same scrubbing and cleaning.
        frame.message = peerWords(stringOr(object, "message", QStringLiteral("unknown error")));
    }
    return frame;
}

} // namespace StreamProtocol
