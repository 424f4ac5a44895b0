#pragma once
// Catches what this process writes to standard output (the launcher's log)
// while the object lives; lines() reads what came so far.

#include <QByteArray>
#include <QStringList>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

class StdoutCapture {
public:
    StdoutCapture()
    {
        m_file.open();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        // GoogleTest reports on standard output too: a failing test shows what was caught.
        if (::testing::Test::HasFailure()) {
            QFile file(m_file.fileName());
            file.open(QIODevice::ReadOnly);
            const QByteArray caught = file.readAll();
            std::fwrite(caught.constData(), 1, static_cast<size_t>(caught.size()), stdout);
        }
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QStringList lines()
    {
        std::fflush(stdout);
        QFile file(m_file.fileName());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The message part of each "[time] [File.cpp:line] message" line.
    QStringList messages()
    {
        QStringList out;
        for (const QString& line : lines()) {
            const qsizetype second = line.indexOf(QStringLiteral("] "), line.indexOf(QStringLiteral("] ")) + 2);
            out.append(second > 0 ? line.mid(second + 2) : line);
        }
        return out;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};
