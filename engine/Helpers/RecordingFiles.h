#pragma once
// The files of the recordings folder as they are on disk, looked at without
// following a link and without opening anything that could block. Tells a
// whole recording of this engine (its name, exactly its WAV header at 16 kHz,
// a data size the file holds to the byte, no longer than the recorder's
// longest recording) from any other file put there.

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace RecordingFiles {

struct File {
    QString name;
    QDateTime modified;            // the entry's own (a link's, not its target's); invalid when unknown
    std::optional<double> seconds; // set only for one of the engine's recordings: its length
};

// The names the history gives recordings ("rec_" ... ".wav").
bool isRecordingName(const QString& name);

// Every entry of `folder` except subfolders: files, links, FIFOs and the rest.
QList<File> list(const QString& folder);

// The length of the recording at `path` when it is one this engine wrote;
// none for anything else (a link, a FIFO, another format, a damaged file).
std::optional<double> recordingSeconds(const QString& path);

} // namespace RecordingFiles
