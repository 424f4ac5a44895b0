#include "support/RealApplication.h"

#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"

#include <QFile>
#include <QStandardPaths>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

RealApplication::RealApplication(WindowManagerDisplay& wm, QString program, QStringList arguments, QString windowClass)
    : m_wm(wm)
    , m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_windowClass(std::move(windowClass))
{
}

RealApplication::~RealApplication()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool RealApplication::installed() const { return !QStandardPaths::findExecutable(m_program).isEmpty(); }

bool RealApplication::start(int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(m_program, m_arguments);
    if (!m_process.waitForStarted())
        return false;
    return waitUntil([&] {
        for (const unsigned long client : m_wm.clientWindows()) {
            if (classOf(m_wm.display(), client) == m_windowClass)
                m_window = client;
        }
        return m_window != 0;
    }, timeoutMs);
}

QString RealApplication::classOf(Display* display, unsigned long window)
{
    XClassHint hint{nullptr, nullptr};
    QString name;
    if (XGetClassHint(display, Window(window), &hint)) {
        name = QString::fromLocal8Bit(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return name;
}

QString RealApplication::readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

QString RealApplication::catInto(const QString& file) { return QStringLiteral("stty raw -echo; exec cat > '%1'").arg(file); }
