/*
 * Starts an Xvfb process with posix_spawnp and learns its display number through a pipe given as
 * -displayfd; the destructor sends SIGTERM and reaps the process. If spawning fails or nothing is
 * reported, the display stays empty and isRunning() returns false.
 */
#include "support/XvfbServer.h"

#include <QtGlobal>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

XvfbServer::XvfbServer(const char* screen)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    // The server writes its display number to the descriptor it is given.
    const QByteArray fdText = QByteArray::number(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fdText.constData(), "-screen", "0", screen,
                          "-nolisten", "tcp", "-ac", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        m_pid = -1;
        ::close(fds[0]);
        return;
    }
    QByteArray number;
    pollfd pfd{fds[0], POLLIN, 0};
    char c;
    // The parent closed its own copy of the write end, so a server that exits without writing
    // makes read return 0 and ends the loop; otherwise it stops at a newline or after 10 seconds
    // of silence, and "1\n" becomes ":1".
    while (::poll(&pfd, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (!number.isEmpty())
        m_display = ":" + number.trimmed();
}

XvfbServer::~XvfbServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}
