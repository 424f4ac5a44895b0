// The focused field of a real accessible program (a small Qt window with
// accessibility on) read over the desktop's accessibility bus, and the same
// read where there is no accessibility bus.

#include "Helpers/FieldContext/InputContextHelper.h"
#include "platform/FocusedFieldReader.h"
#include "support/AccessibleFieldWindow.h"
#include "support/PrivateBus.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool onDesktop()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && !qEnvironmentVariableIsSet("ORVANE_NO_A11Y_CHILD");
}

// The read right after the window showed may come before it registered on the bus.
std::optional<InputFieldContext> readWhenRegistered(qint64 pid)
{
    std::optional<InputFieldContext> context;
    for (int attempt = 0; attempt < 50; ++attempt) {
        context = InputContextHelper::getInputContext(pid);
        if (context && context->roleDescription)
            break;
        QThread::msleep(100);
    }
    return context;
}

TEST(InputContextHelper, ReadsTheFocusedFieldOfAnAccessibleProgram)
{
    if (!onDesktop())
        GTEST_SKIP() << "no desktop (run inside scripts/desktop-session.sh)";
    AccessibleFieldWindow window;
    ASSERT_TRUE(window.ready());
    const std::optional<InputFieldContext> context = readWhenRegistered(window.pid());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->appName, QStringLiteral("Field Window"));
    EXPECT_EQ(context->fieldDescription, std::optional<QString>(QStringLiteral("Mail search")));
    EXPECT_EQ(context->roleDescription, std::optional<QString>(QStringLiteral("text")));
    // Qt 6.4 publishes no "placeholder-text" attribute; the field's own text stays out.
    EXPECT_FALSE(context->placeholder.has_value());
}

// A program that stopped answering costs the pipeline about a second, and the
// context goes on with the program's name.
TEST(InputContextHelper, AProgramThatDoesNotAnswerCostsAtMostTheBound)
{
    if (!onDesktop())
        GTEST_SKIP() << "no desktop (run inside scripts/desktop-session.sh)";
    AccessibleFieldWindow window;
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(readWhenRegistered(window.pid()));
    ::kill(pid_t(window.pid()), SIGSTOP);
    QElapsedTimer clock;
    clock.start();
    const std::optional<InputFieldContext> context = InputContextHelper::getInputContext(window.pid());
    const qint64 elapsed = clock.elapsed();
    ::kill(pid_t(window.pid()), SIGCONT);
    ASSERT_TRUE(context);
    EXPECT_LT(elapsed, InputContextHelper::kReadBound.count() + 300);
    EXPECT_FALSE(context->appName.isEmpty());
    EXPECT_FALSE(context->roleDescription.has_value());
}

TEST(InputContextHelper, AQuitProgramGivesNoContext)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(InputContextHelper::getInputContext(child).has_value());
}

// Run in a child process on a session bus without an accessibility bus.
TEST(InputContextHelper, WithoutAnAccessibilityBusOnlyTheNameIsKnown)
{
    if (qEnvironmentVariableIsSet("ORVANE_NO_A11Y_CHILD")) {
        QElapsedTimer clock;
        clock.start();
        const std::optional<InputFieldContext> context = InputContextHelper::getInputContext(QCoreApplication::applicationPid());
        ASSERT_TRUE(context);
        EXPECT_EQ(context->appName, QStringLiteral("InputContextHel")); // the process's command name
        EXPECT_FALSE(context->placeholder || context->fieldDescription || context->roleDescription);
        EXPECT_LT(clock.elapsed(), InputContextHelper::kReadBound.count() + 300);
        return;
    }
    PrivateBus bus(PrivateBus::Accessibility::None);
    ASSERT_TRUE(bus.isRunning());
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("ORVANE_NO_A11Y_CHILD"), QStringLiteral("1"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=InputContextHelper.WithoutAnAccessibilityBusOnlyTheNameIsKnown")});
    ASSERT_TRUE(child.waitForFinished(20000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
} // namespace
