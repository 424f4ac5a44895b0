#include "UI/History/EntryPresentation.h"

QString EntryPresentation::shownPart(const QString& text)
{
    // The row shows three elided lines: laying out a huge transcript whole
    // would stall the window for seconds.
    if (text.size() <= kShownCharacters)
        return text;
    qsizetype length = kShownCharacters;
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length) + QStringLiteral("…");
}

EntryPresentation EntryPresentation::of(const HistoryEntry& entry)
{
    Kind kind = Kind::normal;
    if (entry.status) {
        if (*entry.status == HistoryEntry::Status::failed)
            kind = Kind::failed;
        else if (*entry.status == HistoryEntry::Status::noSpeech)
            kind = Kind::noSpeech;
    } else if (entry.text.startsWith(HistoryEntry::failedPlaceholder())) {
        kind = Kind::failed;
    } else if (entry.text.startsWith(HistoryEntry::noSpeechPlaceholder())) {
        kind = Kind::noSpeech;
    }

    switch (kind) {
    case Kind::failed:
        return {kind, QStringLiteral("Transcription failed"), QStringLiteral("warning"), QStringLiteral("failed")};
    case Kind::noSpeech:
        return {kind, QStringLiteral("No speech detected"), QStringLiteral("mic-slash"), QStringLiteral("no speech")};
    case Kind::normal:
        break;
    }
    if (!entry.pasted)
        return {kind, shownPart(entry.text), QStringLiteral("warning"), QStringLiteral("not pasted"), true};
    return {kind, shownPart(entry.text), QString(), entry.formatted ? QStringLiteral("formatted") : QString()};
}

QString EntryPresentation::spokenName(const QString& shownText, const QString& timeAgo)
{
    QString start = shownText.simplified();
    if (start.size() > kSpokenCharacters) {
        // Cut at the last word that fits, never inside a character.
        qsizetype cut = start.lastIndexOf(QLatin1Char(' '), kSpokenCharacters);
        if (cut <= 0) {
            cut = kSpokenCharacters;
            if (start.at(cut - 1).isHighSurrogate())
                --cut;
        }
        start = start.left(cut) + QStringLiteral("\u2026");
    }
    return timeAgo.isEmpty() ? start : start + QStringLiteral(", ") + timeAgo;
}

QString rawValue(EntryPresentation::Kind kind)
{
    switch (kind) {
    case EntryPresentation::Kind::normal: return QStringLiteral("normal");
    case EntryPresentation::Kind::failed: return QStringLiteral("failed");
    case EntryPresentation::Kind::noSpeech: return QStringLiteral("noSpeech");
    }
    return QString();
}

QVariantMap entryRow(const HistoryEntry& entry, bool retrying)
{
    const EntryPresentation look = EntryPresentation::of(entry);
    return {
        {QStringLiteral("id"), entry.id},
        {QStringLiteral("text"), entry.text},
        {QStringLiteral("shownText"), look.shownText},
        {QStringLiteral("kind"), rawValue(look.kind)},
        {QStringLiteral("icon"), look.icon},
        {QStringLiteral("badge"), look.badge},
        {QStringLiteral("timeAgo"), entry.timeAgo()},
        {QStringLiteral("duration"), entry.durationDisplay().value_or(QString())},
        {QStringLiteral("hasAudio"), entry.audioFile.has_value()},
        {QStringLiteral("canCopy"), look.kind == EntryPresentation::Kind::normal},
        {QStringLiteral("notPasted"), look.notPasted},
        {QStringLiteral("spokenName"),
         EntryPresentation::spokenName(look.shownText, look.notPasted ? QStringLiteral("not pasted, ") + entry.timeAgo()
                                                                      : entry.timeAgo())},
        {QStringLiteral("retrying"), retrying},
    };
}

const HistoryEntry* findEntry(const QList<HistoryEntry>& entries, const QString& id)
{
    for (const HistoryEntry& entry : entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}
