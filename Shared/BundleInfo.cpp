#include "Shared/BundleInfo.h"

#include <QFile>
#include <QXmlStreamReader>

std::optional<BundleInfo> BundleInfo::read(const QString& bundlePath)
{
    QFile file(bundlePath + QStringLiteral("/Contents/Info.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}

std::optional<BundleInfo> BundleInfo::parse(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("plist"))
        return std::nullopt;
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("dict"))
        return std::nullopt;

    BundleInfo info;
    QString key;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("key")) {
            key = reader.readElementText();
            continue;
        }
        if (reader.name() == QLatin1String("string") && !key.isNull())
            info.m_strings.insert(key, reader.readElementText());
        else
            reader.skipCurrentElement(); // nested values and non-text types are not needed
        key = QString();
    }
    if (reader.hasError())
        return std::nullopt;
    return info;
}
