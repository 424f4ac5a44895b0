#pragma once
// The frames of the proxy's streaming endpoint: the address, what the client
// sends and how a frame from the proxy is read. Pure functions, no socket.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace StreamProtocol {

// The base address with its http(s) scheme turned into ws(s) and "/scribe"
// appended; nothing when the result is not a usable WebSocket address.
std::optional<QUrl> streamUrl(const QString& proxyBase);

// The opening request's headers, in order: the token as a bearer credential
// and the device id, both sent even when empty. Nothing when either value
// would end its header line and start one of its own.
using Headers = QList<QPair<QByteArray, QByteArray>>;
std::optional<Headers> openingHeaders(const QString& authToken, const QString& deviceId);

QByteArray startFrame(const QMap<QString, QString>& context, const QString& language);
QByteArray audioFrame(const QByteArray& chunk);
QByteArray commitFrame();

// A frame from the proxy. Keys that are missing or of another JSON type read
// as their defaults; anything that is not a JSON object with a known "type"
// reads as Other.
struct ServerFrame {
    enum class Type { ready, partial, transcript, result, error, other };
    Type type = Type::other;
    QString text;
    QString format;
    std::optional<QString> provider;
    bool fallback = false;
    QString message;
};

ServerFrame parseServerFrame(const QByteArray& utf8);

} // namespace StreamProtocol
