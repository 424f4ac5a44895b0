#pragma once
// What the orphan clean-up does with files no history entry names. A
// recording of this engine without an entry is a dictation the engine was
// stopped in (killed, crashed, or quit while it was processed): it stays, as
// a failed entry the user can retry, for as long as a failed entry would.
// Only the engine's own recordings qualify, and only so many: files put there
// by anyone else become no entries.

#include "Helpers/History/HistoryEntry.h"
#include "Helpers/History/RecordingFiles.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <vector>

namespace OrphanRecordings {

struct Sorted {
    // To keep as failed entries, newest first, at most the number asked for.
    std::vector<const RecordingFiles::File*> adoptable;
    // Under a recording's name but not kept: deleted once old enough.
    std::vector<const RecordingFiles::File*> strays;
    // Adoptable ones past the limit (among the strays now).
    qsizetype dropped = 0;
};

// Sorts `files` (pointers into it) that `referenced` does not name: the
// engine's whole recordings modified after `keepAfter` are adoptable.
Sorted sort(const QList<RecordingFiles::File>& files, const QSet<QString>& referenced, const QDateTime& keepAfter,
            int maxKept);

// A dictation whose outcome never reached the history, as a failed dictation's entry.
HistoryEntry failedEntryFor(const RecordingFiles::File& file, const QDateTime& now);

} // namespace OrphanRecordings
