// Holds a session-bus name until it is killed: a stand-in for a program that
// owns the name. With --ignore-term it does not quit on SIGTERM (a hung engine);
// with --swallow-calls it takes every method call on any path and never
// answers (a peer that hangs, such as a prompt nobody answers), printing
// "call <member>" for each.
//   bus_name_holder <name> [--ignore-term] [--swallow-calls]
// Prints "ready" once the name is held.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <csignal>
#include <cstdio>

namespace {
class Swallower : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        std::printf("call %s\n", qPrintable(message.member()));
        std::fflush(stdout);
        return true;
    }
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    if (args.contains(QStringLiteral("--ignore-term")))
        std::signal(SIGTERM, SIG_IGN);
    Swallower swallower;
    if (args.contains(QStringLiteral("--swallow-calls")) &&
        !QDBusConnection::sessionBus().registerVirtualObject(QStringLiteral("/"), &swallower,
                                                             QDBusConnection::SubPath))
        return 1;
    if (!QDBusConnection::sessionBus().registerService(args.at(1)))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
