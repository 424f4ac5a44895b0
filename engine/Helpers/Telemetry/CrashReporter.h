#pragma once
// Crash reports. The handlers, installed at process entry, only leave a crash
// file in the caches folder (a dying process can do little more safely). The
// next start reads it together with the tail of the crashed run's log, sends
// one report to the proxy's "/report" and deletes the file, sent or not.
// Nothing here surfaces an error: failures are logged or dropped.

#include <QString>
#include <QtGlobal>
#include <optional>

class CrashReporter {
public:
    static constexpr int kLogTailLines = 100;
    static constexpr double kRequestTimeout = 60.0;
    // Caps on what a report carries, whatever the crash file holds.
    static constexpr qsizetype kMaxMessageChars = 4'096;
    static constexpr qsizetype kMaxStackChars = 64 * 1'024;
    static constexpr qint64 kMaxLogTailBytes = 128 * 1'024;
    static constexpr qsizetype kMaxBodyBytes = 512 * 1'024;

    struct Report {
        QString errorType; // "UncaughtException" or "Signal"
        QString message;
        QString stackTrace;
        QString logTail;
    };

    // The crash file in the engine's caches folder.
    static QString crashFilePath();
    static QString crashFilePath(const QString& folder);

    // Takes up a crash left by the previous run and installs the handlers. Runs
    // before this run's log is started: that start moves the crashed run's log
    // aside and deletes old ones, so the tail is read here, first.
    static void configure();
    // The same over another caches folder (tests).
    static void configure(const QString& folder);
    // After start-up: sends the previous run's report, if any, and deletes its crash file.
    static void sendPendingReport();
    static std::optional<Report> pendingReport();

    // Builds and sends one report; the reply is not awaited and not kept.
    static void sendReport(const Report& report);
    // The report as sent: compact JSON with the seven keys.
    static QByteArray reportBody(const Report& report);

    // The last `lines` pieces of the log at `logPath` (from its last
    // kMaxLogTailBytes), with credentials removed and dictated text cut; "(no log
    // file found)" when it cannot be read or is not a regular file.
    static QString readLogTail(const QString& logPath, int lines);
    // Credentials in one log line.
    static QString redactLine(const QString& line);

    // The system's name and version with the kernel release.
    static QString osVersion();
};
