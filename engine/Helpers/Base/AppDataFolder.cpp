#include "Helpers/Base/AppDataFolder.h"

#include "Shared/SafeFile.h"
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
    // The old file stays whole unless every byte of the new one reached the disk.
    if (!SafeFile::writeWhole(file, bytes, error)) {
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
    if (SafeFile::kindOf(filePath, SafeFile::Links::refuse) == SafeFile::Kind::missing)
        return ReadResult::missing;
    // Never through a link, never blocking on a FIFO put in the file's place.
    const std::optional<QByteArray> bytes = SafeFile::read(filePath, SafeFile::Links::refuse, -1, error);
    if (!bytes)
        return ReadResult::unreadable;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parseError);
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
