// Crashes for real: a helper program with the engine's handlers dies of each
// fatal signal and of uncaught exceptions, and leaves its crash file; the next
// start of the real engine sends one report of it to the fake proxy's
// "/report" and deletes the file.

#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Telemetry/CrashReporter.h"
#include "platform/CrashCapture.h"
#include "support/EngineProcess.h"
#include "support/FakeProxy.h"
#include "support/PrivateBus.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

namespace {

// Result of one helper run: `status` tells a crash from a normal exit, and `output` holds the
// helper's stdout and stderr merged.
struct HelperRun {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1; // the signal number after a crash
    QByteArray output;
};

// Starts the crash helper from ORVANE_BINARY_DIR with `how` as its first argument and waits up to
// 15 s for it to finish. Any `logLines` are written as a JSON array into a file in a temporary
// folder, and that file's path goes in as the second argument. The folder lives until this
// function returns, after the helper has finished, so the helper can still read the file.
HelperRun runHelper(const QString& how, const QStringList& logLines = {})
{
    QTemporaryDir dir;
    QStringList args{how};
    if (!logLines.isEmpty()) {
        QFile lines(dir.filePath(QStringLiteral("lines.json")));
        EXPECT_TRUE(lines.open(QIODevice::WriteOnly));
        lines.write(QJsonDocument(QJsonArray::fromStringList(logLines)).toJson());
        // `lines` goes out of scope at the end of this block, which closes and flushes the file
        // before the helper starts.
        args << lines.fileName();
    }
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen Qt platform lets the helper run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/crash_helper"), args);
    EXPECT_TRUE(helper.waitForFinished(15000));
    return {helper.exitStatus(), helper.exitCode(), helper.readAll()};
}

class CrashReportDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An earlier run's crash file or debug log would otherwise pass the existence checks or
        // turn up in a report.
        QFile::remove(CrashReporter::crashFilePath());
        QFile::remove(EngineProcess::debugLogPath());
    }
};

TEST_F(CrashReportDelivery, EachFatalSignalAndUncaughtExceptionKillsTheProcessAndLeavesOneCrashFile)
{
    struct Case {
        const char* how;
        int signal;
        CrashCapture::Kind kind;
        QString message;
    };
    const auto signalMessage = [](int n) { return QStringLiteral("Received signal ") + QString::number(n); };
    // "overflow" must still end in SIGSEGV with a signal record. Both exception cases die of
    // SIGABRT but must be recorded as uncaughtException, with the exception's text or type name as
    // the message.
    const Case cases[] = {
        {"abort", SIGABRT, CrashCapture::Kind::signal, signalMessage(SIGABRT)},
        {"segv", SIGSEGV, CrashCapture::Kind::signal, signalMessage(SIGSEGV)},
        {"bus", SIGBUS, CrashCapture::Kind::signal, signalMessage(SIGBUS)},
        {"fpe", SIGFPE, CrashCapture::Kind::signal, signalMessage(SIGFPE)},
        {"ill", SIGILL, CrashCapture::Kind::signal, signalMessage(SIGILL)},
        // No stack left: the handler runs on its own.
        {"overflow", SIGSEGV, CrashCapture::Kind::signal, signalMessage(SIGSEGV)},
        // Reported once as an exception, although it ends in an abort.
        {"exception", SIGABRT, CrashCapture::Kind::uncaughtException, QStringLiteral("dictation state went missing")},
        {"exception-unnamed", SIGABRT, CrashCapture::Kind::uncaughtException,
         QStringLiteral("(anonymous namespace)::Unnamed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Cleared for each case, so the record read below can only be this case's crash.
        QFile::remove(CrashReporter::crashFilePath());
        const HelperRun run = runHelper(QString::fromLatin1(c.how));
        EXPECT_EQ(run.status, QProcess::CrashExit) << run.output.toStdString();
        EXPECT_EQ(run.code, c.signal);

        const auto record = CrashCapture::read(CrashReporter::crashFilePath());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->kind, c.kind);
        EXPECT_EQ(record->message, c.message);
        EXPECT_EQ(record->logPath, EngineProcess::debugLogPath());
        EXPECT_TRUE(record->stackTrace.contains(QStringLiteral("crash_helper"))) << record->stackTrace.toStdString();
        // The stack trace is stored without a trailing newline.
        EXPECT_FALSE(record->stackTrace.endsWith(QLatin1Char('\n')));
        // No leftover ".partial" sibling may remain next to the finished crash file.
        EXPECT_FALSE(QFileInfo::exists(CrashReporter::crashFilePath() + QStringLiteral(".partial")));
        // The crash file must be readable by its owner alone: the group and other read bits are
        // both zero.
        EXPECT_EQ(QFileInfo(CrashReporter::crashFilePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    }
}

TEST_F(CrashReportDelivery, TheNextEngineStartSendsOneRedactedReportOfTheCrashedRunAndDeletesTheFile)
{
    const QStringList crashedRun{
        QStringLiteral("[NETWORK] POST /transcribe Authorization: Bearer ovd_0123abcd\"}"),
        QStringLiteral("Device token ready: ovd_deadbeef42 stored"),
        QStringLiteral("Falling back to the app token orvane_live_X9_y"),
        QStringLiteral("[PIPE] ⑦ Formatted (42 chars): Dear Anna, the meeting moves\nto Friday at noon.\nBest, Tom"),
        QStringLiteral("[WS] transcript (final): part (two): my bank code is 1234"),
        QStringLiteral("[PIPE] ⑧ Pasting without a quoted text"),
        QStringLiteral("Proxy said: nothing secret here"),
    };
    // The helper is given these lines for its log before it dies, so they can reach the report's
    // logTail.
    ASSERT_EQ(runHelper(QStringLiteral("segv"), crashedRun).code, SIGSEGV);
    ASSERT_TRUE(QFileInfo::exists(CrashReporter::crashFilePath()));

    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QProcessEnvironment env = bus.environment();
    // Points the engine at the fake proxy, which issues no device token.
    env.insert(QStringLiteral("ORVANE_PROXY_BASE"), proxy.baseUrl());
    EngineProcess engine(env);
    ASSERT_TRUE(engine.start());

    const auto reports = [&] { return proxy.requestsTo("/report"); };
    // The report may take up to 20 s. The file's deletion is awaited separately, because it may
    // follow the request.
    ASSERT_TRUE(waitUntil([&] { return !reports().empty(); }, 20000)) << engine.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(CrashReporter::crashFilePath()); }, 5000));
    ASSERT_TRUE(engine.terminate());
    // Counted after the engine has terminated, so exactly one report covers its whole run, with no
    // second send.
    ASSERT_EQ(reports().size(), 1u);

    const FakeRequest request = reports().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
    EXPECT_FALSE(request.header("X-Device-ID").value_or(QByteArray()).isEmpty());
    // The fake issued no device token, so there is none to send.
    EXPECT_FALSE(request.hasHeader("Authorization"));

    const QJsonObject report = QJsonDocument::fromJson(request.body).object();
    // Seven keys: the seven checked below, errorType through logTail, and no others.
    EXPECT_EQ(report.keys().size(), 7);
    EXPECT_EQ(report.value(QStringLiteral("errorType")).toString(), QStringLiteral("Signal"));
    EXPECT_EQ(report.value(QStringLiteral("message")).toString(), QStringLiteral("Received signal %1").arg(SIGSEGV));
    EXPECT_TRUE(report.value(QStringLiteral("stackTrace")).toString().contains(QStringLiteral("crash_helper")));
    EXPECT_EQ(report.value(QStringLiteral("appVersion")).toString(), BuildConfig::version());
    EXPECT_TRUE(report.value(QStringLiteral("osVersion")).toString().contains(QSysInfo::kernelVersion()));
    // Four-digit year, then two-digit fields down to whole seconds, ending in Z for UTC.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(report.value(QStringLiteral("timestamp")).toString())
                    .hasMatch());

    const QString tail = report.value(QStringLiteral("logTail")).toString();
    // The crashed run's log, not the one the reporting start began.
    EXPECT_TRUE(tail.contains(QStringLiteral("Proxy said: nothing secret here")));
    // Lines logged by the reporting start itself must not be in the tail.
    EXPECT_FALSE(tail.contains(QStringLiteral("OrvaneEngine starting...")));
    EXPECT_TRUE(tail.endsWith(QLatin1Char('\n')));
    // Token values are replaced but their "ovd_" or "orvane_" prefixes stay. Transcript text after
    // the label is replaced, including the continuation lines of the multi-line entry. The ⑧ line,
    // which quotes no text, passes through unchanged.
    for (const QString& expected : {
             QStringLiteral("[NETWORK] POST /transcribe Authorization: Bearer [REDACTED]\"}"),
             QStringLiteral("Device token ready: ovd_[REDACTED] stored"),
             QStringLiteral("Falling back to the app token orvane_[REDACTED]"),
             QStringLiteral("[PIPE] ⑦ Formatted (42 chars): [transcript redacted]\n"),
             QStringLiteral("[WS] transcript (final): part (two): [transcript redacted]\n"),
             QStringLiteral("[PIPE] ⑧ Pasting without a quoted text\n"),
         })
        EXPECT_TRUE(tail.contains(expected)) << expected.toStdString() << "\n---\n" << tail.toStdString();
    // No fragment of any redacted value may survive anywhere in the tail, including the later
    // lines of the multi-line transcript and the digits.
    for (const QString& secret : {QStringLiteral("0123abcd"), QStringLiteral("deadbeef42"), QStringLiteral("live_X9"),
                                  QStringLiteral("Dear Anna"), QStringLiteral("Friday"), QStringLiteral("Best, Tom"),
                                  QStringLiteral("1234")})
        EXPECT_FALSE(tail.contains(secret)) << secret.toStdString();
}

TEST_F(CrashReportDelivery, WithoutAProxyTheStartLogsThatItSkipsAndStillDeletesTheFile)
{
    // With a proxy compiled in, removing ORVANE_PROXY_BASE would not leave the engine without one.
    if (BuildConfig::hasProxyBase())
        GTEST_SKIP() << "this build has a proxy built in";
    ASSERT_EQ(runHelper(QStringLiteral("abort")).code, SIGABRT);
    ASSERT_TRUE(QFileInfo::exists(CrashReporter::crashFilePath()));

    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QProcessEnvironment env = bus.environment();
    env.remove(QStringLiteral("ORVANE_PROXY_BASE"));
    EngineProcess engine(env);
    ASSERT_TRUE(engine.start());
    EXPECT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("CrashReporter: No proxy URL configured, skipping report")))
        << engine.output().toStdString() << EngineProcess::logMessages().join('\n').toStdString();
    // The crash file is deleted even though no report was sent.
    EXPECT_FALSE(QFileInfo::exists(CrashReporter::crashFilePath()));
    // If the skip line never appeared, gdb attaches to the still-running engine and prints every
    // thread's backtrace to stderr. This shows in the test output where the engine was.
    if (!EngineProcess::logMessages().contains(QStringLiteral("CrashReporter: No proxy URL configured, skipping report"))) {
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(engine.pid()), QStringLiteral("-batch"), QStringLiteral("-ex"), QStringLiteral("thread apply all bt")});
        gdb.waitForFinished(60000);
        std::cerr << "GDBSTACK\n" << gdb.readAll().toStdString() << std::endl;
    }
    EXPECT_TRUE(engine.terminate());
}

} // namespace
