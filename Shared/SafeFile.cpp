#include "Shared/SafeFile.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

namespace {
QString errnoText(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// An open descriptor of a regular file, or -1 with the reason set.
int openRegular(const QString& path, Links links, QString* error, struct stat* info)
{
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        setError(error, errno == ELOOP ? QStringLiteral("it is a symbolic link") : errnoText(errno));
        return -1;
    }
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(fd);
        setError(error, QStringLiteral("it is not a regular file"));
        return -1;
    }
    return fd;
}

std::optional<QByteArray> readFrom(int fd, off_t offset, qint64 size, QString* error)
{
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(size - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            setError(error, errnoText(errno));
            return std::nullopt;
        }
        if (n == 0)
            break; // shrank while read
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}
} // namespace

Kind kindOf(const QString& path, Links links)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    const int result = links == Links::follow ? ::stat(native.constData(), &info) : ::lstat(native.constData(), &info);
    if (result != 0)
        return errno == ENOENT ? Kind::missing : Kind::other;
    return S_ISREG(info.st_mode) ? Kind::regular : Kind::other;
}

std::optional<QByteArray> read(const QString& path, Links links, qint64 maxBytes, QString* error, bool* tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    struct stat info {};
    const int fd = openRegular(path, links, error, &info);
    if (fd < 0)
        return std::nullopt;
    if (maxBytes >= 0 && info.st_size > maxBytes) {
        ::close(fd);
        if (tooLarge)
            *tooLarge = true;
        setError(error, QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
        return std::nullopt;
    }
    auto bytes = readFrom(fd, 0, info.st_size, error);
    ::close(fd);
    return bytes;
}

std::optional<QByteArray> readTail(const QString& path, Links links, qint64 maxBytes, QString* error)
{
    struct stat info {};
    const int fd = openRegular(path, links, error, &info);
    if (fd < 0)
        return std::nullopt;
    const qint64 size = std::min<qint64>(info.st_size, std::max<qint64>(maxBytes, 0));
    auto bytes = readFrom(fd, off_t(info.st_size - size), size, error);
    ::close(fd);
    return bytes;
}

bool writeWhole(QFileDevice& file, const QByteArray& bytes, QString* error)
{
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

} // namespace SafeFile
