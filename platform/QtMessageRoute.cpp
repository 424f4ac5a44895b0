#include "platform/QtMessageRoute.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::atomic<QtMessageRoute::Sink> g_sink{nullptr};
QtMessageHandler g_previous = nullptr;
// A sink that makes Qt speak (a file that cannot be opened) must not loop.
thread_local bool t_inSink = false;

void route(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (const QtMessageRoute::Sink sink = g_sink.load(); sink && !t_inSink) {
        t_inSink = true;
        sink(QtMessageRoute::describe(type, context, message));
        t_inSink = false;
    }
    // Standard error as before; Qt itself ends the process after a fatal one.
    if (g_previous) {
        g_previous(type, context, message);
    } else {
        const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
}

} // namespace

namespace QtMessageRoute {

void install(Sink sink)
{
    g_sink = sink;
    static std::once_flag once;
    std::call_once(once, [] { g_previous = qInstallMessageHandler(route); });
}

QString describe(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* kind = "debug";
    switch (type) {
    case QtDebugMsg: kind = "debug"; break;
    case QtInfoMsg: kind = "info"; break;
    case QtWarningMsg: kind = "warning"; break;
    case QtCriticalMsg: kind = "critical"; break;
    case QtFatalMsg: kind = "fatal"; break;
    }
    QString line = QStringLiteral("Qt ") + QLatin1String(kind);
    if (context.category && std::strcmp(context.category, "default") != 0)
        line += QStringLiteral(" [") + QLatin1String(context.category) + QLatin1Char(']');
    return line + QStringLiteral(": ") + message;
}

} // namespace QtMessageRoute
