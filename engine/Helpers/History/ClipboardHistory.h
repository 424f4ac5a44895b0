#pragma once
// The list of recent dictations in history.json (newest first) and their WAV
// recordings in the "recordings" folder beside it. No lock: every caller uses
// it on the main thread. history.json is read and saved by HistoryFile; the
// engine's store reads it on a thread of its own, so start-up never waits for
// a long history: entries added meanwhile go before the ones read, the file
// is written only once it has been read, and the clean-ups wait for it.
// Lists shown to the user follow `changed`.

#include "Helpers/Base/SerialFileWriter.h"
#include "Helpers/History/HistoryEntry.h"
#include "Helpers/History/HistoryFile.h"
#include "Helpers/History/RecordingFiles.h"
#include "Helpers/History/RecordingWriter.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class ClipboardHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int maxSuccessEntries = 50;
    static constexpr int kKeepDays = 30;                 // calendar days
    static constexpr qint64 kOrphanMinAgeSeconds = 3'600;
    // The most recordings without an entry that one clean-up keeps as failed entries.
    static constexpr int kMaxKeptRecordings = 50;

    enum class Loading { now, inBackground };

    // The store in the engine's data folder, created and loaded on first use.
    static ClipboardHistory& shared();
    // The engine's start: creates the shared store with its file read in the background.
    static void startLoadingShared();

    // A store over `storageDir`: makes the folder, loads, prunes; in the
    // background, the list read is merged on this (the main) thread's event loop.
    // `saveFile` replaces the atomic write of history.json, `writeRecording`
    // the write of a recording's bytes (tests).
    explicit ClipboardHistory(const QString& storageDir, SerialFileWriter::Save saveFile = {},
                              RecordingWriter::Write writeRecording = {}, Loading loading = Loading::now);
    ~ClipboardHistory() override;
    ClipboardHistory(const ClipboardHistory&) = delete;
    ClipboardHistory& operator=(const ClipboardHistory&) = delete;

    // `pasted` false: the text is still on its way to the window (see markPasted).
    // history.json has been read (and merged with what was added meanwhile).
    bool isLoaded() const { return m_loaded; }
    // Runs `then` once the history is loaded: at once when it is.
    void whenLoaded(std::function<void()> then);
    // Waits for the read and merges it now (the engine's exit: nothing added
    // meanwhile may be lost for want of a save).
    void waitUntilLoaded();

    void add(const QString& id, const QString& text, const std::optional<QString>& audioFile, bool formatted,
             std::optional<HistoryEntry::Status> status, std::optional<double> durationSeconds, bool pasted = true);
    // The paste keys of that entry's text went out.
    void markPasted(const QString& id);
    QList<HistoryEntry> getAll() const { return m_entries; }
    QList<HistoryEntry> getRecent(int count) const;
    // Failed entries whose recording is still on disk, in list order.
    QList<HistoryEntry> getRetryableFailed() const;
    void deleteEntry(const QString& id);
    void update(const QString& id, const QString& text, std::optional<HistoryEntry::Status> status);

    // Entries whose recording is being transcribed again: one retry per entry at a time.
    // False when one already runs for `id`.
    bool beginRetry(const QString& id);
    void endRetry(const QString& id);
    bool isRetrying(const QString& id) const { return m_retrying.contains(id); }
    QSet<QString> retryingIds() const { return m_retrying; }

    // Makes the file of the WAV for `entryId` and returns its name, never one
    // already taken; the bytes follow on the recording writer's thread (a file
    // that cannot be written whole is removed there).
    std::optional<QString> saveRecordingData(const QByteArray& data, const QString& entryId);
    // Returns once every recording handed over so far is written.
    void flushRecordings() { m_recordingWriter.flush(); }
    // The path of that recording when it exists (and is a plain name inside
    // the folder), once any write of it still under way has ended.
    std::optional<QString> getRecordingURL(const QString& filename) const;
    void deleteRecording(const QString& entryId);
    // Deletes a recording no entry refers to (a dictation that ended without one).
    void deleteUnreferencedRecording(const QString& filename);

    // Drops recordings (and failed entries) older than the retention setting.
    void cleanupExpiredRecordings();
    // Files no entry names: the engine's own recordings young enough for a
    // failed entry to keep become failed, retryable entries (a dictation the
    // engine was stopped in), the newest kMaxKeptRecordings of them; older or
    // surplus files under a recording's name are deleted once an hour old.
    // Anything else (other names, links, FIFOs) is never touched.
    void cleanupOrphanedRecordings();

    // Set while the recordings folder, or the whole data folder, is refused (a
    // link, another user's): the short text for the screen. Nothing in such a
    // folder is touched.
    std::optional<QString> recordingsFolderProblem() const { return m_folderProblem; }

    // Returns once history.json holds every change made so far.
    void flush()
    {
        m_recordingWriter.flush();
        m_file.flush();
    }

    QString storageDir() const { return m_storageDir; }
    QString recordingsDir() const;
    QString historyPath() const;

signals:
    // The entries changed, or which of them are being retried.
    void changed();
    // The recordings folder was found refused (once per kind of refusal).
    void recordingsFolderRefused(const QString& message);

private:
    // The entries read: after those of this run, which are newer.
    void finishLoading(QList<HistoryEntry> loaded);
    void save();
    // True when entries were removed.
    bool prune();
    // The recordings folder, opened safely; a refusal is logged and reported.
    std::unique_ptr<RecordingFiles::Folder> openRecordings(bool create) const;
    // Recordings modified after this are kept as failed entries by the orphan clean-up.
    QDateTime recoveryCutoff() const;
    // Into the list before the first entry older than `entry`.
    void insertByTime(const HistoryEntry& entry);
    // The recording's full path when `name` is usable as a file name here.
    std::optional<QString> recordingPath(const std::optional<QString>& name) const;
    // The path of a regular file under that name in recordings/ (not through a link).
    std::optional<QString> existingRecording(const std::optional<QString>& name,
                                             const RecordingFiles::Folder* folder = nullptr) const;
    void removeRecording(const std::optional<QString>& name, const RecordingFiles::Folder* folder = nullptr) const;

    QString m_storageDir;
    QList<HistoryEntry> m_entries;
    HistoryFile m_file;
    QSet<QString> m_retrying;
    bool m_loaded = false;
    bool m_savePending = false; // changed before the file was read
    std::vector<std::function<void()>> m_whenLoaded;
    std::thread m_loader;
    QList<HistoryEntry> m_read; // the loader's, until it has ended
    mutable std::optional<QString> m_folderProblem;
    mutable RecordingFiles::Folder::Refusal m_reportedRefusal = RecordingFiles::Folder::Refusal::none;
    mutable RecordingWriter m_recordingWriter;
};
