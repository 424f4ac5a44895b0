#include "platform/linux/PasteKeysRecord.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <unistd.h>

QString PasteKeysRecord::path()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/orvane-paste-keys");
}

bool PasteKeysRecord::write(const QString& path, const QByteArray& display, const std::vector<int>& codes)
{
    if (path.isEmpty())
        return false;
    QByteArray text = display + '\n';
    for (const int code : codes)
        text += QByteArray::number(code) + ' ';
    text += '\n';
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

std::optional<QByteArray> PasteKeysRecord::read(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

std::optional<std::vector<int>> PasteKeysRecord::codesFor(const QByteArray& record, const QByteArray& display)
{
    const QList<QByteArray> lines = record.split('\n');
    if (lines.size() < 2 || lines[0] != display)
        return std::nullopt;
    std::vector<int> codes;
    for (const QByteArray& field : lines[1].split(' ')) {
        bool ok = false;
        const int code = field.toInt(&ok);
        if (ok)
            codes.push_back(code);
    }
    return codes;
}

void PasteKeysRecord::remove(const QString& path) { ::unlink(QFile::encodeName(path).constData()); }
