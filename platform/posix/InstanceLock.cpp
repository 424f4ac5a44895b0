/*
 * Takes a whole-file write record lock on <name>.lock in the runtime folder without waiting. The
 * constructor resolves the folder, opens the file through RuntimeFile::openOwn and merges both
 * notes. It then tries F_SETLK up to kTries times, probing with F_GETLK after each refusal to
 * learn the holder. On every outcome but held the descriptor is closed at once, so only a held
 * lock keeps m_fd, which the destructor closes.
 */
#include "platform/posix/InstanceLock.h"

#include "platform/RuntimeFile.h"
#include "platform/XdgPaths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Number of attempts allowed while a refused lock's probe finds no holder; once they run out, the
// constructor reports that the holder kept changing.
constexpr int kTries = 3;

QString errnoText(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

struct flock wholeFile(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}
} // namespace

QString InstanceLock::pathFor(const QString& name)
{
    return XdgPaths::runtimeDir() + QLatin1Char('/') + name + QStringLiteral(".lock");
}

InstanceLock::InstanceLock(const QString& name)
{
    const XdgPaths::RuntimeDir folder = XdgPaths::resolveRuntimeDir();
    if (folder.path.isEmpty()) {
        m_error = folder.note;
        return;
    }
    const QString path = folder.path + QLatin1Char('/') + name + QStringLiteral(".lock");
    const RuntimeFile::Opened opened = RuntimeFile::openOwn(path);
    // The notes are joined with "; " only when both are present: notes "A" and "B" give "A; B",
    // while "A" and an empty note give "A".
    m_note = folder.note.isEmpty() || opened.note.isEmpty() ? folder.note + opened.note
                                                            : folder.note + QStringLiteral("; ") + opened.note;
    m_fd = opened.fd;
    if (m_fd < 0) {
        m_error = m_note;
        return;
    }
    // A record lock rather than flock(): the kernel names its holder. The file
    // is opened nowhere else in the process, so no other close lets it go.
    for (int attempt = 0; attempt < kTries; ++attempt) {
        struct flock lock = wholeFile(F_WRLCK);
        if (::fcntl(m_fd, F_SETLK, &lock) == 0) {
            m_state = State::held;
            return;
        }
        if (errno != EAGAIN && errno != EACCES) {
            m_error = path + QStringLiteral(": ") + errnoText(errno);
            break;
        }
        struct flock probe = wholeFile(F_WRLCK);
        if (::fcntl(m_fd, F_GETLK, &probe) == 0 && probe.l_type == F_UNLCK)
            continue; // its holder just ended: try again
        m_state = State::heldElsewhere;
        if (probe.l_type != F_UNLCK && probe.l_pid > 0)
            m_holderPid = uint(probe.l_pid);
        break;
    }
    if (m_state == State::unavailable && m_error.isEmpty())
        m_error = path + QStringLiteral(": its holder kept changing");
    ::close(m_fd);
    m_fd = -1;
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
