// A disk that takes no more bytes. A file-size limit of 0 fails every write
// the way a full disk does, after Qt has buffered it: no save may replace a
// good file with a short one, and once there is room the next change lands.

#include "Helpers/Base/AppDataFolder.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Shared/Defaults.h"
#include "platform/xdg/XdgAutostartLoginItems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>

namespace {

class NoRoomForMoreBytes {
public:
    NoRoomForMoreBytes()
    {
        m_handler = ::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending the process
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit full = m_saved;
        full.rlim_cur = 0;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    }
    ~NoRoomForMoreBytes()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved {};
    sighandler_t m_handler = SIG_DFL;
};

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(FullDisk, AFailedSaveLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    const QString big(300, QLatin1Char('n')); // small enough for Qt to buffer: the flush fails
    const QString entryId = QStringLiteral("com.example.fulldisk");
    const struct {
        const char* what;
        QString path;
        QByteArray old;
        std::function<bool(const QString& path)> save;
    } rows[] = {
        {"history and metrics (atomic write)", dir.filePath(QStringLiteral("Orvane/history.json")), R"(["old"])",
         [&](const QString& path) {
             QString error;
             const bool saved = AppDataFolder::writeAtomically(path, big.toUtf8(), &error);
             EXPECT_FALSE(error.isEmpty());
             return saved;
         }},
        {"settings file", dir.filePath(QStringLiteral("config/settings.json")), R"({"kept": 1})",
         [&](const QString& path) {
             Defaults store(path);
             store.set(QStringLiteral("big"), big);
             return store.synchronize();
         }},
        {"autostart entry", XdgAutostartLoginItems::entryPath(entryId), "[Desktop Entry]\nName=Old\n",
         [&](const QString&) {
             return !XdgAutostartLoginItems().registerItem(entryId, QStringLiteral("New"), QStringLiteral("/opt/x")).has_value();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        put(row.path, row.old);
        {
            NoRoomForMoreBytes full;
            EXPECT_FALSE(row.save(row.path));
        }
        EXPECT_EQ(contents(row.path), row.old);
        EXPECT_EQ(QDir(QFileInfo(row.path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "no temporary file left: " << QDir(QFileInfo(row.path).absolutePath()).entryList().join(',').toStdString();
    }
}

// The dictation's save fails while the disk is full: history.json keeps the
// last good list (it used to become 0 bytes, set aside as damaged at the next
// start, its recordings deleted as orphans), and the next save writes it all.
TEST(FullDisk, HistoryKeepsItsLastGoodSaveAndTheNextChangeWritesItAll)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("Orvane"));
    ClipboardHistory history(dir);
    const auto add = [&](const char* id) {
        history.add(QString::fromLatin1(id), QStringLiteral("text"), std::nullopt, false, HistoryEntry::Status::success, 1.0);
        history.flush();
    };
    add("first");
    {
        NoRoomForMoreBytes full; // the log cannot take the failure's line either
        add("second");
    }
    EXPECT_EQ(ClipboardHistory(dir).getAll().size(), 1);
    add("third");
    EXPECT_EQ(ClipboardHistory(dir).getAll().size(), 3);
}

} // namespace
