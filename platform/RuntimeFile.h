#pragma once
// The engine's small files in the user's private runtime folder (the
// one-engine lock, the record of paste keys). Opening one never waits and
// never goes through a link: only a regular file of this user's is used.
// Anything else standing in its place (a FIFO, a link, a folder, another
// user's file) is refused and, the folder being the user's private one,
// cleared away and the file made afresh, exclusively. Each such step leaves
// one line for the caller's log.

#include <QByteArray>
#include <QString>

namespace RuntimeFile {

struct Opened {
    int fd = -1;  // owned by the caller; -1 when the file cannot be had
    QString note; // what was refused and done about it, or why there is no file; empty when all was in order
};

// For reading and writing, created 0600 when missing.
Opened openOwn(const QString& path);
// For reading only: never creates, never replaces.
Opened openForReading(const QString& path);

// Clears `name` out of the folder `dirFd`: what holds no data of its own (a
// link, a FIFO, a socket) is removed, what does (a folder, another user's
// file, a file where a folder belongs) is moved aside as
// "<name>.refused-XXXXXX" and kept. Returns the line that says what stood
// there instead of `expected` and what became of it; `cleared` tells whether
// the name is free now. `shown` is the path the line names.
QString clearPlace(int dirFd, const QByteArray& name, const QString& shown, const QString& expected, bool* cleared);

// Holds a folder's lock while its entries are repaired, so that two engines
// starting together never both clear the same place (one clearing what the
// other has just made). Waits a bounded moment for the lock and goes on
// without it after that.
class FolderRepair {
public:
    explicit FolderRepair(int dirFd);
    ~FolderRepair();
    FolderRepair(const FolderRepair&) = delete;
    FolderRepair& operator=(const FolderRepair&) = delete;

private:
    int m_fd;
    bool m_locked = false;
};

} // namespace RuntimeFile
