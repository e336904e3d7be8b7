/*
 * Holds the panel's spring and its two cubic curves to fixed numbers. They are asked for their
 * progress at times inside and outside their run, which checks the shape of the motion as well as
 * the clamping to 0 before the start and 1 after the end. A spring damped past the critical point
 * is tried too, as it creeps towards its target without overshoot.
 */
#include "UI/Panel/PanelMetrics.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(PanelMetrics, StateChangeIsTheSpringOfResponseAndDampingFraction) {
    const Spring& spring = PanelMetrics::stateChange();
    EXPECT_EQ(spring.mass, 1.0);
    // With mass 1 and a response of 0.35 s, (2π / 0.35)² gives 322.27; a damping fraction of 0.86
    // gives 2 × 0.86 × 2π / 0.35 = 30.877.
    EXPECT_NEAR(spring.stiffness, 322.27279677026473, 1e-9);
    EXPECT_NEAR(spring.damping, 30.877367795282538, 1e-9);
    EXPECT_NEAR(spring.settlingDuration(), 0.4910084, 1e-6);

    struct Case {
        double seconds;
        double progress;
    };
    const Case cases[] = {
        {-1.0, 0.0},     {0.0, 0.0},         {0.05, 0.2411344}, {0.1, 0.5844783},
        {0.2, 0.9375359}, {0.35, 1.0049815}, // a slight overshoot
        {0.4910084, 1.0}, {3.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_NEAR(spring.progress(c.seconds), c.progress, 1e-6);
    }
    EXPECT_EQ(spring.progress(spring.settlingDuration()), 1.0); // lands exactly
    EXPECT_EQ(Timing(spring).duration(), spring.settlingDuration());
}

TEST(PanelMetrics, DiscloseEasesOutAndConcealEasesInOut) {
    const CubicCurve& disclose = PanelMetrics::disclose();
    const CubicCurve& conceal = PanelMetrics::conceal();
    EXPECT_EQ(disclose, (CubicCurve{.x1 = 0.0, .y1 = 0.0, .x2 = 0.58, .y2 = 1.0, .duration = 0.26}));
    EXPECT_EQ(conceal, (CubicCurve{.x1 = 0.42, .y1 = 0.0, .x2 = 0.58, .y2 = 1.0, .duration = 0.22}));
    struct Case {
        const CubicCurve& curve;
        double share; // of the duration
        double progress;
    };
    // The conceal curve is symmetric, so its values at 0.25 and 0.75 add up to 1: 0.1291619 +
    // 0.8708381.
    const Case cases[] = {
        {disclose, 0.0, 0.0},        {disclose, 0.25, 0.3781381}, {disclose, 0.5, 0.6846432},
        {disclose, 0.75, 0.9065353}, {disclose, 1.0, 1.0},        {disclose, 2.0, 1.0},
        {conceal, 0.25, 0.1291619},  {conceal, 0.5, 0.5},         {conceal, 0.75, 0.8708381},
        {conceal, -0.5, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "duration " << c.curve.duration << " at " << c.share);
        EXPECT_NEAR(c.curve.progress(c.share * c.curve.duration), c.progress, 1e-6);
    }
    const Spring overdamped = Spring::withResponse(0.35, 1.5);
    EXPECT_GT(overdamped.settlingDuration(), 0.0);
    // Shortly before its end the spring must already be within 0.0011 of 1, or landing there would
    // show as a jump.
    EXPECT_NEAR(overdamped.progress(overdamped.settlingDuration() - 0.002), 1.0, 0.0011);
}

} // namespace
} // namespace velkaro
