/*
 * Reads history.json once into a list of entries and hands each save to a SerialFileWriter, whose
 * thread encodes and writes it. A file that cannot be used in full is marked failed and moved
 * aside. If the move fails, every later save is refused so the user's file is never overwritten. A
 * refused folder makes load, save and unreadable all do nothing.
 */
#include "Helpers/History/HistoryFile.h"

#include "Helpers/Base/AppDataFolder.h"
#include "Helpers/Base/DebugLog.h"
#include "Shared/CorruptFile.h"
#include "platform/Scheduler.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

HistoryFile::HistoryFile(const QString& path, SerialFileWriter::Save saveFile)
    : m_writer(path,
               [](const QString& error) { debugLog(QStringLiteral("ClipboardHistory: Failed to save history: ") + error); },
               std::move(saveFile))
{
}

QList<HistoryEntry> HistoryFile::load()
{
    if (m_refused)
        return {};
    const QString file = path();
    QJsonArray array;
    QString error;
    // Every case except missing and a fully decoded array breaks out to the code below that sets
    // the file aside.
    switch (AppDataFolder::readJsonArray(file, kMaxFileBytes, &array, &error)) {
    case AppDataFolder::ReadResult::missing:
        debugLog(QStringLiteral("ClipboardHistory: No existing history file, starting fresh"));
        return {};
    case AppDataFolder::ReadResult::unreadable:
        debugLog(QStringLiteral("ClipboardHistory: No existing history file, starting fresh"));
        break;
    case AppDataFolder::ReadResult::tooLarge:
        debugLog(QStringLiteral("ClipboardHistory: history.json is larger than %1 MiB, far beyond any history; "
                                "it is not read")
                     .arg(kMaxFileBytes / (1024 * 1024)));
        break;
    case AppDataFolder::ReadResult::notAnArray:
        debugLog(QStringLiteral("ClipboardHistory: Failed to decode history: ") + error);
        break;
    case AppDataFolder::ReadResult::ok: {
        QList<HistoryEntry> loaded;
        // Stops at the first element that is not an object or fails fromJson. For example, 10
        // elements with a bad one at index 3 leave 3 loaded, the sizes differ, and the whole file
        // is treated as unreadable.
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
            debugLog(QStringLiteral("ClipboardHistory: Loaded ") + QString::number(loaded.size()) + QStringLiteral(" entries"));
            return loaded;
        }
        debugLog(QStringLiteral("ClipboardHistory: Failed to decode history: ") + error);
        break;
    }
    }
    // Makes unreadable() true for the rest of this run.
    m_loadFailed = true;
    // Keep the user's file: set it aside before anything new is written.
    const QString aside = CorruptFile::moveAside(file, Scheduler::shared().now());
    // An empty result from moveAside is taken to mean the file is still in place.
    if (aside.isEmpty()) {
        m_saveBlocked = true;
        debugLog(QStringLiteral("ClipboardHistory: Could not move the unreadable history aside (") + error
            + QStringLiteral("); it will not be overwritten"));
    } else {
        debugLog(QStringLiteral("ClipboardHistory: Moved the unreadable history aside to ") + aside);
    }
    return {};
}

void HistoryFile::save(const QList<HistoryEntry>& entries)
{
    if (m_refused)
        return;
    if (m_saveBlocked) {
        debugLog(QStringLiteral("ClipboardHistory: Failed to save history: the unreadable history file is still in place"));
        return;
    }
    // The list is shared, not copied: a long history's encode runs on the writer's
    // thread, so a change (an add inside the paste delay) costs the same at any size.
    m_writer.write(SerialFileWriter::Content([entries] {
        QJsonArray array;
        for (const HistoryEntry& entry : entries)
            array.append(entry.toJson());
        // The array is written in list order, as indented JSON.
        return QJsonDocument(array).toJson(QJsonDocument::Indented);
    }));
}

// True after a failed load in this run, or when a file named like a set-aside copy
// (history.json.corrupt-…) from any earlier start lies beside it. Always false for a refused
// folder.
bool HistoryFile::unreadable() const
{
    if (m_refused)
        return false;
    if (m_loadFailed)
        return true;
    // A plain prefix check: a name filter would load a pattern engine at every start.
    const QFileInfo file(path());
    const QString asidePrefix = file.fileName() + QStringLiteral(".corrupt-");
    // Hidden and system entries are included so that an aside copy of any kind is found.
    const QStringList names = file.dir().entryList(QDir::AllEntries | QDir::System | QDir::Hidden);
    return std::any_of(names.cbegin(), names.cend(), [&](const QString& name) { return name.startsWith(asidePrefix); });
}
