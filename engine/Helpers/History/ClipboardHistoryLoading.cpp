// ClipboardHistory's start: the store made over its folder and its file read,
// at once or on a thread of its own so that a long history does not hold up
// the engine's start.
#include "Helpers/History/ClipboardHistory.h"

#include "Helpers/Base/AppDataFolder.h"
#include "Helpers/Base/DebugLog.h"

#include <QMetaObject>
#include <QSet>
#include <algorithm>
#include <atomic>

#include <sys/resource.h>
#include <unistd.h>

namespace {
std::atomic<bool> s_loadSharedInBackground{false};
constexpr int kLoaderNice = 19;
}

ClipboardHistory& ClipboardHistory::shared()
{
    static ClipboardHistory instance(AppDataFolder::path(), {}, {},
                                     s_loadSharedInBackground ? Loading::inBackground : Loading::now);
    return instance;
}

void ClipboardHistory::startLoadingShared()
{
    s_loadSharedInBackground = true;
    shared();
}

ClipboardHistory::ClipboardHistory(const QString& storageDir, SerialFileWriter::Save saveFile,
                                   RecordingWriter::Write writeRecording, Loading loading)
    : m_storageDir(storageDir)
    , m_file(historyPath(), std::move(saveFile))
    , m_recordingWriter(std::move(writeRecording))
{
    const AppDataFolder::Access access = AppDataFolder::ensure(m_storageDir);
    if (!access.usable()) {
        // Kept in memory for this run: nothing there is the engine's to read or write.
        m_file.refuseFolder();
        m_folderProblem = AppDataFolder::refusedText(m_storageDir, access);
        m_reportedRefusal = RecordingFiles::Folder::Refusal::dataFolder;
        debugLog(QStringLiteral("ClipboardHistory: Refused the data folder (%1 %2); the history is kept in memory only "
                                "and nothing in the folder is read, written or changed")
                     .arg(m_storageDir, access.problem));
    }
    if (loading == Loading::now) {
        finishLoading(m_file.load());
        return;
    }
    // Only the file is touched there; the list is merged back here.
    m_loader = std::thread([this] {
        // Behind everything else of the start on a busy machine: nothing waits for it.
        ::setpriority(PRIO_PROCESS, ::gettid(), kLoaderNice);
        m_read = m_file.load();
        QMetaObject::invokeMethod(this, [this] { waitUntilLoaded(); }, Qt::QueuedConnection);
    });
}

void ClipboardHistory::waitUntilLoaded()
{
    if (m_loaded)
        return;
    // Once the thread has ended, what it read is this thread's.
    if (m_loader.joinable())
        m_loader.join();
    finishLoading(std::exchange(m_read, {}));
}

ClipboardHistory::~ClipboardHistory()
{
    if (m_loader.joinable())
        m_loader.join();
}

void ClipboardHistory::finishLoading(QList<HistoryEntry> loaded)
{
    if (m_loader.joinable())
        m_loader.join();
    // Dictations of this run came after everything on disk: they stay in front,
    // and an entry already here is not taken twice.
    QSet<QString> here;
    for (const HistoryEntry& entry : std::as_const(m_entries))
        here.insert(entry.id);
    const bool addedMeanwhile = !m_entries.isEmpty();
    m_entries.reserve(m_entries.size() + loaded.size());
    for (HistoryEntry& entry : loaded) {
        if (!here.contains(entry.id))
            m_entries.append(std::move(entry));
    }
    m_loaded = true;
    const qsizetype notPasted =
        std::count_if(m_entries.cbegin(), m_entries.cend(), [](const HistoryEntry& e) { return !e.pasted; });
    if (notPasted > 0)
        debugLog(QStringLiteral("ClipboardHistory: %1 transcript(s) kept but never pasted").arg(notPasted));
    if (prune() || m_savePending || addedMeanwhile)
        save();
    else if (!loaded.isEmpty())
        emit changed();
    m_savePending = false;
    for (const auto& then : std::exchange(m_whenLoaded, {}))
        then();
}

void ClipboardHistory::whenLoaded(std::function<void()> then)
{
    if (m_loaded)
        then();
    else
        m_whenLoaded.push_back(std::move(then));
}
