/*
 * Feeds series of battery and heat readings to the monitor that decides when the computer must be
 * let go to sleep, and to the warning used while the battery limit is off. Both keep state between
 * calls, so a case is a list of steps run in order on one object, with the expected answer beside
 * each reading. The monitor remembers a battery stop in force and the drain measured on power; the
 * warning remembers which thresholds it has told. Two further tests look at that state directly,
 * and the last one fixes the texts shown to the user.
 */
#include "Power/SafetyMonitor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkaro {
namespace {

constexpr int none = -1; // no battery reading

// The cases fill these fields by position, and {} in the third place expects no stop.
struct Step {
    int percent;
    bool onBattery;
    std::optional<SafetyStop> stop;
    bool afterGap = false;
    // States 2 and 3 stop at any battery level, 0 and 1 do not.
    int thermal = 0;
};

SafetyInputs inputsOf(const Step& step) {
    return {.batteryPercent = step.percent == none ? std::nullopt : std::optional(step.percent),
            .onBattery = step.onBattery,
            .thermalState = step.thermal,
            .charging = false};
}

// Compared as text, a failure shows both kind and percent. The percent must be the one just read,
// not the one at which the stop began.
std::string describe(const std::optional<SafetyStop>& stop) {
    if (!stop) return "no stop";
    switch (stop->kind()) {
    case SafetyStop::Kind::batteryLow:
        return "batteryLow " + std::to_string(*stop->percent());
    case SafetyStop::Kind::weakCharger:
        return "weakCharger " + std::to_string(*stop->percent());
    case SafetyStop::Kind::tooHot:
        break;
    }
    return "tooHot";
}

const auto low = SafetyStop::batteryLow;
const auto weak = SafetyStop::weakCharger;
const std::optional<SafetyStop> hot = SafetyStop::tooHot();
constexpr bool battery = true;
constexpr bool power = false;

TEST(SafetyMonitor, StopsStartAtTheFloorAndEndFivePointsAbove) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool floorEnabled = true;
    };
    // The floor is 20 here, so a stop begins at 20 or below and lasts through 24. On power it also
    // needs a fall of 2 points from a reference: after 40, 39, 41 the reference is 41, and 40 is a
    // fall of 1. After a gap the reading of 20 is the new reference, so the stop waits for 18.
    // Where the percent goes missing, 22 would still be inside a stop in force, so silence there
    // proves it ended. In the last case 22 starts nothing by itself, so the stop began under the
    // heat.
    const Case cases[] = {
        {"on battery: starts at the floor, ends at the floor plus 5",
         {{21, battery, {}},
          {20, battery, low(20)},
          {22, battery, low(22)},
          {24, battery, low(24)},
          {25, battery, {}},
          {24, battery, {}}}},
        {"on power: a drain of 2 points makes a weak charger stop at the floor",
         {{40, power, {}},
          {39, power, {}},
          {38, power, {}},
          {21, power, {}},
          {20, power, weak(20)},
          {19, power, weak(19)}}},
        {"on power without a drain the floor stops nothing",
         {{21, power, {}}, {20, power, {}}, {20, power, {}}, {10, power, weak(10)}}},
        {"a rise on power resets the drain",
         {{40, power, {}}, {39, power, {}}, {41, power, {}}, {40, power, {}}, {20, power, weak(20)}}},
        {"on power a fall of one point is no drain, two points are",
         {{21, power, {}}, {20, power, {}}, {19, power, weak(19)}}},
        {"a gap on power restarts the measurement",
         {{40, power, {}},
          {30, power, {}},
          {20, power, {}, /*afterGap=*/true},
          {20, power, {}},
          {19, power, {}},
          {18, power, weak(18)}}},
        {"a weak charger stop holds through a gap and a rise, ends at the floor plus 5",
         {{22, power, {}},
          {20, power, weak(20)},
          {21, power, weak(21), /*afterGap=*/true},
          {24, power, weak(24)},
          {25, power, {}},
          {24, power, {}}}},
        {"unplugging turns a weak charger stop into a low battery stop",
         {{22, power, {}}, {20, power, weak(20)}, {20, battery, low(20)}}},
        {"plugging in ends a low battery stop when the battery does not fall",
         {{20, battery, low(20)}, {20, power, {}}, {20, power, {}}, {19, power, {}}, {18, power, weak(18)}}},
        {"a missing percent ends a stop and never starts one",
         {{20, battery, low(20)}, {none, battery, {}}, {22, battery, {}}, {none, power, {}}}},
        {"heat stops whatever the battery does, without memory",
         {{80, battery, hot, false, 2},
          {80, battery, {}, false, 1},
          {80, power, hot, false, 3},
          {80, power, {}, false, 0},
          {none, battery, hot, false, 2}}},
        {"heat over a battery stop keeps the battery stop in force",
         {{20, battery, hot, false, 3}, {22, battery, low(22), false, 1}, {25, battery, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One monitor runs through all steps of a case, since its answers depend on the readings
        // before.
        SafetyMonitor monitor{.batteryFloorPercent = 20, .batteryFloorEnabled = c.floorEnabled};
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(describe(monitor.update(inputsOf(c.steps[i]), c.steps[i].afterGap)),
                      describe(c.steps[i].stop));
        }
    }
}

TEST(SafetyMonitor, DrainStateAndFloorSwitch) {
    SafetyMonitor monitor{.batteryFloorPercent = 20};
    (void)monitor.update({.batteryPercent = 40}, false);
    (void)monitor.update({.batteryPercent = 39}, false);
    // One point below the reference is not yet a drain. The reference stays at 40 and does not
    // follow the fall, so that single points add up.
    EXPECT_EQ(monitor.drain, (PowerDrain{.draining = false, .reference = 40, .last = 39}));
    (void)monitor.update({.batteryPercent = 38}, false);
    EXPECT_EQ(monitor.drain, (PowerDrain{.draining = true, .reference = 40, .last = 38}));
    (void)monitor.update({.batteryPercent = 41}, false);
    // The rise to 41 moves the reference up and clears the drain.
    EXPECT_EQ(monitor.drain, (PowerDrain{.draining = false, .reference = 41, .last = 41}));
    (void)monitor.update({.batteryPercent = 41, .onBattery = true}, false);
    EXPECT_EQ(monitor.drain, PowerDrain{}); // measured on power only

    // The floor switched off ends a stop in force; on power the measurement restarts there.
    SafetyMonitor stopped{.batteryFloorPercent = 20};
    (void)stopped.update({.batteryPercent = 22}, false);
    EXPECT_EQ(stopped.update({.batteryPercent = 20}, false), SafetyStop::weakCharger(20));
    EXPECT_TRUE(stopped.batteryStopped);
    stopped.batteryFloorEnabled = false;
    // If 22 were still the reference, 19 would count as a drain of 3 points.
    EXPECT_EQ(stopped.update({.batteryPercent = 19}, false), std::nullopt);
    EXPECT_FALSE(stopped.batteryStopped);
    EXPECT_EQ(stopped.drain, (PowerDrain{.draining = false, .reference = 19, .last = 19}));
}

TEST(NoLimitBatteryWarning, WarnsOncePerThresholdWhileHoldingOnAFallingBattery) {
    struct WarnStep {
        int percent;
        // The answer is the percent itself, not the threshold it passed: a jump to 4 expects 4.
        std::optional<int> warned;
        bool holding = true;
        bool onBattery = true;
        bool draining = false;
        bool floorEnabled = false;
    };
    struct Case {
        const char* name;
        std::vector<WarnStep> steps;
    };
    // The thresholds are 10 and 5. A reading of 16 forgets what was told but 15 does not, so
    // wavering around 10 does not warn twice. The jump to 4 marks both thresholds, so neither 9
    // nor 3 warns after it. While not holding nothing is marked, so 8 still warns once holding
    // starts. A missing reading, the floor switched on, or power without a drain clears the marks,
    // and the same percent warns again.
    const Case cases[] = {
        {"each threshold once per discharge",
         {{16, {}}, {10, 10}, {9, {}}, {5, 5}, {4, {}}, {16, {}}, {10, 10}}},
        {"a jump past both thresholds warns once and marks both", {{12, {}}, {4, 4}, {9, {}}, {3, {}}}},
        {"nothing while not holding, nothing marked", {{8, {}, false}, {8, 8}, {7, {}}, {5, 5}}},
        {"between 11 and 15 nothing is said, and nothing is forgotten", {{10, 10}, {15, {}}, {10, {}}}},
        {"on power only while draining; power without a drain forgets",
         {{10, 10, true, false, true}, {9, {}, true, false, true}, {9, {}, true, false, false}, {9, 9}}},
        {"the floor on forgets everything", {{10, 10}, {10, {}, true, true, false, true}, {10, 10}}},
        {"no battery reading: nothing, and forgotten", {{10, 10}, {none, {}}, {10, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoLimitBatteryWarning warning;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const WarnStep& step = c.steps[i];
            const SafetyInputs inputs{.batteryPercent =
                                          step.percent == none ? std::nullopt : std::optional(step.percent),
                                      .onBattery = step.onBattery};
            EXPECT_EQ(warning.update(inputs, step.draining, step.floorEnabled, step.holding), step.warned);
        }
    }
}

TEST(NoLimitBatteryWarning, ReachingFiveMarksTenAsTold) {
    NoLimitBatteryWarning warning;
    // This call without a hold must leave told empty, or the same 8 would be passed over in the
    // next call.
    EXPECT_EQ(warning.update({.batteryPercent = 8, .onBattery = true}, false, false, false), std::nullopt);
    EXPECT_TRUE(warning.told.empty());
    EXPECT_EQ(warning.update({.batteryPercent = 8, .onBattery = true}, false, false, true), 8);
    // The set holds thresholds, not percents: a warning at 8 is kept as 10.
    EXPECT_EQ(warning.told, (std::set<int>{10}));
    EXPECT_EQ(warning.update({.batteryPercent = 5, .onBattery = true}, false, false, true), 5);
    EXPECT_EQ(warning.told, (std::set<int>{5, 10}));
}

TEST(SafetyStop, NotificationTexts) {
    EXPECT_EQ(SafetyStop::batteryLow(20).notificationText(),
              "agent zumbrel let your computer sleep because the battery is at 20%");
    EXPECT_EQ(SafetyStop::weakCharger(7).notificationText(),
              "agent zumbrel let your computer sleep because your charger is too weak and the battery is at 7%");
    // A heat stop carries no percent, so its text names none.
    EXPECT_EQ(SafetyStop::tooHot().notificationText(),
              "agent zumbrel let your computer sleep because it got too hot");
    EXPECT_EQ(NoLimitBatteryWarning::notificationText(5),
              "The battery is at 5%. agent zumbrel keeps your computer awake because the battery limit is off.");
}

} // namespace
} // namespace velkaro
