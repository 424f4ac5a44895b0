// The onboarding pages' view models: the waiting pages (engine started when
// shown, stored flag or engine notice, whichever first, completes once; only
// the engine's own notices count; leaving stops both), the page switch, and
// the completion page's warnings.

#include "Shared/Defaults.h"
#include "Shared/OrvaneNotification.h"
#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/AccessibilityStepViewModel.h"
#include "launcher/Onboarding/CompletionViewModel.h"
#include "launcher/Onboarding/MicrophoneStepViewModel.h"
#include "launcher/Onboarding/MicrophoneTestStepViewModel.h"
#include "launcher/Onboarding/OnboardingContainerViewModel.h"
#include "platform/SessionBus.h"
#include "support/BundleTree.h"
#include "support/EnginePeer.h"
#include "support/fake/ManualScheduler.h"
#include "support/OnboardingFixture.h"
#include "support/QtTestPrinters.h"
#include "support/StdoutCapture.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Writes into the engine's settings file, the one the pages read when they poll for a grant.
void storeEngineFlag(const QString& key, const QVariant& value)
{
    Defaults engine(EngineDefaults::engineFilePath());
    engine.set(key, value);
    engine.synchronize();
}

// Lets queued deliveries (bus notices, deferred appear) run for a while.
void settle(int ms = 300)
{
    // The predicate is never true, so this just runs the event loop for ms milliseconds.
    waitUntil([] { return false; }, ms);
}

class OnboardingPagesTest : public OnboardingFixture {
protected:
    StepParts services()
    {
        // Each window raise the pages ask for increments `raised`.
        return OnboardingFixture::services([this] { ++raised; });
    }
    // A state whose current step is `step` (the earlier ones completed).
    void advanceTo(OnboardingStep step)
    {
        // Leaves earlier steps completed, then clears posts so only the test's own completions are
        // counted.
        while (state.currentStep() != step)
            state.completeCurrentStep();
        posts.clear();
    }

    int raised = 0;
    QStringList posts;
    // Every posted notice records its object name, so a step completed twice would show up as a
    // duplicate name.
    OnboardingState state{[this](const QString&, const QString& object, const QVariantMap&) { posts << object; }};
};

TEST_F(OnboardingPagesTest, MicrophonePageStartsTheEngineAndCompletesAtOnceFromAFlagLeftInTheFile)
{
    advanceTo(OnboardingStep::microphone);
    storeEngineFlag(QStringLiteral("microphoneGranted"), true);
    MicrophoneStepViewModel page(state, services());
    page.appear();
    // Showing the page registers a login item and launches the engine executable once.
    EXPECT_EQ(loginItems.registered.size(), 1);
    EXPECT_EQ(processes.calls, QStringList{QStringLiteral("launch ") + BundleTree::engineExecutable(bundle)});
    EXPECT_TRUE(page.micGranted());
    // The result is told first; the page moves on after the pause.
    EXPECT_EQ(page.resultText(), MicrophoneStepViewModel::kResult);
    EXPECT_EQ(state.currentStep(), OnboardingStep::microphone);
    // The flag was read on appear, but the step advances only after kResultPause: 1 ms early it
    // has not moved, and exactly at the pause it has.
    scheduler.advance(WaitingStepViewModel::kResultPause - 1ms);
    EXPECT_EQ(state.currentStep(), OnboardingStep::microphone);
    scheduler.advance(1ms);
    EXPECT_EQ(state.currentStep(), OnboardingStep::accessibility);
    EXPECT_EQ(posts, QStringList{QStringLiteral("Microphone")});
    EXPECT_FALSE(page.isPolling());
    // Polling stops once granted, but the page keeps listening for notices until it disappears.
    EXPECT_TRUE(page.isObserving());
    page.disappear();
    EXPECT_FALSE(page.isObserving());
}

TEST_F(OnboardingPagesTest, MicrophonePagePollsTheFileEverySecondAndCountsOnlyABooleanTrue)
{
    advanceTo(OnboardingStep::microphone);
    // The string "true" is not a grant; only a boolean true counts.
    storeEngineFlag(QStringLiteral("microphoneGranted"), QStringLiteral("true"));
    MicrophoneStepViewModel page(state, services());
    page.appear();
    EXPECT_FALSE(page.micGranted());
    EXPECT_TRUE(page.isPolling());
    scheduler.advance(3s);
    EXPECT_EQ(state.currentStep(), OnboardingStep::microphone);

    storeEngineFlag(QStringLiteral("microphoneGranted"), true);
    // Polling runs once a second: a flag written after the 3 s advance is seen only at the next
    // tick, 1000 ms later.
    scheduler.advance(999ms);
    EXPECT_EQ(state.currentStep(), OnboardingStep::microphone);
    scheduler.advance(1ms);
    EXPECT_FALSE(page.isPolling());
    scheduler.advance(WaitingStepViewModel::kResultPause);
    EXPECT_EQ(state.currentStep(), OnboardingStep::accessibility);

    // The engine's notice right after: still one completion.
    EnginePeer engine;
    ASSERT_TRUE(engine.ownsName());
    // The engine's notice after completion must not post the step again.
    engine.post(OrvaneNotification::micGranted);
    settle();
    EXPECT_EQ(posts, QStringList{QStringLiteral("Microphone")});
    EXPECT_EQ(state.currentStep(), OnboardingStep::accessibility);
}

TEST_F(OnboardingPagesTest, MicrophonePageTakesTheEnginesNoticeOnceAndNobodyElses)
{
    advanceTo(OnboardingStep::microphone);
    MicrophoneStepViewModel page(state, services());
    page.appear();

    // Any other process on the bus: the test itself, and a peer without the name.
    SessionBus::postNotice(OrvaneNotification::micGranted);
    EnginePeer stranger(false);
    stranger.post(OrvaneNotification::micGranted);
    settle();
    EXPECT_EQ(state.currentStep(), OnboardingStep::microphone);

    EnginePeer engine;
    engine.post(OrvaneNotification::micGranted);
    // The notice arrives over the bus asynchronously, so this waits on the event loop instead of
    // the fake scheduler.
    ASSERT_TRUE(waitUntil([&] { return page.micGranted(); }));
    scheduler.advance(WaitingStepViewModel::kResultPause);
    EXPECT_EQ(state.currentStep(), OnboardingStep::accessibility);
    EXPECT_FALSE(page.isPolling());

    storeEngineFlag(QStringLiteral("microphoneGranted"), true);
    // A later flag and notice after completion leave the single post in place.
    engine.post(OrvaneNotification::micGranted);
    scheduler.advance(2s);
    settle();
    EXPECT_EQ(posts, QStringList{QStringLiteral("Microphone")});
}

TEST_F(OnboardingPagesTest, SkippingTheMicrophonePageLeavesTheEngineStartedAndStopsWaiting)
{
    advanceTo(OnboardingStep::microphone);
    MicrophoneStepViewModel page(state, services());
    page.appear();
    page.openMicrophoneSettings();
    page.openMicrophoneSettings();
    // Each press opens the sound pane again.
    EXPECT_EQ(panes.calls, (QStringList{QStringLiteral("open sound"), QStringLiteral("open sound")}));
    page.skip();
    page.disappear();
    EXPECT_EQ(state.status(OnboardingStep::microphone), StepStatus::skipped);
    EXPECT_FALSE(page.isPolling());
    EXPECT_FALSE(page.isObserving());
    // Skipping and disappearing stop both polling and listening, and the engine launched on appear
    // is not stopped.
    EXPECT_EQ(processes.calls.size(), 1);

    EnginePeer engine;
    engine.post(OrvaneNotification::micGranted);
    storeEngineFlag(QStringLiteral("microphoneGranted"), true);
    scheduler.advance(2s);
    settle();
    EXPECT_EQ(state.currentStep(), OnboardingStep::accessibility);
    // Grants arriving after the skip move nothing and post nothing.
    EXPECT_TRUE(posts.isEmpty());
}

TEST_F(OnboardingPagesTest, AccessibilityPageFirstLooksHalfASecondAfterItIsShown)
{
    advanceTo(OnboardingStep::accessibility);
    storeEngineFlag(QStringLiteral("accessibilityGranted"), true);
    AccessibilityStepViewModel page(state, services());
    page.appear();
    // This page launches the engine but registers no login item, and its first look at the file
    // comes 500 ms after it appears.
    EXPECT_EQ(processes.calls.size(), 1);
    EXPECT_TRUE(loginItems.registered.isEmpty()); // this page does not register
    scheduler.advance(499ms);
    EXPECT_EQ(state.currentStep(), OnboardingStep::accessibility);
    scheduler.advance(1ms);
    EXPECT_EQ(page.resultText(), AccessibilityStepViewModel::kResult);
    EXPECT_EQ(state.currentStep(), OnboardingStep::accessibility) << "the result is told first";
    scheduler.advance(WaitingStepViewModel::kResultPause);
    EXPECT_EQ(state.currentStep(), OnboardingStep::shortcut);
    // Completing the step closes the settings pane and raises the window once.
    EXPECT_EQ(panes.calls, QStringList{QStringLiteral("close")});
    EXPECT_EQ(raised, 1);
    EXPECT_FALSE(page.isPolling());
}

// Until the engine answers, the page is only checking: its advice for a
// session without the X extensions comes once the engine has refused, or
// when no answer came within a few seconds.
TEST_F(OnboardingPagesTest, AccessibilityPageChecksBeforeItAdvises)
{
    using State = AccessibilityStepViewModel::CheckState;
    struct Step {
        // Times are absolute from the page's appearance; each step advances by the gap since the
        // previous one.
        std::chrono::milliseconds after; // since the page was shown
        // When set, the engine's answer is written before the advance, so the tick at that time
        // can read it.
        std::optional<bool> engineStored; // written just before, when set
        State expected;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        OnboardingStep endsOn;
    } cases[] = {
        {"granted at the first check",
         {{0ms, std::nullopt, State::checking}, {500ms, true, State::granted}},
         OnboardingStep::shortcut},
        {"refused at the first check",
         {{0ms, std::nullopt, State::checking}, {499ms, false, State::checking}, {500ms, std::nullopt, State::failed},
          {10s, std::nullopt, State::failed}},
         OnboardingStep::accessibility},
        {"no answer for a few seconds",
         {{0ms, std::nullopt, State::checking}, {4999ms, std::nullopt, State::checking},
          {5000ms, std::nullopt, State::noAnswer}},
         OnboardingStep::accessibility},
        {"refused, then granted",
         {{0ms, false, State::checking}, {500ms, std::nullopt, State::failed}, {2s, true, State::granted}},
         OnboardingStep::shortcut},
        {"no answer, then granted",
         {{6s, std::nullopt, State::noAnswer}, {7s, true, State::granted}},
         OnboardingStep::shortcut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // This process keeps what it read: the key goes before the file does.
            Defaults engine(EngineDefaults::engineFilePath());
            engine.remove(QStringLiteral("accessibilityGranted"));
            engine.synchronize();
        }
        // Removing the file too makes each case start with no stored answer at all.
        QFile::remove(EngineDefaults::engineFilePath());
        OnboardingState fresh([](const QString&, const QString&, const QVariantMap&) {});
        while (fresh.currentStep() != OnboardingStep::accessibility)
            fresh.completeCurrentStep();
        AccessibilityStepViewModel page(fresh, services());
        page.appear();
        std::chrono::milliseconds now{0};
        for (const Step& step : c.steps) {
            if (step.engineStored)
                storeEngineFlag(QStringLiteral("accessibilityGranted"), *step.engineStored);
            scheduler.advance(step.after - now);
            now = step.after;
            EXPECT_EQ(page.checkState(), step.expected) << "at " << step.after.count() << " ms";
        }
        // Only cases that reached granted move on to shortcut after the pause.
        scheduler.advance(WaitingStepViewModel::kResultPause);
        EXPECT_EQ(fresh.currentStep(), c.endsOn);
        page.disappear();
    }
}

TEST_F(OnboardingPagesTest, AccessibilityGrantFromNoticeAndTickIsHandledOnce)
{
    advanceTo(OnboardingStep::accessibility);
    AccessibilityStepViewModel page(state, services());
    page.appear();
    EnginePeer engine;
    engine.post(OrvaneNotification::accessibilityGranted);
    // The notice completes the step. Later, the flag seen by a tick and a second notice must not
    // close, raise or post again.
    ASSERT_TRUE(waitUntil([&] { return page.didAdvance(); }));
    storeEngineFlag(QStringLiteral("accessibilityGranted"), true);
    scheduler.advance(2s);
    engine.post(OrvaneNotification::accessibilityGranted);
    settle();
    EXPECT_EQ(panes.calls, QStringList{QStringLiteral("close")});
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(posts, QStringList{QStringLiteral("Accessibility")});
}

// Skip pressed while a grant is being told: the step counts as done.
TEST_F(OnboardingPagesTest, SkipWhileTheGrantIsToldCompletesTheStep)
{
    advanceTo(OnboardingStep::microphone);
    storeEngineFlag(QStringLiteral("microphoneGranted"), true);
    MicrophoneStepViewModel page(state, services());
    page.appear();
    ASSERT_EQ(state.currentStep(), OnboardingStep::microphone);
    // Skip pressed during the result pause still records completed, and the step moves on once
    // after the pause.
    page.skip();
    EXPECT_EQ(state.status(OnboardingStep::microphone), StepStatus::completed);
    page.disappear();
    scheduler.advance(WaitingStepViewModel::kResultPause);
    EXPECT_EQ(state.currentStep(), OnboardingStep::accessibility);
    EXPECT_EQ(posts, QStringList{QStringLiteral("Microphone")});
}

TEST_F(OnboardingPagesTest, SkippingTheAccessibilityPageStopsWaitingAndClosesNothing)
{
    advanceTo(OnboardingStep::accessibility);
    AccessibilityStepViewModel page(state, services());
    page.appear();
    page.skip();
    page.disappear();
    storeEngineFlag(QStringLiteral("accessibilityGranted"), true);
    scheduler.advance(2s);
    // After a skip, a later grant closes no pane; the step stays skipped, and the state has
    // already moved on.
    EXPECT_TRUE(panes.calls.isEmpty());
    EXPECT_EQ(state.status(OnboardingStep::accessibility), StepStatus::skipped);
    EXPECT_EQ(state.currentStep(), OnboardingStep::shortcut);
}

TEST_F(OnboardingPagesTest, ContainerShowsOnePageAtATimeAndTheLeavingPageStopsAtOnce)
{
    int completions = 0;
    // The completion callback counts launches; notices from state are dropped here.
    OnboardingContainerViewModel container(services(), [&] { ++completions; },
                                           [](const QString&, const QString&, const QVariantMap&) {});
    OnboardingState& s = container.state();
    EXPECT_EQ(container.pageKind(), QStringLiteral("welcome"));

    s.completeCurrentStep();
    EXPECT_EQ(container.pageKind(), QStringLiteral("microphone"));
    auto* mic = qobject_cast<MicrophoneStepViewModel*>(container.page());
    ASSERT_TRUE(mic);
    // "On appear" comes after the switch, not inside it.
    EXPECT_TRUE(processes.calls.isEmpty());
    settle(50);
    EXPECT_EQ(processes.calls.size(), 1);
    EXPECT_TRUE(mic->isPolling());

    s.skipCurrentStep();
    // Skipping stops the leaving page at once, before any settle.
    EXPECT_FALSE(mic->isPolling());
    EXPECT_FALSE(mic->isObserving());
    EXPECT_EQ(container.pageKind(), QStringLiteral("accessibility"));
    // A grant of the page that left must not complete the page now on screen.
    EnginePeer engine;
    engine.post(OrvaneNotification::micGranted);
    settle();
    EXPECT_EQ(s.currentStep(), OnboardingStep::accessibility);

    s.skipCurrentStep();
    EXPECT_EQ(container.pageKind(), QStringLiteral("shortcut"));
    // Page actions are invoked by slot name.
    QMetaObject::invokeMethod(container.page(), "useDefault");
    EXPECT_EQ(container.pageKind(), QStringLiteral("holdToTalk"));
    QMetaObject::invokeMethod(container.page(), "skip");
    EXPECT_EQ(container.pageKind(), QStringLiteral("microphoneTest"));
    ASSERT_TRUE(qobject_cast<MicrophoneTestStepViewModel*>(container.page()));
    QMetaObject::invokeMethod(container.page(), "skip");
    EXPECT_EQ(container.pageKind(), QStringLiteral("completion"));
    auto* completion = qobject_cast<CompletionViewModel*>(container.page());
    ASSERT_TRUE(completion);
    // Four warnings for the four skipped steps; the shortcut page, ended with useDefault, adds
    // none.
    EXPECT_EQ(completion->warnings().size(), 4);
    completion->launch();
    EXPECT_EQ(completions, 1);
}

TEST_F(OnboardingPagesTest, CompletionWarnsOncePerSkippedStepInStepOrder)
{
    const QString mic = QStringLiteral("Recording needs microphone access. Grant it to OrvaneEngine in Settings > Privacy.");
    const QString access = QStringLiteral("Your shortcut won't work yet, but you can record from the tray. Fix this in Settings > Accessibility.");
    const QString shortcut = QStringLiteral("Using the default shortcut (Alt+Space). You can change it in Settings.");
    const QString hold = QStringLiteral("Hold-to-talk isn't set up. You can enable it in Settings anytime.");
    const QString test = QStringLiteral("You skipped the mic test. No worries - try recording anytime from the tray.");
    const struct {
        const char* name;
        QList<bool> skipped; // per step from Microphone on
        QStringList warnings;
    } cases[] = {
        {"none", {false, false, false, false, false}, {}},
        {"all", {true, true, true, true, true}, {mic, access, shortcut, hold, test}},
        {"only shortcut", {false, false, true, false, false}, {shortcut}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingState s([](const QString&, const QString&, const QVariantMap&) {});
        // The first completion passes the welcome step, so `skipped` lists the steps from
        // Microphone on.
        s.completeCurrentStep();
        for (bool skip : c.skipped)
            skip ? s.skipCurrentStep() : s.completeCurrentStep();
        EXPECT_EQ(CompletionViewModel(s, {}).warnings(), c.warnings);
    }
    // A table without an entry for a step: not skipped.
    OnboardingState partial([](const QString&, const QString&, const QVariantMap&) {});
    // With only shortcut in the table, the steps missing from it count as not skipped.
    partial.setStatusTable({{OnboardingStep::shortcut, StepStatus::skipped}});
    EXPECT_EQ(CompletionViewModel(partial, {}).warnings(), QStringList{shortcut});
}

// A step gone through without working (a Try It that gave no text) is warned
// about beside the skipped ones, and the page is not "all set" while it is.
TEST_F(OnboardingPagesTest, CompletionSaysWhatDidNotWorkAndIsNotAllSetUntilDictationWorks)
{
    const QString hold = QStringLiteral("Hold-to-talk isn't set up. You can enable it in Settings anytime.");
    const QString failed = QStringLiteral("Try It didn't work: No speech detected. Check the microphone.");
    OnboardingState s([](const QString&, const QString&, const QVariantMap&) {});
    // Four completions pass welcome, microphone, accessibility and shortcut; hold-to-talk is then
    // skipped and the mic test failed.
    for (int i = 0; i < 4; ++i)
        s.completeCurrentStep();
    s.skipCurrentStep();
    s.failCurrentStep(failed);
    EXPECT_TRUE(s.isFinished());
    EXPECT_EQ(s.status(OnboardingStep::microphoneTest), StepStatus::failed);
    const CompletionViewModel page(s, {});
    // The failure's own message is shown as a warning after the skipped step's warning, and the
    // title drops to Almost ready.
    EXPECT_EQ(page.warnings(), (QStringList{hold, failed}));
    EXPECT_FALSE(page.dictationWorks());
    EXPECT_EQ(page.title(), QStringLiteral("Almost ready"));

    // Skipped steps alone leave dictation working: the page is all set, with its warnings.
    OnboardingState skipped([](const QString&, const QString&, const QVariantMap&) {});
    for (int i = 0; i < 4; ++i)
        skipped.completeCurrentStep();
    // Skipping both last steps still leaves dictationWorks true; skips alone do not block the
    // all-set title.
    skipped.skipCurrentStep();
    skipped.skipCurrentStep();
    const CompletionViewModel allSet(skipped, {});
    EXPECT_TRUE(allSet.dictationWorks());
    EXPECT_EQ(allSet.title(), QStringLiteral("You're all set!"));
}

} // namespace
