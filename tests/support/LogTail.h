#pragma once
// The lines the engine's debug log gained since this object was made.

#include "Helpers/Base/DebugLog.h"

#include <QFile>
#include <QString>
#include <QStringList>

class LogTail {
public:
    LogTail()
        : m_offset(QFile(DebugLog::shared().logPath()).size())
    {
    }

    QString text() const
    {
        QFile file(DebugLog::shared().logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        if (file.size() >= m_offset)
            file.seek(m_offset);
        return QString::fromUtf8(file.readAll());
    }
    bool contains(const QString& fragment) const { return text().contains(fragment); }
    int count(const QString& fragment) const { return static_cast<int>(text().count(fragment)); }
    // The messages (after the "[time] [File:line] " prefix) in order.
    QStringList messages() const
    {
        QStringList out;
        for (const QString& line : text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype second = line.indexOf(QStringLiteral("] "), line.indexOf(QStringLiteral("] ")) + 2);
            out.append(second > 0 ? line.mid(second + 2) : line);
        }
        return out;
    }

private:
    qint64 m_offset;
};
