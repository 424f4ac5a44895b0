// A FIFO (or another non-regular file) put where the engine expects one of its
// files: start-up must neither block on it nor read it, and it is set aside
// like a damaged file. A FIFO's open for reading waits for a writer forever.

#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Telemetry/CrashReporter.h"
#include "Helpers/Telemetry/MetricsStore.h"
#include "Shared/Defaults.h"
#include "launcher/Engine/EngineDefaults.h"
#include "support/HostileFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using HostileFiles::makeFifo;
using HostileFiles::returnsWithoutBlocking;

QStringList setAside(const QString& path)
{
    return QDir(QFileInfo(path).absolutePath()).entryList({QFileInfo(path).fileName() + QStringLiteral(".corrupt-*")},
                                                          QDir::AllEntries | QDir::System);
}

QByteArray crashNaming(const QString& log)
{
    return "orvane-crash 1\nkind signal\nlog " + QFile::encodeName(log) + "\nmessage 18\nReceived signal 11\nstack\nframe\n";
}

TEST(NonRegularFiles, AFifoInPlaceOfAFileNeitherBlocksNorIsRead)
{
    QTemporaryDir tmp;
    const QString history = tmp.filePath(QStringLiteral("Orvane/history.json"));
    const QString metrics = tmp.filePath(QStringLiteral("Metrics/metrics.json"));
    const QString settings = tmp.filePath(QStringLiteral("config/com.example.fifo.json"));
    const QString crashFolder = tmp.filePath(QStringLiteral("cache"));
    const QString crashFile = CrashReporter::crashFilePath(crashFolder);
    const QString crashLog = crashFolder + QStringLiteral("/debug.log");
    const struct {
        const char* what;
        QString fifo;
        std::function<void()> setUp;
        std::function<void()> start;
        std::function<void()> check;
    } rows[] = {
        {"history.json", history, [] {},
         [&] { EXPECT_TRUE(ClipboardHistory(tmp.filePath(QStringLiteral("Orvane"))).getAll().isEmpty()); },
         [&] { EXPECT_EQ(setAside(history).size(), 1); }},
        {"metrics.json", metrics, [] {}, [&] { MetricsStore store(tmp.filePath(QStringLiteral("Metrics"))); },
         [&] { EXPECT_EQ(setAside(metrics).size(), 1); }},
        {"settings file", settings, [] {},
         [&] {
             Defaults store(settings);
             store.set(QStringLiteral("language"), QStringLiteral("de"));
             EXPECT_TRUE(store.synchronize());
         },
         [&] {
             EXPECT_EQ(setAside(settings).size(), 1);
             EXPECT_EQ(Defaults(settings).string(QStringLiteral("language")), QStringLiteral("de"));
         }},
        {"crash-pending.txt", crashFile, [] {}, [&] { CrashReporter::configure(crashFolder); },
         [&] {
             EXPECT_FALSE(CrashReporter::pendingReport());
             EXPECT_EQ(setAside(crashFile).size(), 1);
         }},
        {"the log a crash file names", crashLog,
         [&] {
             QFile f(crashFile);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write(crashNaming(crashLog));
         },
         [&] { CrashReporter::configure(crashFolder); },
         [&] {
             const auto report = CrashReporter::pendingReport();
             ASSERT_TRUE(report);
             EXPECT_EQ(report->logTail, QStringLiteral("(no log file found)"));
         }},
        {"the engine's settings as the launcher reads them", EngineDefaults::engineFilePath(), [] {},
         [] { EXPECT_FALSE(EngineDefaults::microphoneGrantedInFile()); }, [] {}},
    };
    // The crash handler is installed here, on the main thread as in the engine: its
    // alternate signal stack belongs to the thread that installs it, and a worker
    // thread ending with it (the rows below run on one) upsets the sanitizers.
    CrashReporter::configure(tmp.filePath(QStringLiteral("empty")));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(makeFifo(row.fifo));
        row.setUp();
        EXPECT_TRUE(returnsWithoutBlocking(row.start, {row.fifo}));
        row.check();
    }
    QFile::remove(EngineDefaults::engineFilePath());
    CrashReporter::configure(tmp.filePath(QStringLiteral("empty"))); // nothing pending for later tests
}

} // namespace
