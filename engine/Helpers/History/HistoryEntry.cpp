/*
 * Converts one dictation between its JSON object in history.json and memory, and derives the short
 * texts shown for it. A status is stored as a fixed word through rawValue and read back through
 * historyStatusFromRaw. fromJson lets JsonFieldReader collect field errors and drops the whole
 * entry if any was recorded. timeAgo and durationDisplay turn the timestamp and the length into
 * display strings, and countsAsFailed falls back on the placeholder texts for entries saved
 * without a status.
 */
#include "Helpers/History/HistoryEntry.h"

#include "Helpers/Base/IsoDate.h"
#include "Helpers/Base/JsonFieldReader.h"
#include "platform/Scheduler.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 kMinute = 60;
constexpr qint64 kHour = 3'600;
constexpr qint64 kDay = 86'400;
constexpr qint64 kWeek = 604'800;
} // namespace

QString rawValue(HistoryEntry::Status status)
{
    switch (status) {
    case HistoryEntry::Status::success: return QStringLiteral("success");
    case HistoryEntry::Status::failed: return QStringLiteral("failed");
    case HistoryEntry::Status::noSpeech: return QStringLiteral("noSpeech");
    }
    // Reached only for a value outside the three enumerators, such as an integer cast to Status;
    // it gives an empty word.
    return {};
}

std::optional<HistoryEntry::Status> historyStatusFromRaw(const QString& raw)
{
    // The inverse of rawValue, found by trying each status. The match is exact and case-sensitive,
    // so "Success" gives nothing.
    for (auto s : {HistoryEntry::Status::success, HistoryEntry::Status::failed, HistoryEntry::Status::noSpeech}) {
        if (rawValue(s) == raw)
            return s;
    }
    return std::nullopt;
}

QString HistoryEntry::failedPlaceholder()
{
    return QStringLiteral("(Transcription failed)");
}

QString HistoryEntry::noSpeechPlaceholder()
{
    return QStringLiteral("(No speech detected)");
}

bool HistoryEntry::countsAsFailed() const
{
    if (status)
        return *status == Status::failed || *status == Status::noSpeech;
    // A prefix match, so a placeholder followed by more text still counts as failed.
    return text.startsWith(failedPlaceholder()) || text.startsWith(noSpeechPlaceholder());
}

QString HistoryEntry::timeAgo() const
{
    return timeAgo(Scheduler::shared().now());
}

QString HistoryEntry::timeAgo(const QDateTime& now) const
{
    // Each band divides by its unit and truncates: 119 s gives "1 min ago", 3 599 s "59 min ago",
    // 7 199 s "1 hr ago", 200 000 s "2 days ago". A future timestamp gives a negative count and
    // falls into "Just now".
    const qint64 s = timestamp.msecsTo(now) / 1000; // truncated toward zero
    if (s < kMinute)
        return QStringLiteral("Just now");
    if (s < kHour)
        return QString::number(s / kMinute) + QStringLiteral(" min ago");
    if (s < 2 * kHour)
        return QStringLiteral("1 hr ago");
    if (s < kDay)
        return QString::number(s / kHour) + QStringLiteral(" hrs ago");
    if (s < 2 * kDay)
        return QStringLiteral("Yesterday");
    if (s < kWeek)
        return QString::number(s / kDay) + QStringLiteral(" days ago");
    if (s < 2 * kWeek)
        return QStringLiteral("1 week ago");
    // From 4 weeks (2 419 200 s) on, the date is shown instead of a count.
    if (s < 4 * kWeek)
        return QString::number(s / kWeek) + QStringLiteral(" weeks ago");
    // A medium-length date in the user's language: abbreviated month, day, year.
    const QLocale locale;
    return locale.toString(timestamp.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
}

std::optional<QString> HistoryEntry::durationDisplay() const
{
    if (!durationSeconds || !std::isfinite(*durationSeconds) || *durationSeconds <= 0)
        return std::nullopt;
    // Beyond a 64-bit count of seconds nothing is meaningful; clamp rather than overflow.
    const double clamped = std::min(*durationSeconds, 9.0e18);
    // Truncated toward zero: 59.9 gives "59s", 65.4 gives "1m 5s", 3 725 gives "62m 5s" because
    // there is no hour unit. 0.5 passes the check above and shows as "0s".
    const auto n = static_cast<qint64>(clamped);
    if (n < kMinute)
        return QString::number(n) + QLatin1Char('s');
    return QString::number(n / kMinute) + QStringLiteral("m ") + QString::number(n % kMinute) + QLatin1Char('s');
}

// Optional fields are left out when absent, and pasted is written only when false, matching the
// defaults fromJson applies. formatted is always written.
QJsonObject HistoryEntry::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("text"), text);
    o.insert(QStringLiteral("timestamp"), IsoDate::format(timestamp));
    if (audioFile)
        o.insert(QStringLiteral("audioFile"), *audioFile);
    o.insert(QStringLiteral("formatted"), formatted);
    if (status)
        o.insert(QStringLiteral("status"), rawValue(*status));
    if (durationSeconds)
        o.insert(QStringLiteral("durationSeconds"), *durationSeconds);
    if (!pasted)
        o.insert(QStringLiteral("pasted"), false);
    return o;
}

std::optional<HistoryEntry> HistoryEntry::fromJson(const QJsonObject& o, QString* error)
{
    JsonFieldReader r(o, error);
    HistoryEntry e;
    e.id = r.text("id");
    e.text = r.text("text");
    // Plain UTC rather than the UTC zone: the history compares every entry's
    // instant on each add, and a zone works it out anew at every compare.
    e.timestamp = r.date("timestamp").toUTC();
    e.audioFile = r.optionalText("audioFile");
    e.formatted = r.boolean("formatted");
    if (const auto status = r.optionalText("status")) {
        e.status = historyStatusFromRaw(*status);
        if (!e.status)
            r.fail(QStringLiteral("unknown status \"%1\"").arg(*status));
    }
    e.durationSeconds = r.optionalNumber("durationSeconds");
    // Only an explicit false: an unknown value must not cost the whole history.
    e.pasted = o.value(QStringLiteral("pasted")) != QJsonValue(false);
    // Reading goes on after a failure so every field is tried, but any recorded failure discards
    // the entry.
    if (!r.ok())
        return std::nullopt;
    return e;
}
