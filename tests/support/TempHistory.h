#pragma once
// A real history store and settings store in a temporary folder, with
// helpers that add entries the way the pipeline leaves them.

#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/Defaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>

class TempHistory {
public:
    using Status = HistoryEntry::Status;

    TempHistory()
        : defaults(tmp.path() + QStringLiteral("/settings.json"))
        , settings(defaults, {})
        , history(std::make_unique<ClipboardHistory>(tmp.path() + QStringLiteral("/Orvane")))
    {
    }

    // Adds an entry (newest first); with `withRecording` a WAV is saved for it.
    HistoryEntry add(const QString& id, const QString& text, std::optional<Status> status = Status::success,
                     bool withRecording = false, std::optional<double> duration = std::nullopt,
                     bool formatted = false)
    {
        std::optional<QString> audio;
        if (withRecording)
            audio = history->saveRecordingData(QByteArray(44, '\0'), id);
        history->flushRecordings();
        history->add(id, text, audio, formatted, status, duration);
        return history->getAll().first();
    }
    QString recordingPath(const HistoryEntry& entry) const
    {
        return history->recordingsDir() + QLatin1Char('/') + entry.audioFile.value_or(QString());
    }
    bool recordingExists(const HistoryEntry& entry) const
    {
        return entry.audioFile && QFile::exists(recordingPath(entry));
    }

    QTemporaryDir tmp;
    Defaults defaults;
    AppSettings settings;
    std::unique_ptr<ClipboardHistory> history;
};
