#include "launcher/App/LauncherLog.h"

#include <QLocale>
#include <QTime>

#include <cstdio>

namespace LauncherLog {

QString formatLine(const QString& time, const char* file, int line, const QString& message)
{
    QString name = QString::fromUtf8(file ? file : "");
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    return QLatin1Char('[') + time + QStringLiteral("] [") + name + QLatin1Char(':') + QString::number(line)
        + QStringLiteral("] ") + message;
}

void debugLog(const QString& message, std::source_location location)
{
    // The locale's medium time style: hours, minutes and seconds.
    const QString time = QLocale().toString(QTime::currentTime(), QLocale().timeFormat(QLocale::LongFormat).remove(QStringLiteral(" t")));
    const QByteArray bytes =
        formatLine(time, location.file_name(), static_cast<int>(location.line()), message).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace LauncherLog
