/*
 * Works on the recordings folder through a descriptor opened under the data folder. Every later
 * lookup, listing, removal and creation is resolved inside that open folder and never follows a
 * link. Folder's constructor opens the folder, or also makes it, and refuses it, recording the
 * kind and a reason, when it is a link, not a directory, unopenable or owned by another user.
 * list() reports each non-directory entry; for a regular file under a recording's name it also
 * gives the length from its WAV header. isRecordingName and nameStem define the name shape rec_<8
 * characters>[-N].wav.
 */
#include "Helpers/History/RecordingFiles.h"

#include "Helpers/History/RecordingFormat.h"
#include "Helpers/History/WAVWriter.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RecordingFiles {

namespace {
constexpr int kMaxNameNumber = 1'000;
constexpr qsizetype kStemLength = 8;

QDateTime modifiedAt(const struct stat& info)
{
    // Millisecond precision: nanoseconds below a millisecond are dropped.
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000,
                                          Qt::UTC);
}

bool isStemChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
}

// The length of the recording open at `fd`, read from its header only.
std::optional<double> secondsOf(int fd)
{
    struct stat info {};
    char head[WAVWriter::kHeaderSize];
    ssize_t got = -1;
    // Only a regular file is read. pread reads at offset 0 without moving the descriptor's
    // position, and is retried when a signal interrupts it.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do
            got = ::pread(fd, head, sizeof head, 0);
        while (got < 0 && errno == EINTR);
    }
    // A failed read, or a file shorter than the header, gives no length.
    if (got != WAVWriter::kHeaderSize)
        return std::nullopt;
    const auto dataSize = WAVWriter::dataSizeOf(QByteArrayView(head, sizeof head), RecordingFormat::kSampleRate);
    // An empty recording holds nothing to retry; a longer one than the
    // recorder makes, or one the file does not hold exactly, is not ours.
    if (!dataSize || *dataSize == 0 || *dataSize > RecordingFormat::kMaxDataBytes
        || info.st_size != off_t(WAVWriter::kHeaderSize) + off_t(*dataSize))
        return std::nullopt;
    // The length in seconds is the data bytes divided by the format's bytes per second.
    return double(*dataSize) / RecordingFormat::kBytesPerSecond;
}

// O_NOFOLLOW makes opening fail when a link stands in place of the folder or the entry.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
// O_NONBLOCK and O_NOCTTY keep an entry replaced since its stat by a FIFO or a terminal device
// from blocking the open or becoming the controlling terminal.
constexpr int kReadEntry = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
} // namespace

bool isRecordingName(const QString& name)
{
    if (!name.startsWith(QLatin1String("rec_")) || !name.endsWith(QLatin1String(".wav")))
        return false;
    // The part between "rec_" and ".wav". "rec_.wav" leaves it empty and is rejected.
    const QStringView middle = QStringView(name).mid(4, name.size() - 8);
    if (middle.size() < kStemLength)
        return false;
    for (const QChar c : middle.left(kStemLength)) {
        if (!isStemChar(c))
            return false;
    }
    const QStringView suffix = middle.mid(kStemLength);
    if (suffix.isEmpty())
        return true;
    // "-2" ... "-1000", no leading zero.
    if (suffix.size() < 2 || suffix.front() != QLatin1Char('-') || suffix.at(1) == QLatin1Char('0'))
        return false;
    bool ok = false;
    const int number = suffix.mid(1).toInt(&ok);
    // The comparison with the printed number rejects forms toInt accepts but that are not plain
    // digits, such as "-+5".
    return ok && number >= 2 && number <= kMaxNameNumber && suffix.mid(1) == QString::number(number);
}

// The first 8 characters of the id, with any other than letters, digits, '-' and '_' replaced by
// '_' and padded with '_': "AB/C" gives "AB_C____".
QString nameStem(const QString& entryId)
{
    QString stem;
    for (const QChar c : QStringView(entryId).left(kStemLength))
        stem += isStemChar(c) ? c : QLatin1Char('_');
    // Identifiers are UUIDs; a shorter one still gives a name of the one shape.
    return stem.leftJustified(kStemLength, QLatin1Char('_'));
}

Folder::Folder(const QString& storageDir, bool create)
    : m_path(storageDir + QStringLiteral("/recordings"))
{
    // The data folder follows the rule every store in it follows.
    const int data = AppDataFolder::openFolder(storageDir, create, &m_dataFolder);
    if (data < 0) {
        // A missing data folder stays "missing"; any other refusal of it becomes dataFolder.
        m_refusal = m_dataFolder.refusal == AppDataFolder::Refusal::missing ? Refusal::missing : Refusal::dataFolder;
        m_reason = QStringLiteral("%1 %2").arg(storageDir, m_dataFolder.problem);
        return;
    }
    // The folder below it is the engine's own making: never a link, never another's.
    const auto openOwn = [this](int at, const QString& name, const QString& shown, bool make) -> int {
        const QByteArray native = QFile::encodeName(name);
        // Made with 0700. An existing entry (EEXIST) is not an error; it is then checked like any
        // other.
        if (make && ::mkdirat(at, native.constData(), 0700) != 0 && errno != EEXIST) {
            m_refusal = Refusal::unavailable;
            m_reason = QStringLiteral("%1 could not be made (%2)").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
        const int fd = ::openat(at, native.constData(), kOpenFolder);
        if (fd < 0) {
            // Saved because fstatat below may overwrite errno.
            const int failure = errno;
            struct stat info {};
            // After a failed open, the entry is examined without following a link to tell the
            // refusal: absent, a link, a directory that still would not open, or something else.
            if (::fstatat(at, native.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                m_refusal = failure == ENOENT ? Refusal::missing : Refusal::unavailable;
                m_reason = QStringLiteral("%1: %2").arg(shown, QString::fromLocal8Bit(std::strerror(failure)));
            } else if (S_ISLNK(info.st_mode)) {
                m_refusal = Refusal::link;
                m_reason = QStringLiteral("%1 is a symbolic link").arg(shown);
            } else {
                m_refusal = S_ISDIR(info.st_mode) ? Refusal::unavailable : Refusal::notAFolder;
                m_reason = S_ISDIR(info.st_mode)
                    ? QStringLiteral("%1: %2").arg(shown, QString::fromLocal8Bit(std::strerror(failure)))
                    : QStringLiteral("%1 is not a folder").arg(shown);
            }
            return -1;
        }
        struct stat info {};
        // The owner is checked on the opened descriptor, so the folder checked is the one used
        // afterwards.
        if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
            ::close(fd);
            m_refusal = Refusal::notOwned;
            m_reason = QStringLiteral("%1 belongs to another user").arg(shown);
            return -1;
        }
        return fd;
    };
    m_fd = openOwn(data, QStringLiteral("recordings"), m_path, create);
    ::close(data);
    if (m_fd < 0)
        return;
    struct stat info {};
    // The user's voice: private, on the folder itself, never through a path.
    if (::fstat(m_fd, &info) == 0 && (info.st_mode & 07777) != 0700)
        ::fchmod(m_fd, 0700);
}

Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Empty when the folder is not open or cannot be listed. Directories are skipped. An entry whose
// stat fails is still listed, with only its name filled in here.
QList<File> Folder::list() const
{
    QList<File> files;
    if (m_fd < 0)
        return files;
    // A descriptor of its own: the listing must not move the folder's offset.
    const int listFd = ::openat(m_fd, ".", kOpenFolder);
    // After fdopendir succeeds, closedir closes listFd, so it is closed by hand only on failure.
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return files;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        File file;
        file.name = QFile::decodeName(entry->d_name);
        struct stat info {};
        // Without following links, so a link is reported as itself and never as a regular file.
        if (::fstatat(m_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(info.st_mode))
                continue;
            file.modified = modifiedAt(info);
            file.regular = S_ISREG(info.st_mode);
            if (file.regular && isRecordingName(file.name)) {
                // The header is read only for regular files under a recording's name. A failed
                // open leaves the length empty.
                const int fd = ::openat(m_fd, entry->d_name, kReadEntry);
                if (fd >= 0) {
                    file.seconds = secondsOf(fd);
                    ::close(fd);
                }
            }
        }
        files.append(file);
    }
    ::closedir(dir);
    return files;
}

bool Folder::isRegularFile(const QString& name) const
{
    struct stat info {};
    // False when the folder is not open, and for a link under that name.
    return m_fd >= 0 && ::fstatat(m_fd, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(info.st_mode);
}

bool Folder::removeRegularFile(const QString& name) const
{
    // Unlinked by name inside the open folder: were a link swapped in since the
    // check, the link would go, never what it points to.
    return isRegularFile(name) && ::unlinkat(m_fd, QFile::encodeName(name).constData(), 0) == 0;
}

int Folder::createNewFile(const QString& name) const
{
    if (m_fd < 0)
        return -EACCES;
    // Returns the descriptor or a negated errno (-EACCES when the folder is not open). O_EXCL
    // makes an existing name fail with -EEXIST, O_NOFOLLOW makes a link there fail, and the file
    // is created as 0600.
    const int fd = ::openat(m_fd, QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd < 0 ? -errno : fd;
}

} // namespace RecordingFiles
