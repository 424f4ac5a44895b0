#pragma once
// The engine's one diagnostic log: a fresh "debug.log" per run in the engine's
// caches folder, the previous run's file moved aside, old ones deleted after
// five days, emptied when it outgrows 5 MB. One synchronous call per line.
// While the file cannot be written, lines go to standard error instead.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <source_location>

class DebugLog {
public:
    static constexpr std::int64_t kCheckInterval = 100;
    static constexpr std::uint64_t kMaxFileSize = 5'000'000;
    static constexpr qint64 kOldLogAgeSeconds = 432'000;
    // A message longer than this (UTF-8 bytes, escapes included) is cut: one
    // line can never swell the file by more than this.
    static constexpr qsizetype kMaxMessageBytes = 8192;

    using Clock = std::function<QDateTime()>;

    static DebugLog& shared();
    // The folder "com.kestrelworks.orvane.engine" in the user's caches folder.
    static QString defaultFolder();

    // A log in `folder` (tests); `clock` gives the local time used for stamps and ages.
    explicit DebugLog(const QString& folder, Clock clock = {}, bool echoToStdout = false);

    void log(const QString& message, std::source_location location = std::source_location::current());
    // The same with an explicit file and line, for callers that forward a location.
    void log(const QString& message, const char* file, int line);

    // Appends one line to the log of an engine that is already running, without
    // the start-up work (no move-aside, no fresh file). For a duplicate start.
    static void appendToRunningLog(const QString& message,
                                   std::source_location location = std::source_location::current());

    // Qt's own messages (warnings, QML errors, failed library loads) into the
    // shared log from the time it starts, and on standard error as before.
    static void routeQtMessages();

    QString logPath() const { return m_logPath; }
    QString folder() const { return m_folder; }

    // "[HH:mm:ss.SSS] [Stem:line] message\n", one line whatever the message
    // holds: its control characters are escaped and it is cut to kMaxMessageBytes.
    static QString formatLine(const QDateTime& time, const char* file, int line, const QString& message);
    static QString fileStem(const char* file);

private:
    void rotatePreviousLog();
    void cleanOldLogs();
    bool writeFresh(const QByteArray& content, QString* error = nullptr);
    void reportUnwritable(const QString& error);
    void rotateIfNeeded();
    void writeLine(const QString& message, const char* file, int line);

    QString m_folder;
    QString m_logPath;
    Clock m_clock;
    bool m_echo = false;
    std::int64_t m_writeCount = 0;
    std::uint64_t m_sizeEstimate = 0; // the file's size at the last look, plus what was written since
    bool m_unwritable = false; // in a spell of failed writes (notice given)
    std::recursive_mutex m_mutex;
};

// The engine's one log call: a line of the shared log, stamped "[File:line]"
// with the place that calls it.
void debugLog(const QString& message, std::source_location location = std::source_location::current());
