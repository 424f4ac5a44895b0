// Holds a session-bus name until it is killed: a stand-in for a program that
// owns the name. With --ignore-term it does not quit on SIGTERM (a hung engine).
//   bus_name_holder <name> [--ignore-term]
// Prints "ready" once the name is held.

#include <QCoreApplication>
#include <QDBusConnection>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    if (args.contains(QStringLiteral("--ignore-term")))
        std::signal(SIGTERM, SIG_IGN);
    if (!QDBusConnection::sessionBus().registerService(args.at(1)))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
