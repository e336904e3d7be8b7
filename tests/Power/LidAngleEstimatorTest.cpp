/*
 * Checks how whole-degree lid samples become a smooth angle, and how a change of brightness is
 * told to be the user's. The estimator tests feed samples with their times and look at the angle
 * returned and at the goal and speed kept for the next call. The detector tests start from a known
 * level and its time, and compare both the reported level and the state left behind. Times are
 * passed in, so no test waits.
 */
#include "Power/LidAngleEstimator.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace velkaro {
namespace {

constexpr Date t0 = 1'760'000'000;

TEST(LidAngleEstimator, TheFirstSampleIsTheAngle) {
    LidAngleEstimator estimator;
    EXPECT_EQ(estimator.update(37, t0), 37.0);
    EXPECT_EQ(estimator, (LidAngleEstimator{.angle = 37, .goal = 37, .steppedAt = t0, .at = t0}));
}

TEST(LidAngleEstimator, RisesSteadilyTowardEachSampleWithoutPassingIt) {
    LidAngleEstimator estimator;
    double previous = 30;
    for (int tick = 0; tick <= 36; ++tick) {
        const double sample = tick < 12 ? 30 : tick < 24 ? 31 : 32;
        const double angle = *estimator.update(sample, t0 + tick / 120.0);
        EXPECT_GE(angle, previous) << tick;
        EXPECT_LE(angle, sample) << tick;
        previous = angle;
        if (tick == 12) {
            EXPECT_DOUBLE_EQ(estimator.speed, 4); // 1 degree, as if in a quarter second
        }
        // The second step comes 12 ticks, or 0.1 s, after the first: 1 degree in 0.1 s is 10 per
        // second, averaged with the 4 from before to 7.
        if (tick == 24) {
            EXPECT_NEAR(estimator.speed, (10 + 4) / 2.0, 1e-3);
        }
    }
    EXPECT_GT(previous, 31);
}

TEST(LidAngleEstimator, StepsJitterAndTimeCaps) {
    const LidAngleEstimator opening{
        .angle = 30, .goal = 40, .direction = 1, .speed = 10, .lead = 20, .steppedAt = t0 - 1, .at = t0 - 1};
    const LidAngleEstimator resting{.angle = 40,
                                    .goal = 40,
                                    .direction = 1,
                                    .speed = 10,
                                    .lead = 1,
                                    .steppedAt = t0 - 0.1,
                                    .at = t0 - 0.01};
    struct Case {
        const char* name;
        LidAngleEstimator start;
        double sample;
        double expectedAngle;
        double expectedGoal;
        double expectedSpeed;
    };
    // In the third case 10 degrees over a quarter second give a speed of 40, although the last
    // step was 1 s ago; the lag adds 10 / 0.08 = 125, and 165 / 120 moves the angle to 31.375. In
    // the last case 2 degrees give 8 per second, not the 20 that the 0.1 s since the last step
    // would make.
    const Case cases[] = {
        {"a gap of zero moves nothing", resting, 40, 40, 40, 10},
        {"a long step counts 0.05 s", opening, 40, 30 + 0.05 * 10, 40, 10},
        {"a fresh speed counts 1/120 s and catches up on the lag", opening, 50,
         30 + (40 + (20 - 10) / 0.08) / 120, 50, 40},
        {"1 degree back while opening is jitter", resting, 39, 40, 40, 10},
        {"2 degrees back is accepted and starts afresh", resting, 38, 40 - 8.0 / 120, 38, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto estimator = c.start;
        EXPECT_NEAR(*estimator.update(c.sample, t0), c.expectedAngle, 1e-9);
        EXPECT_EQ(estimator.goal, c.expectedGoal);
        EXPECT_DOUBLE_EQ(estimator.speed, c.expectedSpeed);
        EXPECT_EQ(estimator.at, t0);
    }
}

TEST(BrightnessKeyDetector, AdoptsOnlyAJumpShortlyAfterTheKnownPoint) {
    const BrightnessKeyDetector known{.steady = 0.6f, .steadyAt = t0 - 0.5};
    struct Case {
        const char* name;
        BrightnessKeyDetector start;
        float level;
        bool rested;
        std::optional<float> expected;
        BrightnessKeyDetector after;
    };
    // Differences of 0.01 and 0.1 both move the known point, but just the 0.1 is reported; 0.03
    // lies between them and leaves level and time alone. A point 2 s old or dated ahead of now
    // cannot prove a jump, so the new level is taken over without a report.
    const Case cases[] = {
        {"not rested changes nothing", known, 0.9f, false, std::nullopt, known},
        {"no known point: it becomes one", {}, 0.3f, true, std::nullopt, {0.3f, t0}},
        {"a jump of 0.1 is the user's", known, 0.7f, true, 0.7f, {0.7f, t0}},
        {"0.03 keeps the known point", known, 0.63f, true, std::nullopt, known},
        {"0.01 settles on the new level", known, 0.61f, true, std::nullopt, {0.61f, t0}},
        {"a stale known point moves", {0.6f, t0 - 2}, 0.7f, true, std::nullopt, {0.7f, t0}},
        {"a known point after now moves", {0.6f, t0 + 1}, 0.7f, true, std::nullopt, {0.7f, t0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto detector = c.start;
        EXPECT_EQ(detector.read(c.level, c.rested, t0), c.expected);
        EXPECT_EQ(detector, c.after);
    }
}

} // namespace
} // namespace velkaro
