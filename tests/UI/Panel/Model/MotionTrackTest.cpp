/*
 * Checks keyed animation tracks: how a track turns a media time into a phase of its cycle, and a
 * phase into a value between its keys. The first tests build small tracks by hand and pin
 * interpolation, sampling and the phase arithmetic. The later ones take the tracks of the robot
 * and the ring and compare them at chosen phases and times. A check has to pick the call that fits
 * its unit, since value takes a phase and valueAt takes seconds.
 */
#include "UI/Panel/Model/MotionTrack.hpp"
#include "UI/Panel/Model/RobotMotion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velkaro {
namespace {

// Leaves room for rounding when a value follows from a phase in a few steps. Comparisons over long
// or shifted media times use 1e-9 instead, because reducing seconds to a fraction of a cycle costs
// digits.
constexpr double tolerance = 1e-12;

TEST(MotionTrack, InterpolatesLinearlyBetweenKeysAndHoldsTheEnds) {
    const MotionTrack ramp{.period = 1.0, .lead = 0.0, .phases = {0.0, 1.0}, .values = {0.6, 1.4}};
    const MotionTrack lateRise{.period = 1.0, .lead = 0.0, .phases = {0.0, 0.5, 1.0}, .values = {0.0, 0.0, 0.025}};
    const MotionTrack startsLate{.period = 1.0, .lead = 0.0, .phases = {0.2, 0.6}, .values = {3.0, 5.0}};
    struct Case {
        const MotionTrack* track;
        double phase;
        double expected;
    };
    // A phase outside the keys gives the nearest end value, so ramp stays at 1.4 for phase 7.
    // Between keys the value follows a straight line: startsLate at 0.5 is (0.5 - 0.2) / (0.6 -
    // 0.2) = 0.75 of the way, so 3 + 0.75 * 2 = 4.5.
    const Case cases[] = {
        {&ramp, 0.0, 0.6},          {&ramp, 0.5, 1.0},         {&ramp, 1.0, 1.4},
        {&ramp, 7.0, 1.4},          {&ramp, -0.3, 0.6},        {&lateRise, 0.25, 0.0},
        {&lateRise, 0.5, 0.0},      {&lateRise, 0.75, 0.0125}, {&startsLate, 0.1, 3.0},
        {&startsLate, 0.6, 5.0},    {&startsLate, 0.5, 4.5},   {&startsLate, 0.2, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "values " << c.track->values.front() << ".. at " << c.phase);
        EXPECT_NEAR(c.track->value(c.phase), c.expected, tolerance);
    }
    EXPECT_EQ(lateRise.value(0.5), 0.0); // an inner key phase gives its value exactly
    EXPECT_EQ((MotionTrack{.period = 1.0, .lead = 0.0, .phases = {}, .values = {}}).value(0.5), 0.0);
}

TEST(MotionTrack, SampledHasStepsPlusOneKeysFromZeroToExactlyOne) {
    const auto track = MotionTrack::sampled(2.0, 0.0, 24, [](double phase) { return phase * phase; });
    // The sizes are asserted, not just expected, because the lines below call front and back and
    // index values by the number of phases.
    ASSERT_EQ(track.phases.size(), 25U);
    ASSERT_EQ(track.values.size(), 25U);
    EXPECT_EQ(track.phases.front(), 0.0);
    EXPECT_EQ(track.phases.back(), 1.0);
    EXPECT_EQ(track.period, 2.0);
    for (std::size_t k = 0; k < track.phases.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(track.phases[k], static_cast<double>(k) / 24.0, tolerance);
        // Exact equality holds only if the function was sampled at the very phase that is stored,
        // not at one computed a second time with other rounding.
        EXPECT_EQ(track.values[k], track.phases[k] * track.phases[k]);
    }
    // Zero steps must still give a usable cycle, so the result has the two end keys that one step
    // would give.
    EXPECT_EQ(MotionTrack::sampled(1.0, 0.0, 0, [](double) { return 1.0; }).phases,
              (std::vector<double>{0.0, 1.0}));
}

TEST(MotionTrack, PhaseAtMediaTimeTakesOnlyTheFractionOfTheLead) {
    const auto track = [](double lead) {
        return MotionTrack{.period = 2.0, .lead = lead, .phases = {0.0, 1.0}, .values = {0.0, 1.0}};
    };
    struct Case {
        double lead;
        double seconds;
        double phase;
    };
    // The phase is the fraction of seconds / period + lead. With a lead of 1.25 at 1.7 s that is
    // 0.85 + 1.25 = 2.1, so 0.1. Negative sums wrap upwards: -0.5 s gives -0.25, so 0.75. A sum of
    // exactly 1 counts as 0, the start of the next cycle.
    const Case cases[] = {
        {0.0, 0.0, 0.0},    {0.0, 0.5, 0.25},      {0.0, 2.0, 0.0},        {0.0, 1000.7, 0.35},
        {0.25, 0.0, 0.25},  {1.25, 0.0, 0.25},     {1.25, 1.7, 0.1},       {-0.25, 0.0, 0.75},
        {0.0, -0.5, 0.75},  {0.25, 1.5, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lead " << c.lead << " at " << c.seconds << " s");
        EXPECT_NEAR(track(c.lead).phase(c.seconds), c.phase, 1e-9);
    }
    // These tracks jump from 1 back to 0 at a wrap, where a rounding difference could put the two
    // sides a whole unit apart. With a lead of 0.25 the wraps fall at 1.5 s and 3.5 s, and no step
    // of 0.37 lands on them.
    for (double t = 0.0; t < 5.0; t += 0.37) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(track(1.25).valueAt(t), track(0.25).valueAt(t), 1e-9);
        EXPECT_NEAR(track(0.25).valueAt(t), track(0.0).valueAt(t + 0.5), 1e-9); // a quarter cycle ahead
    }
    // A period of zero cannot be divided by, so the phase is 0 and the lead of 0.5 is not applied.
    EXPECT_EQ((MotionTrack{.period = 0.0, .lead = 0.5, .phases = {}, .values = {1.0}}).phase(3.0), 0.0);
}

TEST(MotionTrack, ThePanelTracksAtTheirKeyPhases) {
    struct Case {
        const char* name;
        const MotionTrack& track;
        double period;
        double atStart, atQuarter, atHalf, atThreeQuarters, atEnd;
    };
    // With 24 steps the quarters fall on keys 6, 12 and 18, so the peaks and troughs are compared
    // without any loss from interpolating between keys.
    const Case cases[] = {
        {"antenna pulse", RobotAntennaPulse::track(), 3.1, 0.65, 1.0, 0.65, 0.3, 0.65},
        {"ring pulse", RingMotion::pulse(), 2.0, 0.7, 1.0, 0.7, 0.4, 0.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.track.period, c.period);
        EXPECT_EQ(c.track.lead, 0.0);
        ASSERT_EQ(c.track.phases.size(), 25U);
        ASSERT_EQ(c.track.values.size(), 25U);
        EXPECT_EQ(c.track.phases.front(), 0.0);
        EXPECT_EQ(c.track.phases.back(), 1.0);
        EXPECT_NEAR(c.track.value(0.0), c.atStart, tolerance);
        EXPECT_NEAR(c.track.value(0.25), c.atQuarter, tolerance);
        EXPECT_NEAR(c.track.value(0.5), c.atHalf, tolerance);
        EXPECT_NEAR(c.track.value(0.75), c.atThreeQuarters, tolerance);
        EXPECT_NEAR(c.track.value(1.0), c.atEnd, tolerance);
    }
    EXPECT_EQ(&RingMotion::pulse(), &RingMotion::pulse()); // built once
    const auto& turn = RingMotion::turn();
    EXPECT_EQ(turn, (MotionTrack{.period = 1.4, .lead = 0.0, .phases = {0.0, 1.0}, .values = {0.0, 1.0}}));
    EXPECT_NEAR(turn.valueAt(0.35), 0.25, tolerance);
}

TEST(MotionTrack, SteamAndSnoozeTracksRunTheirCopiesAndLettersApart) {
    // Copy 1 of a wisp is half a puff behind copy 0, and wisp i its lag behind wisp 0.
    for (int wisp = 0; wisp < 3; ++wisp) {
        SCOPED_TRACE(wisp);
        const MotionTrack first = RobotSteamMotion::stretchTrack(wisp, 0);
        const MotionTrack second = RobotSteamMotion::stretchTrack(wisp, 1);
        EXPECT_EQ(first.period, 3.6);
        EXPECT_NEAR(first.lead, RobotSteamMotion::lags[static_cast<std::size_t>(wisp)], tolerance);
        // Runs over two puffs of 3.6 s. Half a puff is 1.8 s, so copy 1 must show now what copy 0
        // shows 1.8 s later.
        for (double t = 0.1; t < 7.2; t += 0.45) {
            EXPECT_NEAR(second.valueAt(t), first.valueAt(t + 1.8), 1e-9);
            EXPECT_NEAR(RobotSteamMotion::liftTrack(wisp, 1).valueAt(t), RobotSteamMotion::liftTrack(wisp, 0).valueAt(t + 1.8),
                        1e-9);
        }
    }
    struct Case {
        const char* name;
        MotionTrack track;
        double phase;
        double expected;
    };
    // The stretch runs from 0.6 towards 1.4, so at 0.75 it is 0.6 + 0.75 * 0.8 = 1.2. The lift
    // stays at 0 until 0.5 and is then halfway to 0.025 at 0.75.
    const Case cases[] = {
        {"stretch at birth", RobotSteamMotion::stretchTrack(0, 0), 0.0, 0.6},
        {"stretch at its end", RobotSteamMotion::stretchTrack(0, 0), 0.75, 1.2},
        {"no lift in the first half", RobotSteamMotion::liftTrack(0, 0), 0.5, 0.0},
        {"lift late in life", RobotSteamMotion::liftTrack(0, 0), 0.75, 0.0125},
        {"fade, strongest mid-life", RobotSteamMotion::fadeTrack(1, 0), 0.5, 1.0},
        {"fade at three quarters", RobotSteamMotion::fadeTrack(1, 0), 0.75, 0.5},
        {"sway at a quarter", RobotSteamMotion::swayTrack(2), 0.25, 1.0},
        {"letter path", RobotSnoozeMotion::pathTrack(1), 0.62, 0.62},
        {"letter strength", RobotSnoozeMotion::strengthTrack(1), 0.5, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.track.value(c.phase), c.expected, 1e-12);
    }
    EXPECT_EQ(RobotSteamMotion::fadeTrack(0, 0).phases.size(), 25U);
    // The offset of 1.7 radians per wisp becomes a lead in cycles when divided by a full turn:
    // wisp 2 gets 3.4 / 6.283, about 0.541.
    EXPECT_NEAR(RobotSteamMotion::swayTrack(2).lead, 2 * 1.7 / (2 * std::numbers::pi), tolerance);
    EXPECT_EQ(RobotSteamMotion::swayTrack(0).period, 4.6);
    EXPECT_NEAR(RobotSnoozeMotion::strengthTrack(1).lead, 0.45, tolerance);
    EXPECT_EQ(RobotSnoozeMotion::pathTrack(0).period, 4.4);
}

} // namespace
} // namespace velkaro
