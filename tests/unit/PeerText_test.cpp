// Text another program chose, made fit for a log line or a message: bounded
// by UTF-8 bytes without splitting a character or an escape, every control
// character (direction controls too) written as an escape, and the cut said
// with what was left out.

#include "Shared/PeerText.h"
#include "support/QtTestPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerText, EscapesControlCharactersAndKeepsEverythingElse)
{
    const struct {
        QString in;
        QString out;
    } rows[] = {
        {QStringLiteral("plain words, “quotes” and ünïcödé"), QStringLiteral("plain words, “quotes” and ünïcödé")},
        {QStringLiteral("a\nb\r\nc\td"), QStringLiteral("a\\nb\\r\\nc\\td")},
        {QString::fromUtf8("nul\0end", 7), QStringLiteral("nul\\x00end")},
        {QStringLiteral("\x1b[31mred\x1b[0m"), QStringLiteral("\\x1b[31mred\\x1b[0m")},
        {QStringLiteral("del\x7f c1") + QChar(0x9b), QStringLiteral("del\\x7f c1\\x9b")},
        {QStringLiteral("ls") + QChar(0x2028) + QStringLiteral("ps") + QChar(0x2029), QStringLiteral("ls\\u2028ps\\u2029")},
        {QStringLiteral("lone ") + QChar(0xD800) + QStringLiteral(" half"), QStringLiteral("lone \uFFFD half")},
        {QStringLiteral("emoji 😀 stays"), QStringLiteral("emoji 😀 stays")},
        // Direction controls: marks, embeddings, overrides, isolates.
        {QStringLiteral("file\u202Etxt.exe"), QStringLiteral("file\\u202etxt.exe")},
        {QStringLiteral("\u202A\u202B\u202C\u202D"), QStringLiteral("\\u202a\\u202b\\u202c\\u202d")},
        {QStringLiteral("\u2066a\u2067b\u2068c\u2069"), QStringLiteral("\\u2066a\\u2067b\\u2068c\\u2069")},
        {QStringLiteral("\u200Eltr \u200Frtl \u061Calm"), QStringLiteral("\\u200eltr \\u200frtl \\u061calm")},
        // Letters of right-to-left scripts are words, not controls.
        {QStringLiteral("שלום مرحبا"), QStringLiteral("שלום مرحبا")},
        {QString(), QString()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PeerText::clean(row.in), row.out);
        EXPECT_EQ(PeerText::hasControls(row.in), row.in != row.out && !row.in.contains(QChar(0xD800)));
    }
}

TEST(PeerText, CutsAtTheBoundBetweenCharactersAndSaysHowMuchIsLeft)
{
    const struct {
        QString in;
        qsizetype bound;
        QString out;
    } rows[] = {
        {QStringLiteral("abcdef"), 6, QStringLiteral("abcdef")},
        {QStringLiteral("abcdefg"), 6, QStringLiteral("abcdef… (1 more bytes)")},
        // "é" is two bytes: it does not fit in the last byte and is not split.
        {QStringLiteral("abcdeé"), 6, QStringLiteral("abcde… (2 more bytes)")},
        // A four-byte character with one byte of room.
        {QStringLiteral("abc😀def"), 6, QStringLiteral("abc… (7 more bytes)")},
        // An escape is never split either.
        {QStringLiteral("abcde\nf"), 6, QStringLiteral("abcde… (2 more bytes)")},
        {QStringLiteral("abcd\nf"), 6, QStringLiteral("abcd\\n… (1 more bytes)")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(PeerText::clean(row.in, row.bound), row.out) << row.in.toStdString();

    // A huge body: the default bound, whatever its size.
    const QByteArray huge = QByteArray("x\n").repeated(1'000'000);
    const QString cleaned = PeerText::clean(huge);
    EXPECT_LE(cleaned.toUtf8().size(), PeerText::kMaxBytes + 40);
    EXPECT_FALSE(cleaned.contains(QLatin1Char('\n')));
    EXPECT_TRUE(cleaned.endsWith(QStringLiteral("… (%1 more bytes)").arg(huge.size() - 667))) << cleaned.right(40).toStdString();
    // Bytes that are not UTF-8 are read with replacement characters, never dropped silently.
    EXPECT_EQ(PeerText::clean(QByteArray("ok\xff\n")), QStringLiteral("ok\uFFFD\\n"));
}

} // namespace
