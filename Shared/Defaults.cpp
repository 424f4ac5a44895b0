#include "Shared/Defaults.h"

#include "Shared/CorruptFile.h"
#include "Shared/NumericRange.h"
#include "Shared/SafeFile.h"
#include "Shared/SettingsFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Defaults::LogHandler& logHandler()
{
    static Defaults::LogHandler handler;
    return handler;
}

void logLine(const QString& message)
{
    if (logHandler())
        logHandler()(message);
}

constexpr QFileDevice::Permissions kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

void Defaults::setLogHandler(LogHandler handler)
{
    logHandler() = std::move(handler);
}

QString Defaults::quarantineIfCorrupt(const QString& filePath)
{
    // A FIFO or device in the file's place must not block the start (QSettings
    // would open it and wait): it is set aside like a damaged file.
    QString error;
    switch (SafeFile::kindOf(filePath)) {
    case SafeFile::Kind::missing:
        return {};
    case SafeFile::Kind::other:
        error = QStringLiteral("it is not a regular file");
        break;
    case SafeFile::Kind::regular: {
        // Read up to the bound only: a larger file is set aside unread.
        const std::optional<QByteArray> bytes =
            SafeFile::read(filePath, SafeFile::Links::follow, SettingsFormat::kMaxFileBytes, &error);
        if (!bytes && QFileInfo(filePath).size() <= SettingsFormat::kMaxFileBytes)
            return {};
        if (!bytes) {
            error = QStringLiteral("it is larger than %1 bytes, far beyond any settings").arg(SettingsFormat::kMaxFileBytes);
            break;
        }
        QSettings::SettingsMap map;
        QStringList badKeys;
        const bool decoded = SettingsFormat::decode(*bytes, &map, &error, &badKeys);
        for (const QString& key : std::as_const(badKeys))
            logLine(QStringLiteral("Settings: %1 holds a malformed value under \"%2\"; that setting reads as its default")
                        .arg(filePath, key));
        if (decoded)
            return {};
        break;
    }
    }
    // A link (a dotfile manager's) is moved aside itself: what it leads to is
    // the user's and stays as it is, and the aside name still leads there.
    const QFileInfo link(filePath);
    const QString linkTarget = link.isSymLink() ? link.symLinkTarget() : QString();
    const QString target = CorruptFile::moveAside(filePath, QDateTime::currentDateTime());
    if (target.isEmpty()) {
        logLine(QStringLiteral("Settings: %1 is unreadable (%2) and could not be moved aside").arg(filePath, error));
        return {};
    }
    if (!linkTarget.isEmpty())
        error += QStringLiteral("; it is a link to %1, which is left untouched").arg(linkTarget);
    logLine(QStringLiteral("Settings: %1 is unreadable (%2); moved aside to %3, starting from defaults")
                .arg(filePath, error, target));
    return target;
}

Defaults::Defaults(const QString& filePath)
    : m_path(filePath)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    quarantineIfCorrupt(m_path);
    QMutexLocker lock(&m_mutex);
    ensureFileLocked();
    m_settings = std::make_unique<QSettings>(m_path, SettingsFormat::format());
    m_settings->setFallbacksEnabled(false);
    const QFileInfo info(m_path);
    m_seenModified = info.lastModified();
    m_seenSize = info.size();
}

Defaults::~Defaults()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}

void Defaults::ensureFileLocked()
{
    // Created 0600 up front; the atomic rewrites keep the mode of the file they replace.
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

void Defaults::refreshIfChangedLocked() const
{
    const QFileInfo info(m_path);
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    if (modified == m_seenModified && size == m_seenSize)
        return;
    // Another process wrote the file: check it before QSettings merges it.
    if (!quarantineIfCorrupt(m_path).isEmpty())
        const_cast<Defaults*>(this)->ensureFileLocked();
    m_settings->sync();
    const QFileInfo after(m_path);
    m_seenModified = after.lastModified();
    m_seenSize = after.size();
}

void Defaults::registerDefaults(const QVariantMap& values)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant Defaults::object(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    refreshIfChangedLocked();
    const QVariant stored = m_settings->value(key);
    if (stored.isValid())
        return stored;
    return m_registered.value(key);
}

QVariant Defaults::registeredValue(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_registered.value(key);
}

bool Defaults::hasStoredValue(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    refreshIfChangedLocked();
    return m_settings->contains(key);
}

namespace {
bool isWholeNumberType(int typeId)
{
    switch (typeId) {
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::LongLong: case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

std::optional<QVariant> convert(const QVariant& v, int kind)
{
    enum { text, integer, boolean, number };
    const int type = v.typeId();
    switch (kind) {
    case text:
        if (type == QMetaType::QString)
            return v;
        return std::nullopt;
    case integer:
        if (type == QMetaType::ULongLong)
            return QVariant::fromValue<qlonglong>(
                static_cast<qint64>(std::min<qulonglong>(v.toULongLong(), std::numeric_limits<qint64>::max())));
        if (isWholeNumberType(type))
            return QVariant::fromValue<qlonglong>(v.toLongLong());
        if (type == QMetaType::Double || type == QMetaType::Float) {
            const double d = v.toDouble();
            if (std::isnan(d) || d != std::trunc(d))
                return std::nullopt;
            return QVariant::fromValue<qlonglong>(NumericRange::truncatedToInt64(d));
        }
        return std::nullopt;
    case boolean:
        if (type == QMetaType::Bool)
            return v;
        return std::nullopt;
    case number:
        if (type == QMetaType::Double || type == QMetaType::Float || isWholeNumberType(type))
            return QVariant(v.toDouble());
        return std::nullopt;
    }
    return std::nullopt;
}

const char* kindName(int kind)
{
    static const char* const names[] = {"text", "a whole number", "a Boolean", "a number"};
    return names[kind];
}

// The stored value as it reads in the file, cut short: a hostile file may hold anything.
QString describeStored(const QVariant& value)
{
    QByteArray json = QJsonDocument(QJsonArray{SettingsFormat::encodeValue(value)}).toJson(QJsonDocument::Compact);
    json = json.mid(1, json.size() - 2);
    constexpr qsizetype kShown = 80;
    if (json.size() > kShown)
        return QString::fromUtf8(json.left(kShown)) + QStringLiteral("…");
    return QString::fromUtf8(json);
}
} // namespace

std::optional<QVariant> Defaults::typed(const QString& key, Kind kind) const
{
    QVariant stored;
    QVariant registered;
    {
        QMutexLocker lock(&m_mutex);
        refreshIfChangedLocked();
        stored = m_settings->value(key);
        registered = m_registered.value(key);
    }
    if (stored.isValid()) {
        if (auto value = convert(stored, static_cast<int>(kind)))
            return value;
        const QString shown = describeStored(stored);
        bool report = false;
        {
            QMutexLocker lock(&m_mutex);
            const auto it = m_reportedMisfits.constFind(key);
            report = it == m_reportedMisfits.cend() || *it != shown;
            m_reportedMisfits.insert(key, shown);
        }
        if (report)
            logLine(QStringLiteral("Settings: stored %1 %2 is not %3; using the default")
                        .arg(key, shown, QLatin1String(kindName(static_cast<int>(kind)))));
    }
    if (registered.isValid())
        return convert(registered, static_cast<int>(kind));
    return std::nullopt;
}

std::optional<QString> Defaults::textValue(const QString& key) const
{
    const auto v = typed(key, Kind::text);
    return v ? std::optional<QString>(v->toString()) : std::nullopt;
}

std::optional<qint64> Defaults::integerValue(const QString& key) const
{
    const auto v = typed(key, Kind::integer);
    return v ? std::optional<qint64>(v->toLongLong()) : std::nullopt;
}

std::optional<bool> Defaults::booleanValue(const QString& key) const
{
    const auto v = typed(key, Kind::boolean);
    return v ? std::optional<bool>(v->toBool()) : std::nullopt;
}

std::optional<double> Defaults::numberValue(const QString& key) const
{
    const auto v = typed(key, Kind::number);
    return v ? std::optional<double>(v->toDouble()) : std::nullopt;
}

QString Defaults::string(const QString& key) const { return textValue(key).value_or(QString()); }
qint64 Defaults::integer(const QString& key) const { return integerValue(key).value_or(0); }
bool Defaults::boolean(const QString& key) const { return booleanValue(key).value_or(false); }
double Defaults::doubleValue(const QString& key) const { return numberValue(key).value_or(0.0); }

void Defaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    QMutexLocker lock(&m_mutex);
    refreshIfChangedLocked();
    // The value the file already holds (as it would be written) leaves nothing
    // pending, so the next write does not rewrite the file for it.
    if (m_settings->contains(key)
        && SettingsFormat::encodeValue(m_settings->value(key)) == SettingsFormat::encodeValue(value))
        return;
    m_settings->setValue(key, value);
}

void Defaults::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    refreshIfChangedLocked();
    if (m_settings->contains(key))
        m_settings->remove(key);
}

bool Defaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    refreshIfChangedLocked();
    ensureFileLocked();
    m_settings->sync();
    QFile::setPermissions(m_path, kOwnerReadWrite);
    const QFileInfo info(m_path);
    m_seenModified = info.lastModified();
    m_seenSize = info.size();
    if (m_settings->status() != QSettings::NoError) {
        logLine(QStringLiteral("Settings: could not write %1").arg(m_path));
        return false;
    }
    return true;
}
