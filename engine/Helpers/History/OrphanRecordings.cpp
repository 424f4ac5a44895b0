/*
 * Splits a listing of the recordings folder into files to keep as failed entries and files to
 * delete, and builds the failed entry for a kept file. The pointers in Sorted refer into the list
 * passed to sort, so that list must outlive the result.
 */
#include "Helpers/History/OrphanRecordings.h"

#include <QUuid>
#include <algorithm>

namespace OrphanRecordings {

Sorted sort(const QList<RecordingFiles::File>& files, const QSet<QString>& referenced, const QDateTime& keepAfter,
            int maxKept)
{
    Sorted sorted;
    for (const RecordingFiles::File& file : files) {
        // Only what the engine writes: a regular file under a recording's name.
        if (referenced.contains(file.name) || !file.regular || !RecordingFiles::isRecordingName(file.name))
            continue;
        // Adoptable needs a length read from the header, a valid time and a modification strictly
        // after keepAfter.
        if (file.seconds && file.modified.isValid() && file.modified > keepAfter)
            sorted.adoptable.push_back(&file);
        else
            sorted.strays.push_back(&file);
    }
    std::sort(sorted.adoptable.begin(), sorted.adoptable.end(),
              [](const RecordingFiles::File* a, const RecordingFiles::File* b) {
                  // Newest first, with equal times ordered by name so the order is the same on
                  // every run.
                  return a->modified != b->modified ? a->modified > b->modified : a->name < b->name;
              });
    // For example, 53 adoptable with maxKept 50 gives dropped 3, and the three oldest join the
    // strays.
    if (sorted.adoptable.size() > size_t(maxKept)) {
        sorted.dropped = qsizetype(sorted.adoptable.size()) - maxKept;
        sorted.strays.insert(sorted.strays.end(), sorted.adoptable.begin() + maxKept, sorted.adoptable.end());
        sorted.adoptable.resize(size_t(maxKept));
    }
    return sorted;
}

HistoryEntry failedEntryFor(const RecordingFiles::File& file, const QDateTime& now)
{
    HistoryEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.text = HistoryEntry::failedPlaceholder();
    // A modification time in the future is clamped to now.
    entry.timestamp = std::min(file.modified, now).toUTC();
    entry.audioFile = file.name;
    entry.status = HistoryEntry::Status::failed;
    entry.durationSeconds = file.seconds;
    return entry;
}

} // namespace OrphanRecordings
