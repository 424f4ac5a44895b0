#pragma once
// history.json, the entries of ClipboardHistory: read once at the start, an
// unreadable one moved aside (never overwritten), and saved by a writer
// thread, so a change never waits on the disk and costs the same at any size.

#include "Helpers/Base/SerialFileWriter.h"
#include "Helpers/History/HistoryEntry.h"

#include <QList>
#include <QString>

class HistoryFile {
public:
    // Far beyond any history the engine keeps (50 transcripts and 30 days of
    // failures: 10,000 failed entries take 2.4 MB): a larger file is set aside unread.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

    // `saveFile` replaces the atomic write (tests).
    explicit HistoryFile(const QString& path, SerialFileWriter::Save saveFile = {});

    // The folder is refused (AppDataFolder): the file is never read, moved or written.
    void refuseFolder() { m_refused = true; }

    // The entries on disk; none when the file is missing or unreadable.
    QList<HistoryEntry> load();
    void save(const QList<HistoryEntry>& entries);
    // Returns once the file holds every save made so far.
    void flush() { m_writer.flush(); }
    QString path() const { return m_writer.path(); }
    // The history could not be read, now or at an earlier start (its file kept
    // aside beside it): the recordings it names look unnamed.
    bool unreadable() const;

private:
    // Set when an unreadable history could not be moved aside: it is never overwritten.
    bool m_saveBlocked = false;
    bool m_loadFailed = false;
    bool m_refused = false;
    SerialFileWriter m_writer;
};
