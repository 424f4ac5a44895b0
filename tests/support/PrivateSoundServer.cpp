#include "support/PrivateSoundServer.h"

#include <QFile>
#include <QProcessEnvironment>

void startPrivateSoundServer(QProcess& server, const QString& dir, const QString& socket)
{
    QFile script(dir + QStringLiteral("/server.pa"));
    if (!script.open(QIODevice::WriteOnly))
        return;
    script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                "load-module module-null-sink sink_name=speakers\n")
                     .arg(socket)
                     .toUtf8());
    script.close();
    QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
    serverEnv.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir + QStringLiteral("/runtime"));
    serverEnv.insert(QStringLiteral("PULSE_STATE_PATH"), dir + QStringLiteral("/state"));
    serverEnv.remove(QStringLiteral("PULSE_SERVER"));
    // Off the session bus, where the desktop's server holds the name.
    serverEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir
                                                                     + QStringLiteral("/no-bus"));
    server.setProcessEnvironment(serverEnv);
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                  QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"),
                  QStringLiteral("-F"), script.fileName()});
}
