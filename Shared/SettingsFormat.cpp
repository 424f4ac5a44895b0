#include "Shared/SettingsFormat.h"

#include "Shared/SafeFile.h"

#include <QDateTime>
#include <QFileDevice>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>

namespace SettingsFormat {

namespace {
const QString kDouble = QStringLiteral("$double");
const QString kDate = QStringLiteral("$date");
const QString kData = QStringLiteral("$data");

QString fileNameOf(const QIODevice& device)
{
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    return file ? file->fileName() : QString();
}

// The file this thread's last read could not take (over the bound, or
// malformed). QSettings goes on to write its pending keys over such a file;
// it is kept instead, for the store to set aside.
thread_local QString t_unreadFile;

bool readJson(QIODevice& device, QSettings::SettingsMap& map)
{
    // Never more than the bound in memory, whatever the file (or what it links to) holds.
    const QByteArray bytes = device.read(kMaxFileBytes + 1);
    const bool ok = bytes.size() <= kMaxFileBytes && decode(bytes, &map);
    const QString name = fileNameOf(device);
    if (!ok)
        t_unreadFile = name;
    else if (t_unreadFile == name)
        t_unreadFile.clear();
    return ok;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map)
{
    if (!t_unreadFile.isEmpty() && t_unreadFile == fileNameOf(device))
        return false;
    const QByteArray bytes = encode(map);
    // A save file's bytes must reach the disk before QSettings commits it.
    if (auto* file = qobject_cast<QFileDevice*>(&device))
        return SafeFile::writeWhole(*file, bytes);
    return device.write(bytes) == bytes.size();
}
} // namespace

QSettings::Format format()
{
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson, Qt::CaseSensitive);
    return registered;
}

QJsonValue encodeValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::LongLong: case QMetaType::ULongLong:
        return QJsonValue(value.toLongLong());
    case QMetaType::Float: case QMetaType::Double:
        return QJsonObject{{kDouble, value.toDouble()}};
    case QMetaType::QDateTime:
        return QJsonObject{{kDate, value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QByteArray:
        return QJsonObject{{kData, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& item : value.toList())
            array.append(encodeValue(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), encodeValue(it.value()));
        return object;
    }
    default:
        if (!value.isValid())
            return QJsonValue::Null;
        return value.toString();
    }
}

bool decodeValue(const QJsonValue& json, QVariant* value)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        *value = json.toBool();
        return true;
    case QJsonValue::String:
        *value = json.toString();
        return true;
    case QJsonValue::Double: {
        const double d = json.toDouble();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0)
            *value = d; // a hand-edited fraction still reads as a number
        else
            *value = static_cast<qlonglong>(d);
        return true;
    }
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& item : json.toArray()) {
            QVariant v;
            if (!decodeValue(item, &v))
                return false;
            list.append(v);
        }
        *value = list;
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject object = json.toObject();
        if (object.size() == 1) {
            if (object.contains(kDouble)) {
                if (!object.value(kDouble).isDouble())
                    return false;
                *value = object.value(kDouble).toDouble();
                return true;
            }
            if (object.contains(kDate)) {
                const QDateTime date = QDateTime::fromString(object.value(kDate).toString(), Qt::ISODateWithMs);
                if (!date.isValid())
                    return false;
                *value = date;
                return true;
            }
            if (object.contains(kData)) {
                if (!object.value(kData).isString())
                    return false;
                *value = QByteArray::fromBase64(object.value(kData).toString().toLatin1());
                return true;
            }
        }
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it) {
            QVariant v;
            if (!decodeValue(it.value(), &v))
                return false;
            map.insert(it.key(), v);
        }
        *value = map;
        return true;
    }
    case QJsonValue::Null:
        *value = QVariant();
        return true;
    default:
        return false;
    }
}

QByteArray encode(const QSettings::SettingsMap& map)
{
    QJsonObject root;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        root.insert(it.key(), encodeValue(it.value()));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool decode(const QByteArray& bytes, QSettings::SettingsMap* map, QString* error, QStringList* badKeys)
{
    map->clear();
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset);
        return false;
    }
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("top level is not an object");
        return false;
    }
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        QVariant v;
        // One bad value costs only its own key, which then reads as its default.
        if (!decodeValue(it.value(), &v)) {
            if (badKeys)
                badKeys->append(it.key());
            continue;
        }
        map->insert(it.key(), v);
    }
    return true;
}

} // namespace SettingsFormat
