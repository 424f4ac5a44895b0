#include "Helpers/TemporaryRecordingCopy.h"

#include "platform/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

QString TemporaryRecordingCopy::folder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

TemporaryRecordingCopy::TemporaryRecordingCopy(const QByteArray& wav)
    : m_path(folder() + QStringLiteral("/orvane_fallback_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
             + QStringLiteral(".wav"))
{
    // Never an existing file (or a link someone planted): O_EXCL, readable by the user alone.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    m_created = true;
    const bool complete = writeAll(fd, wav.constData(), size_t(wav.size()));
    m_written = ::close(fd) == 0 && complete;
}

TemporaryRecordingCopy::~TemporaryRecordingCopy()
{
    if (m_created)
        QFile::remove(m_path);
}
