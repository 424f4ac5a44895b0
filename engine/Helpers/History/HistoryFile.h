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
    // `saveFile` replaces the atomic write (tests).
    explicit HistoryFile(const QString& path, SerialFileWriter::Save saveFile = {});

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
    SerialFileWriter m_writer;
};
