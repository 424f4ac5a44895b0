#pragma once
// The recordings folder as it is on disk. The engine reads, writes and deletes
// only in a real folder of its own (never one reached through a link, never
// one owned by another user) inside a data folder AppDataFolder accepts, works on that folder once it is open (a link
// swapped in for it afterwards leads nowhere), looks at entries without
// following them and opens nothing that could block. Tells a whole recording
// of this engine (its exact name, exactly its WAV header at 16 kHz, a data
// size the file holds to the byte, no longer than the recorder's longest
// recording) from any other file put there.

#include "Helpers/Base/AppDataFolder.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace RecordingFiles {

struct File {
    QString name;
    QDateTime modified;            // the entry's own (a link's, not its target's); invalid when unknown
    bool regular = false;          // a regular file (not a link, FIFO, device, ...)
    std::optional<double> seconds; // set only for one of the engine's recordings: its length
};

// Exactly the names the history gives recordings: "rec_", the first 8
// characters of the entry's identifier (ASCII letters, digits, "-" and "_"),
// "-2" to "-1000" when that name was taken, ".wav".
bool isRecordingName(const QString& name);
// The name's 8-character part for an entry identifier.
QString nameStem(const QString& entryId);

class Folder {
public:
    // dataFolder: the data folder itself is refused (see `dataFolder()`).
    enum class Refusal { none, missing, link, notOwned, notAFolder, unavailable, dataFolder };

    // `storageDir`/recordings, made (0700) when missing and `create` is set.
    // The data folder must pass AppDataFolder's rule; the recordings folder
    // must be a real folder of this user, kept at 0700.
    Folder(const QString& storageDir, bool create);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Why it is not open: missing is no fault (nothing was ever recorded).
    Refusal refusal() const { return m_refusal; }
    // The folder refused, and why, for the log.
    QString reason() const { return m_reason; }
    QString path() const { return m_path; }
    // The data folder's check, when that is what refused.
    const AppDataFolder::Access& dataFolder() const { return m_dataFolder; }

    // Every entry except subfolders.
    QList<File> list() const;
    bool isRegularFile(const QString& name) const;
    // Removes `name` when it is a regular file; never follows a link.
    bool removeRegularFile(const QString& name) const;
    // Makes a new empty file (0600), never opening one that exists: the file
    // descriptor to write it through, or minus the errno.
    int createNewFile(const QString& name) const;

private:
    QString m_path;
    int m_fd = -1;
    Refusal m_refusal = Refusal::none;
    QString m_reason;
    AppDataFolder::Access m_dataFolder;
};

} // namespace RecordingFiles
