/*
 * Installs one handler per given signal that writes a byte to a non-blocking pipe. A
 * QSocketNotifier owned by the application watches the pipe's read end, drains it and calls
 * QCoreApplication::quit() in the application's thread.
 */
#include "platform/posix/UnixSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}
} // namespace

namespace UnixSignals {

void quitOn(std::initializer_list<int> signalNumbers)
{
    // Once the pipe is set up, later calls return at once; if pipe2 fails, no handler is
    // installed.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : signalNumbers)
        ::sigaction(sig, &action, nullptr);
}

} // namespace UnixSignals
