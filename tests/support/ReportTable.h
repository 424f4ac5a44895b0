#pragma once
// A table a test collects for its reader: printed, and written to the build
// folder as `fileName` (Markdown).

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdio>

inline void publishTable(const QStringList& lines, const QString& fileName)
{
    const QByteArray report = lines.join(QLatin1Char('\n')).toUtf8();
    std::printf("%s\n", report.constData());
    QFile out(qEnvironmentVariable("ORVANE_BINARY_DIR") + QLatin1Char('/') + fileName);
    if (out.open(QIODevice::WriteOnly))
        out.write(report + '\n');
}
