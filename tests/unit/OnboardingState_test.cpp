// The onboarding state: six steps in order, one current step, completion
// announced to the engine with the step's title and number, skips silent,
// nothing after the last step.

#include "launcher/Onboarding/OnboardingState.h"
#include "Shared/OrvaneNotification.h"
#include "platform/SessionBus.h"
#include "support/QtTestPrinters.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// One captured announcement: the notification name, the object (which these tests expect to be the
// step title) and the info map that carries the step number.
struct Post {
    QString name, object;
    QVariantMap info;
};

class OnboardingStateTest : public ::testing::Test {
protected:
    // The poster lambda records each announcement into posts instead of sending it, so tests can
    // count and inspect them. posts is declared after state, but the lambda only touches it when a
    // step is completed, which happens after construction.
    OnboardingState state{[this](const QString& name, const QString& object, const QVariantMap& info) {
        posts.append({name, object, info});
    }};
    QList<Post> posts;

    // At most one current step, the one at the index; done before it, pending after it.
    void expectInvariants()
    {
        // Checks by index: steps before currentStepIndex() must be completed or skipped, the one
        // at the index current, and later ones pending. Once the index is 6, every step falls in
        // the first branch.
        const auto steps = state.steps();
        for (int i = 0; i < steps.size(); ++i) {
            const StepStatus status = state.status(steps[i]);
            if (i < state.currentStepIndex())
                EXPECT_TRUE(status == StepStatus::completed || status == StepStatus::skipped) << i;
            else if (i == state.currentStepIndex())
                EXPECT_EQ(status, StepStatus::current) << i;
            else
                EXPECT_EQ(status, StepStatus::pending) << i;
        }
    }
};

TEST_F(OnboardingStateTest, StepsHaveTheirOrderTitlesAndNumbers)
{
    const QStringList titles{QStringLiteral("Welcome"), QStringLiteral("Microphone"), QStringLiteral("Accessibility"),
                             QStringLiteral("Shortcut"), QStringLiteral("Hold to Talk"), QStringLiteral("Try It")};
    // Raw values run 0 to 5 in display order and round-trip through fromRawValue. Both 6 and -1
    // give a result that tests false.
    ASSERT_EQ(state.steps().size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(OnboardingSteps::rawValue(state.steps()[i]), i);
        EXPECT_EQ(OnboardingSteps::title(state.steps()[i]), titles[i]);
        EXPECT_EQ(OnboardingSteps::fromRawValue(i), state.steps()[i]);
    }
    EXPECT_FALSE(OnboardingSteps::fromRawValue(6));
    EXPECT_FALSE(OnboardingSteps::fromRawValue(-1));
}

TEST_F(OnboardingStateTest, StartsAtWelcomeWithTheOthersPending)
{
    EXPECT_EQ(state.currentStepIndex(), 0);
    EXPECT_EQ(state.currentStep(), OnboardingStep::welcome);
    expectInvariants();
}

TEST_F(OnboardingStateTest, CompletingAnnouncesTheStepAndSkippingStaysSilent)
{
    // The spy is attached before the first call, so all three transitions below are counted: two
    // completions and one skip.
    QSignalSpy changed(&state, &OnboardingState::changed);
    state.completeCurrentStep();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].name, QStringLiteral("com.orvane.onboardingStep"));
    EXPECT_EQ(posts[0].object, QStringLiteral("Welcome"));
    // The step number is the raw value of the step just completed, here 0 for Welcome, not the
    // index of the step that becomes current.
    EXPECT_EQ(posts[0].info, (QVariantMap{{QStringLiteral("step"), 0}}));
    EXPECT_EQ(state.currentStep(), OnboardingStep::microphone);
    EXPECT_EQ(state.status(OnboardingStep::welcome), StepStatus::completed);
    expectInvariants();

    state.completeCurrentStep();
    // The skip moves the state and emits changed but posts nothing, so posts stays at 2 while
    // changed reaches 3.
    state.skipCurrentStep(); // Accessibility
    EXPECT_EQ(posts.size(), 2);
    EXPECT_EQ(state.status(OnboardingStep::accessibility), StepStatus::skipped);
    EXPECT_EQ(state.currentStep(), OnboardingStep::shortcut);
    EXPECT_EQ(changed.count(), 3);
    expectInvariants();
}

TEST_F(OnboardingStateTest, TheLastStepEndsTheOnboardingAndLaterCallsChangeNothing)
{
    // Five silent skips reach Try It. Only its completion posts, with step number 5.
    for (int i = 0; i < 5; ++i)
        state.skipCurrentStep();
    state.completeCurrentStep();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].object, QStringLiteral("Try It"));
    EXPECT_EQ(posts[0].info, (QVariantMap{{QStringLiteral("step"), 5}}));
    // Index 6 is one past the last step. currentStep() still reports the last step, while no
    // status is current.
    EXPECT_EQ(state.currentStepIndex(), 6);
    EXPECT_TRUE(state.isFinished());
    EXPECT_EQ(state.currentStep(), OnboardingStep::microphoneTest);
    for (OnboardingStep step : state.steps())
        EXPECT_NE(state.status(step), StepStatus::current);

    // The spy is created after the onboarding ended, so any emission from the two calls below
    // would show up as a count above zero.
    QSignalSpy changed(&state, &OnboardingState::changed);
    state.completeCurrentStep();
    state.skipCurrentStep();
    EXPECT_EQ(state.currentStepIndex(), 6);
    EXPECT_EQ(posts.size(), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(state.status(OnboardingStep::microphoneTest), StepStatus::completed);
}

TEST(OnboardingStateOnTheBus, TheEngineReceivesTitleAndStepNumberAsInt32)
{
    NoticeObserver observer;
    // Other tests on this bus announce steps of their own: only this process's count.
    observer.acceptOnlyFrom(QDBusConnection::sessionBus().baseService());
    ASSERT_TRUE(observer.observe(OrvaneNotification::onboardingStep));
    QSignalSpy received(&observer, &NoticeObserver::noticeReceived);
    // Built with its default poster, which sends over the session bus rather than into a list.
    OnboardingState state;
    state.completeCurrentStep();
    state.completeCurrentStep();
    // Polls until both notices have come back through the bus, or until waitUntil gives up.
    ASSERT_TRUE(waitUntil([&] { return received.count() == 2; }));
    // Heard on the sending connection: order not kept (see support/OwnNotices.h).
    QMap<QString, QVariantMap> byTitle;
    // In each notice, element 1 is the object (the title) and element 2 the info map. Keying by
    // title removes any dependence on arrival order.
    for (const QList<QVariant>& notice : std::as_const(received))
        byTitle.insert(notice[1].toString(), notice[2].toMap());
    // QMap keys are sorted, so Microphone precedes Welcome whichever arrived first.
    ASSERT_EQ(byTitle.keys(), (QStringList{QStringLiteral("Microphone"), QStringLiteral("Welcome")}));
    const QVariant step = byTitle[QStringLiteral("Microphone")].value(QStringLiteral("step"));
    // After the bus round trip, the step number must still be a plain int, not another integer
    // type.
    EXPECT_EQ(step.typeId(), QMetaType::Int);
    EXPECT_EQ(step.toInt(), 1);
    EXPECT_EQ(byTitle[QStringLiteral("Welcome")].value(QStringLiteral("step")).toInt(), 0);
}

} // namespace
