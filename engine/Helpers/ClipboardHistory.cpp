#include "Helpers/ClipboardHistory.h"

#include "Helpers/AppDataFolder.h"
#include "Helpers/AppSettings.h"
#include "Helpers/DebugLog.h"
#include "Shared/CorruptFile.h"
#include "Shared/SafeFile.h"
#include "platform/Scheduler.h"
#include "platform/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
QDateTime now() { return Scheduler::shared().now(); }

constexpr int kMaxNameTries = 1'000;

// Writes `data` into a new file at `path` (0600); never opens an existing one.
// Returns 0 or the errno of the failure (EEXIST when the name is taken).
int writeNewFile(const QString& path, const QByteArray& data)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    if (!writeAll(fd, data.constData(), static_cast<size_t>(data.size()))) {
        const int failure = errno;
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        return failure;
    }
    if (::close(fd) != 0) {
        const int failure = errno;
        ::unlink(QFile::encodeName(path).constData());
        return failure;
    }
    return 0;
}
} // namespace

ClipboardHistory& ClipboardHistory::shared()
{
    static ClipboardHistory instance(AppDataFolder::path());
    return instance;
}

ClipboardHistory::ClipboardHistory(const QString& storageDir, SerialFileWriter::Save saveFile)
    : m_storageDir(storageDir)
    , m_writer(historyPath(),
               [](const QString& error) { debugLog(QStringLiteral("ClipboardHistory: Failed to save history: ") + error); },
               std::move(saveFile))
{
    AppDataFolder::ensure(m_storageDir);
    load();
    if (prune())
        save();
}

QString ClipboardHistory::recordingsDir() const
{
    return m_storageDir + QStringLiteral("/recordings");
}

QString ClipboardHistory::historyPath() const
{
    return m_storageDir + QStringLiteral("/history.json");
}

void ClipboardHistory::ensureRecordingsDir() const
{
    AppDataFolder::ensure(recordingsDir());
}

std::optional<QString> ClipboardHistory::recordingPath(const std::optional<QString>& name) const
{
    if (!name || !AppDataFolder::isPlainFileName(*name))
        return std::nullopt;
    return recordingsDir() + QLatin1Char('/') + *name;
}

std::optional<QString> ClipboardHistory::existingRecording(const std::optional<QString>& name) const
{
    // A link or a FIFO put in a recording's place is no recording of ours.
    const auto path = recordingPath(name);
    if (path && SafeFile::kindOf(*path, SafeFile::Links::refuse) == SafeFile::Kind::regular)
        return path;
    return std::nullopt;
}

void ClipboardHistory::removeRecording(const std::optional<QString>& name) const
{
    if (const auto path = recordingPath(name))
        QFile::remove(*path);
}

void ClipboardHistory::load()
{
    const QString path = historyPath();
    QJsonArray array;
    QString error;
    switch (AppDataFolder::readJsonArray(path, &array, &error)) {
    case AppDataFolder::ReadResult::missing:
        debugLog(QStringLiteral("ClipboardHistory: No existing history file, starting fresh"));
        return;
    case AppDataFolder::ReadResult::unreadable:
        debugLog(QStringLiteral("ClipboardHistory: No existing history file, starting fresh"));
        break;
    case AppDataFolder::ReadResult::notAnArray:
        debugLog(QStringLiteral("ClipboardHistory: Failed to decode history: ") + error);
        break;
    case AppDataFolder::ReadResult::ok: {
        QList<HistoryEntry> loaded;
        for (qsizetype i = 0; i < array.size(); ++i) {
            QString entryError = QStringLiteral("not an object");
            const auto entry =
                array.at(i).isObject() ? HistoryEntry::fromJson(array.at(i).toObject(), &entryError) : std::nullopt;
            if (!entry) {
                error = QStringLiteral("entry %1: %2").arg(i).arg(entryError);
                break;
            }
            loaded.append(*entry);
        }
        if (loaded.size() == array.size()) {
            m_entries = loaded;
            debugLog(QStringLiteral("ClipboardHistory: Loaded ") + QString::number(m_entries.size()) + QStringLiteral(" entries"));
            return;
        }
        debugLog(QStringLiteral("ClipboardHistory: Failed to decode history: ") + error);
        break;
    }
    }
    m_entries.clear();
    m_loadFailed = true;
    // Keep the user's file: set it aside before anything new is written.
    const QString aside = CorruptFile::moveAside(path, now());
    if (aside.isEmpty()) {
        m_saveBlocked = true;
        debugLog(QStringLiteral("ClipboardHistory: Could not move the unreadable history aside (") + error
            + QStringLiteral("); it will not be overwritten"));
    } else {
        debugLog(QStringLiteral("ClipboardHistory: Moved the unreadable history aside to ") + aside);
    }
}

void ClipboardHistory::save()
{
    if (m_saveBlocked) {
        debugLog(QStringLiteral("ClipboardHistory: Failed to save history: the unreadable history file is still in place"));
        return;
    }
    QJsonArray array;
    for (const HistoryEntry& entry : m_entries)
        array.append(entry.toJson());
    m_writer.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

bool ClipboardHistory::prune()
{
    const qsizetype before = m_entries.size();
    const QDateTime cutoff = now().toLocalTime().addDays(-kKeepDays);

    QList<HistoryEntry> kept;
    QList<QString> droppedFiles;
    for (const HistoryEntry& entry : std::as_const(m_entries)) {
        if (entry.timestamp > cutoff)
            kept.append(entry);
        else if (entry.audioFile)
            droppedFiles.append(*entry.audioFile);
    }

    QSet<QString> overflow;
    int successes = 0;
    for (const HistoryEntry& entry : std::as_const(kept)) {
        if (!entry.countsAsFailed() && ++successes > maxSuccessEntries)
            overflow.insert(entry.id);
    }
    if (!overflow.isEmpty())
        kept.removeIf([&](const HistoryEntry& e) { return overflow.contains(e.id); });

    QSet<QString> referenced;
    for (const HistoryEntry& entry : std::as_const(kept)) {
        if (entry.audioFile)
            referenced.insert(*entry.audioFile);
    }
    for (const QString& name : std::as_const(droppedFiles)) {
        if (!referenced.contains(name))
            removeRecording(name);
    }

    m_entries = kept;
    const qsizetype removed = before - m_entries.size();
    if (removed == 0)
        return false;
    debugLog(QStringLiteral("ClipboardHistory: Pruned ") + QString::number(removed) + QStringLiteral(" entries"));
    return true;
}

void ClipboardHistory::add(const QString& id, const QString& text, const std::optional<QString>& audioFile,
                           bool formatted, std::optional<HistoryEntry::Status> status,
                           std::optional<double> durationSeconds)
{
    HistoryEntry entry;
    entry.id = id;
    entry.text = text;
    entry.timestamp = now();
    entry.audioFile = audioFile;
    entry.formatted = formatted;
    entry.status = status;
    entry.durationSeconds = durationSeconds;
    m_entries.prepend(entry);
    prune();
    save();
    debugLog(QStringLiteral("ClipboardHistory: Added entry ") + id + QStringLiteral(", total: ")
        + QString::number(m_entries.size()));
}

QList<HistoryEntry> ClipboardHistory::getRecent(int count) const
{
    return m_entries.mid(0, std::max(0, count));
}

QList<HistoryEntry> ClipboardHistory::getRetryableFailed() const
{
    QList<HistoryEntry> result;
    for (const HistoryEntry& entry : m_entries) {
        if (!entry.countsAsFailed())
            continue;
        if (existingRecording(entry.audioFile))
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

std::optional<QString> ClipboardHistory::saveRecordingData(const QByteArray& data, const QString& entryId)
{
    ensureRecordingsDir();
    // The identifier is the caller's; only its letters, digits and hyphens reach the name.
    QString stem;
    for (const QChar c : QStringView(entryId).left(8))
        stem += (c.isLetterOrNumber() || c == QLatin1Char('-')) ? c : QLatin1Char('_');
    const QString base = QStringLiteral("rec_") + stem;
    int failure = EEXIST;
    for (int n = 1; n <= kMaxNameTries && failure == EEXIST; ++n) {
        const QString name = base + (n == 1 ? QString() : QLatin1Char('-') + QString::number(n)) + QStringLiteral(".wav");
        failure = writeNewFile(recordingsDir() + QLatin1Char('/') + name, data);
        if (failure == 0) {
            debugLog(QStringLiteral("ClipboardHistory: Saved recording data as ") + name);
            return name;
        }
    }
    debugLog(QStringLiteral("ClipboardHistory: Failed to save recording data: ") + QString::fromLocal8Bit(std::strerror(failure)));
    return std::nullopt;
}

std::optional<QString> ClipboardHistory::getRecordingURL(const QString& filename) const
{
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
    for (HistoryEntry& entry : m_entries) {
        if (expired(entry) && entry.audioFile) {
            removeRecording(entry.audioFile);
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
    // Recordings named by a history that could not be read (now or at an earlier
    // start, the file kept aside) look unnamed: keep them with that file.
    // A plain prefix check: a name filter would load a pattern engine at every start.
    const QString asidePrefix = QFileInfo(historyPath()).fileName() + QStringLiteral(".corrupt-");
    const QStringList names = QDir(m_storageDir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);
    const bool historyKeptAside = std::any_of(names.cbegin(), names.cend(),
                                              [&](const QString& name) { return name.startsWith(asidePrefix); });
    if (m_loadFailed || historyKeptAside) {
        debugLog(QStringLiteral("ClipboardHistory: Skipped the orphaned recording clean-up: the history could not be read"));
        return;
    }
    ensureRecordingsDir();
    const QDir dir(recordingsDir());
    if (!dir.isReadable())
        return;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    QSet<QString> referenced;
    for (const HistoryEntry& entry : std::as_const(m_entries)) {
        if (entry.audioFile)
            referenced.insert(*entry.audioFile);
    }
    const QDateTime cutoff = now().addSecs(-kOrphanMinAgeSeconds);
    int count = 0;
    for (const QFileInfo& file : files) {
        if (referenced.contains(file.fileName()))
            continue;
        const QDateTime modified = file.lastModified();
        if (modified.isValid() && modified > cutoff)
            continue;
        QFile::remove(file.absoluteFilePath());
        ++count;
    }
    if (count > 0)
        debugLog(QStringLiteral("ClipboardHistory: Cleaned up ") + QString::number(count)
            + QStringLiteral(" orphaned recording(s)"));
}
