#include "support/EngineProcess.h"

#include "platform/XdgPaths.h"
#include "support/WaitScale.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

QString EngineProcess::enginePath()
{
    return qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/engine/OrvaneEngine");
}

QString EngineProcess::programPath()
{
    return qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/engine/orvane-engine");
}

QString EngineProcess::debugLogPath()
{
    return XdgPaths::cacheHome() + QStringLiteral("/com.kestrelworks.orvane.engine/debug.log");
}

EngineProcess::EngineProcess(const QProcessEnvironment& env, const QStringList& args, const QString& program)
    : m_args(args)
{
    // Start-up preloads the on-device model: a test engine must never fetch it from
    // the internet. Nothing listens on the discard port, so the download fails at once.
    QProcessEnvironment engineEnv = env;
    if (!engineEnv.contains(QStringLiteral("ORVANE_MODEL_BASE_URL")))
        engineEnv.insert(QStringLiteral("ORVANE_MODEL_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    m_process.setProcessEnvironment(engineEnv);
    m_process.setProgram(program.isEmpty() ? enginePath() : program);
    m_process.setArguments(args);
}

EngineProcess::~EngineProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool EngineProcess::start()
{
    m_process.start();
    return m_process.waitForStarted(5000);
}

QStringList EngineProcess::logMessages()
{
    QFile f(debugLogPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty())
            continue;
        const QString line = QString::fromUtf8(raw);
        // "[time] [File:line] message"
        const qsizetype second = line.indexOf(QStringLiteral("] "), line.indexOf(QStringLiteral("] ")) + 2);
        out << (second >= 0 ? line.mid(second + 2) : line);
    }
    return out;
}

bool EngineProcess::waitForLogLine(const QString& line, int timeoutMs)
{
    QDeadlineTimer deadline(scaledWaitMs(timeoutMs));
    while (!deadline.hasExpired()) {
        if (logMessages().contains(line))
            return true;
        QThread::msleep(20);
    }
    return false;
}

bool EngineProcess::terminate(int timeoutMs)
{
    m_process.terminate();
    return waitForFinished(timeoutMs);
}

bool EngineProcess::waitForFinished(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    return m_process.waitForFinished(scaledWaitMs(timeoutMs));
}
