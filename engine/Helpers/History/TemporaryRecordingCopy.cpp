#include "Helpers/History/TemporaryRecordingCopy.h"

#include "platform/WriteAll.h"
#include "platform/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QString TemporaryRecordingCopy::folder()
{
    // The runtime folder as resolved for every runtime file: never one that was refused.
    const QString runtime = XdgPaths::runtimeDir();
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

TemporaryRecordingCopy::TemporaryRecordingCopy(const QByteArray& wav)
    : m_path(folder() + QStringLiteral("/orvane_fallback_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
             + QStringLiteral(".wav"))
{
    // Never an existing file (or a link someone planted): O_EXCL, readable by the user alone.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    m_fd = fd;
    m_created = true;
    ::flock(fd, LOCK_EX | LOCK_NB);
    const bool complete = writeAll(fd, wav.constData(), size_t(wav.size()));
    m_written = ::fsync(fd) == 0 && complete;
}

TemporaryRecordingCopy::~TemporaryRecordingCopy()
{
    if (m_created)
        QFile::remove(m_path);
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with the file
}

bool TemporaryRecordingCopy::isLeftoverName(QStringView name)
{
    // orvane_fallback_ + an upper-case UUID + .wav, checked by hand: a pattern
    // engine would be loaded at every start for this one look.
    static constexpr QStringView prefix = u"orvane_fallback_";
    static constexpr QStringView suffix = u".wav";
    static constexpr QStringView shape = u"XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
    if (name.size() != prefix.size() + shape.size() + suffix.size() || !name.startsWith(prefix) || !name.endsWith(suffix))
        return false;
    const QStringView uuid = name.mid(prefix.size(), shape.size());
    for (qsizetype i = 0; i < shape.size(); ++i) {
        const QChar c = uuid[i];
        const bool ok = shape[i] == u'-' ? c == u'-'
                                         : (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        if (!ok)
            return false;
    }
    return true;
}

int TemporaryRecordingCopy::removeLeftovers()
{
    const QDir dir(folder());
    int removed = 0;
    for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::NoSort)) {
        if (!isLeftoverName(name))
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        // Only our own regular files; a copy still locked belongs to a live run.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info {};
        const bool mine = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid();
        if (mine && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}
