#include "AccessibleFieldWindow.h"

AccessibleFieldWindow::AccessibleFieldWindow(const QProcessEnvironment& env)
{
    QProcessEnvironment e = env;
    e.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_process.setProcessEnvironment(e);
    m_process.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/accessible_field_window"),
                    {QStringLiteral("Search mail"), QStringLiteral("Mail search")});
    m_ready = m_process.waitForStarted(5000) && m_process.waitForReadyRead(10000)
        && m_process.readAllStandardOutput().contains("ready");
}

AccessibleFieldWindow::~AccessibleFieldWindow()
{
    m_process.kill();
    m_process.waitForFinished(3000);
}
