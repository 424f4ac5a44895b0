#pragma once
// One dictation in the history, as stored in history.json.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

struct HistoryEntry {
    enum class Status { success, failed, noSpeech };

    QString id;
    QString text;
    QDateTime timestamp;
    std::optional<QString> audioFile;
    bool formatted = false;
    std::optional<Status> status;
    std::optional<double> durationSeconds;
    // False from the moment a transcript is kept until its paste keys went
    // out: one still false later was never pasted (the engine ended first, or
    // the keys could not be sent). Stored only while false ("pasted": false),
    // so a history without the key, an older engine's, reads as pasted, and an
    // older engine reading this one ignores it.
    bool pasted = true;

    // The texts an entry holds in place of a transcript: the dictation failed,
    // or heard no speech. Entries stored without a status are told by them.
    static QString failedPlaceholder();
    static QString noSpeechPlaceholder();

    // Failed or no speech; entries without a status are judged by their placeholder text.
    bool countsAsFailed() const;

    // The age for display, measured on the engine's clock (or on `now`).
    QString timeAgo() const;
    QString timeAgo(const QDateTime& now) const;
    // "59s", "1m 5s"; nothing for an absent, zero, negative or non-finite length.
    std::optional<QString> durationDisplay() const;

    QJsonObject toJson() const;
    // Nothing, with the reason in `error`, when a required key is missing, a value
    // has the wrong type, the status is unknown or the date is not in the stored form.
    static std::optional<HistoryEntry> fromJson(const QJsonObject& object, QString* error = nullptr);

    bool operator==(const HistoryEntry&) const = default;
};

QString rawValue(HistoryEntry::Status status);
std::optional<HistoryEntry::Status> historyStatusFromRaw(const QString& raw);
