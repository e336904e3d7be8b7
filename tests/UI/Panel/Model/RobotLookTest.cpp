/*
 * Checks how the robot is drawn and moves: a HeroPose is turned into a panel look and a menu bar
 * icon, and the panel look in turn into colour levels. Blinking and floating are each covered
 * twice, as a function of time or phase and as a MotionTrack of keyframes, and the two forms have
 * to agree. The tests share no state and pass times in as plain numbers, so no clock is involved.
 */
#include "UI/Panel/Model/ColorLevels.hpp"
#include "UI/Panel/Model/MenuBarLook.hpp"
#include "UI/Panel/Model/PanelText.hpp"
#include "UI/Panel/Model/RobotLook.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace velkaro {
namespace {

TEST(RobotLook, EveryPoseWithItsIconAndSpokenLabel) {
    using E = RobotLook::Eyes;
    using A = RobotLook::Antenna;
    using M = MenuBarLook::Eyes;
    using P = HeroPose;
    struct Case {
        const char* what;
        HeroPose pose;
        RobotLook look;
        MenuBarLook icon;
        // Brace initialisation keeps a temporary bound to this reference alive as long as the
        // table, so the label functions may return by value or by reference.
        const std::string& spoken;
    };
    // Each pose is checked for three results together, because the panel look, the icon and the
    // spoken label must tell the same story. The two awake entries differ only in the number
    // passed on to the panel look. The icon for off has the same closed eyes as asleep and stands
    // apart by its opacity of 0.45.
    const Case cases[] = {
        {"awake", P::awake(2), {E::happy, A::glowing, 2, 1.0, 0, 1.0, false, true, 2.25, std::nullopt},
         {M::happy, 1.0, false}, PanelText::menuBarAwake()},
        {"awake, three wisps", P::awake(3), {E::happy, A::glowing, 3, 1.0, 0, 1.0, false, true, 2.25, std::nullopt},
         {M::happy, 1.0, false}, PanelText::menuBarAwake()},
        {"battery stop", P::safetyStop(P::SafetyKind::battery),
         {E::dead, A::red, 0, 0.5, 0.1, 1.0, false, false, 0, "battery.25"}, {M::dead, 1.0, false},
         PanelText::menuBarNeedsAttention()},
        {"heat stop", P::safetyStop(P::SafetyKind::heat),
         {E::dead, A::red, 0, 0.5, 0.1, 1.0, false, false, 0, "thermometer.high"}, {M::dead, 1.0, false},
         PanelText::menuBarNeedsAttention()},
        {"reachable", P::reachable(), {E::happy, A::steady, 1, 1.0, 0, 1.0, false, true, 2.25, std::nullopt},
         {M::happy, 1.0, false}, PanelText::menuBarAwake()},
        {"attentive", P::attentive(), {E::open, A::amber, 0, 1.0, 0, 1.0, false, true, 2.25, std::nullopt},
         {M::open, 1.0, false}, PanelText::menuBarWaiting()},
        {"asleep", P::asleep(), {E::closed, A::dark, 0, 0.6, 0.08, 1.0, true, false, 0, std::nullopt},
         {M::closed, 1.0, false}, PanelText::menuBarCanSleep()},
        {"off", P::off(), {E::dim, A::dark, 0, 0.0, 0.04, 0.8, false, false, 0, std::nullopt},
         {M::closed, 0.45, false}, PanelText::menuBarOff()},
        {"paused", P::paused(), {E::closed, A::dark, 0, 0.6, 0.08, 1.0, true, false, 0, std::nullopt},
         {M::closed, 1.0, true}, PanelText::menuBarPaused()},
        {"helper off", P::helperOff(), {E::dead, A::red, 0, 0.5, 0.1, 1.0, false, false, 0, std::nullopt},
         {M::dead, 1.0, false}, PanelText::menuBarNeedsAttention()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RobotLook::of(c.pose), c.look);
        EXPECT_EQ(MenuBarLook::of(c.pose), c.icon);
        EXPECT_EQ(MenuBarLook::of(c.pose).accessibilityLabel(), c.spoken);
    }
    // Asleep and paused look alike in the panel; only the icon tells them apart.
    EXPECT_EQ(RobotLook::of(P::asleep()), RobotLook::of(P::paused()));
    EXPECT_NE(MenuBarLook::of(P::asleep()), MenuBarLook::of(P::paused()));
    // A paused icon is spoken as paused even at reduced opacity.
    EXPECT_EQ((MenuBarLook{M::closed, 0.45, true}).accessibilityLabel(), PanelText::menuBarPaused());
    // Asleep goes in twice, so four inserts must leave three entries. This fails if equal looks
    // hash differently, or if a field that tells two icons apart is missing from the comparison.
    const std::unordered_set<MenuBarLook> icons{MenuBarLook::of(P::asleep()), MenuBarLook::of(P::paused()),
                                                MenuBarLook::of(P::off()), MenuBarLook::of(P::asleep())};
    EXPECT_EQ(icons.size(), 3U);
}

TEST(RobotBlink, ClosesOnceAtTheEndOfEachGap) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double seconds;
        double closure;
    };
    // The first blink closes from 4.48 s to 4.54 s and is open again at 4.6 s, so 4.51 and 4.57
    // are both half closed. The last one peaks at 32.64 s and ends with the period. Negative times
    // are not wrapped: -0.06 plus one period would land on that last peak, yet 0 is expected.
    const Case cases[] = {
        {0, 0},       {4.47, 0},  {4.51, 0.5}, {4.54, 1},         {4.57, 0.5},
        {4.6, 0},     {10.84, 1}, {32.64, 1},  {4.54 + 32.7, 1}, // one period later
        {-4.54, 0},   {-0.06, 0}, {nan, 0},    {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_NEAR(RobotBlink::closure(c.seconds), c.closure, 1e-9);
    }
    EXPECT_DOUBLE_EQ(RobotBlink::period, 32.7);
}

TEST(RobotBlink, TrackPlaysTheSameBlinks) {
    const MotionTrack& track = RobotBlink::track();
    EXPECT_DOUBLE_EQ(track.period, RobotBlink::period);
    EXPECT_EQ(track.phases.size(), 19U);
    // A keyframe needs both a phase and a value, so the test stops here if the lists differ in
    // length, before valueAt reads them.
    ASSERT_EQ(track.values.size(), track.phases.size());
    EXPECT_DOUBLE_EQ(track.phases.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(track.phases.begin(), track.phases.end()));
    // Both are piecewise linear with the same corners, so they agree everywhere.
    for (double t = 0; t < 2 * RobotBlink::period; t += 0.005) {
        SCOPED_TRACE(t);
        // ASSERT ends the loop at the first mismatch. The loop takes about 13,000 samples over two
        // periods, and EXPECT could report thousands of failures for a single wrong corner.
        ASSERT_NEAR(track.valueAt(t), RobotBlink::closure(t), 1e-6);
    }
}

TEST(RobotFloat, EasesSlowlyAtBothEnds) {
    struct Case {
        double x;
        double low;
        double high;
    };
    // Inputs outside 0 to 1 are held at the ends. The ranges at 0.25 and 0.75 mirror each other
    // around one half, and both lie on the slow side of a straight line, which would give 0.25 and
    // 0.75.
    const Case cases[] = {
        {-1, 0, 1e-12}, {0, 0, 1e-12},        {0.25, 0.13, 0.2}, {0.5, 0.5 - 1e-9, 0.5 + 1e-9},
        {0.75, 0.8, 0.87}, {1, 1 - 1e-12, 1}, {2, 1 - 1e-12, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const double eased = RobotFloat::eased(c.x);
        EXPECT_GE(eased, c.low);
        EXPECT_LE(eased, c.high);
    }
}

TEST(RobotFloat, RisesToItsTopHalfwayAndTheTrackStartsAtRestWhenTheFloatBegins) {
    struct Case {
        double phase;
        double height;
    };
    // One phase unit is a full rise and fall, so the top is at 0.5, and 0.25 is half of the way
    // up. Phases outside 0 to 1 wrap, negative ones too, unlike the times given to the blink.
    const Case cases[] = {{0.0, 0.0}, {0.25, 0.5}, {0.5, 1.0}, {0.75, 0.5}, {1.0, 0.0}, {1.5, 1.0}, {-0.5, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        EXPECT_NEAR(RobotFloat::height(c.phase), c.height, 1e-9);
    }
    EXPECT_LT(RobotFloat::height(0.1), 0.2); // eased: slow off the ground
    // The start times are on the same clock that valueAt reads. 4992.7 is 0.7 s past a multiple of
    // 3.2 and 17.3 is 1.3 s past one, so a track that ignored its start would not be at rest
    // there.
    for (const double began : {0.0, 4992.7, 17.3}) {
        SCOPED_TRACE(began);
        const MotionTrack track = RobotFloat::track(began);
        EXPECT_EQ(track.period, 3.2);
        EXPECT_EQ(track.phases.size(), 25U);
        EXPECT_NEAR(track.valueAt(began), 0.0, 1e-9);
        EXPECT_NEAR(track.valueAt(began + 1.6), 1.0, 1e-9);
        EXPECT_NEAR(track.valueAt(began + 3.2), 0.0, 1e-9);
        EXPECT_NEAR(track.valueAt(began + 0.8), 0.5, 1e-9);
    }
}

TEST(ColorLevels, SaturationContrastAndBrightnessInThatOrder) {
    using RGB = std::array<double, 3>;
    struct Case {
        const char* name;
        ColorLevels levels;
        RGB in;
        RGB out;
    };
    // Red has a luminance of 0.2126. With all three levels it becomes (0.2126 - 0.5) * 0.8 + 0.5 =
    // 0.27008, and the shift then gives 0.23008; shifting before the contrast would give 0.23808.
    // In the brightness case 0.05 - 0.1 is cut off at 0.
    const Case cases[] = {
        {"identity", {}, {0.2, 0.5, 0.9}, {0.2, 0.5, 0.9}},
        {"grey keeps luminance", {.saturation = 0}, {1, 0, 0}, {0.2126, 0.2126, 0.2126}},
        {"half saturation", {.saturation = 0.5}, {1, 0, 0}, {0.6063, 0.1063, 0.1063}},
        {"contrast about middle grey", {.contrast = 0.8}, {1, 0.5, 0}, {0.9, 0.5, 0.1}},
        {"brightness shift", {.brightness = -0.1}, {0.2, 0.5, 0.05}, {0.1, 0.4, 0}},
        // Contrast applies to the desaturated colour, and the shift comes last.
        {"all three", {.saturation = 0, .contrast = 0.8, .brightness = -0.04}, {1, 0, 0}, {0.23008, 0.23008, 0.23008}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RGB out = c.levels.apply(c.in);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(out[k], c.out[k], 1e-9) << k;
    }
    EXPECT_TRUE(ColorLevels::of(RobotLook::of(HeroPose::awake(2))).isIdentity());
    // The look stores the darkening as a positive 0.04, which turns into a negative brightness
    // shift here.
    EXPECT_EQ(ColorLevels::of(RobotLook::of(HeroPose::off())),
              (ColorLevels{.saturation = 0, .contrast = 0.8, .brightness = -0.04}));
    // Empty levels mean saturation 1, contrast 1 and brightness 0, so halfway to the second set is
    // 0.5, 0.9 and -0.02.
    EXPECT_EQ(ColorLevels::mix({}, {.saturation = 0, .contrast = 0.8, .brightness = -0.04}, 0.5),
              (ColorLevels{.saturation = 0.5, .contrast = 0.9, .brightness = -0.02}));
}

} // namespace
} // namespace velkaro
