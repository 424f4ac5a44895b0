// The crash report's log tail (how much, what is redacted, what is cut), the
// request it goes out as, and the start-up order that keeps a crashed run's
// log readable.

#include "Helpers/Account/DeviceIdentifier.h"
#include "Helpers/Account/DeviceTokenManager.h"
#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Telemetry/CrashReporter.h"
#include "support/FakeKeychain.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

namespace {

// Always writes to the same debug.log in the folder and truncates it, so each call replaces the
// content of the one before. A failed open is recorded as a test failure, but the path is still
// returned.
QString writeLog(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath(QStringLiteral("debug.log"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    return path;
}

// Gives every line the same timestamp and source prefix, so it reads like the first line of a log
// entry. In the cut tests, a line without this prefix counts as part of the entry above it.
QString entry(const QString& message) { return QStringLiteral("[08:15:00.123] [RecordingController:42] ") + message; }

// Three inputs give the same placeholder: a path that does not exist, an empty path, and a file
// holding bytes that are not valid UTF-8.
TEST(CrashLogTail, AMissingOrUnreadableLogGivesThePlaceholder)
{
    QTemporaryDir dir;
    EXPECT_EQ(CrashReporter::readLogTail(dir.filePath(QStringLiteral("absent.log")), 100),
              QStringLiteral("(no log file found)"));
    EXPECT_EQ(CrashReporter::readLogTail(QString(), 100), QStringLiteral("(no log file found)"));
    EXPECT_EQ(CrashReporter::readLogTail(writeLog(dir, QByteArray("ok\n\xff\xfe broken\n")), 100),
              QStringLiteral("(no log file found)"));
}

TEST(CrashLogTail, KeepsTheLastPiecesOfTheLogWithItsFinalLineFeed)
{
    QTemporaryDir dir;
    QByteArray thirty, hundredFifty;
    for (int i = 1; i <= 150; ++i) {
        const QByteArray line = entry(QStringLiteral("line %1").arg(i)).toUtf8() + '\n';
        if (i <= 30)
            thirty += line;
        hundredFifty += line;
    }
    // Thirty lines are fewer than the 100 pieces asked for, so the whole file comes back
    // unchanged.
    EXPECT_EQ(CrashReporter::readLogTail(writeLog(dir, thirty), 100), QString::fromUtf8(thirty));

    // 100 pieces: the last 99 lines and the empty piece after the final line feed.
    const QString tail = CrashReporter::readLogTail(writeLog(dir, hundredFifty), 100);
    EXPECT_TRUE(tail.startsWith(entry(QStringLiteral("line 52\n"))));
    EXPECT_TRUE(tail.endsWith(entry(QStringLiteral("line 150\n"))));
    EXPECT_EQ(tail.count(QLatin1Char('\n')), 99);
}

// redactLine is case-sensitive: "Bearer" is redacted but "bearer" is not. Each device-token
// occurrence on a line is redacted on its own. The app-token case keeps its text only up to the
// first underscore.
TEST(CrashLogTail, CredentialsAreRedactedInEveryLine)
{
    // Taking the prefix from the build configuration keeps these cases valid whatever prefix the
    // build uses.
    const QString prefix = BuildConfig::deviceTokenPrefix();
    const struct {
        QString line;
        QString expected;
    } cases[] = {
        {QStringLiteral("Authorization: Bearer abc.DEF-123 sent"), QStringLiteral("Authorization: Bearer [REDACTED] sent")},
        {QStringLiteral("{\"auth\":\"Bearer xyz\"}"), QStringLiteral("{\"auth\":\"Bearer [REDACTED]\"}")},
        {QStringLiteral("bearer lower stays"), QStringLiteral("bearer lower stays")},
        {QStringLiteral("token ") + prefix + QStringLiteral("00ff9a and ") + prefix + QStringLiteral("beef"),
         QStringLiteral("token ") + prefix + QStringLiteral("[REDACTED] and ") + prefix + QStringLiteral("[REDACTED]")},
        // Only lower-case hexadecimal digits belong to a device token.
        {QStringLiteral("token ") + prefix + QStringLiteral("abcXYZ"), QStringLiteral("token ") + prefix + QStringLiteral("[REDACTED]XYZ")},
        {QStringLiteral("app token orvane_live_A1_b2 used"), QStringLiteral("app token orvane_[REDACTED] used")},
        {QStringLiteral("nothing to hide"), QStringLiteral("nothing to hide")},
    };
    // Streaming the input line into the failure message shows which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(CrashReporter::redactLine(c.line), c.expected) << c.line.toStdString();
}

// The cut replaces everything after the last ": " with a marker, even when nothing follows the
// separator. A separator alone does not trigger the cut, as the last case shows. A dictation line
// with no separator also stays whole.
TEST(CrashLogTail, DictatedTextIsCutAfterItsLastSeparator)
{
    const struct {
        QString message;
        QString expected;
    } cases[] = {
        {QStringLiteral("[PIPE] ⑦ Formatted: "), QStringLiteral("[PIPE] ⑦ Formatted: [transcript redacted]")},
        {QStringLiteral("[PIPE] ⑥ Raw (12 chars): hello there"), QStringLiteral("[PIPE] ⑥ Raw (12 chars): [transcript redacted]")},
        {QStringLiteral("[WS] transcript (a): b (c): secret"), QStringLiteral("[WS] transcript (a): b (c): [transcript redacted]")},
        {QStringLiteral("[WS] partial: one: two"), QStringLiteral("[WS] partial: one: [transcript redacted]")},
        {QStringLiteral("[WS] result done: text"), QStringLiteral("[WS] result done: [transcript redacted]")},
        {QStringLiteral("[PIPE] ⑧ Pasted"), QStringLiteral("[PIPE] ⑧ Pasted")},
        {QStringLiteral("Proxy said: fine"), QStringLiteral("Proxy said: fine")},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        // Each case goes through readLogTail as a one-entry log, so these cuts are applied by the
        // tail reader and not by redactLine alone.
        const QString tail = CrashReporter::readLogTail(writeLog(dir, entry(c.message).toUtf8() + '\n'), 100);
        EXPECT_EQ(tail, entry(c.expected) + QLatin1Char('\n')) << c.message.toStdString();
    }
}

// The dictated entry's continuation lines, including its blank line, go away with its cut. The
// uncut error entry keeps its continuation lines.
TEST(CrashLogTail, ContinuationLinesGoWithTheirCutEntry)
{
    QTemporaryDir dir;
    const QString log = entry(QStringLiteral("before\n"))
        + entry(QStringLiteral("[PIPE] ⑦ Formatted (30 chars): Dear Anna,\nsee you Friday\n\nBest\n"))
        + entry(QStringLiteral("Error body: {\n  \"detail\": \"busy\"\n}\n")) + entry(QStringLiteral("after\n"));
    EXPECT_EQ(CrashReporter::readLogTail(writeLog(dir, log.toUtf8()), 100),
              entry(QStringLiteral("before\n")) + entry(QStringLiteral("[PIPE] ⑦ Formatted (30 chars): [transcript redacted]\n"))
                  + entry(QStringLiteral("Error body: {\n  \"detail\": \"busy\"\n}\n")) + entry(QStringLiteral("after\n")));

    // A tail that opens inside a cut entry drops the entry's rest as well.
    const QString opensInside = entry(QStringLiteral("[WS] transcript: first\nsecond\nthird\n")) + entry(QStringLiteral("last\n"));
    // This log splits into five pieces: the cut entry's first line, "second", "third", the last
    // entry and an empty piece. Keeping three leaves "third", the last entry and the empty piece.
    // "third" belongs to a cut entry whose head fell outside the tail, so it is dropped too.
    EXPECT_EQ(CrashReporter::readLogTail(writeLog(dir, opensInside.toUtf8()), 3), entry(QStringLiteral("last\n")));
}

TEST(CrashReport, TheRequestCarriesTheSevenKeysTheDeviceIdAndTheTokenWhenHeld)
{
    // The fake keychain backend stays installed until the end of the test. The token manager then
    // reads the token saved below from it.
    auto keychain = std::make_shared<FakeKeychain>();
    KeychainHelper::setBackend(keychain);
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    // The environment variable sets the proxy base, so the report reaches the local fake proxy.
    qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
    // A token held from an earlier registration.
    const QString token = BuildConfig::deviceTokenPrefix() + QStringLiteral("a1b2");
    KeychainHelper::save(QString::fromLatin1(DeviceTokenManager::kKeychainKey), token);
    // The device id is stored next to the token and is this machine's hardware UUID.
    KeychainHelper::save(QString::fromLatin1(DeviceTokenManager::kKeychainDeviceIdKey), DeviceIdentifier::shared().hardwareUUID());

    // Sent as soon as the stored token is read (the manager reads it on a thread of its own).
    CrashReporter::sendReport({QStringLiteral("UncaughtException"), QStringLiteral("boom"), QStringLiteral("f1\nf2"),
                               QStringLiteral("tail\n")});
    // Waits up to 10000 ms, because the request goes out only after the manager reads the token on
    // its own thread.
    ASSERT_TRUE(proxy.waitForRequests(1, 10000));
    // Confirms the manager loaded the saved token, so the Authorization header checked below comes
    // from the keychain.
    EXPECT_EQ(DeviceTokenManager::shared().token(), std::optional<QString>(token));
    const FakeRequest request = proxy.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/report");
    EXPECT_EQ(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
    // Only the presence of a non-empty device id header is checked, not its value.
    EXPECT_FALSE(request.header("X-Device-ID").value_or(QByteArray()).isEmpty());
    EXPECT_EQ(request.header("Authorization"), std::optional<QByteArray>("Bearer " + token.toUtf8()));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(QStringLiteral("errorType")).toString(), QStringLiteral("UncaughtException"));
    EXPECT_EQ(body.value(QStringLiteral("message")).toString(), QStringLiteral("boom"));
    EXPECT_EQ(body.value(QStringLiteral("stackTrace")).toString(), QStringLiteral("f1\nf2"));
    EXPECT_EQ(body.value(QStringLiteral("logTail")).toString(), QStringLiteral("tail\n"));
    // Four fields are given in the report. The reporter adds three more keys to the body.
    EXPECT_EQ(body.keys().size(), 7);
    // Compact: one line.
    EXPECT_FALSE(request.body.contains('\n'));
    // Clearing the variable and the backend keeps later tests from reaching this proxy or this
    // fake keychain.
    qunsetenv("ORVANE_PROXY_BASE");
    KeychainHelper::setBackend(nullptr);
}

TEST(CrashReport, WithoutAProxyBaseOnlyALineIsLogged)
{
    // If the build has a proxy base of its own, unsetting the variable would not remove it, so the
    // test is skipped.
    if (BuildConfig::hasProxyBase() && qEnvironmentVariableIsEmpty("ORVANE_PROXY_BASE"))
        GTEST_SKIP() << "this build has a proxy built in";
    qunsetenv("ORVANE_PROXY_BASE");
    // LogTail collects the messages logged while it lives. The check requires exactly this one
    // message.
    LogTail log;
    CrashReporter::sendReport({QStringLiteral("Signal"), QStringLiteral("Received signal 11"), QString(), QString()});
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("CrashReporter: No proxy URL configured, skipping report")});
}

} // namespace

namespace {

QString writeCrashFile(const QString& folder, const QByteArray& content)
{
    // The file goes where the reporter looks for it in this folder, and its real name is returned.
    QFile f(CrashReporter::crashFilePath(folder));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    return f.fileName();
}

// A crashed run that ran for a week: the next start's log clean-up deletes its log,
// so the report must have its tail before the log starts.
TEST(CrashReporterStart, TheCrashedRunsTailIsTakenBeforeTheLogStartDeletesIt)
{
    QTemporaryDir dir;
    const QString crashedLog = dir.filePath(QStringLiteral("debug.log"));
    {
        QFile f(crashedLog);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(entry(QStringLiteral("last words of the crashed run\n")).toUtf8());
    }
    // The number after "message" is the length of the message line: "Received signal 11" is 18
    // characters. The lines after "stack" become the stack trace, joined by line feeds.
    writeCrashFile(dir.path(), "orvane-crash 1\nkind signal\nlog " + QFile::encodeName(crashedLog)
                                   + "\nmessage 18\nReceived signal 11\nstack\nframe one\nframe two\n");

    // configure runs before DebugLog starts. The tail must be read while the crashed run's
    // debug.log still exists.
    CrashReporter::configure(dir.path());
    {
        // A clock set seven days ahead makes the start-up clean-up treat the existing log as old.
        // The scope ends the log right away.
        DebugLog weekLater(dir.path(), [] { return QDateTime::currentDateTime().addDays(7); });
    }
    // Checks that the clean-up really ran, so the check on the tail below proves something.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("debug-*.log")}).isEmpty()) << "the clean-up did not run";

    const auto report = CrashReporter::pendingReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->errorType, QStringLiteral("Signal"));
    EXPECT_EQ(report->message, QStringLiteral("Received signal 11"));
    EXPECT_EQ(report->stackTrace, QStringLiteral("frame one\nframe two"));
    // The tail survives because configure read it before the clean-up.
    EXPECT_EQ(report->logTail, entry(QStringLiteral("last words of the crashed run\n")));
}

TEST(CrashReporterStart, ADamagedCrashFileIsMovedAsideAndNothingIsSent)
{
    QTemporaryDir dir;
    // The message claims 999 characters, but only "cut short" follows, so the file cannot be
    // parsed.
    writeCrashFile(dir.path(), "orvane-crash 1\nkind signal\nlog /x\nmessage 999\ncut short");
    CrashReporter::configure(dir.path());
    EXPECT_FALSE(CrashReporter::pendingReport());
    // The damaged file is no longer at the crash path, so it is not parsed again on a later start.
    EXPECT_FALSE(QFileInfo::exists(CrashReporter::crashFilePath(dir.path())));
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("crash-pending.txt.corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The file moved aside keeps the original bytes.
    EXPECT_TRUE(kept.readAll().endsWith("cut short"));

    LogTail log;
    // With no report pending, sending only logs where the damaged file was moved. No request is
    // made.
    CrashReporter::sendPendingReport();
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("CrashReporter: Unreadable crash file moved aside to ")
                                          + dir.filePath(aside.first())});
}

// The crash file names the log to send: only the engine's own log folder is
// read, never through a link, whatever file the crash file names.
TEST(CrashReporterStart, OnlyTheEnginesOwnLogIsRead)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString own = dir.filePath(QStringLiteral("debug.log"));
    const QString foreign = elsewhere.filePath(QStringLiteral("notes.txt"));
    const QString linked = dir.filePath(QStringLiteral("linked.log"));
    for (const auto& [path, text] : {std::pair{own, QStringLiteral("own words\n")}, std::pair{foreign, QStringLiteral("private notes\n")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(entry(text).toUtf8());
    }
    // A link inside the engine's folder that points at the file in the other folder.
    ASSERT_TRUE(QFile::link(foreign, linked));
    const struct {
        const char* what;
        QString log;
        QString tail;
    } rows[] = {
        {"the engine's own log", own, entry(QStringLiteral("own words\n"))},
        {"a file elsewhere", foreign, QStringLiteral("(no log file found)")},
        {"a link in the folder to a file elsewhere", linked, QStringLiteral("(no log file found)")},
        {"a path that climbs out", dir.path() + QStringLiteral("/../") + QFileInfo(elsewhere.path()).fileName() + QStringLiteral("/notes.txt"),
         QStringLiteral("(no log file found)")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row writes a fresh crash file naming its log, then configures the same folder
        // again.
        writeCrashFile(dir.path(), "orvane-crash 1\nkind signal\nlog " + QFile::encodeName(row.log)
                                       + "\nmessage 18\nReceived signal 11\nstack\nframe\n");
        CrashReporter::configure(dir.path());
        const auto report = CrashReporter::pendingReport();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->logTail, row.tail);
    }
    QTemporaryDir empty;
    // Configuring an empty folder leaves nothing pending, so later tests do not pick up the last
    // row's report.
    CrashReporter::configure(empty.path()); // nothing pending for later tests
}

// A crash file may say anything: each field and the request body stay bounded.
TEST(CrashReport, EachFieldAndTheWholeBodyAreCapped)
{
    // Ten million characters, far beyond every cap.
    const QString flood(10'000'000, QLatin1Char('m'));
    // Control characters swell sixfold as JSON escapes.
    const CrashReporter::Report report{QStringLiteral("Signal"), flood, flood, QString(10'000'000, QChar(0x01))};
    const QByteArray body = CrashReporter::reportBody(report);
    EXPECT_LE(body.size(), CrashReporter::kMaxBodyBytes);
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    // The message and stack trace are cut to exactly their character caps. The log tail is only
    // checked as non-empty, since it may be cut further to fit the body.
    EXPECT_EQ(object.value(QStringLiteral("message")).toString().size(), CrashReporter::kMaxMessageChars);
    EXPECT_EQ(object.value(QStringLiteral("stackTrace")).toString().size(), CrashReporter::kMaxStackChars);
    EXPECT_FALSE(object.value(QStringLiteral("logTail")).toString().isEmpty());
    EXPECT_EQ(object.keys().size(), 7);

    // The log is read from its end only.
    QTemporaryDir dir;
    const QString last = entry(QStringLiteral("last words\n"));
    // A five-million-character entry comes before a short final entry. The tail stays within
    // kMaxLogTailBytes and still ends with the final entry.
    const QString tail = CrashReporter::readLogTail(
        writeLog(dir, entry(QString(5'000'000, QLatin1Char('x')) + QLatin1Char('\n')).toUtf8() + last.toUtf8()), 100);
    EXPECT_LE(tail.size(), CrashReporter::kMaxLogTailBytes);
    EXPECT_TRUE(tail.endsWith(last));
}

} // namespace
