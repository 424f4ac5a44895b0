/*
 * Formats launcher log lines as time, source file and line, and cleaned message, and writes each
 * one to standard output as a single flushed line.
 */
#include "launcher/Engine/LauncherLog.h"

#include "Shared/PeerText.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

#include <cstdio>

namespace LauncherLog {

QString formatLine(const QString& time, const char* file, int line, const QString& message)
{
    QString name = QString::fromUtf8(file ? file : "");
    // Keeps only the part after the last slash, so "src/Engine/AppLauncher.cpp" gives
    // "AppLauncher.cpp"; a name without a slash stays whole because lastIndexOf answers -1.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    return QLatin1Char('[') + time + QStringLiteral("] [") + name + QLatin1Char(':') + QString::number(line)
        + QStringLiteral("] ") + PeerText::clean(message, kMaxMessageBytes);
}

QString mediumTime()
{
    // Qt has short and long styles only; the long one without its zone is the medium one.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // Removes each whole-word run of "t" with the spaces around it, then trims: "h:mm:ss AP t"
    // becomes "h:mm:ss AP". It is static so the pattern is compiled once.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    format.replace(zone, QStringLiteral(" "));
    return QLocale().toString(QTime::currentTime(), format.trimmed());
}

void debugLog(const QString& message, std::source_location location)
{
    const QByteArray bytes =
        formatLine(mediumTime(), location.file_name(), static_cast<int>(location.line()), message).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // Flushed at every line, so each line reaches a pipe or file at once rather than when the
    // buffer fills.
    std::fflush(stdout);
}

} // namespace LauncherLog
