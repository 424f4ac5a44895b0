#pragma once
// Starts the real OrvaneEngine binary for a test, on a private session bus,
// with the test's own XDG folders, and reads its debug log.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

class EngineProcess {
public:
    // OrvaneEngine, the program users start; it hands its process to the
    // engine's program beside it (programPath()).
    static QString enginePath();
    static QString programPath();
    static QString debugLogPath(); // in the test process's XDG cache folder

    // `program`: what is started (enginePath() unless given).
    explicit EngineProcess(const QProcessEnvironment& env, const QStringList& args = {}, const QString& program = {});
    ~EngineProcess();

    bool start();
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Waits (in real time: this is another process) until the log holds `line`.
    static bool waitForLogLine(const QString& line, int timeoutMs = 15000);
    bool terminate(int timeoutMs = 10000); // SIGTERM; true when it exited by itself
    bool waitForFinished(int timeoutMs = 10000);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    QByteArray output() { return m_process.readAllStandardOutput() + m_process.readAllStandardError(); }

    static QStringList logMessages(); // the message part of each line of debug.log

private:
    QProcess m_process;
    QStringList m_args;
};
