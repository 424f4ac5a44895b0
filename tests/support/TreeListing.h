#pragma once
// A folder tree as text, to compare two copies: every entry with its kind and
// mode, link text or content hash, and modification time to the nanosecond.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

inline QStringList treeListing(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        ::lstat(QFile::encodeName(path).constData(), &st);
        QString entry = QDir(root).relativeFilePath(path) + QStringLiteral(" mode=") + QString::number(st.st_mode, 8);
        if (S_ISLNK(st.st_mode)) {
            QByteArray text(4096, '\0');
            text.truncate(::readlink(QFile::encodeName(path).constData(), text.data(), text.size()));
            entry += QStringLiteral(" -> ") + QString::fromUtf8(text);
        } else if (S_ISREG(st.st_mode)) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            entry += QStringLiteral(" sha=")
                + QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().left(12))
                + QStringLiteral(" mtime=%1.%2").arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
        }
        out << entry;
    }
    out.sort();
    return out;
}

// What a folder holds at its top, hidden entries included (left-over temporary copies show).
inline QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
