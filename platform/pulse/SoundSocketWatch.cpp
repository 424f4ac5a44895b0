/*
 * Watches with inotify for the sound server's socket file to appear, on the connection's event
 * loop. arm() reads the socket path from the environment, opens a non-blocking inotify descriptor
 * registered as an io event on the loop, and watches the nearest existing folder on the way to the
 * socket. Each event drains the descriptor, moves the watch down to the deepest folder that now
 * exists, and calls `appeared` once the socket file exists. disarm() frees the io event and the
 * descriptor.
 */
#include "platform/pulse/SoundSocketWatch.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

SoundSocketWatch::SoundSocketWatch(pa_mainloop_api* api, std::function<void()> appeared)
    : m_api(api)
    , m_appeared(std::move(appeared))
{
}

QString SoundSocketWatch::socketPath()
{
    // PULSE_SERVER wins over the rest; when it is set with no local entry, nothing is watched.
    const QString servers = qEnvironmentVariable("PULSE_SERVER");
    if (!servers.isEmpty()) {
        // The first local entry of the list; "{machine}" prefixes name where it applies.
        for (QString server : servers.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (server.startsWith(QLatin1Char('{')))
                server = server.mid(server.indexOf(QLatin1Char('}')) + 1);
            if (server.startsWith(QLatin1String("unix:")))
                server = server.mid(5);
            if (server.startsWith(QLatin1Char('/')))
                return QDir::cleanPath(server);
        }
        return {};
    }
    const QString runtime = qEnvironmentVariable("PULSE_RUNTIME_PATH");
    // Then PULSE_RUNTIME_PATH, then XDG_RUNTIME_DIR's pulse folder.
    if (!runtime.isEmpty())
        return QDir::cleanPath(runtime + QStringLiteral("/native"));
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty())
        return QDir::cleanPath(xdg + QStringLiteral("/pulse/native"));
    return {};
}

void SoundSocketWatch::arm()
{
    // A second arm while armed keeps the existing watch.
    if (m_armed)
        return;
    m_path = socketPath();
    if (m_path.isEmpty())
        return;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_io = m_api->io_new(m_api, m_fd, PA_IO_EVENT_INPUT, onEvent, this);
    watchNearestFolder();
    // Armed only when a folder watch was placed; otherwise everything opened is released.
    m_armed = m_folder >= 0;
    if (!m_armed)
        disarm();
}

void SoundSocketWatch::disarm()
{
    if (m_io)
        m_api->io_free(m_io);
    m_io = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // Closing the descriptor drops its watches, so the folder id is only reset.
    m_folder = -1;
    m_armed = false;
}

// The socket's folder when it exists, else its nearest existing parent:
// that parent tells when the next folder down is made.
void SoundSocketWatch::watchNearestFolder()
{
    // The previous watch is removed first, so one folder is watched at a time.
    if (m_folder >= 0)
        inotify_rm_watch(m_fd, m_folder);
    QString folder = QFileInfo(m_path).absolutePath();
    // Climbs to the first existing folder, stopping at the root: with /run/user/1000/pulse/native
    // and no pulse folder, /run/user/1000 is watched.
    while (!QFileInfo(folder).isDir() && folder != QStringLiteral("/"))
        folder = QFileInfo(folder).absolutePath();
    m_folder = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                 IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

void SoundSocketWatch::onEvent(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self)
{
    auto* watch = static_cast<SoundSocketWatch*>(self);
    alignas(inotify_event) char buffer[4096];
    // Events are only drained; the non-blocking read ends when the queue is empty, and the folders
    // are checked again whatever happened.
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    // A folder on the way may have been made or removed: watch the right one.
    watch->watchNearestFolder();
    watch->m_armed = watch->m_folder >= 0;
    // Appearance is judged by the file's existence, so events for other names in the folder only
    // move the watch.
    if (QFileInfo::exists(watch->m_path))
        watch->m_appeared();
}
