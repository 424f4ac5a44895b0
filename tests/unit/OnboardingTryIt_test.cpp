// The Try It page's side of the test dictation: armed before each attempt,
// the engine's four notices (from the engine only) and its two result keys,
// the seconds counter, the give-up 20 s after a stop that brought nothing, the
// two sample cards, a late answer never landing in the next attempt, and the
// disarm on every way out.

#include "Shared/Defaults.h"
#include "Shared/OrvaneNotification.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/MicrophoneTestStepViewModel.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "support/EnginePeer.h"
#include "support/fake/ManualScheduler.h"
#include "support/QtTestPrinters.h"
#include "support/WaitUntil.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using TestState = MicrophoneTestStepViewModel::TestState;
using SampleCard = MicrophoneTestStepViewModel::SampleCard;

namespace {

namespace Notice = OrvaneNotification;

// What the engine stores before it announces (a null text removes the key).
void engineStores(const QString& raw, const QString& result)
{
    // Opens the engine's own settings file, which the page reads test results from.
    Defaults engine(EngineDefaults::engineFilePath());
    // A null QString removes the key, while an empty non-null one stores an empty value. Several
    // tests below depend on that difference: "" is stored but still counts as nothing.
    raw.isNull() ? engine.remove(QStringLiteral("testTranscriptionRaw")) : engine.set(QStringLiteral("testTranscriptionRaw"), raw);
    result.isNull() ? engine.remove(QStringLiteral("testTranscriptionResult"))
                    : engine.set(QStringLiteral("testTranscriptionResult"), result);
    // Writes the values to disk so that the page, reading the same file through its own Defaults,
    // sees them at the next read.
    engine.synchronize();
}

class TryItTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts without an engine file, so results and shortcut settings from an
        // earlier test cannot be read by this one.
        QFile::remove(EngineDefaults::engineFilePath());
        // Completes Welcome through Hold to Talk, so Try It is the current step before the page is
        // built.
        while (state.currentStep() != OnboardingStep::microphoneTest)
            state.completeCurrentStep();
        // The page gets the fixture's ManualScheduler, so no timer fires except inside
        // scheduler.advance. Its poster only records each notification name in posts, in order.
        page = std::make_unique<MicrophoneTestStepViewModel>(state, scheduler, [this](const QString& name) { posts << name; });
        // appear() arms the engine (posts enterTestMode) and registers the four notices, as the
        // first test checks.
        page->appear();
    }
    void TearDown() override
    {
        // The page is destroyed before the file is removed. Destruction can post, which is still
        // recorded into posts.
        page.reset();
        QFile::remove(EngineDefaults::engineFilePath());
    }
    // One attempt up to the stop, with what the keys hold at the stop.
    void recordAndStop(const QString& raw = QString(), const QString& result = QString())
    {
        // The order of start, store and stop matters. The page reads the keys at the stop, and
        // what they hold then decides between a result shown at once and processing with a give-up
        // pending.
        page->onNotice(Notice::testRecordingStarted);
        engineStores(raw, result);
        page->onNotice(Notice::testRecordingStopped);
    }

    // A fake clock shared by every page built in a test, including the extra ones in table-driven
    // cases.
    ManualScheduler scheduler;
    QStringList posts;
    // This poster drops every announcement. The Try It tests only look at step statuses and
    // warnings.
    OnboardingState state{[](const QString&, const QString&, const QVariantMap&) {}};
    std::unique_ptr<MicrophoneTestStepViewModel> page;
};

TEST_F(TryItTest, ArmsTheEngineThenListensToItsFourNotices)
{
    // Arming is the only post on appear, and the page starts ready on the email card.
    EXPECT_EQ(posts, QStringList{Notice::enterTestMode});
    const QStringList four{Notice::testRecordingStarted, Notice::testRecordingStopped, Notice::testRawReady,
                           Notice::testResultReady};
    EXPECT_EQ(page->observedNotices(), four);
    EXPECT_EQ(page->testState(), TestState::ready);
    EXPECT_EQ(page->selectedCard(), SampleCard::email);

    // The second card re-arms and registers anew, never more than four.
    recordAndStop(QStringLiteral("hi"), QStringLiteral("Hi."));
    page->next();
    EXPECT_EQ(page->selectedCard(), SampleCard::todo);
    EXPECT_EQ(page->observedNotices(), four);
    EXPECT_EQ(posts, (QStringList{Notice::enterTestMode, Notice::enterTestMode}));
}

TEST_F(TryItTest, OnlyTheRunningEnginesNoticesMoveThePage)
{
    EnginePeer engine;
    // The engine peer must own the engine's bus name, since the page acts only on notices from
    // that owner.
    ASSERT_TRUE(engine.ownsName());
    // A second peer constructed with false. Its start notice is expected to leave the page ready.
    EnginePeer stranger(false);
    stranger.post(Notice::testRecordingStarted);
    // The condition never holds, so this just runs the event loop for 200 ms, giving the
    // stranger's notice time to arrive and be ignored.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(page->testState(), TestState::ready);

    // The owner's notices travel over the bus, hence waiting for the state change rather than
    // calling onNotice directly.
    engine.post(Notice::testRecordingStarted);
    ASSERT_TRUE(waitUntil([&] { return page->testState() == TestState::recording; }));
    engineStores(QStringLiteral("hey maren"), QStringLiteral("Hey Maren,"));
    engine.post(Notice::testRecordingStopped);
    ASSERT_TRUE(waitUntil([&] { return page->testState() == TestState::result; }));
    EXPECT_EQ(page->rawTranscription(), QStringLiteral("hey maren"));
    EXPECT_EQ(page->formattedResult(), QStringLiteral("Hey Maren,"));
    // Raw and result are both present and differ, so the title announces a formatted result.
    EXPECT_EQ(page->resultTitle(), QStringLiteral("Orvane formatted it as:"));
}

TEST_F(TryItTest, NoticesOutOfTurnChangeNothing)
{
    // A stop while ready is ignored.
    page->onNotice(Notice::testRecordingStopped);
    EXPECT_EQ(page->testState(), TestState::ready);
    page->onNotice(Notice::testRecordingStarted);
    // Two seconds into the recording, a second start neither restarts the counter (still 2) nor
    // opens a new attempt (stopGeneration stays 1).
    scheduler.advance(2s);
    page->onNotice(Notice::testRecordingStarted);
    EXPECT_EQ(page->recordingSeconds(), 2);
    EXPECT_EQ(page->stopGeneration(), 1);
    page->onNotice(Notice::testRecordingStopped);
    EXPECT_EQ(page->testState(), TestState::processing);
    // In processing, both a repeated stop and a start change neither the state nor the generation.
    page->onNotice(Notice::testRecordingStopped);
    page->onNotice(Notice::testRecordingStarted);
    EXPECT_EQ(page->testState(), TestState::processing);
    EXPECT_EQ(page->stopGeneration(), 1);
}

TEST_F(TryItTest, AResultAlreadyStoredAtTheStopShowsAtOnceWithoutAGiveUp)
{
    // Both keys already hold text at the stop. The result shows at once and no give-up is
    // scheduled, so 25 s later the state, the card and the text are unchanged.
    recordAndStop(QStringLiteral("remind me"), QStringLiteral("- Remind me"));
    EXPECT_EQ(page->testState(), TestState::result);
    EXPECT_FALSE(page->isCounting());
    scheduler.advance(25s);
    EXPECT_EQ(page->testState(), TestState::result);
    EXPECT_EQ(page->selectedCard(), SampleCard::email);
    EXPECT_EQ(page->formattedResult(), QStringLiteral("- Remind me"));

    // A result alone stands in for the raw text too; an empty one counts as nothing.
    page->tryAgain();
    recordAndStop(QString(), QStringLiteral("Same."));
    // With only a result stored, the raw text shown is the result itself. Because the two are
    // equal, the title is the plain one rather than the formatted one.
    EXPECT_EQ(page->rawTranscription(), QStringLiteral("Same."));
    EXPECT_EQ(page->resultTitle(), QStringLiteral("Here's what you said:"));
    page->tryAgain();
    // An empty but stored result is not a result: the attempt stays in processing.
    recordAndStop(QString(), QStringLiteral(""));
    EXPECT_EQ(page->testState(), TestState::processing);
}

TEST_F(TryItTest, ARawTranscriptAloneShowsAndBecomesTheResultTwentySecondsAfterTheStop)
{
    // Nothing is stored at the stop, so the page enters processing and the 20 s give-up starts
    // counting from the stop.
    recordAndStop();
    EXPECT_EQ(page->testState(), TestState::processing);
    scheduler.advance(3s);
    engineStores(QStringLiteral("call the dentist"), QString());
    // Raw text 3 s after the stop shows immediately, but no formatted result exists yet.
    page->onNotice(Notice::testRawReady);
    EXPECT_EQ(page->testState(), TestState::result);
    EXPECT_EQ(page->rawTranscription(), QStringLiteral("call the dentist"));
    EXPECT_FALSE(page->hasFormattedResult());
    // 3 s + 16.999 s puts the clock 1 ms short of 20 s after the stop. The next millisecond
    // reaches it, and the give-up promotes the raw text to the result with the plain title.
    scheduler.advance(16999ms);
    EXPECT_FALSE(page->hasFormattedResult());
    scheduler.advance(1ms);
    EXPECT_EQ(page->formattedResult(), QStringLiteral("call the dentist"));
    EXPECT_EQ(page->resultTitle(), QStringLiteral("Here's what you said:"));
    EXPECT_EQ(page->testState(), TestState::result);

    // An empty raw transcript is no news.
    page->tryAgain();
    recordAndStop();
    // An empty raw text is stored, not removed, and still leaves the attempt in processing.
    engineStores(QStringLiteral(""), QString());
    page->onNotice(Notice::testRawReady);
    EXPECT_EQ(page->testState(), TestState::processing);
}

// The engine writes the result, then announces it; this process can still
// read the file as it was a moment before, or the notice can be lost.
TEST_F(TryItTest, AResultNotReadableAtItsNoticeIsStillShownInsteadOfTheRawText)
{
    recordAndStop(QStringLiteral("hey maren"), QString());
    ASSERT_EQ(page->testState(), TestState::result);
    // The result key is still null when its notice arrives, so nothing is shown. The page re-reads
    // it every kResultRereadDelay.
    page->onNotice(Notice::testResultReady);
    EXPECT_FALSE(page->hasFormattedResult());
    // Three re-reads find nothing. The value written now is picked up by the fourth.
    scheduler.advance(MicrophoneTestStepViewModel::kResultRereadDelay * 3);
    engineStores(QStringLiteral("hey maren"), QStringLiteral("Hey Maren,"));
    scheduler.advance(MicrophoneTestStepViewModel::kResultRereadDelay);
    EXPECT_EQ(page->formattedResult(), QStringLiteral("Hey Maren,"));
    EXPECT_EQ(page->resultTitle(), QStringLiteral("Orvane formatted it as:"));

    // A notice that never came: the give-up reads the stored result before it falls back to the raw text.
    page->tryAgain();
    // No result notice is ever sent. The give-up at kGiveUpDelay reads the result key itself and
    // finds the stored text before falling back to the raw text.
    recordAndStop(QStringLiteral("call the dentist"), QString());
    engineStores(QStringLiteral("call the dentist"), QStringLiteral("- Call the dentist"));
    scheduler.advance(MicrophoneTestStepViewModel::kGiveUpDelay);
    EXPECT_EQ(page->formattedResult(), QStringLiteral("- Call the dentist"));

    // Re-reads stop with the attempt: a result stored after Try Again is not this attempt's.
    page->tryAgain();
    recordAndStop(QStringLiteral("hi"), QString());
    // The notice starts re-reads, then tryAgain ends the attempt. Once all kResultRereads periods
    // have passed, the result written in between has not been taken: the page is ready with no
    // result.
    page->onNotice(Notice::testResultReady);
    page->tryAgain();
    engineStores(QStringLiteral("hi"), QStringLiteral("Hi."));
    scheduler.advance(MicrophoneTestStepViewModel::kResultRereadDelay * MicrophoneTestStepViewModel::kResultRereads);
    EXPECT_EQ(page->testState(), TestState::ready);
    EXPECT_FALSE(page->hasFormattedResult());
}

TEST_F(TryItTest, NothingAfterAStopMovesOnSilentlyThenLeavesTheStepNotDone)
{
    recordAndStop();
    scheduler.advance(19999ms);
    EXPECT_EQ(page->selectedCard(), SampleCard::email);
    scheduler.advance(1ms);
    EXPECT_EQ(page->selectedCard(), SampleCard::todo);
    EXPECT_EQ(page->testState(), TestState::ready);
    EXPECT_EQ(posts, (QStringList{Notice::enterTestMode, Notice::enterTestMode}));

    // A second empty attempt, given up 20 s later, disarms the engine, marks Try It failed with
    // this warning, finishes the onboarding and drops every observed notice.
    recordAndStop();
    scheduler.advance(20s);
    EXPECT_EQ(posts.last(), Notice::exitTestMode);
    // Nothing came back twice: not a test that worked.
    EXPECT_EQ(state.status(OnboardingStep::microphoneTest), StepStatus::failed);
    EXPECT_EQ(state.failureWarning(OnboardingStep::microphoneTest),
              QStringLiteral("Try It got no answer from Orvane. Check the microphone and add an API key in Settings, "
                             "then dictate again from the tray."));
    EXPECT_TRUE(state.isFinished());
    EXPECT_TRUE(page->observedNotices().isEmpty());
}

// What each card ended with, and what the step became: done only when some
// attempt gave dictated text; otherwise failed, with the last message and
// what to do about it.
TEST_F(TryItTest, ATestThatGaveNoTextIsNeverCountedAsDone)
{
    const QString model = QStringLiteral("(On-device model download failed: Could not connect to the server."
                                         " To add it by hand, put the model file at /home/u/ggml-small.bin)");
    const QString noSpeech = QStringLiteral("(No speech detected - make sure your mic is working)");
    const QString offline = QStringLiteral("(Check your internet and try again)");
    const QString modelAdvice = QStringLiteral("Try It didn't work: On-device model download failed: Could not connect to the server."
                                               " To add it by hand, put the model file at /home/u/ggml-small.bin."
                                               " Add an API key in Settings, or put the on-device model file in place, then dictate again.");
    // Each case lists what the two cards' results held and the expected status and warning for the
    // step. The warning is the prefix, then the last engine message without parentheses plus a
    // full stop, then advice chosen by the kind of message.
    const struct {
        const char* name;
        QString email; // the first card's result (raw text alongside when not a message)
        QString todo;
        StepStatus status;
        QString warning;
    } cases[] = {
        {"the model twice", model, model, StepStatus::failed, modelAdvice},
        {"silence, then the model", noSpeech, model, StepStatus::failed, modelAdvice},
        {"the model, then silence", model, noSpeech, StepStatus::failed,
         QStringLiteral("Try It didn't work: No speech detected - make sure your mic is working. Check the microphone: "
                        "choose another one in Settings or raise its volume, then dictate again.")},
        {"offline, then an empty result", offline, QStringLiteral(""), StepStatus::failed,
         QStringLiteral("Try It didn't work: Check your internet and try again. Check your internet connection and your "
                        "API key in Settings, then dictate again.")},
        {"offline, then the key refused", offline, QStringLiteral("(API key refused — check it in Settings)"), StepStatus::failed,
         QStringLiteral("Try It didn't work: API key refused — check it in Settings. Open Settings from the tray, paste your "
                        "API key again and Save, then dictate again.")},
        {"a message, then text", model, QStringLiteral("Pick up groceries."), StepStatus::completed, QString()},
        {"text, then a message", QStringLiteral("Hey Maren,"), noSpeech, StepStatus::completed, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state per case so statuses do not carry over. The page still shares the
        // fixture's scheduler.
        OnboardingState s([](const QString&, const QString&, const QVariantMap&) {});
        while (s.currentStep() != OnboardingStep::microphoneTest)
            s.completeCurrentStep();
        MicrophoneTestStepViewModel tryIt(s, scheduler, [](const QString&) {});
        tryIt.appear();
        for (const QString& result : {c.email, c.todo}) {
            tryIt.onNotice(Notice::testRecordingStarted);
            // A result starting with '(' is treated as a message here. For messages and the empty
            // result no raw text is stored; otherwise the lowercased result stands in as the raw
            // text.
            const bool message = result.startsWith(QLatin1Char('('));
            engineStores(message || result.isEmpty() ? QString() : result.toLower(), result);
            tryIt.onNotice(Notice::testRecordingStopped);
            // Whatever was stored, every attempt must be in the result state before next() moves
            // on.
            tryIt.onNotice(Notice::testResultReady);
            ASSERT_EQ(tryIt.testState(), TestState::result);
            tryIt.next();
        }
        // Two next() calls finish the onboarding in every case. The step is completed only when
        // one card gave real text. Otherwise the warning follows the last message, so "the model,
        // then silence" gets the no-speech advice, and an empty result after "offline" leaves the
        // offline advice.
        EXPECT_TRUE(s.isFinished());
        EXPECT_EQ(s.status(OnboardingStep::microphoneTest), c.status);
        EXPECT_EQ(s.failureWarning(OnboardingStep::microphoneTest), c.warning);
    }
}

TEST_F(TryItTest, AGiveUpOfAnEarlierRecordingNeverTouchesALaterOne)
{
    recordAndStop(QStringLiteral("hey"), QString()); // raw only: give-up pending
    page->next();
    scheduler.advance(5s);
    page->onNotice(Notice::testRecordingStarted);
    scheduler.advance(16s); // the email stop's give-up is due
    EXPECT_EQ(page->testState(), TestState::recording);
    EXPECT_FALSE(page->hasFormattedResult());
    EXPECT_EQ(page->selectedCard(), SampleCard::todo);

    // Nor one whose attempt went back to "ready" with Try Again.
    page->onNotice(Notice::testRecordingStopped);
    page->tryAgain();
    scheduler.advance(20s);
    EXPECT_EQ(page->testState(), TestState::ready);
    EXPECT_FALSE(state.isFinished());
}

TEST_F(TryItTest, SecondsCountWhileRecordingAndStopWithAnOutcomeBeforeTheStop)
{
    page->onNotice(Notice::testRecordingStarted);
    // The counter advances once per scheduler second while recording: 65 s shows 65.
    scheduler.advance(65s);
    EXPECT_EQ(page->recordingSeconds(), 65);
    engineStores(QString(), QStringLiteral("(No mic detected - check Settings > Privacy > Microphone)"));
    // A result that arrives during recording ends the attempt without a stop. The counter freezes
    // at 65 and stays there through the next 3 s.
    page->onNotice(Notice::testResultReady);
    EXPECT_EQ(page->testState(), TestState::result);
    EXPECT_FALSE(page->isCounting());
    scheduler.advance(3s);
    EXPECT_EQ(page->recordingSeconds(), 65);
    EXPECT_TRUE(page->isEngineMessage());
    // The shown message is the stored result with its enclosing parentheses removed.
    EXPECT_EQ(page->engineMessage(), QStringLiteral("No mic detected - check Settings > Privacy > Microphone"));

    // The next start counts from zero.
    page->tryAgain();
    page->onNotice(Notice::testRecordingStarted);
    // A new start resets the counter to 0 before the first tick.
    EXPECT_EQ(page->recordingSeconds(), 0);
    scheduler.advance(1s);
    EXPECT_EQ(page->recordingSeconds(), 1);
}

TEST_F(TryItTest, TheRetrysOutcomeReplacesTheConnectionMessage)
{
    recordAndStop();
    engineStores(QString(), QStringLiteral("(Connection error — retrying...)"));
    // The connection message is this attempt's result, so it is shown as an engine message.
    page->onNotice(Notice::testResultReady);
    EXPECT_TRUE(page->isEngineMessage());
    EXPECT_EQ(page->engineMessage(), QStringLiteral("Connection error — retrying..."));
    engineStores(QStringLiteral("hey maren"), QStringLiteral("Hey Maren,"));
    // A later result notice in the same attempt replaces the message with the real text.
    page->onNotice(Notice::testResultReady);
    EXPECT_FALSE(page->isEngineMessage());
    EXPECT_EQ(page->formattedResult(), QStringLiteral("Hey Maren,"));
    EXPECT_EQ(page->rawTranscription(), QStringLiteral("hey maren"));
}

TEST_F(TryItTest, ALateAnswerToAnEarlierAttemptNeverLandsInTheNextOne)
{
    recordAndStop();
    engineStores(QString(), QStringLiteral("(Connection error — retrying...)"));
    page->onNotice(Notice::testResultReady);
    // tryAgain re-arms the engine and clears the old result, while the four notice registrations
    // stay in place.
    page->tryAgain();
    EXPECT_EQ(posts.last(), Notice::enterTestMode);
    EXPECT_FALSE(page->hasFormattedResult());
    EXPECT_EQ(page->observedNotices().size(), 4);

    // The background retry of the first attempt answers now.
    engineStores(QStringLiteral("old"), QStringLiteral("Old."));
    // A result notice arriving while the page is ready changes nothing, though the keys now hold
    // text.
    page->onNotice(Notice::testResultReady);
    EXPECT_EQ(page->testState(), TestState::ready);
    EXPECT_FALSE(page->hasFormattedResult());

    // Same after moving to the second card.
    recordAndStop(QStringLiteral("new"), QStringLiteral("New."));
    page->next();
    page->onNotice(Notice::testResultReady);
    EXPECT_EQ(page->testState(), TestState::ready);
    EXPECT_FALSE(page->hasFormattedResult());
}

TEST_F(TryItTest, EveryWayOutDisarmsTheEngine)
{
    // Next on the second card completes.
    recordAndStop(QStringLiteral("a"), QStringLiteral("A."));
    page->next();
    recordAndStop(QStringLiteral("b"), QStringLiteral("B."));
    // Next on the second card's result completes the step and disarms.
    page->next();
    EXPECT_EQ(posts.last(), Notice::exitTestMode);
    EXPECT_EQ(state.status(OnboardingStep::microphoneTest), StepStatus::completed);
    EXPECT_TRUE(page->observedNotices().isEmpty());
    page->disappear();
    page.reset();
    // Neither disappear() nor destruction posts a second exitTestMode.
    EXPECT_EQ(posts.count(Notice::exitTestMode), 1);

    // Skip.
    OnboardingState other([](const QString&, const QString&, const QVariantMap&) {});
    while (other.currentStep() != OnboardingStep::microphoneTest)
        other.completeCurrentStep();
    QStringList otherPosts;
    MicrophoneTestStepViewModel skipped(other, scheduler, [&](const QString& n) { otherPosts << n; });
    skipped.appear();
    // Skip disarms right after arming and marks the step skipped.
    skipped.skip();
    EXPECT_EQ(otherPosts, (QStringList{Notice::enterTestMode, Notice::exitTestMode}));
    EXPECT_EQ(other.status(OnboardingStep::microphoneTest), StepStatus::skipped);

    // The page going away mid-recording (window closed, launcher quitting): the counter stops too.
    otherPosts.clear();
    auto leaving = std::make_unique<MicrophoneTestStepViewModel>(other, scheduler, [&](const QString& n) { otherPosts << n; });
    leaving->appear();
    leaving->onNotice(Notice::testRecordingStarted);
    // Destroying the page mid-recording posts exitTestMode. Advancing 30 s afterwards runs the
    // scheduler with the page gone.
    leaving.reset();
    EXPECT_EQ(otherPosts, (QStringList{Notice::enterTestMode, Notice::exitTestMode}));
    scheduler.advance(30s);
}

TEST_F(TryItTest, InstructionsFollowTheEnginesShortcutSettings)
{
    // Each case gives what the engine file holds, then the shortcut text, the hold-to-talk flag
    // and the hold key name the page should show. An unknown code shows as "Key" plus its number,
    // and a code too large shows as Space while the stored modifiers still show.
    const struct {
        const char* name;
        QVariantMap stored;
        const char* shortcut;
        bool hold;
        const char* holdKey;
    } cases[] = {
        {"no engine file", {}, "Alt + Space", false, "Right Alt"},
        {"Ctrl+Super+D", {{"hotkeyKeyCode", 2}, {"hotkeyModifiers", 0x140000}}, "Ctrl + Super + D", false, "Right Alt"},
        {"key 30 with Alt", {{"hotkeyKeyCode", 30}, {"hotkeyModifiers", 0x80000}}, "Alt + Key 30", false, "Right Alt"},
        {"Space without modifiers", {{"hotkeyKeyCode", 49}, {"hotkeyModifiers", 0}}, "Space", false, "Right Alt"},
        {"hold on Right Alt", {{"holdToTalk", true}, {"holdToTalkKeyCode", 61}}, "Alt + Space", true, "Right Alt"},
        {"hold on F1", {{"holdToTalk", true}, {"holdToTalkKeyCode", 122}}, "Alt + Space", true, "F1"},
        {"hold on Left Ctrl", {{"holdToTalk", true}, {"holdToTalkKeyCode", 59}}, "Alt + Space", true, "Left Ctrl"},
        {"a key code out of range", {{"hotkeyKeyCode", 70000}, {"hotkeyModifiers", 0x40000}}, "Ctrl + Space", false, "Right Alt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without an engine file and writes only what it lists, so the "no engine
        // file" case shows the defaults.
        QFile::remove(EngineDefaults::engineFilePath());
        if (!c.stored.isEmpty())
            EngineDefaults::writeEngineValues(c.stored);
        EXPECT_EQ(page->shortcutDisplayString(), QString::fromUtf8(c.shortcut));
        EXPECT_EQ(page->holdToTalkEnabled(), c.hold);
        EXPECT_EQ(page->holdToTalkKeyName(), QString::fromUtf8(c.holdKey));
    }
}

TEST_F(TryItTest, ResultsInParenthesesAreTheEnginesMessages)
{
    // Only text that both starts with '(' and ends with ')' is a message. "()" is a message with
    // empty text, while "(half" and parentheses mid-text are ordinary results.
    const struct {
        const char* result;
        bool message;
        const char* shown;
    } cases[] = {
        {"(No speech detected - make sure your mic is working)", true, "No speech detected - make sure your mic is working"},
        {"()", true, ""},
        {"", false, ""},
        {"(half", false, ""},
        {"Call (555) 123", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        // Each case begins with tryAgain and a start, then sends a result during recording, so no
        // stop is needed.
        page->tryAgain();
        page->onNotice(Notice::testRecordingStarted);
        engineStores(QString(), QString::fromUtf8(c.result));
        page->onNotice(Notice::testResultReady);
        EXPECT_EQ(page->testState(), TestState::result);
        EXPECT_EQ(page->isEngineMessage(), c.message);
        EXPECT_EQ(page->engineMessage(), QString::fromUtf8(c.shown));
    }
}

TEST_F(TryItTest, TheSecondCardHasItsOwnTexts)
{
    // The email card's title, subtitle and sample text, checked before any attempt.
    EXPECT_EQ(page->cardTitle(), QStringLiteral("Email Sample"));
    EXPECT_EQ(page->subtitle(), QStringLiteral("Read this aloud like you'd actually say it - Orvane will clean it up."));
    EXPECT_TRUE(page->sampleText().contains(QStringLiteral("I can\u2019t make it tomorrow let\u2019s find")));
    recordAndStop(QStringLiteral("x"), QStringLiteral("X"));
    page->next();
    EXPECT_EQ(page->cardTitle(), QStringLiteral("To-do Sample"));
    EXPECT_EQ(page->subtitle(), QStringLiteral("Now try a list - just read it naturally."));
    EXPECT_EQ(page->sampleText(),
              QStringLiteral("Remind me to pick up groceries call the dentist back finish the report and send it to the team"));
    EXPECT_FALSE(page->hasRawTranscription());
}

} // namespace
