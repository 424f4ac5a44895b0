#pragma once
// How one history entry looks in the popover's recent list and in the
// History window: its kind (failed and no-speech entries are shown by a
// fixed text, not their placeholder), icon, badge and the derived texts.

#include "Helpers/History/HistoryEntry.h"

#include <QList>
#include <QString>
#include <QVariantMap>

struct EntryPresentation {
    enum class Kind { normal, failed, noSpeech };

    Kind kind = Kind::normal;
    QString shownText;
    // The theme kit's icon name; empty for a normal entry.
    QString icon;
    // "failed", "no speech", "not pasted", "formatted" or empty.
    QString badge;
    // A transcript kept but never pasted (the engine ended first, or the keys
    // could not go out): its text is for the user to copy.
    bool notPasted = false;

    // More than three lines of the widest window hold: the rest is never shown.
    static constexpr qsizetype kShownCharacters = 1'000;

    // How much of the text names the entry to a screen reader.
    static constexpr qsizetype kSpokenCharacters = 40;

    static EntryPresentation of(const HistoryEntry& entry);
    // What a screen reader calls the entry and its buttons: the start of its
    // shown text and its age ("Transcription failed, 2 min ago").
    static QString spokenName(const QString& shownText, const QString& timeAgo);
    // `text` cut after kShownCharacters (with "…"), never inside a character.
    static QString shownPart(const QString& text);
};

QString rawValue(EntryPresentation::Kind kind);

// One row for a QML list: id, text, shownText, kind, icon, badge, timeAgo,
// duration ("" when none), hasAudio, canCopy (normal entries only), notPasted, spokenName,
// retrying (its recording is being transcribed again: no Retry meanwhile).
QVariantMap entryRow(const HistoryEntry& entry, bool retrying = false);

// The entry of a shown list with that id (rows name their entry by id); null when gone.
const HistoryEntry* findEntry(const QList<HistoryEntry>& entries, const QString& id);
