/*
 * Checks the history entry's value behaviour against one fixed instant: how its age and duration
 * read, when it counts as failed, and how it goes to and from JSON, plus the ISO date helper that
 * the timestamp key relies on. Every age is measured from kNow, which is passed to timeAgo, so no
 * test depends on the real clock. Decoding is checked both ways: a round trip must return an equal
 * entry, and each malformed object must return no entry and a non-empty error.
 */
#include "Helpers/Base/IsoDate.h"
#include "Helpers/History/HistoryEntry.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
// Reference instant in UTC; entryAged builds entries relative to it, so each boundary below is
// exact to the second.
const QDateTime kNow(QDate(2026, 12, 13), QTime(8, 0), Qt::UTC);

HistoryEntry entryAged(qint64 seconds)
{
    HistoryEntry e;
    // Positive seconds lie in the past; a negative value puts the timestamp after kNow.
    e.timestamp = kNow.addSecs(-seconds);
    return e;
}

QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}
} // namespace

TEST(HistoryEntryTest, TimeAgoBoundaries)
{
    // Each pair sits on either side of a unit change: 59 s is still Just now and 60 s is 1 min,
    // 7,199 s stays 1 hr because hours are cut down, and 27 days reads 3 weeks since 27 / 7 = 3.86
    // is cut to 3. A timestamp 30 s in the future also reads Just now.
    const struct {
        qint64 seconds;
        const char* text;
    } cases[] = {
        {-30, "Just now"},        {59, "Just now"},        {60, "1 min ago"},       {3'599, "59 min ago"},
        {3'600, "1 hr ago"},      {7'199, "1 hr ago"},     {7'200, "2 hrs ago"},    {86'399, "23 hrs ago"},
        {86'400, "Yesterday"},    {172'799, "Yesterday"},  {172'800, "2 days ago"}, {604'799, "6 days ago"},
        {604'800, "1 week ago"},  {1'209'600, "2 weeks ago"}, {27 * 86'400, "3 weeks ago"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entryAged(c.seconds).timeAgo(kNow), QString::fromUtf8(c.text)) << c.seconds;

    // A fraction of a second is cut, not rounded.
    HistoryEntry almost;
    // 59.999 s cut to whole seconds is 59, still under the one-minute step.
    almost.timestamp = kNow.addMSecs(-59'999);
    EXPECT_EQ(almost.timeAgo(kNow), QStringLiteral("Just now"));
}

TEST(HistoryEntryTest, TimeAgoFourWeeksAndOlderShowsTheDate)
{
    // 2,419,200 s is 28 days, exactly four weeks, the first age that leaves relative wording for a
    // date.
    const QString text = entryAged(2'419'200).timeAgo(kNow);
    EXPECT_FALSE(text.contains(QStringLiteral("ago"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2026"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("15"))) << text.toStdString(); // 15 November
}

TEST(HistoryEntryTest, DurationDisplay)
{
    // Missing, zero, negative, NaN and infinite durations give no text; positive values drop their
    // fraction, so 0.4 shows 0s and 59.9 shows 59s, and from 60 s on minutes and remaining seconds
    // are shown, 65 giving 1m 5s.
    const struct {
        std::optional<double> seconds;
        std::optional<QString> text;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {0.0, std::nullopt},
        {-3.0, std::nullopt},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {0.4, QStringLiteral("0s")},
        {59.9, QStringLiteral("59s")},
        {60.0, QStringLiteral("1m 0s")},
        {65.0, QStringLiteral("1m 5s")},
        {600.0, QStringLiteral("10m 0s")},
    };
    for (const auto& c : cases) {
        HistoryEntry e;
        e.durationSeconds = c.seconds;
        EXPECT_EQ(e.durationDisplay(), c.text) << c.seconds.value_or(-99);
    }
}

TEST(HistoryEntryTest, CountsAsFailed)
{
    // A set status decides alone, so a success whose text reads like a failure is not failed; only
    // without a status does the text decide, and the no-speech marker counts only at the start of
    // the text.
    const struct {
        std::optional<HistoryEntry::Status> status;
        const char* text;
        bool failed;
    } cases[] = {
        {HistoryEntry::Status::failed, "hello", true},
        {HistoryEntry::Status::noSpeech, "hello", true},
        {HistoryEntry::Status::success, "(Transcription failed)", false},
        {std::nullopt, "(Transcription failed)", true},
        {std::nullopt, "(No speech detected) later", true},
        {std::nullopt, "said (No speech detected)", false},
        {std::nullopt, "hello", false},
    };
    for (const auto& c : cases) {
        HistoryEntry e;
        e.status = c.status;
        e.text = QString::fromUtf8(c.text);
        EXPECT_EQ(e.countsAsFailed(), c.failed) << c.text;
    }
}

TEST(HistoryEntryTest, JsonLeavesOutAbsentValuesAndReadsItBack)
{
    HistoryEntry e;
    e.id = QStringLiteral("A1B2C3D4-0000");
    e.text = QStringLiteral("hello");
    e.timestamp = kNow;
    e.formatted = true;
    // Absent optionals and the default pasted value write no key; QJsonObject returns its keys
    // sorted, hence the alphabetical order.
    const QJsonObject o = e.toJson();
    EXPECT_EQ(o.keys(), (QStringList{"formatted", "id", "text", "timestamp"}));
    // Whole seconds in UTC with a Z suffix, the only form the strict decoder below accepts.
    EXPECT_EQ(o.value("timestamp").toString(), QStringLiteral("2026-12-13T08:00:00Z"));
    EXPECT_EQ(HistoryEntry::fromJson(o), e);

    e.audioFile = QStringLiteral("rec_A1B2C3D4.wav");
    e.status = HistoryEntry::Status::noSpeech;
    e.durationSeconds = 2.5;
    EXPECT_EQ(e.toJson().value("status").toString(), QStringLiteral("noSpeech"));
    EXPECT_EQ(HistoryEntry::fromJson(e.toJson()), e);
}

// "Not pasted" is stored so that both engines read each other's history: the
// key is written only while false (a pasted entry's form is unchanged), and
// an entry without it, an older engine's, reads as pasted.
TEST(HistoryEntryTest, NotPastedIsStoredOnlyWhileSoAndOlderFilesReadAsPasted)
{
    HistoryEntry e;
    e.id = QStringLiteral("A1B2C3D4-0000");
    e.text = QStringLiteral("hello");
    e.timestamp = kNow;
    e.status = HistoryEntry::Status::success;
    EXPECT_TRUE(e.pasted);
    EXPECT_FALSE(e.toJson().contains(QStringLiteral("pasted")));

    e.pasted = false;
    EXPECT_EQ(e.toJson().value(QStringLiteral("pasted")), QJsonValue(false));
    EXPECT_EQ(HistoryEntry::fromJson(e.toJson()), e);

    // Only a literal false reads as not pasted; a missing key, true, null or a string all read as
    // pasted.
    const struct {
        const char* json;
        bool pasted;
    } rows[] = {
        {R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00Z","formatted":false,"status":"success"})", true},
        {R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00Z","formatted":false,"pasted":false})", false},
        {R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00Z","formatted":false,"pasted":true})", true},
        {R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00Z","formatted":false,"pasted":null})", true},
        {R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00Z","formatted":false,"pasted":"no"})", true},
    };
    for (const auto& row : rows) {
        const auto entry = HistoryEntry::fromJson(parse(row.json));
        ASSERT_TRUE(entry.has_value()) << row.json;
        EXPECT_EQ(entry->pasted, row.pasted) << row.json;
    }
}

TEST(HistoryEntryTest, DecodeIsStrictAboutRequiredKeysTypesStatusAndDates)
{
    // Null optionals and unknown keys are accepted, so the decoder ignores what it does not know.
    const char* valid = R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00Z","formatted":false,
                           "status":null,"audioFile":null,"durationSeconds":null,"extra":[1,2]})";
    EXPECT_TRUE(HistoryEntry::fromJson(parse(valid)).has_value()) << "null optionals and unknown keys are fine";

    // Each row breaks one rule: a missing id or formatted key, a wrong type for text, formatted or
    // durationSeconds, an unknown status, or a timestamp with fractional seconds, an offset, a
    // space separator, month 13, or a number instead of a string.
    const char* invalid[] = {
        R"({"text":"t","timestamp":"2026-12-13T08:00:00Z","formatted":false})",
        R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00Z"})",
        R"({"id":"x","text":5,"timestamp":"2026-12-13T08:00:00Z","formatted":false})",
        R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00Z","formatted":"yes"})",
        R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00Z","formatted":false,"status":"done"})",
        R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00Z","formatted":false,"durationSeconds":"2"})",
        R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00.5Z","formatted":false})",
        R"({"id":"x","text":"t","timestamp":"2026-12-13T08:00:00+01:00","formatted":false})",
        R"({"id":"x","text":"t","timestamp":"2026-12-13 08:00:00Z","formatted":false})",
        R"({"id":"x","text":"t","timestamp":"2026-13-01T08:00:00Z","formatted":false})",
        R"({"id":"x","text":"t","timestamp":1765612800,"formatted":false})",
    };
    for (const char* json : invalid) {
        QString error;
        EXPECT_FALSE(HistoryEntry::fromJson(parse(json), &error).has_value()) << json;
        EXPECT_FALSE(error.isEmpty()) << json;
    }
}

TEST(IsoDateTest, FormatsToWholeSecondsInUtc)
{
    // 03:04:05.678 at +01:00 formats as 02:04:05Z: converted to UTC with the milliseconds dropped.
    const QDateTime withMs(QDate(2026, 1, 2), QTime(3, 4, 5, 678), QTimeZone(3600));
    EXPECT_EQ(IsoDate::format(withMs), QStringLiteral("2026-01-02T02:04:05Z"));
    EXPECT_EQ(IsoDate::parse(QStringLiteral("2026-01-02T02:04:05Z")),
              QDateTime(QDate(2026, 1, 2), QTime(2, 4, 5), Qt::UTC));
    // A well-formed string naming an impossible day yields no date.
    EXPECT_FALSE(IsoDate::parse(QStringLiteral("2026-02-30T00:00:00Z")));
}
