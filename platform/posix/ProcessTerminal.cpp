/*
 * Scans the fd directory of a process under procRoot, reading each descriptor's link target. It
 * stops at the first target that names the pseudo-terminal multiplexer, or after kMaxEntries
 * entries.
 */
#include "platform/posix/ProcessTerminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace ProcessTerminal {

bool holdsTerminalMaster(qint64 pid, const QByteArray& procRoot)
{
    if (pid <= 0)
        return false;
    const QByteArray path = procRoot + '/' + QByteArray::number(pid) + "/fd";
    const int dirFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    // On success the DIR owns dirFd and closedir closes it; only when fdopendir fails is dirFd
    // closed here.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool found = false;
    int seen = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        if (++seen > kMaxEntries)
            break;
        // One byte is kept for the terminator; a target cut at 63 bytes cannot equal either of the
        // short names below.
        char target[64];
        const ssize_t n = ::readlinkat(dirFd, entry->d_name, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        // The multiplexer's node, in the old place or in devpts' own.
        if (std::strcmp(target, "/dev/ptmx") == 0 || std::strcmp(target, "/dev/pts/ptmx") == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace ProcessTerminal
