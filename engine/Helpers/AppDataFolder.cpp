#include "Helpers/AppDataFolder.h"

#include "platform/XdgPaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace {
constexpr QFileDevice::Permissions kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

namespace AppDataFolder {

QString path()
{
    return XdgPaths::dataHome() + QStringLiteral("/Orvane");
}

bool ensure(const QString& dir)
{
    return XdgPaths::ensurePrivateDir(dir);
}

bool writeAtomically(const QString& filePath, const QByteArray& bytes, QString* error)
{
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.setPermissions(kOwnerReadWrite);
    if (file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QFile::setPermissions(filePath, kOwnerReadWrite);
    return true;
}

ReadResult readJsonArray(const QString& filePath, QJsonArray* array, QString* error)
{
    QFile file(filePath);
    if (!file.exists())
        return ReadResult::missing;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return ReadResult::unreadable;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset);
        return ReadResult::notAnArray;
    }
    if (!doc.isArray()) {
        *error = QStringLiteral("the file does not hold a list");
        return ReadResult::notAnArray;
    }
    *array = doc.array();
    return ReadResult::ok;
}

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1String(".."))
        && !name.contains(QChar(0));
}

} // namespace AppDataFolder
