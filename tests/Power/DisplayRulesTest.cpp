/*
 * Checks the decisions of DisplayRules::decide, which takes the inputs, the setting, a memory and
 * the time, and returns actions with a new memory. The scenario table plays a series of calls,
 * each starting from the memory the previous one returned, so throttles and counters build up as
 * they would in use. A separate test looks at the memory fields themselves. The time is passed in,
 * so nothing waits.
 */
#include "Power/DisplayRules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using Kind = DisplayAction::Kind;

const DisplayAction lidOpen{Kind::restoreBuiltin, "the lid is open"};
const DisplayAction settingOff{Kind::restoreBuiltin, "the setting is off"};
const DisplayAction noLongerHeld{Kind::restoreBuiltin, "agent zumbrel no longer keeps the computer awake"};
const DisplayAction dimNextToExternal{
    Kind::dimBuiltin, "the lid is closed and the built-in display is lit next to an external display"};
const DisplayAction dimRemote{Kind::dimBuiltin, "the lid is closed and someone uses the computer from afar"};
const DisplayAction dimAfterSleep{Kind::dimBuiltin, "display sleep did not hold under the closed lid"};
// The two sleep actions differ only in their reason: this one is for the first request since the
// lid closed or since display sleep last held, the next one for a repeat.
const DisplayAction firstSleep{Kind::sleepDisplays, "the lid is closed and the built-in display is on"};
const DisplayAction laterSleep{Kind::sleepDisplays, "the built-in display is still on under the closed lid"};

constexpr Date t0 = 1'760'000'000;

// Held awake, lid closed, built-in display awake and lit, nobody at the keyboard.
DisplayInputs held(std::optional<float> level = 0.6f) {
    return {.lidClosed = true, .holding = true, .builtin = true, .level = level, .idleSeconds = 300};
}
DisplayInputs withExternal(DisplayInputs in) {
    in.external = true;
    return in;
}
// Idle time tells when the last input came. With the lid closed at 0, idle 10 at time 20 puts the
// input at 10, after the closing, so it is remote use. Idle 10 at time 5 puts it at -5, before the
// closing, so it is not.
DisplayInputs withIdle(DisplayInputs in, double idle) {
    in.idleSeconds = idle;
    return in;
}
// The hold stays on and lidClosed keeps its default, so a restore here is due to the lid alone.
DisplayInputs opened() {
    return {.holding = true, .builtin = true, .level = 0.6f, .idleSeconds = 300};
}

// One call of the rules in a scenario. The controller's own memory fields are set first
// when given, as the controller does from its actions' results.
struct Call {
    double at;
    DisplayInputs inputs;
    std::vector<DisplayAction> expected;
    bool enabled = true;
    // Left empty, these keep what the last decision returned. They are needed because the rules
    // choose actions but do not learn whether they worked.
    std::optional<bool> dimmed{};
    std::optional<int> dimFailures{};
};

struct Scenario {
    const char* name;
    std::vector<Call> calls;
};

TEST(DisplayRules, Scenarios) {
    auto notHeld = [](DisplayInputs in) {
        in.holding = false;
        return in;
    };
    auto asleep = [](DisplayInputs in) {
        in.builtinAsleep = true;
        return in;
    };
    // In the 5 s scenario, the call at 3 is too early for a second request. At 5 the display is
    // still lit, so sleep and dim come together. At 10 the level 0.01 is not lit and the dim is
    // left out. At 15 it is lit again, but three failures have ended the dimming.
    const Scenario scenarios[] = {
        {"lid open restores only a dimmed display",
         {{0, opened(), {lidOpen}, true, true}, {1, opened(), {}, true, false}}},
        {"setting off restores whatever holds or is online",
         {{0, held(), {settingOff}, false, true},
          {1, withExternal(held()), {settingOff}, false, true},
          {2, notHeld(held()), {settingOff}, false, true},
          {3, held(), {}, false, false}}},
        {"hold ended: an external display keeps the dimming, else it is put back",
         {{0, withExternal(notHeld(held())), {}, true, true},
          {1, notHeld(held()), {noLongerHeld}, true, true}}},
        {"display sleep every 5 s, then with a dim while lit",
         {{0, held(), {firstSleep}},
          {3, held(), {}},
          {5, held(), {laterSleep, dimAfterSleep}},
          {10, held(0.01f), {laterSleep}},
          {15, held(), {laterSleep}, true, {}, 3}}},
        {"remote use dims at most every 5 s and never asks for sleep",
         {{0, withIdle(held(), 300), {firstSleep}},
          {20, withIdle(held(), 10), {dimRemote}},
          {22, withIdle(held(), 1), {}},
          {25, withIdle(held(), 10), {dimRemote}},
          {28, withIdle(held(), 60), {laterSleep}}}},
        {"input from before the lid closed is not remote use",
         {{0, withIdle(held(), 10), {firstSleep}}, {5, withIdle(held(), 10), {laterSleep, dimAfterSleep}}}},
        {"next to an external display: dims every 5 s until 3 failures, the lid open resets",
         {{0, withExternal(held(0.5f)), {dimNextToExternal}},
          {3, withExternal(held(0.5f)), {}},
          {5, withExternal(held(0.5f)), {dimNextToExternal}},
          {10, withExternal(held(0.5f)), {}, true, {}, 3},
          {11, opened(), {}},
          {12, withExternal(held(0.5f)), {dimNextToExternal}}}},
        {"next to an external display with the built-in asleep: nothing",
         {{0, withExternal(asleep(held(0.9f))), {}}}},
        {"an unknown level is lit unless dimmed",
         {{0, withExternal(held(std::nullopt)), {dimNextToExternal}, true, false},
          {5, withExternal(held(std::nullopt)), {}, true, true}}},
        {"display sleep that held starts the count again",
         {{0, held(), {firstSleep}},
          {5, asleep(held()), {}},
          {10, held(), {firstSleep}},
          {15, held(), {laterSleep, dimAfterSleep}}}},
        {"a clock set back ends both throttles",
         {{100, held(), {firstSleep}},
          {101, withExternal(held()), {dimNextToExternal}},
          {90, held(), {laterSleep, dimAfterSleep}},
          {89, withExternal(held()), {dimNextToExternal}}}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // Fresh for each scenario, so no throttle or failure count leaks from one into the next.
        DisplayMemory memory;
        for (const auto& call : scenario.calls) {
            SCOPED_TRACE(call.at);
            if (call.dimmed) memory.dimmed = *call.dimmed;
            if (call.dimFailures) memory.dimFailures = *call.dimFailures;
            // A time before the last request does not block: after requests at 100 and 101, the
            // call at 90 may both sleep and dim. Otherwise a clock set far back would hold up the
            // rules until it caught up.
            auto decision = DisplayRules::decide(call.inputs, call.enabled, memory, t0 + call.at);
            EXPECT_EQ(decision.actions, call.expected);
            memory = decision.memory;
        }
    }
}

TEST(DisplayRules, TheMemoryFollowsTheLid) {
    DisplayMemory memory;
    memory = DisplayRules::decide(held(), true, memory, t0).memory;
    memory = DisplayRules::decide(held(), true, memory, t0 + 5).memory;
    // The second call moves the request times to t0 + 5 but leaves this at the first closed-lid
    // call, because the remote use check measures from it.
    EXPECT_EQ(memory.lidClosedAt, t0);
    EXPECT_EQ(memory.lastSleepAt, t0 + 5);
    EXPECT_EQ(memory.lastDimAt, t0 + 5);
    EXPECT_EQ(memory.sleepRequests, 2);

    memory.dimFailures = 2;
    memory.dimmed = true;
    auto decision = DisplayRules::decide(opened(), true, memory, t0 + 6);
    EXPECT_EQ(decision.actions, std::vector{lidOpen});
    // Opening the lid clears the times and both counts but keeps dimmed, since choosing the
    // restore does not yet mean that the brightness is back.
    EXPECT_EQ(decision.memory, (DisplayMemory{.dimmed = true}));
}

} // namespace
} // namespace velkaro
