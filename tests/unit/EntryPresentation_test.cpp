/*
 * Checks how a HistoryEntry becomes a row for the History list. entryRow(e) yields a QVariantMap
 * with kind, shownText, icon, badge, canCopy, text, duration, hasAudio and spokenName, and
 * EntryPresentation::of and spokenName expose the same pieces directly. The tests cover three
 * things: classification, which goes by status first and otherwise by the text's placeholder
 * prefix; the duration and recording fields; and trimming of huge texts to kShownCharacters. They
 * also check the screen-reader name, built from the text's start and the age.
 */
#include "UI/History/EntryPresentation.h"

#include <gtest/gtest.h>

using Status = HistoryEntry::Status;

// A set status decides the kind even when the text starts with a placeholder. Without a status,
// the "(Transcription failed)" and "(No speech detected)" prefixes classify the entry. The
// "formatted" badge appears only on normal rows, so a failed formatted entry is badged "failed".
TEST(EntryPresentation, ClassifiesByStatusElseByPlaceholderText)
{
    const struct {
        std::optional<Status> status;
        const char* text;
        bool formatted;
        const char* kind;
        const char* shown;
        const char* icon;
        const char* badge;
    } cases[] = {
        {Status::success, "Hello", false, "normal", "Hello", "", ""},
        {Status::success, "Hello", true, "normal", "Hello", "", "formatted"},
        // A status wins over the text.
        {Status::success, "(Transcription failed) but fixed", false, "normal", "(Transcription failed) but fixed", "", ""},
        {Status::failed, "anything", true, "failed", "Transcription failed", "warning", "failed"},
        {Status::noSpeech, "anything", false, "noSpeech", "No speech detected", "mic-slash", "no speech"},
        // Entries written before statuses existed.
        {std::nullopt, "(Transcription failed) timeout", false, "failed", "Transcription failed", "warning", "failed"},
        {std::nullopt, "(No speech detected)", false, "noSpeech", "No speech detected", "mic-slash", "no speech"},
        {std::nullopt, "Plain words", true, "normal", "Plain words", "", "formatted"},
    };
    for (const auto& c : cases) {
        HistoryEntry e;
        e.id = QStringLiteral("x");
        e.text = QString::fromUtf8(c.text);
        e.status = c.status;
        e.formatted = c.formatted;
        // Both the id and the text are set. The duration and audio fields are left at their
        // defaults.
        const QVariantMap row = entryRow(e);
        EXPECT_EQ(row.value("kind").toString(), QLatin1String(c.kind)) << c.text;
        EXPECT_EQ(row.value("shownText").toString(), QString::fromUtf8(c.shown)) << c.text;
        EXPECT_EQ(row.value("icon").toString(), QLatin1String(c.icon)) << c.text;
        EXPECT_EQ(row.value("badge").toString(), QLatin1String(c.badge)) << c.text;
        // Only normal rows can be copied, and "text" always carries the stored text, never the
        // shown replacement.
        EXPECT_EQ(row.value("canCopy").toBool(), QLatin1String(c.kind) == QLatin1String("normal")) << c.text;
        EXPECT_EQ(row.value("text").toString(), e.text) << "copy takes the stored text";
    }
}

TEST(EntryPresentation, DurationAndRecordingTravelWithTheRow)
{
    HistoryEntry e;
    e.text = QStringLiteral("t");
    // An entry with no duration set gives an empty string, not "0s", and no audio.
    EXPECT_EQ(entryRow(e).value("duration").toString(), QString());
    EXPECT_FALSE(entryRow(e).value("hasAudio").toBool());
    e.durationSeconds = 75;
    e.audioFile = QStringLiteral("rec_x.wav");
    // 75 seconds is shown as 1 minute and 15 seconds, "1m 15s". Setting audioFile turns hasAudio
    // on.
    EXPECT_EQ(entryRow(e).value("duration").toString(), QStringLiteral("1m 15s"));
    EXPECT_TRUE(entryRow(e).value("hasAudio").toBool());
    e.durationSeconds = 0.4;
    // A fraction under one second shows as "0s", unlike the unset case above.
    EXPECT_EQ(entryRow(e).value("duration").toString(), QStringLiteral("0s"));
}

// A 10 MB transcript once took History 5.8 s to lay out: the row gets only
// what its three elided lines can show.
TEST(EntryPresentation, OnlyTheVisiblePartOfAHugeTextIsShown)
{
    // With N as kShownCharacters, a text of exactly N units stays whole with no ellipsis. Anything
    // longer is cut to at most N units and ends in "…".
    HistoryEntry entry;
    entry.id = QStringLiteral("big");
    entry.status = HistoryEntry::Status::success;
    const struct {
        const char* what;
        QString text;
        QString shown;
    } cases[] = {
        {"short text whole", QStringLiteral("hello"), QStringLiteral("hello")},
        {"exactly the limit", QString(EntryPresentation::kShownCharacters, QLatin1Char('a')),
         QString(EntryPresentation::kShownCharacters, QLatin1Char('a'))},
        {"10 MB cut", QString(10'000'000, QLatin1Char('b')),
         QString(EntryPresentation::kShownCharacters, QLatin1Char('b')) + QStringLiteral("…")},
        {"never inside a character", QString(EntryPresentation::kShownCharacters - 1, QLatin1Char('c')) + QStringLiteral("🙂🙂"),
         QString(EntryPresentation::kShownCharacters - 1, QLatin1Char('c')) + QStringLiteral("…")},
    };
    for (const auto& c : cases) {
        entry.text = c.text;
        EXPECT_EQ(EntryPresentation::of(entry).shownText, c.shown) << c.what;
        // of() and entryRow() must agree on the trimmed text.
        EXPECT_EQ(entryRow(entry).value(QStringLiteral("shownText")).toString(), c.shown) << c.what;
    }
}

// A screen reader tells the rows (and each row's buttons) apart by the start
// of the text and the age.
TEST(EntryPresentation, SpokenNameIsTheTextsStartAndTheAge)
{
    // Line breaks and runs of blanks collapse to single spaces. The start is limited to 40 units
    // and cut at the last word that fits. "The quick brown fox jumps over the lazy" is 39 units,
    // and adding " dog" would make 43. A single 50-unit word is cut hard at 40. Thirty-nine y's
    // followed by an emoji would split the emoji at unit 40, so only the 39 are kept. An empty age
    // drops the ", " and the age.
    const struct {
        const char* what;
        QString shown, age, spoken;
    } cases[] = {
        {"failed", QStringLiteral("Transcription failed"), QStringLiteral("2 min ago"),
         QStringLiteral("Transcription failed, 2 min ago")},
        {"lines and runs of blanks read as one line", QStringLiteral("Hello\n  there"), QStringLiteral("Just now"),
         QStringLiteral("Hello there, Just now")},
        {"long text cut at a word", QStringLiteral("The quick brown fox jumps over the lazy dog again and again"),
         QStringLiteral("Yesterday"), QStringLiteral("The quick brown fox jumps over the lazy\u2026, Yesterday")},
        {"one long word cut at the limit", QString(50, QLatin1Char('x')), QStringLiteral("1 hr ago"),
         QString(40, QLatin1Char('x')) + QStringLiteral("\u2026, 1 hr ago")},
        {"never inside a character", QString(39, QLatin1Char('y')) + QStringLiteral("\U0001F642\U0001F642"), QString(),
         QString(39, QLatin1Char('y')) + QStringLiteral("\u2026")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EntryPresentation::spokenName(c.shown, c.age), c.spoken) << c.what;

    // A failed entry dated now is spoken by its shown text, "Transcription failed", not by the
    // stored placeholder, followed by the age "Just now".
    HistoryEntry failed;
    failed.text = QStringLiteral("(Transcription failed)");
    failed.status = HistoryEntry::Status::failed;
    failed.timestamp = QDateTime::currentDateTime();
    EXPECT_EQ(entryRow(failed).value("spokenName").toString(), QStringLiteral("Transcription failed, Just now"));
}
