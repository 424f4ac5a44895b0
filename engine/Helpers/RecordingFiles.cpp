#include "Helpers/RecordingFiles.h"

#include "Helpers/RecordingFormat.h"
#include "Helpers/WAVWriter.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RecordingFiles {

namespace {
QDateTime modifiedAt(const struct stat& info)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000,
                                          Qt::UTC);
}
} // namespace

bool isRecordingName(const QString& name)
{
    return name.startsWith(QLatin1String("rec_")) && name.endsWith(QLatin1String(".wav"));
}

QList<File> list(const QString& folder)
{
    QList<File> files;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        struct stat info {};
        File file{name, {}, std::nullopt};
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                continue;
            file.modified = modifiedAt(info);
            if (S_ISREG(info.st_mode) && isRecordingName(name))
                file.seconds = recordingSeconds(path);
        }
        files.append(file);
    }
    return files;
}

std::optional<double> recordingSeconds(const QString& path)
{
    // Only the header is read, from a regular file opened without following a
    // link or waiting on a FIFO put in its place since the listing.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    char head[WAVWriter::kHeaderSize];
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do
            got = ::pread(fd, head, sizeof head, 0);
        while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    if (got != WAVWriter::kHeaderSize)
        return std::nullopt;
    const auto dataSize = WAVWriter::dataSizeOf(QByteArrayView(head, sizeof head), RecordingFormat::kSampleRate);
    // An empty recording holds nothing to retry; a longer one than the
    // recorder makes, or one the file does not hold exactly, is not ours.
    if (!dataSize || *dataSize == 0 || *dataSize > RecordingFormat::kMaxDataBytes
        || info.st_size != off_t(WAVWriter::kHeaderSize) + off_t(*dataSize))
        return std::nullopt;
    return double(*dataSize) / RecordingFormat::kBytesPerSecond;
}

} // namespace RecordingFiles
