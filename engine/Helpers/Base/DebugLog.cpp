#include "Helpers/Base/DebugLog.h"

#include "Shared/PeerText.h"
#include "platform/QtMessageRoute.h"
#include "platform/WriteAll.h"
#include "platform/XdgPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt's messages: into the shared log once it has started (a duplicate engine
// never starts it: the running engine's file is not ours to move aside); the
// first few from before, when it starts.
constexpr qsizetype kMaxEarlyQtMessages = 100;
std::atomic<DebugLog*> g_started{nullptr};
std::mutex g_earlyMutex;
QStringList g_early;

void logQtMessage(const QString& line)
{
    if (DebugLog* log = g_started.load()) {
        log->log(line, "Qt", 0);
        return;
    }
    std::unique_lock lock(g_earlyMutex);
    if (DebugLog* log = g_started.load()) {
        lock.unlock();
        log->log(line, "Qt", 0);
    } else if (g_early.size() < kMaxEarlyQtMessages) {
        g_early << line;
    }
}
} // namespace

DebugLog& DebugLog::shared()
{
    static DebugLog instance(defaultFolder(), {}, ::isatty(STDOUT_FILENO) == 1);
    [[maybe_unused]] static const bool started = [] {
        std::lock_guard lock(g_earlyMutex);
        for (const QString& line : std::as_const(g_early))
            instance.log(line, "Qt", 0);
        g_early.clear();
        g_started = &instance;
        return true;
    }();
    return instance;
}

void DebugLog::routeQtMessages() { QtMessageRoute::install(logQtMessage); }

void debugLog(const QString& message, std::source_location location) { DebugLog::shared().log(message, location); }

QString DebugLog::defaultFolder()
{
    return XdgPaths::cacheHome() + QStringLiteral("/com.kestrelworks.orvane.engine");
}

DebugLog::DebugLog(const QString& folder, Clock clock, bool echoToStdout)
    : m_folder(folder)
    , m_logPath(folder + QStringLiteral("/debug.log"))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
    , m_echo(echoToStdout)
{
    XdgPaths::ensurePrivateDir(m_folder);
    rotatePreviousLog();
    cleanOldLogs();
    QString error;
    if (!writeFresh(QByteArray(), &error))
        reportUnwritable(error);
    log(QStringLiteral("=== OrvaneShortcut Debug Log Started ==="));
    log(QStringLiteral("Log file: ") + m_logPath);
}

QString DebugLog::fileStem(const char* file)
{
    QString name = QString::fromUtf8(file ? file : "");
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name = name.left(dot);
    return name;
}

QString DebugLog::formatLine(const QDateTime& time, const char* file, int line, const QString& message)
{
    return QLatin1Char('[') + time.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("] [") + fileStem(file)
        + QLatin1Char(':') + QString::number(line) + QStringLiteral("] ") + PeerText::clean(message, kMaxMessageBytes)
        + QLatin1Char('\n');
}

void DebugLog::rotatePreviousLog()
{
    const QFileInfo info(m_logPath);
    if (!info.exists() || info.size() <= 0)
        return;
    const QString stamp = m_clock().toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
    const QString target = m_folder + QStringLiteral("/debug-") + stamp + QStringLiteral(".log");
    if (QFileInfo::exists(target))
        return; // a start-up within the same second: the fresh file replaces it
    QFile::rename(m_logPath, target);
}

void DebugLog::cleanOldLogs()
{
    const QDateTime cutoff = m_clock().addSecs(-kOldLogAgeSeconds);
    QDir dir(m_folder);
    if (!dir.exists())
        return;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (!name.startsWith(QLatin1String("debug-")) || entry.suffix() != QLatin1String("log"))
            continue;
        // Creation time where the file system keeps one; a move keeps both stamps.
        QDateTime created = entry.birthTime();
        if (!created.isValid())
            created = entry.lastModified();
        if (!created.isValid())
            continue;
        if (created < cutoff)
            QFile::remove(entry.absoluteFilePath());
    }
}

// Replaced whole through a private temporary file and a rename, never synced:
// a log needs no durability, and the engine's start must not wait on the disk.
bool DebugLog::writeFresh(const QByteArray& content, QString* error)
{
    QByteArray temporary = QFile::encodeName(m_logPath) + QByteArrayLiteral(".XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // owner-only from its creation
    int failure = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (!writeAll(fd, content.constData(), static_cast<size_t>(content.size())))
            failure = errno ? errno : EIO;
        if (::close(fd) != 0 && !failure)
            failure = errno;
        if (!failure && ::rename(temporary.constData(), QFile::encodeName(m_logPath).constData()) != 0)
            failure = errno;
        if (failure)
            ::unlink(temporary.constData());
    }
    if (failure) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(failure));
        return false;
    }
    return true;
}

void DebugLog::rotateIfNeeded()
{
    ++m_writeCount;
    // Also looked at once the lines since the last look may have passed the
    // limit, so long lines cannot carry the file far beyond it.
    if (m_writeCount % kCheckInterval != 0 && m_sizeEstimate <= kMaxFileSize)
        return;
    struct stat st {};
    if (::stat(QFile::encodeName(m_logPath).constData(), &st) != 0)
        return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    m_sizeEstimate = size;
    if (size <= kMaxFileSize)
        return;
    if (writeFresh(QByteArray())) // a failure shows with the notice below
        m_sizeEstimate = 0;
    ++m_writeCount; // the notice counts as a line of its own
    writeLine(QStringLiteral("=== Log rotated (was %1 bytes) ===").arg(size), __FILE__, __LINE__);
}

void DebugLog::log(const QString& message, std::source_location location)
{
    log(message, location.file_name(), static_cast<int>(location.line()));
}

void DebugLog::log(const QString& message, const char* file, int line)
{
    std::lock_guard lock(m_mutex);
    rotateIfNeeded();
    writeLine(message, file, line);
}

void DebugLog::writeLine(const QString& message, const char* file, int line)
{
    const QByteArray bytes = formatLine(m_clock(), file, line, message).toUtf8();
    if (m_echo)
        writeAll(STDOUT_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
    const QByteArray path = QFile::encodeName(m_logPath);
    QString error;
    bool written = false;
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        written = writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
        m_sizeEstimate += static_cast<std::uint64_t>(bytes.size());
        if (!written)
            error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
    } else {
        // Deleted or moved away under us: start the file again with this line.
        written = writeFresh(bytes, &error);
        if (written)
            m_sizeEstimate = static_cast<std::uint64_t>(bytes.size());
    }
    if (written) {
        m_unwritable = false;
        return;
    }
    // The only diagnostics left: standard error, with one notice per spell.
    reportUnwritable(error);
    if (!m_echo)
        writeAll(STDERR_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void DebugLog::reportUnwritable(const QString& error)
{
    if (m_unwritable)
        return;
    m_unwritable = true;
    const QByteArray notice =
        formatLine(m_clock(), __FILE__, __LINE__,
                   QStringLiteral("Debug log %1 cannot be written (%2); its lines go to standard error until it can")
                       .arg(m_logPath, error))
            .toUtf8();
    writeAll(STDERR_FILENO, notice.constData(), static_cast<size_t>(notice.size()));
}

void DebugLog::appendToRunningLog(const QString& message, std::source_location location)
{
    const QByteArray bytes = formatLine(QDateTime::currentDateTime(), location.file_name(),
                                        static_cast<int>(location.line()), message)
                                 .toUtf8();
    // Always on stderr too: the running engine may not have created its file yet.
    writeAll(STDERR_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
    const QByteArray path = QFile::encodeName(defaultFolder() + QStringLiteral("/debug.log"));
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    ::close(fd);
}
