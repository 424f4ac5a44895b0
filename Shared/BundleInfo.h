#pragma once
// A bundle's Info.plist (Contents/Info.plist): the string values of its top-level
// dictionary (identifier, name, executable, version, build).

#include <QMap>
#include <QString>
#include <optional>

class BundleInfo {
public:
    // nullopt when the file is missing, unreadable or not a property-list dictionary.
    static std::optional<BundleInfo> read(const QString& bundlePath);
    static std::optional<BundleInfo> parse(const QByteArray& xml);

    // The value of a string key; null when absent or not text.
    QString string(const QString& key) const { return m_strings.value(key); }
    QString identifier() const { return string(QStringLiteral("CFBundleIdentifier")); }

private:
    QMap<QString, QString> m_strings;
};
