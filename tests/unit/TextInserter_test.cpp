#include "Core/Paste/TextInserter.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/fake/RecordingTextPaster.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class TextInserterTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    RecordingTextPaster paster;
    TextInserter inserter{scheduler, paster};
    const FrontmostApplication editor{7, 4242, QStringLiteral("Gedit")};
};

// The engine's start (the inserter comes with it) lets go of paste keys a
// former run ended in the middle of pressing, once.
TEST_F(TextInserterTest, TheStartLetsGoOfPasteKeysAFormerRunLeftDown)
{
    EXPECT_EQ(paster.leftDownReleases, 1);
    inserter.insertText(QStringLiteral("x"), editor);
    scheduler.advance(TextInserter::kPasteDelay);
    EXPECT_EQ(paster.leftDownReleases, 1);
}

// The delay counts from the hand-over, on an exact timer: the clipboard, the
// activation and the paste's look-ups (round trips to the X server) are done
// while it runs, so the paste at its end is only the key press.
TEST_F(TextInserterTest, TrimmedTextGoesToTheClipboardTheTargetComesForwardAndThePasteFollows)
{
    LogTail log;
    int exactAtClipboard = -1, exactAtPrepare = -1;
    paster.onClipboard = [&] { exactAtClipboard = scheduler.pendingExactCount(); };
    paster.onPrepare = [&] { exactAtPrepare = scheduler.pendingExactCount(); };
    inserter.insertText(QStringLiteral(" \n Dear  team,\nthanks \t\n"), editor);
    EXPECT_EQ(paster.calls, (QStringList{QStringLiteral("clipboard:Dear  team,\nthanks"), QStringLiteral("activate:4242"),
                                        QStringLiteral("prepare:4242")}));
    EXPECT_EQ(exactAtClipboard, 1) << "the delay runs while the text goes to the clipboard";
    EXPECT_EQ(exactAtPrepare, 1) << "the delay runs while the paste is looked up";
    scheduler.advance(TextInserter::kPasteDelay - 1ms);
    EXPECT_EQ(paster.pastes, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(paster.pastes, 1);
    EXPECT_EQ(paster.calls.last(), QStringLiteral("paste"));
    EXPECT_EQ(log.messages(), (QStringList{QStringLiteral("Text copied to clipboard: [18 chars]"),
                                          QStringLiteral("Activating target app: Gedit (PID: 4242)"),
                                          QStringLiteral("Posting paste keys through XTest..."),
                                          QStringLiteral("XTest paste keys posted"),
                                          QStringLiteral("Transcription ready in clipboard: [18 chars]")}));
    EXPECT_FALSE(log.contains(QStringLiteral("Dear"))) << "no dictated text in the log";
}

// Keys the paste could not post are said once, to the log and to whoever
// tells the user; a paste that went says nothing of the kind.
TEST_F(TextInserterTest, APasteWhoseKeysDidNotGoIsReported)
{
    int reported = 0;
    QString chord;
    inserter.setNotPastedHandler([&](const QString& keys) {
        ++reported;
        chord = keys;
    });
    paster.chord = QStringLiteral("Ctrl+Shift+V");
    for (const bool posted : {true, false}) {
        SCOPED_TRACE(posted ? "posted" : "not posted");
        LogTail log;
        reported = 0;
        paster.keysPosted = posted;
        inserter.insertText(QStringLiteral("words"), editor);
        scheduler.advance(TextInserter::kPasteDelay);
        EXPECT_EQ(reported, posted ? 0 : 1);
        EXPECT_EQ(chord, posted ? QString() : QStringLiteral("Ctrl+Shift+V")) << "the target's chord travels with it";
        EXPECT_EQ(log.contains(QStringLiteral("Paste keys not posted; the text stays on the clipboard")), !posted);
        EXPECT_EQ(paster.clipboard, QStringLiteral("words"));
    }
}

// "ESC[201~" ends a terminal's bracketed paste: the rest would run as typed commands.
TEST_F(TextInserterTest, ControlCharactersNeverReachTheClipboard)
{
    inserter.insertText(QStringLiteral("ls\x1b[201~\rrm -rf ~\x1b[200~\tdone\n"), editor);
    scheduler.advance(TextInserter::kPasteDelay);
    EXPECT_EQ(paster.calls.first(), QStringLiteral("clipboard:ls[201~rm -rf ~[200~\tdone"));
}

TEST_F(TextInserterTest, BlankTextTouchesNothingAndAGoneTargetIsNotActivated)
{
    LogTail log;
    paster.clipboard = QStringLiteral("before");
    inserter.insertText(QStringLiteral(" \n\t "), editor);
    scheduler.advance(1s);
    EXPECT_TRUE(paster.calls.isEmpty());
    EXPECT_EQ(paster.clipboard, QStringLiteral("before"));
    EXPECT_TRUE(log.contains(QStringLiteral("Text is empty after trimming, skipping insertion")));

    paster.targetRunning = false;
    inserter.insertText(QStringLiteral("hi"), editor);
    inserter.insertText(QStringLiteral("there"), std::nullopt);
    scheduler.advance(TextInserter::kPasteDelay);
    EXPECT_EQ(paster.calls, (QStringList{QStringLiteral("clipboard:hi"), QStringLiteral("prepare:4242"),
                                        QStringLiteral("clipboard:there"), QStringLiteral("prepare:0"),
                                        QStringLiteral("paste"), QStringLiteral("paste")}));
    EXPECT_FALSE(log.contains(QStringLiteral("Activating target app")));
}

TEST_F(TextInserterTest, NoPasteOnceTheInserterIsGone)
{
    auto inserterToGo = std::make_unique<TextInserter>(scheduler, paster);
    inserterToGo->insertText(QStringLiteral("late"), std::nullopt);
    inserterToGo.reset();
    scheduler.advance(1s);
    EXPECT_EQ(paster.pastes, 0);
}
} // namespace
