// The on-device deadline's rule: the floor until the model's pace here is
// known, then a margin over it scaled by the clip's work; the pace is the
// slowest of the latest runs recorded; a run that keeps making steps is given
// more when its deadline comes, a stalled one is not, and a clip's ceiling
// grows with its length.

#include "Core/OnDevice/OnDeviceTranscriptionDeadline.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Deadline = OnDeviceTranscriptionDeadline;

TEST(OnDeviceTranscriptionDeadline, WorkGrowsWithEachWindowAndWithTheSpeech)
{
    const std::vector<std::pair<double, double>> cases = {
        {0.0, 1.0}, {1.5, 1.05}, {15.0, 1.5}, {30.0, 2.0}, {31.5, 3.05}, {60.0, 4.0}, {-3.0, 1.0},
    };
    for (const auto& [clip, units] : cases)
        EXPECT_DOUBLE_EQ(Deadline::workUnits(clip), units) << clip;
}

TEST(OnDeviceTranscriptionDeadline, FloorUntilMeasuredThenAMarginOverThePace)
{
    struct Case {
        double clip;
        std::optional<double> pace; // seconds per work unit
        std::chrono::milliseconds expected;
    };
    const std::vector<Case> cases = {
        {3.0, std::nullopt, 7000ms},   // nothing measured: the fixed floor
        {3.0, 0.5, 7000ms},            // a fast machine never gets less than the floor
        {3.0, 0.0, 7000ms},            // a nonsense pace is no measurement
        {3.0, -1.0, 7000ms},
        {0.0, 4.0, 12000ms},           // 3 x 4 s x 1 unit
        {15.0, 4.0, 18000ms},          // half a window of speech: 1.5 units
        {45.0, 4.0, 42000ms},          // two windows and 1.5 windows of speech: 3.5 units
        {30.0, 2.0 / 3.0, 7000ms},     // 4 s: under the floor
        {30.0, 1000.0, 300000ms},      // only a hung run meets the ceiling
    };
    for (const Case& c : cases)
        EXPECT_EQ(Deadline::forClip(c.clip, c.pace), c.expected) << c.clip << " " << c.pace.value_or(-99);
}

TEST(OnDeviceTranscriptionDeadline, PaceIsTheSlowestOfTheLatestRuns)
{
    Deadline deadline;
    EXPECT_FALSE(deadline.pace());
    EXPECT_EQ(deadline.deadlineFor(10.0), 7000ms);

    struct Step {
        double clip;
        std::chrono::milliseconds took;
        std::optional<double> pace;
    };
    const std::vector<Step> steps = {
        {0.2, 9000ms, std::nullopt}, // too short to say anything: ignored
        {0.0, 9000ms, std::nullopt},
        {30.0, 4000ms, 2.0},         // 2 units
        {1.5, 5250ms, 5.0},    // 1.05 units: slower, it leads
        {15.0, 1500ms, 5.0},
        {15.0, 1500ms, 5.0},
        {15.0, 1500ms, 1.0},         // three faster runs since: the slow one is forgotten
    };
    for (const Step& s : steps) {
        deadline.record(s.clip, s.took);
        ASSERT_EQ(deadline.pace().has_value(), s.pace.has_value()) << s.clip;
        if (s.pace) {
            EXPECT_DOUBLE_EQ(*deadline.pace(), *s.pace) << s.clip;
        }
    }
    EXPECT_EQ(deadline.deadlineFor(0.0), 7000ms);
    // A slower run: the next one gets three times as long.
    deadline.record(1.5, 7350ms);
    EXPECT_EQ(deadline.deadlineFor(1.5), 22050ms);
}

// The 120 s clip that decoded with fall-backs: its estimate from short runs
// (3 x pace x 8 units) came long before the end, while it was still decoding.
TEST(OnDeviceTranscriptionDeadline, ARunThatStillMovesGoesOnAndAStalledOneEnds)
{
    struct Case {
        const char* what;
        double clip;
        std::optional<double> pace;
        bool moved;
        std::chrono::milliseconds elapsed;
        std::optional<std::chrono::milliseconds> expected; // new limit from the request; none: it ends
    };
    const std::vector<Case> cases = {
        {"stalled at its estimate", 120.0, 0.56, false, 13440ms, std::nullopt},
        {"moving at its estimate", 120.0, 0.56, true, 13440ms, 20440ms},     // + the floor
        {"moving, slow machine", 120.0, 4.0, true, 96000ms, 120000ms},       // + 3 x 4 s x 2 units
        {"moving, nothing measured", 5.0, std::nullopt, true, 7000ms, 14000ms},
        {"moving near the ceiling", 120.0, 4.0, true, 590000ms, 600000ms},  // 120 s x 5
        {"moving at the ceiling", 120.0, 4.0, true, 600000ms, std::nullopt},
        {"short clip keeps the fixed ceiling", 5.0, 0.5, true, 299000ms, 300000ms},
        {"short clip past it", 5.0, 0.5, true, 300000ms, std::nullopt},
        {"longest recording", 540.0, 4.0, true, 2000000ms, 2024000ms},
    };
    for (const Case& c : cases) {
        const std::optional<std::chrono::milliseconds> got = Deadline::extended(c.clip, c.pace, c.moved, c.elapsed);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.what;
        }
    }
    EXPECT_EQ(Deadline::ceilingFor(0.0), 300000ms);
    EXPECT_EQ(Deadline::ceilingFor(540.0), 2700000ms);
    EXPECT_EQ(Deadline::ceilingFor(-1.0), 300000ms);
}

} // namespace
