#include "Helpers/History/ClipboardHistory.h"

#include "Helpers/Base/AppDataFolder.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/History/OrphanRecordings.h"
#include "Helpers/History/RecordingFiles.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/Scheduler.h"

#include <QSet>
#include <algorithm>
#include <vector>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
QDateTime now() { return Scheduler::shared().now(); }

constexpr int kMaxNameTries = 1'000;

// The text on screen for a refused recordings folder.
std::optional<QString> screenTextFor(RecordingFiles::Folder::Refusal refusal)
{
    using Refusal = RecordingFiles::Folder::Refusal;
    switch (refusal) {
    case Refusal::link:
        return QStringLiteral("Recordings not kept: their folder is a link");
    case Refusal::notOwned:
        return QStringLiteral("Recordings not kept: folder of another user");
    case Refusal::notAFolder:
        return QStringLiteral("Recordings not kept: their folder is a file");
    case Refusal::none:
    case Refusal::missing:
    case Refusal::unavailable:
    case Refusal::dataFolder: // named with its path by AppDataFolder
        break;
    }
    return std::nullopt;
}
} // namespace


QString ClipboardHistory::recordingsDir() const
{
    return m_storageDir + QStringLiteral("/recordings");
}

QString ClipboardHistory::historyPath() const
{
    return m_storageDir + QStringLiteral("/history.json");
}

std::unique_ptr<RecordingFiles::Folder> ClipboardHistory::openRecordings(bool create) const
{
    using Refusal = RecordingFiles::Folder::Refusal;
    auto folder = std::make_unique<RecordingFiles::Folder>(m_storageDir, create);
    const Refusal refusal = folder->refusal();
    if (refusal == Refusal::none || refusal == Refusal::missing) {
        m_folderProblem.reset();
        m_reportedRefusal = Refusal::none;
        return folder;
    }
    m_folderProblem = refusal == Refusal::dataFolder ? AppDataFolder::refusedText(m_storageDir, folder->dataFolder())
                                                     : screenTextFor(refusal);
    if (refusal != m_reportedRefusal) {
        m_reportedRefusal = refusal;
        debugLog(QStringLiteral("ClipboardHistory: Refused the recordings folder (%1); nothing in it is read, written or deleted")
                     .arg(folder->reason()));
        if (m_folderProblem)
            emit const_cast<ClipboardHistory*>(this)->recordingsFolderRefused(*m_folderProblem);
    }
    return folder;
}

std::optional<QString> ClipboardHistory::recordingPath(const std::optional<QString>& name) const
{
    if (!name || !AppDataFolder::isPlainFileName(*name))
        return std::nullopt;
    return recordingsDir() + QLatin1Char('/') + *name;
}

std::optional<QString> ClipboardHistory::existingRecording(const std::optional<QString>& name,
                                                           const RecordingFiles::Folder* folder) const
{
    // A link or a FIFO put in a recording's place is no recording of ours.
    const auto path = recordingPath(name);
    if (!path)
        return std::nullopt;
    std::unique_ptr<RecordingFiles::Folder> opened;
    if (!folder) {
        opened = openRecordings(false);
        folder = opened.get();
    }
    if (folder->isRegularFile(*name))
        return path;
    return std::nullopt;
}

void ClipboardHistory::removeRecording(const std::optional<QString>& name, const RecordingFiles::Folder* folder) const
{
    if (!recordingPath(name))
        return;
    if (folder)
        folder->removeRegularFile(*name);
    else
        openRecordings(false)->removeRegularFile(*name);
}

void ClipboardHistory::save()
{
    emit changed();
    // Written once the file is read: a save before would replace the history with this run's entries.
    if (!m_loaded) {
        m_savePending = true;
        return;
    }
    m_file.save(m_entries);
}

bool ClipboardHistory::prune()
{
    // Runs inside the paste delay with every add: one read-only pass, and work
    // beyond it only for what is dropped, so it stays cheap with thousands of
    // failed entries (kept for 30 days whatever their number).
    const qint64 cutoffMs = now().toLocalTime().addDays(-kKeepDays).toMSecsSinceEpoch();
    std::vector<bool> drop(size_t(m_entries.size()), false);
    bool anyDropped = false;
    int successes = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const HistoryEntry& entry = m_entries.at(i);
        // Successes past the 50th go; identifiers are unique, so by place is by identifier.
        if (entry.timestamp.toMSecsSinceEpoch() <= cutoffMs
            || (!entry.countsAsFailed() && ++successes > maxSuccessEntries))
            drop[size_t(i)] = anyDropped = true;
    }
    if (!anyDropped)
        return false;

    QList<QString> droppedFiles;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (!drop[size_t(i)]) {
            if (kept != i)
                m_entries[kept] = std::move(m_entries[i]);
            ++kept;
        } else if (m_entries.at(i).audioFile) {
            droppedFiles.append(*m_entries.at(i).audioFile);
        }
    }
    const qsizetype removed = m_entries.size() - kept;
    m_entries.resize(kept);
    // The recordings of dropped entries go with them (unless a kept entry names
    // them): left without an entry, one would come back at the next start as a
    // failed dictation.
    std::unique_ptr<RecordingFiles::Folder> folder;
    for (const QString& name : std::as_const(droppedFiles)) {
        const bool named = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                       [&](const HistoryEntry& e) { return e.audioFile == name; });
        if (named)
            continue;
        if (!folder)
            folder = openRecordings(false);
        removeRecording(name, folder.get());
    }
    debugLog(QStringLiteral("ClipboardHistory: Pruned ") + QString::number(removed) + QStringLiteral(" entries"));
    return true;
}

void ClipboardHistory::add(const QString& id, const QString& text, const std::optional<QString>& audioFile,
                           bool formatted, std::optional<HistoryEntry::Status> status,
                           std::optional<double> durationSeconds, bool pasted)
{
    HistoryEntry entry;
    entry.id = id;
    entry.text = text;
    // In UTC, as a loaded entry has it: prune compares every entry's instant on
    // each add, and a local time works its offset out again at every compare.
    entry.timestamp = now().toUTC();
    entry.audioFile = audioFile;
    entry.formatted = formatted;
    entry.status = status;
    entry.durationSeconds = durationSeconds;
    entry.pasted = pasted;
    m_entries.prepend(entry);
    prune();
    save();
    debugLog(QStringLiteral("ClipboardHistory: Added entry ") + id + QStringLiteral(", total: ")
        + QString::number(m_entries.size()));
}

void ClipboardHistory::markPasted(const QString& id)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const HistoryEntry& e) { return e.id == id; });
    if (it == m_entries.end() || it->pasted)
        return;
    it->pasted = true;
    save();
    debugLog(QStringLiteral("ClipboardHistory: Entry ") + id + QStringLiteral(" pasted"));
}

QList<HistoryEntry> ClipboardHistory::getRecent(int count) const
{
    return m_entries.mid(0, std::max(0, count));
}

QList<HistoryEntry> ClipboardHistory::getRetryableFailed() const
{
    QList<HistoryEntry> result;
    std::unique_ptr<RecordingFiles::Folder> folder;
    for (const HistoryEntry& entry : m_entries) {
        if (!entry.countsAsFailed() || !entry.audioFile)
            continue;
        if (!folder)
            folder = openRecordings(false);
        if (existingRecording(entry.audioFile, folder.get()))
            result.append(entry);
    }
    return result;
}

void ClipboardHistory::deleteEntry(const QString& id)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const HistoryEntry& e) { return e.id == id; });
    if (it == m_entries.end())
        return;
    removeRecording(it->audioFile);
    m_entries.erase(it);
    save();
    debugLog(QStringLiteral("ClipboardHistory: Deleted entry ") + id);
}

void ClipboardHistory::update(const QString& id, const QString& text, std::optional<HistoryEntry::Status> status)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const HistoryEntry& e) { return e.id == id; });
    if (it == m_entries.end())
        return;
    it->text = text;
    if (status)
        it->status = status;
    save();
    debugLog(QStringLiteral("ClipboardHistory: Updated entry ") + id);
}

bool ClipboardHistory::beginRetry(const QString& id)
{
    if (m_retrying.contains(id))
        return false;
    m_retrying.insert(id);
    emit changed();
    return true;
}

void ClipboardHistory::endRetry(const QString& id)
{
    if (m_retrying.remove(id))
        emit changed();
}

std::optional<QString> ClipboardHistory::saveRecordingData(const QByteArray& data, const QString& entryId)
{
    const auto folder = openRecordings(true);
    int failure = EACCES;
    if (folder->isOpen()) {
        // The identifier is the caller's; only its ASCII letters, digits, "-" and "_" reach the name.
        const QString base = QStringLiteral("rec_") + RecordingFiles::nameStem(entryId);
        failure = EEXIST;
        for (int n = 1; n <= kMaxNameTries && failure == EEXIST; ++n) {
            const QString name =
                base + (n == 1 ? QString() : QLatin1Char('-') + QString::number(n)) + QStringLiteral(".wav");
            const int fd = folder->createNewFile(name);
            failure = fd < 0 ? -fd : 0;
            if (failure == 0) {
                const QString storageDir = m_storageDir;
                // "Saved" is said once the bytes are on disk, not when they are handed over.
                m_recordingWriter.write(fd, data, [storageDir, name](int error) {
                    if (error == 0) {
                        debugLog(QStringLiteral("ClipboardHistory: Saved recording data as ") + name);
                        return;
                    }
                    RecordingFiles::Folder(storageDir, false).removeRegularFile(name);
                    debugLog(QStringLiteral("ClipboardHistory: Failed to save recording data: ")
                             + QString::fromLocal8Bit(std::strerror(error)));
                });
                return name;
            }
        }
    }
    debugLog(QStringLiteral("ClipboardHistory: Failed to save recording data: ")
        + (folder->isOpen() ? QString::fromLocal8Bit(std::strerror(failure)) : folder->reason()));
    return std::nullopt;
}

std::optional<QString> ClipboardHistory::getRecordingURL(const QString& filename) const
{
    // Whoever reads it gets it whole: a write still under way (a retry right
    // after the dictation) is waited for.
    m_recordingWriter.flush();
    return existingRecording(filename);
}

void ClipboardHistory::deleteRecording(const QString& entryId)
{
    const auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const HistoryEntry& e) { return e.id == entryId; });
    if (it == m_entries.end() || !it->audioFile)
        return;
    removeRecording(it->audioFile);
    it->audioFile.reset();
    save();
    debugLog(QStringLiteral("ClipboardHistory: Immediately deleted recording for entry ") + entryId);
}

void ClipboardHistory::deleteUnreferencedRecording(const QString& filename)
{
    const bool referenced = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                        [&](const HistoryEntry& e) { return e.audioFile == filename; });
    if (referenced || !recordingPath(filename))
        return;
    removeRecording(filename);
    debugLog(QStringLiteral("ClipboardHistory: Deleted recording without an entry: ") + filename);
}

void ClipboardHistory::cleanupExpiredRecordings()
{
    if (!m_loaded) {
        whenLoaded([this] { cleanupExpiredRecordings(); });
        return;
    }
    const int days = AppSettings::shared().audioRetentionDays();
    if (days <= 0)
        return;
    const QDateTime cutoff = now().addSecs(-qint64(days) * 24 * 60 * 60);
    const auto expired = [&](const HistoryEntry& e) { return e.timestamp < cutoff; };
    const auto expiredFailed = [&](const HistoryEntry& e) { return expired(e) && e.countsAsFailed(); };

    debugLog(QStringLiteral("ClipboardHistory: Retention cleanup — %1 days, cutoff=%2, total=%3, expired noSpeech/failed=%4")
            .arg(days)
            .arg(cutoff.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")))
            .arg(m_entries.size())
            .arg(std::count_if(m_entries.cbegin(), m_entries.cend(), expiredFailed)));

    int recordings = 0;
    std::unique_ptr<RecordingFiles::Folder> folder;
    for (HistoryEntry& entry : m_entries) {
        if (expired(entry) && entry.audioFile) {
            if (!folder)
                folder = openRecordings(false);
            removeRecording(entry.audioFile, folder.get());
            entry.audioFile.reset();
            ++recordings;
        }
    }
    const qsizetype removed = m_entries.removeIf(expiredFailed);
    if (recordings == 0 && removed == 0)
        return;
    save();
    debugLog(QStringLiteral("ClipboardHistory: Cleaned up %1 expired recording(s), removed %2 no-speech/failed entries "
                       "(retention: %3 days)")
            .arg(recordings)
            .arg(removed)
            .arg(days));
}

void ClipboardHistory::cleanupOrphanedRecordings()
{
    // Every recording looks unnamed until the history is read.
    if (!m_loaded) {
        whenLoaded([this] { cleanupOrphanedRecordings(); });
        return;
    }
    // Recordings named by a history that could not be read (now or at an earlier
    // start, the file kept aside) look unnamed: keep them with that file.
    if (m_file.unreadable()) {
        debugLog(QStringLiteral("ClipboardHistory: Skipped the orphaned recording clean-up: the history could not be read"));
        return;
    }
    const auto folder = openRecordings(true);
    if (!folder->isOpen())
        return;
    const QList<RecordingFiles::File> files = folder->list();

    QSet<QString> referenced;
    for (const HistoryEntry& entry : std::as_const(m_entries)) {
        if (entry.audioFile)
            referenced.insert(*entry.audioFile);
    }
    const QDateTime cutoff = now().addSecs(-qint64(kOrphanMinAgeSeconds));
    const QDateTime keepAfter = recoveryCutoff();
    const OrphanRecordings::Sorted sorted = OrphanRecordings::sort(files, referenced, keepAfter, kMaxKeptRecordings);
    if (sorted.dropped > 0)
        debugLog(QStringLiteral("ClipboardHistory: %1 recording(s) without an entry; keeping the newest %2")
                     .arg(sorted.adoptable.size() + size_t(sorted.dropped))
                     .arg(kMaxKeptRecordings));
    const auto& adoptable = sorted.adoptable;
    const auto& strays = sorted.strays;

    int count = 0;
    for (const RecordingFiles::File* file : strays) {
        // Younger than an hour: perhaps still being written by someone.
        if (file->modified.isValid() && file->modified > cutoff)
            continue;
        folder->removeRegularFile(file->name);
        ++count;
    }
    if (!adoptable.empty()) {
        for (const RecordingFiles::File* file : adoptable)
            insertByTime(OrphanRecordings::failedEntryFor(*file, now()));
        save();
        debugLog(QStringLiteral("ClipboardHistory: Kept ") + QString::number(adoptable.size())
            + QStringLiteral(" recording(s) without an entry as failed entries"));
    }
    if (count > 0)
        debugLog(QStringLiteral("ClipboardHistory: Cleaned up ") + QString::number(count)
            + QStringLiteral(" orphaned recording(s)"));
}

QDateTime ClipboardHistory::recoveryCutoff() const
{
    // The shorter of the recordings' retention and the failed entries' 30 days;
    // without kept recordings (0) failed entries still keep theirs.
    const QDateTime pruneCutoff = now().toLocalTime().addDays(-kKeepDays);
    const int days = AppSettings::shared().audioRetentionDays();
    if (days <= 0)
        return pruneCutoff;
    return std::max(pruneCutoff, now().addSecs(-qint64(days) * 24 * 60 * 60));
}

void ClipboardHistory::insertByTime(const HistoryEntry& entry)
{
    const auto at = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const HistoryEntry& e) { return e.timestamp < entry.timestamp; });
    m_entries.insert(at, entry);
}
