#include "Helpers/ModelFetchProcess.h"

#include "platform/DetachedProcess.h"
#include "platform/NetworkError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ModelFetchProcess {

namespace {

constexpr int kPollMilliseconds = 100;

QString unexpectedEndText() { return QStringLiteral("The model download stopped unexpectedly."); }

// Started with nothing of the engine but its environment (proxy settings,
// certificate overrides): no other open file, default signal handling.
pid_t spawn(const QString& program, const QStringList& arguments, int outputFd, int& error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> encoded;
    encoded.reserve(arguments.size());
    for (const QString& argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.constData()));
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    error = posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

void reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

QString defaultProgram()
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir(QFileInfo(self).absolutePath()).filePath(QLatin1String(ModelFetchProtocol::kProgramName));
}

Outcome run(const QString& program, const ModelFetchProtocol::Request& request, const Callbacks& callbacks)
{
    Outcome outcome;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        outcome.error = QStringLiteral("The model download could not be started: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return outcome;
    }
    int spawnError = 0;
    const pid_t pid = spawn(program, ModelFetchProtocol::toArguments(request), fds[1], spawnError);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        outcome.error = spawnError == ENOENT
            ? QStringLiteral("The model download program is missing. Reinstall Orvane to restore it.")
            : QStringLiteral("The model download could not be started: %1").arg(QString::fromLocal8Bit(std::strerror(spawnError)));
        return outcome;
    }

    const auto stop = [pid] { DetachedProcess::forceTerminate(pid); };
    ModelFetchProtocol::Reader reader;
    bool ended = false; // the last record came
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        if (callbacks.cancelled && callbacks.cancelled()) {
            stop();
            outcome = {};
            outcome.error = NetworkError::cancelled().errorDescription;
            ended = true;
            break;
        }
        pollfd ready{fds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, kPollMilliseconds);
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        const ssize_t got = polled < 0 ? -1 : ::read(fds[0], buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the program is gone
        reader.feed(QByteArrayView(buffer.data(), got));
        bool refused = false;
        while (std::optional<ModelFetchProtocol::Record> record = reader.next()) {
            using Kind = ModelFetchProtocol::Record::Kind;
            switch (record->kind) {
            case Kind::body:
                refused = ended || !callbacks.body || !callbacks.body(record->body);
                break;
            case Kind::progress:
                if (callbacks.progress && !ended)
                    callbacks.progress(record->received, record->expected);
                break;
            case Kind::status:
                outcome.statusCode = record->statusCode;
                ended = true;
                break;
            case Kind::error:
                outcome.error = record->text.isEmpty() ? NetworkError::unknown().errorDescription : record->text;
                ended = true;
                break;
            case Kind::tooLarge:
                outcome.tooLarge = true;
                ended = true;
                break;
            }
            if (refused)
                break;
        }
        if (refused) {
            stop();
            outcome = {};
            outcome.stopped = true;
            outcome.error = NetworkError::cancelled().errorDescription;
            ended = true;
            break;
        }
        if (reader.malformed()) {
            stop();
            ended = false;
            break;
        }
    }
    ::close(fds[0]);
    reap(pid);
    if (!ended) {
        outcome = {};
        outcome.error = unexpectedEndText();
    }
    return outcome;
}

} // namespace ModelFetchProcess
