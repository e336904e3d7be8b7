/*
 * Plays lid movements through the fade decision, step by step at 120 steps a second, and checks
 * the actions, notes, target and poll rate of the steps. A small model of the display closes the
 * loop: the memory of one step goes into the next, and the actions change the level, the saved
 * level and the sleep state that the next step sees. Tests set the inputs, hold an angle for some
 * time and look at the first or last step or at all notes. Two tests call the decision directly
 * with a memory made by hand, to reach one exact state.
 */
#include "Power/LidDimming.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using Phase = LidDimMemory::Phase;
using Kind = LidDimAction::Kind;

constexpr Date t0 = 1'760'000'000;
constexpr double tick = 1.0 / 120;

// Runs the fade as the display controller would, with a display whose brightness is what
// was last written and a saved level that `restore` puts back.
struct Fade {
    LidDimInputs in{.level = 0.8f, .enabled = true, .hasSensor = true, .holding = true};
    LidDimMemory memory{};
    Date now = t0;

    LidDimStep step(std::optional<double> angle) {
        in.angle = angle;
        auto result = LidDimming::decide(in, memory, now);
        // The state between steps lives in this memory, so it must be handed back before the next
        // call. The actions then change the inputs that the next call sees.
        memory = result.memory;
        for (const auto& action : result.actions)
            apply(action);
        return result;
    }
    // Steps every 1/120 s for `seconds` at one angle; returns every step.
    std::vector<LidDimStep> hold(std::optional<double> angle, double seconds) {
        std::vector<LidDimStep> steps;
        // The division may come out just under a whole number, and rounding keeps that last step:
        // 0.3 s is 36 steps.
        for (int n = 0; n < std::lround(seconds / tick); ++n) {
            now += tick;
            steps.push_back(step(angle));
        }
        return steps;
    }
    void apply(const LidDimAction& action) {
        switch (action.kind) {
        case Kind::save:
            in.saved = action.value;
            break;
        case Kind::set:
            in.level = action.value;
            break;
        case Kind::restore:
            // With nothing saved the level stays as it is. The saved level is cleared afterwards
            // because one left behind would win over the display's own level at the next fade.
            if (in.saved) in.level = in.saved;
            in.saved.reset();
            break;
        case Kind::sleepDisplays:
            in.slept = true;
            break;
        case Kind::wakeDisplays:
            in.slept = false;
            break;
        }
    }
};

std::vector<Kind> kinds(const LidDimStep& step) {
    std::vector<Kind> result;
    for (const auto& action : step.actions)
        result.push_back(action.kind);
    return result;
}

std::vector<std::string> notesOf(const std::vector<LidDimStep>& steps) {
    std::vector<std::string> result;
    for (const auto& step : steps)
        result.insert(result.end(), step.notes.begin(), step.notes.end());
    return result;
}

const std::string fadeStarts = "the lid closes below 45 degrees: the built-in display fades";
const std::string lidShut = "the lid is shut: the built-in display is off";

TEST(LidDimming, ClosingFadesThenSleepsAndOpeningFollowsTheAngleAgain) {
    Fade fade;
    fade.hold(60, 0.5);
    EXPECT_EQ(fade.memory.phase, Phase::idle);

    // The first step below 45 degrees saves the user's level and writes nothing yet, so the way
    // back is stored before any dimming.
    auto first = fade.hold(44, tick).front();
    EXPECT_EQ(first.actions, std::vector{LidDimAction::saving(0.8f)});
    EXPECT_EQ(first.notes, std::vector{fadeStarts});
    EXPECT_EQ(first.poll, LidPoll::fast);

    // The target may only fall while the lid goes down. At 10 degrees t = 7 / 42 gives a factor of
    // about 0.074, and 0.8 times that is about 0.059, under the 0.1 checked after the loop.
    float previous = 0.8f;
    for (double angle : {44.0, 30.0, 10.0}) {
        for (const auto& step : fade.hold(angle, 0.4)) {
            ASSERT_TRUE(step.target);
            EXPECT_LE(*step.target, previous) << angle;
            previous = *step.target;
        }
    }
    EXPECT_LT(previous, 0.1f);
    // The saved level is still the user's and not one of the fade's own writes.
    EXPECT_EQ(fade.in.saved, 0.8f);

    // The level goes to 0 before the displays sleep, and staying shut must not repeat either
    // action.
    auto shut = fade.hold(2, tick).front();
    EXPECT_EQ(kinds(shut), (std::vector{Kind::set, Kind::sleepDisplays}));
    EXPECT_EQ(shut.actions.front().value, 0.0f);
    EXPECT_EQ(shut.notes, std::vector{lidShut});
    EXPECT_EQ(shut.target, 0.0f);
    EXPECT_EQ(fade.memory.phase, Phase::closed);
    EXPECT_TRUE(fade.hold(2, 0.1).back().actions.empty());

    // Opened from shut after display sleep: wake first, then follow the angle.
    auto reopened = fade.hold(20, tick).front();
    EXPECT_EQ(kinds(reopened), (std::vector{Kind::wakeDisplays, Kind::set}));
    EXPECT_EQ(fade.memory.phase, Phase::fading);
    EXPECT_GT(fade.in.level, 0.0f);
}

TEST(LidDimming, ALidAtRestGetsItsBrightnessBack) {
    Fade fade;
    fade.hold(60, 0.1);
    // At 25 degrees t = 22 / 42 gives a factor of about 0.54, so 0.8 dims to about 0.43.
    fade.hold(25, 1.0);
    const float dimmed = *fade.in.level;
    ASSERT_LT(dimmed, 0.5f);

    // 1.5 s after the lid came to 25 degrees, within 0.3 s back at the user's level.
    auto rest = fade.hold(25, 0.5 + 0.3 + tick);
    EXPECT_EQ(notesOf(rest), std::vector<std::string>{"the lid rests at 25 degrees: the brightness is back"});
    EXPECT_FLOAT_EQ(*fade.in.level, 0.8f);

    // The user's brightness key while resting: adopted, saved and not written over.
    fade.hold(25, 0.5);
    fade.in.level = 0.9f;
    auto key = fade.hold(25, tick).front();
    EXPECT_EQ(key.actions, std::vector{LidDimAction::saving(0.9f)});
    EXPECT_EQ(fade.memory.user, 0.9f);
    fade.hold(25, 0.5);
    EXPECT_EQ(fade.in.level, 0.9f);

    // Lower again: the release ends and the fade level is back within 0.15 s.
    fade.hold(24, 0.15 + 2 * tick);
    // At 24 degrees t is 0.5 and so is the factor, which takes the adopted 0.9 toward 0.45.
    EXPECT_FALSE(fade.memory.released);
    EXPECT_EQ(fade.memory.release, 0);
    EXPECT_LT(*fade.in.level, 0.7f);

    // Lifting by 2 degrees starts the 1.5 s wait over.
    fade.hold(24, 1.0);
    // The 1.0 s at 24 degrees and 1.4 s at 26 make 2.4 s together, so the silence here shows that
    // the lift restarted the wait.
    EXPECT_TRUE(notesOf(fade.hold(26, 1.4)).empty());
    EXPECT_EQ(notesOf(fade.hold(26, 0.1 + tick)).size(), 1u);
}

TEST(LidDimming, AFadeArmedWithTheLidPartWayDoesNotDimUntilItCloses) {
    Fade fade;
    // The lid is first seen at 30 degrees and was never above the 45 where a fade starts, so it
    // counts as released and keeps its brightness. One degree lower is then enough to start the
    // fade.
    EXPECT_TRUE(fade.hold(30, 1.0).back().actions.empty());
    EXPECT_EQ(fade.memory.phase, Phase::idle);
    EXPECT_TRUE(fade.memory.released);

    auto lower = fade.hold(29, tick).front();
    EXPECT_EQ(lower.notes, std::vector{fadeStarts});
    EXPECT_EQ(fade.memory.phase, Phase::fading);
}

TEST(LidDimming, StartAndShutNeedHoldingAndALitDisplay) {
    struct Case {
        const char* name;
        LidDimInputs in;
        double angle;
        Phase phase;
        std::vector<Kind> actions;
    };
    const LidDimInputs held{.level = 0.8f, .enabled = true, .hasSensor = true, .holding = true};
    auto with = [&](auto change) {
        auto in = held;
        change(in);
        return in;
    };
    const Case cases[] = {
        {"dark display: no fade", with([](auto& in) { in.level = 0.01f; }), 30, Phase::idle, {}},
        {"dark display: no shut", with([](auto& in) { in.level = 0.01f; }), 2, Phase::idle, {}},
        {"not held: no fade", with([](auto& in) { in.holding = false; }), 30, Phase::idle, {}},
        {"the saved level wins",
         with([](auto& in) { in.level = 0.01f, in.saved = 0.6f; }),
         30,
         Phase::fading,
         {Kind::save, Kind::set}},
        {"clamshell closed at 30 degrees is shut",
         with([](auto& in) { in.lidClosed = true; }),
         30,
         Phase::closed,
         {Kind::save, Kind::set, Kind::sleepDisplays}},
        {"shut next to an external display: no sleep",
         with([](auto& in) { in.external = true; }),
         2,
         Phase::closed,
         {Kind::save, Kind::set}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fade fade;
        fade.in = c.in;
        // One step at 60 degrees comes first, because a lid first seen at 30 would count as
        // resting there and not fade.
        fade.hold(60, tick);
        // The actions of three steps go into one list, so a save or a sleep repeated in a later
        // step would fail the comparison.
        auto steps = fade.hold(c.angle, tick * 3);
        std::vector<Kind> all;
        for (const auto& step : steps) {
            auto k = kinds(step);
            all.insert(all.end(), k.begin(), k.end());
        }
        EXPECT_EQ(all, c.actions);
        EXPECT_EQ(fade.memory.phase, c.phase);
    }
}

TEST(LidDimming, OpeningOrLosingTheHoldPutsTheBrightnessBack) {
    Fade fade;
    fade.hold(60, tick);
    fade.hold(30, 0.2);
    // The note says 50 for 50.7 degrees: the fraction is cut, not rounded.
    auto open = fade.hold(50.7, tick).front();
    EXPECT_EQ(open.actions, std::vector{LidDimAction::restoring("the lid is open")});
    EXPECT_EQ(open.notes, std::vector<std::string>{"the lid is open at 50 degrees: the brightness is back"});
    EXPECT_EQ(fade.memory.phase, Phase::idle);
    EXPECT_EQ(fade.memory.user, std::nullopt);

    // The fade before ended idle, so a second one can start and reach the shut phase. Losing the
    // hold then restores the level although the angle is still 2 degrees.
    fade.hold(30, 0.2);
    fade.hold(2, tick);
    ASSERT_EQ(fade.memory.phase, Phase::closed);
    fade.in.holding = false;
    auto released = fade.hold(2, tick).front();
    EXPECT_EQ(released.actions,
              std::vector{LidDimAction::restoring("agent zumbrel no longer keeps the computer awake")});
    EXPECT_EQ(released.notes,
              std::vector<std::string>{"the fade ends: agent zumbrel no longer keeps the computer awake"});
    EXPECT_FLOAT_EQ(*fade.in.level, 0.8f);
}

TEST(LidDimming, ASilentSensorEndsTheFadeAfterHalfASecond) {
    Fade fade;
    fade.hold(60, tick);
    fade.hold(30, 0.2);
    const auto written = fade.memory.written;
    // During the silence nothing is written, the target stays at the last written level and the
    // poll stays fast.
    auto waiting = fade.hold(std::nullopt, 0.3);
    for (const auto& step : waiting) {
        EXPECT_TRUE(step.actions.empty());
        EXPECT_EQ(step.target, written);
        EXPECT_EQ(step.poll, LidPoll::fast);
    }
    // The count starts at the first silent step, which is why a tick is added: 36 and 25 steps
    // make 61, and the last lies 60 ticks after the first.
    auto ended = fade.hold(std::nullopt, 0.2 + tick).back(); // 0.5 s after the first silent step
    EXPECT_EQ(ended.actions, std::vector{LidDimAction::restoring("the lid angle sensor stopped answering")});
    EXPECT_EQ(fade.memory.phase, Phase::idle);
}

// The wall clock set back by an hour during a fade: times in the memory that now lie
// ahead count as now, so the fade goes on as if the clock had stood still.
TEST(LidDimming, AClockSetBackDuringAFadeCountsAsNow) {
    struct Case {
        const char* name;
        // Both return void, which the ASSERT macros inside them need.
        std::function<void(Fade&)> before; // the fade before the clock goes back
        std::function<void(Fade&)> after;  // and after
    };
    const Case cases[] = {
        {"resting part-way: the brightness is back 1.5 s later",
         [](Fade& fade) {
             fade.hold(60, 0.1);
             fade.hold(25, 1.0);
             ASSERT_LT(*fade.in.level, 0.5f);
         },
         [](Fade& fade) {
             // The start of the rest now lies almost an hour ahead. Counted as now, it gives the
             // full 1.5 s of waiting and 0.3 s of return; taken as it stands, it would hold the
             // brightness down for that hour.
             EXPECT_EQ(notesOf(fade.hold(25, 1.5 + 0.3 + 2 * tick)),
                       std::vector<std::string>{"the lid rests at 25 degrees: the brightness is back"});
             EXPECT_FLOAT_EQ(*fade.in.level, 0.8f);
         }},
        {"moving: the poll slows down 2 s later",
         [](Fade& fade) {
             fade.hold(60, 0.1);
             fade.hold(30, 0.5);
         },
         [](Fade& fade) { EXPECT_EQ(fade.hold(30, 2.1).back().poll, LidPoll::slow); }},
        {"released: the user's brightness key still counts",
         [](Fade& fade) {
             fade.hold(60, 0.1);
             // The 1.5 s of waiting and 0.3 s of return fit into these 2 s, so the lid is released
             // before the clock moves.
             fade.hold(25, 2.0);
             ASSERT_TRUE(fade.memory.released);
         },
         [](Fade& fade) {
             fade.hold(25, 0.5);
             fade.in.level = 0.9f;
             EXPECT_EQ(fade.hold(25, tick).front().actions, std::vector{LidDimAction::saving(0.9f)});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fade fade;
        c.before(fade);
        fade.now -= 3600;
        c.after(fade);
        EXPECT_EQ(fade.memory.phase, Phase::fading);
    }
}

TEST(LidDimming, EndForms) {
    LidDimMemory fading{.phase = Phase::fading, .user = 0.8f, .written = 0.3f, .at = t0 - 0.01};
    struct Case {
        const char* name;
        LidDimMemory memory;
        LidDimInputs in;
        std::vector<LidDimAction> actions;
        std::optional<float> target;
        std::vector<std::string> notes;
    };
    // Under a closed clamshell the end of the fade restores nothing and keeps the written 0.3 as
    // its target, while the other two ends restore the level and leave no target. An idle memory
    // ends without action or note.
    const Case cases[] = {
        {"setting off while idle", {.at = t0 - 1}, {.angle = 30, .hasSensor = true}, {}, {}, {}},
        {"setting off, lid open",
         fading,
         {.angle = 30, .hasSensor = true},
         {LidDimAction::restoring("the setting is off")},
         {},
         {"the fade ends and the brightness is back: the setting is off"}},
        {"setting off, clamshell closed",
         fading,
         {.angle = 30, .hasSensor = true, .lidClosed = true},
         {},
         0.3f,
         {"the fade ends under the closed lid: the setting is off"}},
        {"no sensor",
         fading,
         {.angle = 30, .enabled = true},
         {LidDimAction::restoring("this computer has no lid angle sensor")},
         {},
         {"the fade ends and the brightness is back: this computer has no lid angle sensor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto step = LidDimming::decide(c.in, c.memory, t0);
        EXPECT_EQ(step.actions, c.actions);
        EXPECT_EQ(step.target, c.target);
        EXPECT_EQ(step.notes, c.notes);
        EXPECT_EQ(step.poll, LidPoll::slow);
        // Nothing of the fade is left behind but the time of this step.
        EXPECT_EQ(step.memory, LidDimMemory{.at = t0});
    }
}

TEST(LidDimming, TheFactorIsRoundedToFloatBeforeItScalesTheUsersLevel) {
    // 3.063 degrees is just above the 3 where the curve starts: t is 0.0015 and s about
    // 0.00000674, so the level is about 0.0000047. Rounding s to float before multiplying gives
    // another last digit than rounding the finished product once.
    const double e = 3.063;
    const double t = (e - 3) / 42;
    const double s = t * t * (3 - 2 * t);
    // Angle, goal and lowest rest angle all equal e, so the estimator has nowhere to move and the
    // curve is taken at e itself. The rest is 1 s old, short of the 1.5 s that would bring the
    // brightness back.
    LidDimMemory memory{
        .phase = Phase::fading,
        .user = 0.7f,
        .written = 0.5f,
        .lastAngle = e,
        .changedAt = t0 - 5,
        .estimator = {.angle = e, .goal = e, .direction = -1, .steppedAt = t0 - 5, .at = t0 - 1},
        .restLow = e,
        .restSince = t0 - 1,
        .at = t0 - 1};
    auto step = LidDimming::decide(
        {.angle = e, .level = 0.5f, .enabled = true, .hasSensor = true, .holding = true}, memory, t0);
    const float expected = 0.7f * static_cast<float>(s);
    ASSERT_NE(expected, static_cast<float>(0.7f * s)); // the two orders differ here
    EXPECT_EQ(step.actions, std::vector{LidDimAction::setting(expected)});
}

} // namespace
} // namespace velkaro
