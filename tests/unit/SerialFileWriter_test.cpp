// The writer that keeps the history's and the metrics' saves off the caller's
// thread: saves run one at a time in hand-over order, the newest content
// replaces any still waiting, failures are reported, and the engine's exit
// waits for a save still under way.

#include "App/EngineRuntime.h"
#include "Helpers/Base/SerialFileWriter.h"
#include "Helpers/History/ClipboardHistory.h"
#include "support/FakeSpeechEngine.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned mode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(SerialFileWriter, SavesRunOneAtATimeAndTheNewestWaitingContentWins)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Orvane/history.json"));
    TestGate slowDisk;
    std::mutex mutex;
    QList<QByteArray> saved;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> first{true};
    SerialFileWriter writer(path, {}, [&](const QString& p, const QByteArray& bytes, QString* error) {
        if (++running > 1)
            ++overlaps;
        if (first.exchange(false))
            slowDisk.waitFor(10'000);
        const bool ok = SerialFileWriter::saveAtomically(p, bytes, error);
        {
            std::lock_guard lock(mutex);
            saved << bytes;
        }
        --running;
        return ok;
    });

    writer.write("one");
    ASSERT_TRUE(waitUntil([&] { return running.load() == 1; })) << "the first save is under way";
    writer.write("two");
    writer.write("three");
    slowDisk.open();
    writer.flush();
    EXPECT_EQ(saved, (QList<QByteArray>{"one", "three"})) << "\"two\" was replaced before its turn";
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(contents(path), "three");
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(mode(dir.filePath(QStringLiteral("Orvane"))), 0700u);
}

TEST(SerialFileWriter, AFailedSaveIsReportedAndLaterContentStillLands)
{
    QTemporaryDir dir;
    // A plain file where the folder should be: no save can succeed.
    const QString blocker = dir.filePath(QStringLiteral("Orvane"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    std::mutex mutex;
    QStringList failures;
    SerialFileWriter writer(blocker + QStringLiteral("/metrics.json"), [&](const QString& error) {
        std::lock_guard lock(mutex);
        failures << error;
    });
    writer.write("lost");
    writer.flush();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_FALSE(failures[0].isEmpty()) << "the reason is given";

    ASSERT_TRUE(QFile::remove(blocker));
    writer.write("kept");
    writer.flush();
    EXPECT_EQ(contents(blocker + QStringLiteral("/metrics.json")), "kept");
    EXPECT_EQ(failures.size(), 1);
}

// What the caller hands over may be the recipe for the content (the history's
// encode): it runs on the writer's thread, and one replaced while it waits never runs.
TEST(SerialFileWriter, ContentIsMadeOnTheWritersThreadAndAReplacedOneNeverRuns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    TestGate slowDisk;
    std::atomic<bool> first{true};
    SerialFileWriter writer(path, {}, [&](const QString& p, const QByteArray& bytes, QString* error) {
        if (first.exchange(false))
            slowDisk.waitFor(10'000);
        return SerialFileWriter::saveAtomically(p, bytes, error);
    });
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    QList<std::pair<QByteArray, std::thread::id>> made;
    const auto content = [&](QByteArray bytes) {
        return SerialFileWriter::Content([&, bytes] {
            std::lock_guard lock(mutex);
            made.append({bytes, std::this_thread::get_id()});
            return bytes;
        });
    };
    writer.write(content("one"));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return made.size() == 1;
    })) << "the first save is under way";
    writer.write(content("two"));
    writer.write(content("three"));
    slowDisk.open();
    writer.flush();
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made[0].first, "one");
    EXPECT_EQ(made[1].first, "three") << "\"two\" was replaced before it was made";
    for (const auto& [bytes, thread] : made)
        EXPECT_NE(thread, caller) << bytes.toStdString();
    EXPECT_EQ(contents(path), "three");
}

// The history's changes while its disk is held up: none waits for it, the
// newest lands, and the store's end (the engine's quit) waits for that.
TEST(SerialFileWriter, HistoryChangesDuringASlowSaveAllLandBeforeTheStoreEnds)
{
    QTemporaryDir dir;
    TestGate slowDisk;
    std::atomic<int> saves{0};
    {
        ClipboardHistory history(dir.path(), [&](const QString& p, const QByteArray& bytes, QString* error) {
            if (saves++ == 0)
                slowDisk.waitFor(10'000);
            return SerialFileWriter::saveAtomically(p, bytes, error);
        });
        history.add(QStringLiteral("a"), QStringLiteral("first"), std::nullopt, false, HistoryEntry::Status::success, 1.0);
        ASSERT_TRUE(waitUntil([&] { return saves.load() == 1; }));
        for (int i = 0; i < 20; ++i)
            history.add(QStringLiteral("f%1").arg(i), QStringLiteral("(Transcription failed)"), std::nullopt, false,
                        HistoryEntry::Status::failed, 1.0);
        history.update(QStringLiteral("a"), QStringLiteral("first, retried"), std::nullopt);
        history.deleteEntry(QStringLiteral("f0"));
        EXPECT_EQ(saves.load(), 1) << "every change returned while the first save waits on the disk";
        slowDisk.open();
    }
    EXPECT_EQ(saves.load(), 2) << "the waiting changes were saved once, together";
    const QList<HistoryEntry> entries = ClipboardHistory(dir.path()).getAll();
    ASSERT_EQ(entries.size(), 20);
    EXPECT_EQ(entries.first().id, QStringLiteral("f19"));
    EXPECT_EQ(entries.last().text, QStringLiteral("first, retried"));
}

// The engine ends with _Exit, which would cut a writer thread off mid-save:
// its exit waits for every save handed over. Run in a child process, on a disk
// slow enough that the save is still under way when the exit starts.
TEST(SerialFileWriter, EngineExitWaitsForTheSavesHandedOver)
{
    if (const QByteArray childDir = qgetenv("ORVANE_EXIT_CHILD_DIR"); !childDir.isEmpty()) {
        auto* history = new ClipboardHistory(QString::fromLocal8Bit(childDir),
                                             [](const QString& p, const QByteArray& bytes, QString* error) {
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                                 return SerialFileWriter::saveAtomically(p, bytes, error);
                                             });
        history->add(QStringLiteral("kept"), QStringLiteral("Kept across the quit"), std::nullopt, false,
                     HistoryEntry::Status::success, 1.0);
        exitEngine(0); // the shared stores are never destroyed either
    }
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_EXIT_CHILD_DIR"), dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SerialFileWriter.EngineExitWaitsForTheSavesHandedOver")});
    ASSERT_TRUE(child.waitForFinished(30'000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();

    const QList<HistoryEntry> entries = ClipboardHistory(dir.path()).getAll();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].text, QStringLiteral("Kept across the quit"));
}

} // namespace
