#pragma once
// A program of the test's that takes the Secret Service's name on a bus
// (free to anyone when no keyring runs) and answers wrongly or not at all:
// tools/hostile_secret_service.py, whose modes say how. The same for
// tools/locked_secret_service.py, a well-behaved one whose keyring is locked.

#include "support/PrivateBus.h"
#include "support/WaitScale.h"

#include <QProcess>
#include <QStringList>

class HostileSecretService {
public:
    HostileSecretService(const PrivateBus& bus, const QString& mode, const QStringList& arguments = {},
                         const QString& script = QStringLiteral("hostile_secret_service.py"))
    {
        m_process.setProcessEnvironment(bus.environment());
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/tests/support/tools/") + script,
                                    mode}
                            + arguments);
        m_ready = m_process.waitForReadyRead(scaledWaitMs(10000)) && m_process.readLine().trimmed() == "ready";
    }
    ~HostileSecretService()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool ready() const { return m_ready; }
    // How many calls of `member` the service has taken so far (SearchItems: for
    // `account` only, when given).
    int calls(const QString& member, const QString& account = QString())
    {
        m_process.waitForReadyRead(0);
        while (m_process.canReadLine())
            m_calls << QString::fromUtf8(m_process.readLine().trimmed());
        const QString prefix = QStringLiteral("call ") + member;
        const QString exact = account.isNull() ? QString() : prefix + QStringLiteral(" account=") + account;
        int count = 0;
        for (const QString& line : m_calls)
            count += exact.isNull() ? (line == prefix || line.startsWith(prefix + QLatin1Char(' '))) : line == exact;
        return count;
    }

private:
    QProcess m_process;
    bool m_ready = false;
    QStringList m_calls;
};
