// Completions wait for the outermost step: whatever a completion sees, the
// step that queued it, and every step around that one, is done.

#include "Core/Stream/StepRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StepRunnerTest, CompletionsRunOnceTheOutermostStepIsDone)
{
    StepRunner steps;
    std::string trace;
    steps.run([&] {
        trace += "a";
        steps.later([&] { trace += "1"; });
        steps.run([&] {
            trace += "b";
            steps.later([&] { trace += "2"; });
            trace += "c";
        });
        trace += "d";
    });
    EXPECT_EQ(trace, "abcd12");
}

TEST(StepRunnerTest, WorkQueuedByACompletionRunsAfterItInOrder)
{
    StepRunner steps;
    std::string trace;
    steps.run([&] {
        steps.later([&] {
            trace += "1";
            // A completion that starts a step: that step is the outermost now.
            steps.run([&] {
                steps.later([&] { trace += "3"; });
                trace += "s";
            });
            steps.later([&] { trace += "4"; });
        });
        steps.later([&] { trace += "2"; });
    });
    EXPECT_EQ(trace, "1s324");
    trace.clear();
    steps.run([&] { trace += "x"; });
    EXPECT_EQ(trace, "x") << "nothing left over from before";
}

} // namespace
