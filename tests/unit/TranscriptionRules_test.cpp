/*
 * Checks the rules around a transcription that take plain values. These are: which route a
 * recording takes and whether the on-device model loads, the quiet-audio and hallucination
 * thresholds, and the trimming and counting of text. They also cover the removal of control
 * characters, the upload fall-back wait, and the notices a silent recording produces. Each rule is
 * a free function in TranscriptionRules, so each case is a table row run through one call.
 */
#include "Core/Common/TranscriptionRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace TranscriptionRules;

namespace {

// Read with the row names, RouteInputs lists developer mode, the chosen mode, whether the proxy
// was unreachable at start-up and whether the fall-back is on. The local setting counts only in
// developer mode, an unreachable proxy moves to local only with the fall-back on, and
// becauseCloudUnreachable is true just in the rows where that move happens.
TEST(TranscriptionRules, RouteChoice)
{
    using M = ResolvedTranscriptionMode;
    struct Case {
        const char* name;
        RouteInputs in;
        M mode;
        bool becauseUnreachable;
    };
    const TranscriptionMode cloud = TranscriptionMode::cloud, local = TranscriptionMode::local;
    const Case cases[] = {
        {"developer mode picks local even with the proxy reachable", {true, local, false, false}, M::local, false},
        {"developer mode with cloud follows the probe", {true, cloud, true, true}, M::local, true},
        {"local setting without developer mode is ignored", {false, local, false, true}, M::cloud, false},
        {"unreachable at start-up with the fall-back on", {false, cloud, true, true}, M::local, true},
        {"unreachable at start-up with the fall-back off stays on the proxy", {false, cloud, true, false}, M::cloud, false},
        {"reachable", {false, cloud, false, true}, M::cloud, false},
    };
    for (const Case& c : cases) {
        const RouteChoice choice = resolveTranscriptionMode(c.in);
        EXPECT_EQ(choice.mode, c.mode) << c.name;
        EXPECT_EQ(choice.becauseCloudUnreachable, c.becauseUnreachable) << c.name;
    }
}

// Only these settings load the on-device model (and start its thread) at start.
TEST(TranscriptionRules, OnlyARouteThatCanReachTheModelLoadsIt)
{
    const TranscriptionMode cloud = TranscriptionMode::cloud, local = TranscriptionMode::local;
    struct Case {
        const char* name;
        RouteInputs in;
        bool uses;
    };
    // Reachability is false in every row, so the answer rests on the mode and the fall-back: the
    // model loads for developer-mode local or for the proxy route with the fall-back on, and a
    // local setting without developer mode does not load it.
    const Case cases[] = {
        {"developer mode, local", {true, local, false, false}, true},
        {"proxy route with the fall-back on", {false, cloud, false, true}, true},
        {"proxy route without the fall-back", {false, cloud, false, false}, false},
        {"developer mode, cloud, no fall-back", {true, cloud, false, false}, false},
        {"local setting without developer mode, no fall-back", {false, local, false, false}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mayUseOnDeviceModel(c.in), c.uses) << c.name;
}

TEST(TranscriptionRules, SilenceAndHallucinationThresholds)
{
    // Below 0.01 is too quiet; 0.01 itself is not, and neither is NaN.
    EXPECT_TRUE(isTooQuiet(0.0099f));
    EXPECT_FALSE(isTooQuiet(0.01f));
    EXPECT_FALSE(isTooQuiet(std::numeric_limits<float>::quiet_NaN()));

    struct Case {
        const char* raw;
        float peak;
        bool hallucination;
    };
    // A listed phrase is a hallucination only when the peak is below 0.15, so "bye" at 0.149
    // counts; phrases not on the list, however similar, are speech even at 0.01.
    const Case cases[] = {
        {"  Thank you.  ", 0.10f, true},
        {"  Thank you.  ", 0.20f, false},
        {"THE END", 0.05f, true},
        {"\nbye\t", 0.149f, true},
        {"you", 0.15f, false}, // the threshold itself passes as speech
        {"thanks for watching!", 0.01f, false},
        {"thank you very much", 0.01f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isHallucination(trimmed(QString::fromUtf8(c.raw)), c.peak), c.hallucination) << c.raw << " at " << c.peak;
    // The list holds exactly 11 phrases, so adding or removing one means updating this count.
    EXPECT_EQ(hallucinations().size(), 11);
}

TEST(TranscriptionRules, TrimmingCountingAndTheFormattingLength)
{
    // Whitespace goes from both ends only; the inner double space stays, and all-whitespace input
    // trims to an empty string.
    EXPECT_EQ(trimmed(QStringLiteral(" \n\t hello  world \r\n")), QStringLiteral("hello  world"));
    EXPECT_EQ(trimmed(QStringLiteral(" \n ")), QString());

    // Formatting needs at least 20 characters, so 19 fails and 20 passes.
    EXPECT_FALSE(isLongEnoughToFormat(QStringLiteral("abcdefghij klmnopqr"))); // 19
    EXPECT_TRUE(isLongEnoughToFormat(QStringLiteral("abcdefghij klmnopqrs"))); // 20
    // Characters as a reader counts them: an accented letter written as two code points is one.
    EXPECT_EQ(characterCount(QStringLiteral("cafe\u0301")), 4);
    // The thumbs-up with its skin-tone modifier counts as one, then a space and two letters.
    EXPECT_EQ(characterCount(QStringLiteral("👍🏽 ok")), 4);

    EXPECT_EQ(wordCount(QStringLiteral("  two   words ")), 2);
    // A newline or tab does not split, so "line\nbreak\tand" counts as one word and "tab" as the
    // second.
    EXPECT_EQ(wordCount(QStringLiteral("line\nbreak\tand tab")), 2); // only spaces separate
    EXPECT_EQ(wordCount(QString()), 0);
}

// Tab and newline are the only control characters kept; the rest of C0, carriage return, DEL and
// C1 go, as does any surrogate not in a high-then-low pair. Escape is removed but the bracket text
// after it remains.
TEST(TranscriptionRules, ControlCharactersAndLoneSurrogatesAreStripped)
{
    const struct {
        const char* what;
        QString raw;
        QString kept;
    } cases[] = {
        {"plain text", QStringLiteral("Grüße, 世界 🙂"), QStringLiteral("Grüße, 世界 🙂")},
        {"tab and newline stay", QStringLiteral("a\tb\nc"), QStringLiteral("a\tb\nc")},
        {"bracketed paste end", QStringLiteral("x\x1b[201~y"), QStringLiteral("x[201~y")},
        {"other C0, carriage return, DEL", QStringLiteral("a\x01\x07\x08\rb\x7f\x1f"), QStringLiteral("ab")},
        {"C1 (CSI, NEL)", QStringView(u"a\u009b31mb\u0085c").toString(), QStringLiteral("a31mbc")},
        {"NUL", QStringView(u"a\0b", 3).toString(), QStringLiteral("ab")},
        {"lone high surrogate", QStringView(u"a\xD83D" u"b", 3).toString(), QStringLiteral("ab")},
        {"lone low surrogate", QStringView(u"a\xDE42" u"b", 3).toString(), QStringLiteral("ab")},
        {"reversed pair", QStringView(u"\xDE42\xD83D", 2).toString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutControlCharacters(c.raw), c.kept) << c.what;
}

// Half the recording's seconds, clamped to between 8 and 30: 10 gives 5 raised to 8, 40 gives 20,
// 90 gives 45 cut to 30, and an unknown length gets 8.
TEST(TranscriptionRules, UploadFallBackWaitsHalfTheRecordingWithinLimits)
{
    EXPECT_DOUBLE_EQ(fallbackTimeout(10.0), 8.0);
    EXPECT_DOUBLE_EQ(fallbackTimeout(40.0), 20.0);
    EXPECT_DOUBLE_EQ(fallbackTimeout(90.0), 30.0);
    EXPECT_DOUBLE_EQ(fallbackTimeout(std::nullopt), 8.0);
}

// With zero bytes and at least a second recorded, the notice names the device, or says no audio
// received, and sets the microphone error; under a second or with no duration it is plain no
// speech. Quiet audio warns only when an alternative mic exists, and then names it.
TEST(TranscriptionRules, WhatASilentRecordingTellsTheUser)
{
    const std::optional<QString> mic = QStringLiteral("USB Mic");
    const std::optional<QString> other = QStringLiteral("Built-in Microphone");
    struct Case {
        const char* name;
        qint64 bytes;
        std::optional<double> seconds;
        std::optional<QString> device, alternative;
        SilenceNotice notice;
    };
    const Case cases[] = {
        {"no audio for a second", 0, 1.0, mic, other, {false, QStringLiteral("No audio from USB Mic - check mic in Settings"), true}},
        {"no audio, no device name", 0, 3.0, std::nullopt, std::nullopt, {false, QStringLiteral("No audio received - check mic in Settings"), true}},
        {"no audio, too short to tell", 0, 0.9, mic, other, {false, QStringLiteral("No speech detected"), false}},
        {"no audio, no duration", 0, std::nullopt, mic, other, {false, QStringLiteral("No speech detected"), false}},
        {"quiet audio, another mic", 3200, 5.0, mic, other, {true, QStringLiteral("No speech — try Built-in Microphone"), false}},
        {"quiet audio, no other mic", 3200, 5.0, mic, std::nullopt, {false, QStringLiteral("No speech detected"), false}},
    };
    for (const Case& c : cases) {
        const SilenceNotice n = silenceNotice(c.bytes, c.seconds, c.device, c.alternative);
        EXPECT_EQ(n.warning, c.notice.warning) << c.name;
        EXPECT_EQ(n.text, c.notice.text) << c.name;
        EXPECT_EQ(n.setsMicrophoneError, c.notice.setsMicrophoneError) << c.name;
    }
    // The test result uses the same split in brackets: no audio for 1.5 s blames the mic, "your
    // mic" without a name, while 0.5 s or some bytes give no speech unless an alternative is
    // passed; with no audio the device's name wins over the alternative.
    EXPECT_EQ(silentTestResult(0, 1.5, std::nullopt),
              QStringLiteral("(No audio from your mic - check microphone selection in Settings)"));
    EXPECT_EQ(silentTestResult(0, 0.5, mic), QStringLiteral("(No speech detected - make sure your mic is working)"));
    EXPECT_EQ(silentTestResult(100, 5.0, mic), QStringLiteral("(No speech detected - make sure your mic is working)"));
    // The test's page shows the advice itself, in the engine's message form.
    EXPECT_EQ(silentTestResult(100, 5.0, mic, other), QStringLiteral("(No speech detected - try Built-in Microphone, chosen in Settings)"));
    EXPECT_EQ(silentTestResult(0, 1.5, mic, other),
              QStringLiteral("(No audio from USB Mic - check microphone selection in Settings)"));
}

} // namespace
