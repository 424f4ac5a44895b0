#pragma once
// The settings file format both programs share: a JSON object whose values keep
// their type. Booleans, strings and whole numbers are plain JSON; doubles are
// written as {"$double": n} and dates as {"$date": "yyyy-MM-ddTHH:mm:ss.zzzZ"},
// byte arrays as {"$data": base64}, so a reader in the other process gets back
// exactly the type that was written.

#include <QSettings>
#include <QStringList>
#include <QByteArray>
#include <QVariant>

namespace SettingsFormat {

// The largest settings file read. A real one holds a few dozen short values
// (a few KiB); the longest texts in it, the onboarding test's transcripts, are
// cut far below this by their writer. A larger file is not settings: it is set
// aside unread rather than loaded whole.
inline constexpr qint64 kMaxFileBytes = 1024 * 1024;

// The QSettings format, registered on first use (".json" files).
QSettings::Format format();

// Encodes the map as the file's bytes (stable key order, indented).
QByteArray encode(const QSettings::SettingsMap& map);
// Decodes the file's bytes; an empty file is an empty map. False when the file
// as a whole is malformed (not JSON, not an object). A key whose value has no
// valid shape (a bad tagged value) is left out and named in `badKeys`.
bool decode(const QByteArray& bytes, QSettings::SettingsMap* map, QString* error = nullptr,
            QStringList* badKeys = nullptr);

QJsonValue encodeValue(const QVariant& value);
bool decodeValue(const QJsonValue& json, QVariant* value);

} // namespace SettingsFormat
