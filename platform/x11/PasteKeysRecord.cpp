/*
 * Keeps a record of the key codes held during a paste burst in a file of the runtime folder.
 * write() replaces the file's text, and read() takes at most its first 512 bytes. codesFor()
 * accepts a record only for the same display and parses its codes. remove() unlinks the file.
 */
#include "platform/x11/PasteKeysRecord.h"

#include "platform/RuntimeFile.h"
#include "platform/WriteAll.h"
#include "platform/XdgPaths.h"

#include <QFile>
#include <QList>

#include <unistd.h>

QString PasteKeysRecord::path()
{
    const QString runtime = XdgPaths::runtimeDir();
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/orvane-paste-keys");
}

bool PasteKeysRecord::write(const QString& path, const QByteArray& display, const std::vector<int>& codes, QString* note)
{
    if (path.isEmpty())
        return false;
    // For display ":0" and codes {37, 55} the text is ":0\n37 55 \n"; the trailing space is
    // harmless because codesFor() drops fields that do not parse.
    QByteArray text = display + '\n';
    for (const int code : codes)
        text += QByteArray::number(code) + ' ';
    text += '\n';
    // The note is copied out before the descriptor is checked, so the caller gets it on failure
    // too.
    const RuntimeFile::Opened opened = RuntimeFile::openOwn(path);
    *note = opened.note;
    if (opened.fd < 0)
        return false;
    // Cut only once the file is known to be the user's own.
    const bool ok = ::ftruncate(opened.fd, 0) == 0 && writeAll(opened.fd, text.constData(), size_t(text.size()));
    ::close(opened.fd);
    return ok;
}

std::optional<QByteArray> PasteKeysRecord::read(const QString& path)
{
    const int fd = RuntimeFile::openForReading(path).fd;
    if (fd < 0)
        return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A single read of up to 512 bytes; an empty file gives an empty array rather than none, which
    // codesFor() then refuses.
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

std::optional<std::vector<int>> PasteKeysRecord::codesFor(const QByteArray& record, const QByteArray& display)
{
    const QList<QByteArray> lines = record.split('\n');
    // A record without a newline splits into one line and counts as cut short.
    if (lines.size() < 2 || lines[0] != display)
        return std::nullopt;
    std::vector<int> codes;
    // "37 55 " splits into "37", "55" and "", and the empty field fails toInt(), giving {37, 55}.
    for (const QByteArray& field : lines[1].split(' ')) {
        bool ok = false;
        const int code = field.toInt(&ok);
        if (ok)
            codes.push_back(code);
    }
    return codes;
}

void PasteKeysRecord::remove(const QString& path) { ::unlink(QFile::encodeName(path).constData()); }
