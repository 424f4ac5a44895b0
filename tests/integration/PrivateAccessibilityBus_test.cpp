// A test's own session bus starts an accessibility bus of its own when a
// program on it asks, and that bus stays the test's: the shared desktop's
// display never names it, programs on the desktop stay on the desktop's
// accessibility bus, and programs on the test's bus join the test's. A Qt
// program whose accessibility bus ended while it was joining it (another
// test's, ending with that test) aborted inside Qt's bus code.

#include "support/PrivateBus.h"
#include "support/QtTestPrinters.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr char kChildStopFile[] = "ORVANE_A11Y_CHILD_STOP_FILE";

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(scaledWaitMs(30000))) {
        process.kill();
        process.waitForFinished(3000);
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The accessibility bus address the root window of the shared display names; empty when none.
QString displayedAddress()
{
    const QString out = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("AT_SPI_BUS")});
    const qsizetype equals = out.indexOf(QStringLiteral(" = \""));
    return out.startsWith(QStringLiteral("AT_SPI_BUS(")) && equals > 0 ? out.mid(equals + 4).chopped(1) : QString();
}

// The accessibility bus of the session at `sessionAddress` (started if it is not running).
QString accessibilityBusOf(const QString& sessionAddress)
{
    return run(QStringLiteral("dbus-send"),
               {QStringLiteral("--bus=") + sessionAddress, QStringLiteral("--reply-timeout=") + QString::number(scaledWaitMs(60000)),
                QStringLiteral("--print-reply=literal"), QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.a11y.Bus.GetAddress")});
}

bool registryAnswers(const QString& a11yAddress)
{
    QProcess ping;
    ping.start(QStringLiteral("dbus-send"),
               {QStringLiteral("--bus=") + a11yAddress, QStringLiteral("--reply-timeout=") + QString::number(scaledWaitMs(60000)),
                QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.atspi.Registry"),
                QStringLiteral("/org/a11y/atspi/registry"), QStringLiteral("org.freedesktop.DBus.Peer.Ping")});
    return ping.waitForFinished(scaledWaitMs(90000)) && ping.exitStatus() == QProcess::NormalExit && ping.exitCode() == 0;
}

// What the bus at `address` says to `method` of its own interface.
QString askBus(const QString& address, const QString& method, const QStringList& arguments = {})
{
    return run(QStringLiteral("dbus-send"),
               QStringList{QStringLiteral("--bus=") + address, QStringLiteral("--print-reply=literal"),
                           QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                           QStringLiteral("org.freedesktop.DBus.") + method}
                   + arguments);
}

// Whether a program with this process id holds a connection on the bus at `address`.
bool joined(const QString& address, qint64 pid)
{
    static const QRegularExpression uniqueName(QStringLiteral(":[0-9]+\\.[0-9]+"));
    for (const QRegularExpressionMatch& name : uniqueName.globalMatch(askBus(address, QStringLiteral("ListNames")))) {
        const QString owner = askBus(address, QStringLiteral("GetConnectionUnixProcessID"),
                                     {QStringLiteral("string:") + name.captured()});
        if (owner.section(QLatin1Char(' '), -1).toLongLong() == pid)
            return true;
    }
    return false;
}

class PrivateAccessibilityBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet(kChildStopFile))
            return;
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "needs a display";
        desktopA11y = accessibilityBusOf(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_FALSE(desktopA11y.isEmpty()) << "the desktop has no accessibility bus";
    }

    QString desktopA11y;
};

TEST_F(PrivateAccessibilityBus, TheDesktopsDisplayNeverNamesIt)
{
    const QString before = displayedAddress();
    QString ownA11y;
    {
        PrivateBus bus;
        ASSERT_TRUE(bus.isRunning());
        ownA11y = accessibilityBusOf(bus.address());
        ASSERT_FALSE(ownA11y.isEmpty());
        ASSERT_NE(ownA11y, desktopA11y);
        ASSERT_TRUE(registryAnswers(ownA11y)) << "the test's accessibility bus is up";
        EXPECT_EQ(displayedAddress(), before);
    }
    // Its bus ended, the test's accessibility bus ends with it, and leaves the display as it was.
    EXPECT_TRUE(waitUntil([&] { return !registryAnswers(ownA11y); }, 60000));
    EXPECT_EQ(displayedAddress(), before);
}

// Each program joins the accessibility bus its own session names, whichever
// test's bus has one running at the time.
TEST_F(PrivateAccessibilityBus, ProgramsJoinTheOneOfTheirOwnSession)
{
    if (qEnvironmentVariableIsSet(kChildStopFile)) {
        // The child: a Qt program with a window, until it is told to end.
        // A widget: a bare QWindow has nothing to show on the accessibility bus.
        QLineEdit field;
        field.show();
        const QString stop = qEnvironmentVariable(kChildStopFile);
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(stop); }, 300000));
        return;
    }
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString ownA11y = accessibilityBusOf(bus.address());
    ASSERT_FALSE(ownA11y.isEmpty());
    ASSERT_TRUE(registryAnswers(ownA11y));

    struct Case {
        const char* what;
        QProcessEnvironment environment;
        QString expected;
        QString other;
    };
    const Case cases[] = {
        {"a program on the desktop's session", QProcessEnvironment::systemEnvironment(), desktopA11y, ownA11y},
        {"a program on the test's session", bus.environment(), ownA11y, desktopA11y},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString stop = dir.filePath(QStringLiteral("stop"));
        QProcessEnvironment env = each.environment;
        env.insert(QString::fromLatin1(kChildStopFile), stop);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=PrivateAccessibilityBus.ProgramsJoinTheOneOfTheirOwnSession")});
        ASSERT_TRUE(child.waitForStarted(scaledWaitMs(10000)));
        const qint64 pid = child.processId();
        EXPECT_TRUE(waitUntil([&] { return joined(each.expected, pid) || joined(each.other, pid); }, 30000))
            << "joined no accessibility bus";
        EXPECT_TRUE(joined(each.expected, pid));
        EXPECT_FALSE(joined(each.other, pid));

        QFile(stop).open(QIODevice::WriteOnly);
        EXPECT_TRUE(child.waitForFinished(scaledWaitMs(60000)));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    }
}

} // namespace
