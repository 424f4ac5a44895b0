// The real engine with something planted where its runtime files go, in a
// home and runtime folder of the test's own: a FIFO, a link, a folder, a
// 1 GiB sparse file, another user's file or folder. Start-up and the paste
// never wait on it, one engine runs per user without a session bus, and a
// dictation still arrives in the window in front.

#include "platform/XdgPaths.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/HostileFiles.h"
#include "support/QtTestPrinters.h"
#include "support/WaitUntil.h"
#include "support/XPasteWindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {
using HostileFiles::Kind;

constexpr int xAltL = 64, xSpace = 65;
const QString kReady = QStringLiteral("OrvaneEngine ready!");
const QString kLockName = QStringLiteral("com.kestrelworks.orvane.engine.lock");

QString shownLog() { return EngineProcess::logMessages().join(QLatin1Char('\n')); }

// A home of the test's own, `runtime` as the runtime folder (none when
// empty), and no session bus to settle which engine runs: an address that
// leads nowhere (with none at all, the bus library would start a bus of its
// own on the X display, and that bus would settle it).
QProcessEnvironment withoutSessionBus(const QString& home, const QString& runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    if (runtime.isEmpty())
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
    return env;
}

// Two engines started together: one runs, the other names it and quits.
// `duplicateSaid` gets what the one that quit printed.
::testing::AssertionResult exactlyOneRuns(const QProcessEnvironment& env, QString* duplicateSaid)
{
    QFile::remove(EngineProcess::debugLogPath());
    EngineProcess a(env);
    EngineProcess b(env);
    if (!a.start() || !b.start())
        return ::testing::AssertionFailure() << "an engine did not start";
    if (!EngineProcess::waitForLogLine(kReady, 30000))
        return ::testing::AssertionFailure() << "no engine came up:\n"
                                             << shownLog().toStdString() << a.output().toStdString() << b.output().toStdString();
    waitUntil([&] { return !a.isRunning() || !b.isRunning(); }, 15000);
    if (a.isRunning() == b.isRunning()) {
        const bool both = a.isRunning();
        a.terminate();
        b.terminate();
        return ::testing::AssertionFailure() << (both ? "both engines run" : "no engine runs") << ":\n" << shownLog().toStdString();
    }
    EngineProcess& winner = a.isRunning() ? a : b;
    EngineProcess& loser = a.isRunning() ? b : a;
    const QString duplicate =
        QStringLiteral("Another OrvaneEngine instance already running (PID %1) — quitting duplicate").arg(winner.pid());
    // Read once: reading takes what the process printed.
    *duplicateSaid = QString::fromUtf8(loser.output());
    const bool named = EngineProcess::logMessages().contains(duplicate) || duplicateSaid->contains(duplicate);
    const int exitCode = loser.exitCode();
    const int readyLines = int(EngineProcess::logMessages().count(kReady));
    // The engine that runs still ends on SIGTERM: nothing it opened holds it.
    if (!winner.terminate())
        return ::testing::AssertionFailure() << "the running engine did not end on SIGTERM";
    if (!named || exitCode != 0 || readyLines != 1)
        return ::testing::AssertionFailure() << "the duplicate did not name the running engine and quit:\n" << shownLog().toStdString();
    return ::testing::AssertionSuccess();
}

// What stood in `place` is said once, in the running engine's log. Either
// engine may have cleared it; the one that quit appends to the running log,
// or only prints it when that log was not made yet.
::testing::AssertionResult saidOnce(const QString& place, const QString& duplicateSaid)
{
    const QString was = place + QStringLiteral(" was ");
    const qsizetype inLog = EngineProcess::logMessages().filter(was).size();
    if (inLog == 1 || (inLog == 0 && duplicateSaid.contains(was)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "said " << inLog << " times in the log:\n"
                                         << shownLog().toStdString() << "\nthe duplicate printed:\n"
                                         << duplicateSaid.toStdString();
}

TEST(HostileRuntimeFiles, WhateverStandsInTheLocksPlaceOneEngineRunsWithoutASessionBus)
{
    for (const Kind kind : HostileFiles::inPlaceOfAFile()) {
        SCOPED_TRACE(HostileFiles::nameOf(kind).toStdString());
        QTemporaryDir home, runtime, elsewhere;
        ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString lock = runtime.filePath(kLockName);
        ASSERT_TRUE(HostileFiles::plant(kind, lock, elsewhere.path()));

        QString duplicateSaid;
        EXPECT_TRUE(exactlyOneRuns(withoutSessionBus(home.path(), runtime.path()), &duplicateSaid));
        EXPECT_TRUE(HostileFiles::isOwnRegularFile(lock));
        EXPECT_EQ(HostileFiles::keptIntact(kind, lock, elsewhere.path()), QString());
        if (kind != Kind::sparse)
            EXPECT_TRUE(saidOnce(lock, duplicateSaid));
    }
}

// Without XDG_RUNTIME_DIR the engine's folder under the cache holds the lock.
// A link (or another user's folder) there is never written through: the
// engine makes a private folder of its own in its place.
TEST(HostileRuntimeFiles, ARefusedRuntimeFolderIsNeverWrittenThroughAndOneEngineRuns)
{
    const QString folder = XdgPaths::cacheHome() + QStringLiteral("/orvane-runtime");
    for (const Kind kind : HostileFiles::inPlaceOfAFolder()) {
        SCOPED_TRACE(HostileFiles::nameOf(kind).toStdString());
        QTemporaryDir home, elsewhere;
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        ASSERT_TRUE(HostileFiles::plant(kind, folder, elsewhere.path()));

        QString duplicateSaid;
        EXPECT_TRUE(exactlyOneRuns(withoutSessionBus(home.path(), {}), &duplicateSaid));
        EXPECT_TRUE(HostileFiles::isOwnPrivateFolder(folder));
        EXPECT_TRUE(HostileFiles::isOwnRegularFile(folder + QLatin1Char('/') + kLockName));
        EXPECT_EQ(HostileFiles::keptIntact(kind, folder, elsewhere.path()), QString());
        EXPECT_TRUE(saidOnce(folder, duplicateSaid));
        // What was moved aside goes with the test.
        for (const QString& aside : QDir(XdgPaths::cacheHome()).entryList({QStringLiteral("orvane-runtime.refused-*")},
                                                                          QDir::AllEntries | QDir::System)) {
            QDir(XdgPaths::cacheHome() + QLatin1Char('/') + aside).removeRecursively();
            QFile::remove(XdgPaths::cacheHome() + QLatin1Char('/') + aside);
        }
    }
    QDir(folder).removeRecursively();
}

// A whole dictation on the real engine with a different thing planted in
// place of the record of paste keys before each: the text arrives every time,
// and each refusal is one line in the log.
class HostilePasteRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = stage.missingPart(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(stage.readyForCloudDictation(QStringLiteral("Please write this sentence into the editor."), kText));
        ASSERT_TRUE(DesktopEngineStage::placeOnDeviceModel());
        ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile::remove(EngineProcess::debugLogPath());
    }
    void TearDown() override { EXPECT_TRUE(stage.finish(HasFailure())); }

    bool startEngine()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        return stage.startEngine(true, env) && EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully"));
    }

    void dictate()
    {
        ASSERT_TRUE(waitUntil([] {
            return DesktopEngineStage::logCount(QStringLiteral("Posting paste keys through XTest..."))
                == DesktopEngineStage::logCount(QStringLiteral("XTest paste keys posted"));
        }));
        const int starts = DesktopEngineStage::recordingsConfirmed();
        stage.keys.chord({xAltL}, xSpace);
        ASSERT_TRUE(DesktopEngineStage::waitForRecordingAfter(starts));
        stage.speakIntoRecording();
        stage.keys.chord({xAltL}, xSpace);
    }

    const QString kText = QStringLiteral("Words that a planted file cannot hold up.");
    DesktopEngineStage stage;
    QTemporaryDir home, runtime;
};

TEST_F(HostilePasteRecord, EveryDictationArrivesWhateverStandsInPlaceOfTheRecordOfPasteKeys)
{
    // Start-up's sweep of recording copies a killed run left: things with
    // their names that are not the engine's own files are left as they are.
    QTemporaryDir elsewhere;
    const std::vector<Kind> copies = HostileFiles::kinds({Kind::fifo, Kind::fileLink, Kind::folder, Kind::othersFile});
    const auto copyPath = [this](size_t i) {
        return runtime.filePath(QStringLiteral("orvane_fallback_%1-1B7A-4C3D-9E6F-A1B2C3D4E5F6.wav")
                                    .arg(QString::number(0x10000000 + i, 16).toUpper()));
    };
    for (size_t i = 0; i < copies.size(); ++i)
        ASSERT_TRUE(HostileFiles::plant(copies[i], copyPath(i), elsewhere.path()));
    ASSERT_TRUE(startEngine()) << shownLog().toStdString();
    for (size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(HostileFiles::keptIntact(copies[i], copyPath(i), elsewhere.path()), QString());

    const QString record = runtime.filePath(QStringLiteral("orvane-paste-keys"));
    const QString refusal = QStringLiteral("Paste: record of the keys: ") + record + QStringLiteral(" was ");
    for (const Kind kind : HostileFiles::inPlaceOfAFile()) {
        SCOPED_TRACE(HostileFiles::nameOf(kind).toStdString());
        QTemporaryDir away;
        ASSERT_TRUE(HostileFiles::plant(kind, record, away.path()));
        const qsizetype saidBefore = EngineProcess::logMessages().filter(refusal).size();
        XPasteWindow editor(stage.xserver.display());
        ASSERT_TRUE(editor.isReady());
        dictate();
        EXPECT_TRUE(editor.waitForText(kText, 20000)) << editor.text().toStdString() << shownLog().toStdString();
        ASSERT_TRUE(waitUntil([] {
            return DesktopEngineStage::logCount(QStringLiteral("Posting paste keys through XTest..."))
                == DesktopEngineStage::logCount(QStringLiteral("XTest paste keys posted"));
        }));
        EXPECT_EQ(HostileFiles::keptIntact(kind, record, away.path()), QString());
        const qsizetype said = EngineProcess::logMessages().filter(refusal).size();
        EXPECT_EQ(said - saidBefore, kind == Kind::sparse ? 0 : 1) << shownLog().toStdString();
        for (const QString& aside : QDir(runtime.path()).entryList({QStringLiteral("orvane-paste-keys.refused-*")}, QDir::AllEntries | QDir::System)) {
            QDir(runtime.filePath(aside)).removeRecursively();
            QFile::remove(runtime.filePath(aside));
        }
    }
}

} // namespace
